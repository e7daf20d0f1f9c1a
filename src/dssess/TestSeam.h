// The component's one test seam: a count of its live objects, and an
// allocation budget that lets a test make the Nth allocation of a collection,
// item, enumerator or copied entry fail. Both are reached only through the two
// exported test functions below; with no budget set, every allocation is
// allowed and the count costs one atomic add per object.
#pragma once

#include "AutomationExport.h"

namespace dssess {

// False when the test budget is used up (memory is then reported as exhausted).
bool allocationAllowed();

// Kept by every object of this component in its constructor and destructor.
void objectCreated();
void objectDestroyed();

} // namespace dssess

extern "C" {
// Objects of this component alive now.
KESTRA_COMPONENT_EXPORT long dssessTestLiveObjects();
// Lets the next `count` allocations succeed and fails the ones after; -1 lifts the limit.
KESTRA_COMPONENT_EXPORT void dssessTestFailAllocationsAfter(long count);
}
