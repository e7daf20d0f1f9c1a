// The real clock: a steady clock for deadlines, the wall clock for the rest.
#include "Clock.h"

#include <QTime>
#include <chrono>

static qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

SystemClock::SystemClock()
    : m_origin(steadyMs())
{}

qint64 SystemClock::monotonicMs() const
{
    return steadyMs() - m_origin;
}

double SystemClock::secondsSinceMidnight() const
{
    return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
}

QDate SystemClock::today() const
{
    return QDate::currentDate();
}
