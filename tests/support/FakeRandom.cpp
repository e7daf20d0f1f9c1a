/*
 * Keeps the script position apart from the draw count, so a new script rewinds the one and leaves
 * the other running.
 */
#include "FakeRandom.h"

#include <limits>

FakeRandom::FakeRandom(QList<double> script, After after)
    : m_script(std::move(script))
    , m_after(after)
    , m_seededWith(std::numeric_limits<double>::quiet_NaN())
{
    m_real.seed(1.0);
}

void FakeRandom::setScript(QList<double> script, After after)
{
    m_script = std::move(script);
    m_after = after;
    m_position = 0;
}

void FakeRandom::seed(double timeOfDay)
{
    m_seededWith = timeOfDay;
    m_real.seed(timeOfDay);
}

double FakeRandom::next()
{
    ++m_draws;
    if (m_position < m_script.size())
        return m_script[m_position++];
    if (m_after == After::Repeat && !m_script.isEmpty()) {
        // Element 0 goes out now, so the next draw starts at index 1.
        m_position = 1;
        return m_script[0];
    }
    return m_real.next();
}
