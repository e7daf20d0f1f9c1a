// The clock seam: the program reads time only through this interface, so tests
// can run waits and date-dependent rules on a clock of their own.
#pragma once

#include <QDate>
#include <QtGlobal>

class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds on a clock that never jumps (deadlines are measured on it).
    virtual qint64 monotonicMs() const = 0;
    // Local time of day in seconds since midnight, with fractions.
    virtual double secondsSinceMidnight() const = 0;
    // Today's local date.
    virtual QDate today() const = 0;
};

// The real clock.
class SystemClock final : public Clock
{
public:
    SystemClock();
    qint64 monotonicMs() const override;
    double secondsSinceMidnight() const override;
    QDate today() const override;

private:
    qint64 m_origin = 0;
};
