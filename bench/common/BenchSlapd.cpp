/*
 * Builds the benchmark population as LDIF text for an LDAP server and drives the shell script that
 * serves it from a throwaway slapd. A caller writes the file with writeLdapLdif, hands its path to
 * start, and then reads the sandbox's settings through value. Both start and the destructor go
 * through run, which turns the script's exit into a bool and, on failure, its output into a
 * message. The names, units and group count come from BenchTree, so the LDAP tree holds the same
 * users as the LDIF written for the store.
 */
#include "BenchSlapd.h"

#include "BenchTree.h"

#include <QFile>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace bench {

// m_started follows the start script's result alone, so a sandbox whose script succeeded but whose
// settings could not be read is still stopped here.
SlapdSandbox::~SlapdSandbox()
{
    if (m_started)
        run({u"stop"_s, m_dir});
}

// Parents come before their children, because an LDAP server refuses an entry whose parent does
// not exist yet. The text ends with a blank line, so a caller can append further entries directly.
QString ldapTreeHead()
{
    QString text;
    text += u"dn: o=BENCH\nobjectClass: organization\no: BENCH\n\n"
            "dn: ou=policies,o=BENCH\nobjectClass: organizationalUnit\nou: policies\n\n"
            "dn: cn=default,ou=policies,o=BENCH\nobjectClass: namedPolicy\nobjectClass: pwdPolicy\ncn: default\n"
            "pwdAttribute: userPassword\npwdLockout: TRUE\npwdMaxFailure: 3\npwdLockoutDuration: 0\n"
            "pwdGraceAuthnLimit: 6\npwdMaxAge: 7776000\npwdMinLength: 5\npwdCheckQuality: 2\n"
            "pwdMustChange: TRUE\npwdInHistory: 5\n\n"
            "dn: ou=services,o=BENCH\nobjectClass: organizationalUnit\nou: services\n\n"
            "dn: cn=kestrad,ou=services,o=BENCH\nobjectClass: applicationProcess\n"
            "objectClass: simpleSecurityObject\ncn: kestrad\n\n"
            "dn: ou=IT,o=BENCH\nobjectClass: organizationalUnit\nou: IT\n\n"_s;
    for (int u = 0; u < kUnits; ++u)
        text += u"dn: ou=%1,o=BENCH\nobjectClass: organizationalUnit\nou: %1\n\n"_s.arg(unitOf(u));
    text += u"dn: cn=HDESK,ou=IT,o=BENCH\nobjectClass: inetOrgPerson\nobjectClass: kestraAccount\ncn: HDESK\n"
            "uid: HDESK\nsn: Helpdesk\ndisplayName: Helpdesk\nkestraHelpdeskOver: o=BENCH\n\n"_s;
    return text;
}

bool writeLdapLdif(const QString& path, int users)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString text = ldapTreeHead();
    for (int i = 0; i < users; ++i) {
        // The two-string arg fills %1 and %2 at once; each later arg fills the lowest marker left.
        // User 1234 becomes cn=U01234 in UNIT34 with seat 1234, floor 4 and building 2, and a
        // macAddress ending in 04:02.
        text += u"dn: cn=%1,ou=%2,o=BENCH\nobjectClass: inetOrgPerson\nobjectClass: ieee802Device\n"
                "objectClass: kestraAccount\ncn: %1\nuid: %1\nsn: User %3\ndisplayName: Bench User %3\n"
                "description: Seat %3. Floor %4; Building %5\ntitle: Clerk\nl: Ashford\nou: %2\n"
                "telephoneNumber: +44 1233 555 %3\nmail: %1@bench.example\nmacAddress: 00:1a:2b:3c:0%4:0%5\n"
                "kestraMessageServer: FS1.BENCH\nstreet: %3 Long Road\npostalCode: TN24 8AB\n"
                "pwdLastSuccess: 20261201081500Z\npwdChangedTime: 20261201081500Z\n"
                "pwdGraceUseTime: 20261110080000Z\npwdGraceUseTime: 20261111080000Z\n"
                "pwdGraceUseTime: 20261112080000Z\nkestraLoginMaximumSimultaneous: 2\n\n"_s.arg(userCn(i), unitOf(i))
                    .arg(i)
                    .arg(i % 10)
                    .arg(i % 7);
    }
    for (int g = 0; g < kGroups; ++g) {
        text += u"dn: cn=G%1,o=BENCH\nobjectClass: groupOfNames\n"_s.arg(g, 2, 10, QChar(u'0'));
        if (g < 5)
            text += u"objectClass: kestraGroup\nkestraProtected: TRUE\n"_s;
        text += u"cn: G%1\n"_s.arg(g, 2, 10, QChar(u'0'));
        // The stride is 20, half the group count, so users from 20 upwards are in two groups: user
        // 25 is in G05 and G25. Users 0 to 19 are in one, as the loop for G20 and above starts
        // past them.
        for (int i = g; i < users; i += kGroups / 2)
            text += u"member: cn=%1,ou=%2,o=BENCH\n"_s.arg(userCn(i), unitOf(i));
        text += u'\n';
    }
    return file.write(text.toUtf8()) > 0;
}

// `why` must not be null: run accepts a null pointer, but the sandbox.env branch writes through it
// unchecked.
bool SlapdSandbox::start(const QString& ldif, QString* why)
{
    m_started = run({u"start"_s, m_dir, u"--data"_s, ldif}, why);
    if (!m_started)
        return false;
    QFile env(m_dir + u"/sandbox.env"_s);
    if (!env.open(QIODevice::ReadOnly)) {
        *why = u"the sandbox wrote no sandbox.env"_s;
        return false;
    }
    for (const QByteArray& line : env.readAll().split('\n')) {
        // Only lines of the form KEY='value' are kept. For SANDBOX_BASE='o=BENCH' eq is 12, the
        // value starts at 14 and chopped drops the closing quote. Nothing inside the quotes is
        // unescaped.
        const qsizetype eq = line.indexOf("='");
        if (eq > 0 && line.endsWith('\''))
            m_values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 2).chopped(1)));
    }
    return true;
}

// Loading 100,000 users on a busy machine takes minutes.
bool SlapdSandbox::run(const QStringList& arguments, QString* why)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(u"/bin/sh"_s, QStringList{QStringLiteral(KESTRA_SOURCE_DIR "/tools/slapd-sandbox.sh")} + arguments);
    // The limit is 15 minutes. The exit status is tested before the exit code, which means nothing
    // after a crash.
    const bool done =
        script.waitForFinished(900000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
    if (!done && why)
        *why = QString::fromLocal8Bit(script.readAll()).trimmed();
    return done;
}

} // namespace bench
