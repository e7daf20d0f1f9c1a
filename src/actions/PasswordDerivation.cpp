/*
 * Feeds the shared derivation with the stored seed and a single clock reading, so month and day
 * belong to the same date.
 */
#include "PasswordDerivation.h"

#include "Clock.h"
#include "Derivation.h"
#include "MainCode.h"

void PasswordDerivation::DeriveNewPassword(QString& result, const QString& operatorName, const QString& userName,
                                           const QString& exchangePath) const
{
    const QDate today = m_clock.today();
    result = deriveNewPassword(operatorName, userName, exchangePath, m_code.SeedNumber, today.month(), today.day());
}
