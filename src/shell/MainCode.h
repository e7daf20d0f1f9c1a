// The program's shared module state: one object made at start-up and handed to
// every form and handler. Member names are the module's own variable names.
#pragma once

#include "PasswordPolicy.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

struct MainCode
{
    // Settings, fixed once start-up has ended.
    QString ScanDirectory;
    qint16 SeedNumber = 0;
    qint16 SetsTillTimeOut = 2;
    int SpecifyAllowed = 0;
    QString CommandLine;

    // Network environment (discovery fills these once).
    QString UserObjectName = QStringLiteral("NoBody");
    QString OperatorFullName;
    QString DefaultServer;
    QString PreferredDSTree;
    QString DefaultContext;
    qint32 ContextID = 0;
    int NetworkReady = 0;

    // Exchange.
    QString ExchangePath;

    // The shown user and the inquiry that found it.
    QString CurrentUserName;
    QString SearchText;
    int DuplicateCount = 0;
    QString ChosenName;

    QString PostalStreet;
    QString PostalBox;
    QString PostalCity;
    QString PostalState;
    QString PostalCode;

    // Group lists of the last inquiry response. They keep every line of the
    // response; the "last index" of each list is size() - 1 (-1 when empty).
    QStringList MemberGroups;
    QStringList NonMemberGroups;
    qsizetype MemberGroupLast() const { return MemberGroups.size() - 1; }
    qsizetype NonMemberGroupLast() const { return NonMemberGroups.size() - 1; }

    // "" = the agent picks, the abandon sentinel, or the operator's proposal.
    QString SpecifiedPassword;

    // The shown user's password rules as the last inquiry reported them
    // (nothing from an agent that reports none), and the operator's
    // must-change choice in the change dialog (none when it was not offered).
    protocol::ReportedPolicy ReportedPolicy;
    std::optional<bool> MustChangeChosen;
};

// SpecifiedPassword's value that abandons a password change.
inline constexpr char16_t kAbandonSentinel[] = u"TYCEBFUIIYF";
