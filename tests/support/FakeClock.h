// A clock that tests set by hand. The monotonic reading can move on by itself
// by a fixed step at every read, so a wait of many seconds ends at once.
#pragma once

#include "Clock.h"

class FakeClock final : public Clock
{
public:
    FakeClock() = default;
    // A clock stopped on `today` at `secondsSinceMidnight`.
    explicit FakeClock(QDate today, double secondsSinceMidnight = 12 * 3600.0)
        : m_secondsSinceMidnight(secondsSinceMidnight)
        , m_today(today)
    {}

    qint64 monotonicMs() const override;
    double secondsSinceMidnight() const override { return m_secondsSinceMidnight; }
    QDate today() const override { return m_today; }

    void setMonotonicMs(qint64 ms) { m_monotonicMs = ms; }
    void advanceMs(qint64 ms) { m_monotonicMs += ms; }
    // Every monotonicMs() call returns the current value, then adds `step`.
    void setAutoAdvanceMs(qint64 step) { m_autoAdvanceMs = step; }
    void setSecondsSinceMidnight(double seconds) { m_secondsSinceMidnight = seconds; }
    void setToday(QDate date) { m_today = date; }

    int monotonicReads() const { return m_reads; }

private:
    mutable qint64 m_monotonicMs = 0;
    mutable int m_reads = 0;
    qint64 m_autoAdvanceMs = 0;
    double m_secondsSinceMidnight = 12 * 3600.0;
    QDate m_today{2024, 1, 15};
};
