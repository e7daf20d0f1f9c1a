/*
 * Serves LIST requests through a request handler and compares the answer's lines and the audit
 * record with a table of expectations. lists_data() builds the rows once per backend, adjusting
 * the expected lines to what that backend can store. lists() then takes one row, makes the backend
 * it names by index, grants the extra rights if asked, and serves a single request on a fixed
 * date. The expected lists depend on both the demo tree and kToday, so a change to either can move
 * accounts in or out of them.
 */
#include "ListTable.h"

#include "FakeClock.h"
#include "HandlerTable.h"
#include "RequestHandler.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace handlertest;

namespace {

const QString kOldtemp = u"OLDTEMP.WAREHOUSE.ACME"_s;

// Callers pass six fields. Empty ones still count, because join() puts a tab between them all the
// same: an account with only its two names filled in ends in four bare tabs. Dropping an empty
// field would shift the later ones.
QString account(const QStringList& fields)
{
    return u"ACCOUNT: "_s + fields.join(u'\t');
}

} // namespace

ListTable::ListTable(QList<BackendMaker> backends, QObject* parent)
    : QObject(parent)
    , m_backends(std::move(backends))
{}

// The values streamed into a row must follow the order and the types of these columns.
void ListTable::lists_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("operatorName");
    QTest::addColumn<QStringList>("request"); // lines 2 and 3
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("bplumOverAcme"); // BPLUM is given rights over the whole tree first
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QString>("audit"); // outcome, then the detail

    const QString complete = u"LIST COMPLETE: TRUE"_s;
    const QString oldtemp = account({kOldtemp, u"Seasonal Picker"_s, u"2025-10-31 18:00:00"_s, {}, u"account"_s, {}});
    for (int b = 0; b < m_backends.size(); ++b) {
        // The name is a C string, so qstrcmp() compares the text where == would compare pointers.
        const bool ldap = qstrcmp(m_backends.at(b).name, "ldap") == 0;
        // A domain sets pwdLastSet itself: BPLUM's password must be changed at
        // the next login, which has no moment, and every other password runs
        // out 90 days after the domain was made, so "expiring" is its own test.
        const bool ad = qstrcmp(m_backends.at(b).name, "ad") == 0;
        const QString bplumWhen = ad ? QString() : u"2026-11-01 08:00:00"_s;
        const QString bplum = account({kBplum, u"Bernard Plum"_s, bplumWhen, {}, u"password"_s, {}});
        // A directory server keeps when the lockout began and how many
        // failures, not where they came from.
        const QString ppear = ldap || ad
            ? account({kPpear, u"Patricia Pear"_s, u"2026-11-27 07:01:10"_s, u"3"_s, {}, {}})
            : account({kPpear, u"Patricia Pear"_s, {}, u"7"_s, u"10.1.20.77"_s, {}});
        // Streams the backend's index as the first value, so the rows below begin with the
        // operator. The return type is spelled out because a plain auto would try to copy the
        // QTestData, which cannot be copied.
        auto row = [&](const char* name) -> QTestData& {
            return QTest::addRow("%s: %s", m_backends.at(b).name, name) << b;
        };
        row("locked, whole tree") << kHdesk << QStringList{u"ACME"_s, u"LIST LOCKED"_s} << 1000 << false
                                  << QStringList{ppear, complete} << u"SUCCESSFUL 1 account(s)"_s;
        // The leading dot and the small letters are deliberate: the subtree and the verb must be
        // understood in either form. The order of the two accounts is checked too.
        row("expired: password and account") << kHdesk << QStringList{u".acme"_s, u"list expired"_s} << 1000 << false
                                             << QStringList{bplum, oldtemp, complete} << u"SUCCESSFUL 2 account(s)"_s;
        // OLDTEMP's expiry date stays out of this list, although LIST EXPIRED shows it for the
        // same account.
        row("disabled") << kHdesk << QStringList{u"ACME"_s, u"LIST DISABLED"_s} << 1000 << false
                        << QStringList{account({kOldtemp, u"Seasonal Picker"_s, {}, {}, {}, {}}), complete}
                        << u"SUCCESSFUL 1 account(s)"_s;
        if (ad) {
            row("expiring within 60 days: nobody before the domain's passwords")
                << kHdesk << QStringList{u"ACME"_s, u"LIST EXPIRING 60"_s} << 1000 << false << QStringList{complete}
                << u"SUCCESSFUL 0 account(s)"_s;
        } else {
            // From 2026-12-01 to 2027-01-15 is 45 days, inside the 60 asked for.
            row("expiring within 60 days: the password")
                << kHdesk << QStringList{u"ACME"_s, u"LIST EXPIRING 60"_s} << 1000 << false
                << QStringList{account(
                                   {kJquince, u"Jonathan Quince"_s, u"2027-01-15 08:00:00"_s, {}, u"password"_s, {}}),
                               complete}
                << u"SUCCESSFUL 1 account(s)"_s;
        }
        if (!ad) {
            // With both expiries in the span the account still gets one line and counts once; the
            // moment is that of the earlier one, the password's.
            row("expiring within 366 days: both, the first one shown")
                << kHdesk << QStringList{u"ACME"_s, u"LIST EXPIRING 366"_s} << 1000 << false
                << QStringList{account({kJquince,
                                        u"Jonathan Quince"_s,
                                        u"2027-01-15 08:00:00"_s,
                                        {},
                                        u"password and account"_s,
                                        {}}),
                               complete}
                << u"SUCCESSFUL 1 account(s)"_s;
        }
        row("one subtree") << kHdesk << QStringList{u"NORTH.SALES.ACME"_s, u"LIST EXPIRED"_s} << 1000 << false
                           << QStringList{bplum, complete} << u"SUCCESSFUL 1 account(s)"_s;
        // OLDTEMP has expired too but lies in WAREHOUSE, outside this operator's reach. It is left
        // out without a sign, and the list still calls itself complete.
        row("narrower reach, whole tree asked") << kSdesk << QStringList{u"ACME"_s, u"LIST EXPIRED"_s} << 1000 << false
                                                << QStringList{bplum, complete} << u"SUCCESSFUL 1 account(s)"_s;
        // PPEAR is locked but sits under HQ. Asking for a subtree that includes the operator's
        // reach gives an empty list, not a refusal; the next row asks for one wholly outside it
        // and is denied.
        row("narrower reach, nobody locked in it") << kSdesk << QStringList{u"ACME"_s, u"LIST LOCKED"_s} << 1000
                                                   << false << QStringList{complete} << u"SUCCESSFUL 0 account(s)"_s;
        row("a subtree out of reach") << kSdesk << QStringList{u"HQ.ACME"_s, u"LIST LOCKED"_s} << 1000 << false
                                      << QStringList{u"ACCESS DENIED"_s}
                                      << u"ACCESS DENIED no helpdesk rights within the subtree"_s;
        row("an operator without rights")
            << kTrainee << QStringList{u"ACME"_s, u"LIST LOCKED"_s} << 1000 << false << QStringList{u"ACCESS DENIED"_s}
            << u"ACCESS DENIED no helpdesk rights within the subtree"_s;
        row("no such subtree") << kHdesk << QStringList{u"NOWHERE.ACME"_s, u"LIST LOCKED"_s} << 1000 << false
                               << QStringList{u"NOT FOUND"_s} << u"NOT FOUND no such subtree"_s;
        row("a pattern for a subtree") << kHdesk << QStringList{u"*.ACME"_s, u"LIST LOCKED"_s} << 1000 << false
                                       << QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: line 2 must name one subtree"_s}
                                       << u"NOT FOUND not a subtree's name"_s;
        // Two accounts match and the limit is 1, so OLDTEMP is dropped and the last line turns to
        // FALSE. The audit counts the accounts listed, not those found.
        row("cut at the limit") << kHdesk << QStringList{u"ACME"_s, u"LIST EXPIRED"_s} << 1 << false
                                << QStringList{bplum, u"LIST COMPLETE: FALSE"_s}
                                << u"SUCCESSFUL 1 account(s), cut at the limit of 1"_s;
        // Rights over the whole tree put BPLUM beyond the sales helpdesk: listed, marked.
        row("protected account marked")
            << kSdesk << QStringList{u"SALES.ACME"_s, u"LIST EXPIRED"_s} << 1000 << true
            << QStringList{account({kBplum, u"Bernard Plum"_s, bplumWhen, {}, u"password"_s, u"PROTECTED"_s}), complete}
            << u"SUCCESSFUL 1 account(s)"_s;
        // HDESK's own reach is the whole tree, so the same grant to BPLUM brings no mark here.
        row("...but not to an operator whose reach covers it")
            << kHdesk << QStringList{u"SALES.ACME"_s, u"LIST EXPIRED"_s} << 1000 << true << QStringList{bplum, complete}
            << u"SUCCESSFUL 1 account(s)"_s;
        const QString usage =
            u"KESTRA ERROR: expected LIST LOCKED, LIST EXPIRED, LIST EXPIRING <days> or LIST DISABLED"_s;
        const QString days = u"KESTRA ERROR: LIST EXPIRING takes a number of days from 1 to 366"_s;
        const QString bad = u"BAD REQUEST "_s;
        // The audit holds the error without its prefix: "KESTRA ERROR: " is 14 characters, hence
        // mid(14).
        row("no kind") << kHdesk << QStringList{u"ACME"_s, u"LIST"_s} << 1000 << false << QStringList{usage}
                       << bad + usage.mid(14);
        row("unknown kind") << kHdesk << QStringList{u"ACME"_s, u"LIST STUCK"_s} << 1000 << false << QStringList{usage}
                            << bad + usage.mid(14);
        row("a word after the kind") << kHdesk << QStringList{u"ACME"_s, u"LIST LOCKED NOW"_s} << 1000 << false
                                     << QStringList{usage} << bad + usage.mid(14);
        // 0 and 367 lie just outside the range of 1 to 366. The kind itself is recognised, so the
        // answer is the message about days and not the general usage.
        for (const char* d : {"0", "367", "-1", "7x", ""}) {
            row(qPrintable(u"expiring in \"%1\" days"_s.arg(QLatin1StringView(d))))
                << kHdesk << QStringList{u"ACME"_s, u"LIST EXPIRING "_s + QLatin1StringView(d)} << 1000 << false
                << QStringList{days} << bad + days.mid(14);
        }
    }
}

void ListTable::lists()
{
    QFETCH(int, backend);
    QFETCH(QString, operatorName);
    QFETCH(QStringList, request);
    QFETCH(int, limit);
    QFETCH(bool, bplumOverAcme);
    QFETCH(QStringList, answer);
    QFETCH(QString, audit);

    QString why;
    // A backend that cannot be made comes back null with the reason in `why`; the check below
    // leaves the test before it is used.
    std::unique_ptr<DirectoryBackend> b = m_backends.at(backend).make(&why);
    QVERIFY2(b, qPrintable(why));
    // The rights must be in place before the request, since the protection mark in the answer
    // depends on them.
    if (bplumOverAcme)
        QVERIFY(b->grantHelpdeskRights(kBplum, u"ACME"_s));
    AgentConfig config = configFor(operatorName);
    config.listLimit = limit;
    // Backend, configuration and clock are declared ahead of the handler and so outlive it.
    const FakeClock clock(kToday);
    RequestHandler handler(config, b->directory(), clock);
    const Served s = serve(handler, operatorName, request);
    QCOMPARE(s.lines, answer);
    QCOMPARE(s.handled.audit.outcome + u' ' + s.handled.audit.detail, audit);
    // A refused request need not have a verb to record. Otherwise the audit keeps the third line
    // in capitals with single spaces, days included: "list expired" becomes "LIST EXPIRED".
    if (!audit.startsWith(u"BAD REQUEST"_s)) {
        const QString kind = request.at(1).toUpper().simplified();
        QCOMPARE(s.handled.audit.verb, kind);
    }
}
