/*
 * Counts live objects and rations allocations through two atomics, where a negative budget means
 * no limit.
 */
#include "TestSeam.h"

#include <atomic>

namespace {

std::atomic<long> liveObjects{0};
std::atomic<long> allocationBudget{-1};

} // namespace

namespace dssess {

bool allocationAllowed()
{
    long budget = allocationBudget.load();
    while (budget >= 0) {
        if (budget == 0)
            return false;
        // A failed exchange reloads budget, so the loop tests the current value again. A budget of
        // 2 allows two calls and refuses the third.
        if (allocationBudget.compare_exchange_weak(budget, budget - 1))
            return true;
    }
    return true;
}

void objectCreated()
{
    ++liveObjects;
}

void objectDestroyed()
{
    --liveObjects;
}

} // namespace dssess

long dssessTestLiveObjects()
{
    return liveObjects.load();
}

void dssessTestFailAllocationsAfter(long count)
{
    allocationBudget = count < 0 ? -1 : count;
}
