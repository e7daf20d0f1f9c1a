// The module's DeriveNewPassword procedure: the shared derivation fed with the
// program's SeedNumber and today's local date, read once per call.
#pragma once

#include <QString>

struct MainCode;
class Clock;

class PasswordDerivation
{
public:
    PasswordDerivation(const MainCode& code, const Clock& clock)
        : m_code(code)
        , m_clock(clock)
    {}

    // result := the five-character password for this exchange. The three names
    // are left unchanged; the caller passes UserObjectName, CurrentUserName and
    // ExchangePath.
    void DeriveNewPassword(QString& result, const QString& operatorName, const QString& userName,
                           const QString& exchangePath) const;

private:
    const MainCode& m_code;
    const Clock& m_clock;
};
