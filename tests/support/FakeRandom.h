// A random generator that hands out a scripted sequence of fractions, then
// either starts the script again or goes on with the real generator.
#pragma once

#include "Random.h"

#include <QList>

class FakeRandom final : public Random
{
public:
    enum class After { Repeat, Real };

    explicit FakeRandom(QList<double> script = {}, After after = After::Repeat);

    void seed(double timeOfDay) override;
    double next() override;

    void setScript(QList<double> script, After after = After::Repeat);

    // What the program seeded with (NaN until seeded), and how many draws so far.
    double seededWith() const { return m_seededWith; }
    int draws() const { return m_draws; }

private:
    QList<double> m_script;
    After m_after;
    qsizetype m_position = 0;
    int m_draws = 0;
    double m_seededWith;
    SeededRandom m_real;
};
