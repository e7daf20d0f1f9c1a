// The generated tree the agent benchmarks serve.
#include "BenchTree.h"

#include "Process.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace bench {

// Five digits is a minimum width, not a limit: 7 gives U00007, while 100000 gives U100000.
QString userCn(int i)
{
    return u"U%1"_s.arg(i, 5, 10, QChar(u'0'));
}

// Takes a user number or a unit number. Below kUnits the modulo changes nothing, so the loops that
// create the units can pass their own index and get the names the users refer to.
QString unitOf(int i)
{
    return u"UNIT%1"_s.arg(i % kUnits, 2, 10, QChar(u'0'));
}

QString userDotted(int i)
{
    return userCn(i) + u'.' + unitOf(i) + u".BENCH"_s;
}

// Users, units and group members follow the same rules as in writeLdapLdif, so a benchmark can ask
// both trees for the same person; change the two together. Entries are written one at a time, so
// the whole tree is never held in memory here.
bool writeLdif(const QString& path, int users)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    auto put = [&](const QString& text) { return file.write(text.toUtf8()) >= 0; };
    put(u"version: 1\n\ndn: o=BENCH\nobjectClass: organization\no: BENCH\n\n"_s);
    put(u"dn: ou=IT,o=BENCH\nobjectClass: organizationalUnit\nou: IT\n\n"_s);
    for (int u = 0; u < kUnits; ++u)
        put(u"dn: ou=%1,o=BENCH\nobjectClass: organizationalUnit\nou: %1\n\n"_s.arg(unitOf(u)));
    put(u"dn: cn=HDESK,ou=IT,o=BENCH\nobjectClass: inetOrgPerson\ncn: HDESK\nfullName: Helpdesk\n"
        "kestraHelpdeskOver: o=BENCH\n\n"_s);
    for (int i = 0; i < users; ++i) {
        put(u"dn: cn=%1,ou=%2,o=BENCH\nobjectClass: inetOrgPerson\ncn: %1\nfullName: Bench User %3\n"
            "description: Seat %3. Floor %4; Building %5\ntitle: Clerk\nl: Ashford\nou: %2\n"
            "telephoneNumber: +44 1233 555 %3\nmail: %1@bench.example\nnetworkAddress: 00-1A-2B-3C-%4-%5\n"
            "kestraMessageServer: FS1.BENCH\nstreet: %3 Long Road\npostalCode: TN24 8AB\n"
            "kestraLoginTime: 2026-12-01 08:15:00\nkestraLastLoginTime: 2026-11-30 07:58:12\n"
            "kestraPasswordRequired: TRUE\nkestraPasswordMinimumLength: 5\n"
            "kestraLoginGraceLimit: 6\nkestraLoginGraceRemaining: 3\nkestraLoginMaximumSimultaneous: 2\n\n"_s
                .arg(userCn(i), unitOf(i))
                .arg(i)
                .arg(i % 10)
                .arg(i % 7));
    }
    for (int g = 0; g < kGroups; ++g) {
        QString text = u"dn: cn=G%1,o=BENCH\nobjectClass: groupOfNames\ncn: G%1\n"_s.arg(g, 2, 10, QChar(u'0'));
        if (g < 5)
            text += u"kestraProtected: TRUE\n"_s;
        // Steps by 20, so user 25 lands in G05 and G25. A group whose number is not below `users`
        // gets no members.
        for (int i = g; i < users; i += kGroups / 2)
            text += u"member: cn=%1,ou=%2,o=BENCH\n"_s.arg(userCn(i), unitOf(i));
        put(text + u'\n');
    }
    return file.error() == QFileDevice::NoError;
}

bool writeAgentConfig(const QString& path, const QString& scan, const QString& store, const QString& auditLog)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // All five values go into one arg call, so a path that happens to contain a marker such as %2
    // is written as it stands and not substituted again.
    return file.write(u"scan_directory = %1\nstore = %2\naudit_log = %3\nrequests_per_minute = 0\naccount.%4 = %5\n"_s
                          .arg(scan, store, auditLog, platform::currentAccountName(), kOperator)
                          .toUtf8())
        > 0;
}

} // namespace bench
