/*
 * Returns the reading from before the step: with step 1000, reads give 0, 1000, 2000.
 */
#include "FakeClock.h"

qint64 FakeClock::monotonicMs() const
{
    ++m_reads;
    const qint64 now = m_monotonicMs;
    m_monotonicMs += m_autoAdvanceMs;
    return now;
}
