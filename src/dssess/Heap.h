// Where the session control's objects get their memory, as far as running out
// of it goes. Every object of the component is made through the heap its
// control was given and keeps it for its whole life, so the heap must outlive
// every object made through it. The component as loaded by class name uses
// systemHeap(); a test hands its control a heap of its own, which can refuse
// a chosen allocation and count the objects alive.
#pragma once

namespace dssess {

class Heap
{
public:
    Heap() = default;
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

    // Asked before each allocation of a collection, an item, an enumerator, a
    // snapshot, a copied entry or a copy of an item's text. False: memory is
    // reported as exhausted and nothing is allocated.
    virtual bool mayAllocate() = 0;
    // Told when one of the component's objects is made, and when it goes.
    virtual void objectCreated() = 0;
    virtual void objectDestroyed() = 0;

protected:
    ~Heap() = default;
};

// The process's own memory: every allocation is tried, nothing is counted.
Heap& systemHeap();

} // namespace dssess
