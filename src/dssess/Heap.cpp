#include "Heap.h"

namespace dssess {

namespace {

class SystemHeap final : public Heap
{
public:
    bool mayAllocate() override { return true; }
    void objectCreated() override {}
    void objectDestroyed() override {}
};

} // namespace

Heap& systemHeap()
{
    // Holds no state, so one instance serves every control in the process.
    static SystemHeap heap;
    return heap;
}

} // namespace dssess
