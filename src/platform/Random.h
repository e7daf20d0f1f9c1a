// The random-generator seam, beside the clock's: one generator for the whole
// run, seeded once at start-up from the time of day, drawing fractions in
// [0, 1). The program draws its exchange names from it, the agent the names it
// gives each serving of a change.
#pragma once

#include <random>

class Random
{
public:
    virtual ~Random() = default;
    virtual void seed(double timeOfDay) = 0;
    virtual double next() = 0;
};

// The real generator.
class SeededRandom final : public Random
{
public:
    void seed(double timeOfDay) override;
    double next() override;

private:
    std::mt19937_64 m_engine{0};
};
