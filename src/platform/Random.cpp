// The one pseudo-random generator of the program and of the agent.
#include "Random.h"

#include <bit>
#include <cstdint>

void SeededRandom::seed(double timeOfDay)
{
    // Every bit of the time counts, fractions included.
    m_engine.seed(std::bit_cast<std::uint64_t>(timeOfDay));
}

double SeededRandom::next()
{
    // 53 random bits scaled into [0, 1); never 1.0.
    return static_cast<double>(m_engine() >> 11) * 0x1.0p-53;
}
