// The LDAP directory kept on two servers that replicate both ways (two slapd
// providers, started once for the whole binary): lock state asked of every
// replica, a reset made where the lock lives, a replica that stops answering,
// and the working server killed in the middle of a burst of changes.
#include "Agent.h"
#include "AgentConfig.h"
#include "AgentFiles.h"
#include "AuditLog.h"
#include "Clock.h"
#include "LdapConnection.h"
#include "LdapDirectory.h"
#include "LdapNames.h"
#include "Process.h"
#include "ResponseFile.h"
#include "SlapdFixture.h"
#include "TestHelpers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kJquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;
const QString kJsmith = u"JSMITH.WAREHOUSE.ACME"_s;
const QString kKcherry = u"KCHERRY.HQ.ACME"_s;
const QString kPpear = u"PPEAR.ORCHARD.HQ.ACME"_s;
const int kSeed = 17;
constexpr int kReplicaTimeoutMs = 1000;

} // namespace

class TestReplicas : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    SystemClock m_clock;
    SlapdFixture m_a;
    SlapdFixture m_b;
    int m_counter = 0;

    QString auditPath() const { return m_tmp.path() + u"/audit.log"_s; }

    LdapDirectorySettings settings(const QString& uris) const
    {
        LdapDirectorySettings s;
        s.connection.uris = uris;
        s.connection.networkTimeoutMs = 2000;
        s.connection.operationTimeoutMs = 3000;
        s.base = m_a.base();
        s.bindDn = m_a.agentDn();
        s.bindPasswordFile = m_a.agentPasswordFile();
        s.defaultPolicy = m_a.defaultPolicy();
        return s;
    }

    // The agent working on `uris`, asking `replicas` about lock state.
    std::unique_ptr<LdapDirectory> agentOn(const QString& uris, const QStringList& replicas)
    {
        auto d = std::make_unique<LdapDirectory>(settings(uris), m_clock);
        d->setReplicas(replicas, kReplicaTimeoutMs);
        const DirectoryResult<> connected = d->connect();
        if (!connected.ok())
            qWarning("connect: %s", qPrintable(connected.detail));
        return d;
    }

    AgentConfig config()
    {
        AgentConfig c;
        c.seedNumber = kSeed;
        c.scanDirectory = m_tmp.path() + u"/scan"_s;
        c.setAsideDirectory = c.scanDirectory + u"/bad"_s;
        c.accounts = {{platform::currentAccountName(), kHdesk}};
        c.specifyAllowed = true;
        QDir().mkpath(c.scanDirectory);
        return c;
    }

    // One request through the agent's own loop; the exchange's name in `name`.
    QList<ResponsePair> ask(AgentDirectory& directory, const QStringList& lines, QString* name = nullptr)
    {
        AuditLog audit;
        QString message;
        if (!audit.open(auditPath(), &message))
            qFatal("cannot open the audit log");
        const AgentConfig c = config();
        const auto files = AgentFiles::create();
        Agent agent(c, directory, audit, m_clock, *files);
        const QString exchange = u"R%1"_s.arg(++m_counter, 7, 10, QChar(u'0'));
        if (name)
            *name = exchange;
        if (!writeFile(c.scanDirectory + u'/' + exchange + u".1ST"_s, requestBytes(QStringList{kHdesk} + lines)))
            qFatal("cannot write a request");
        if (agent.serveFile(exchange + u".1ST"_s) != Agent::FileResult::Served)
            qWarning("request %s was not served", qPrintable(exchange));
        const QString response = c.scanDirectory + u'/' + exchange + u".2ND"_s;
        QList<ResponsePair> pairs = parseResponse(readFile(response));
        QFile::remove(response);
        return pairs;
    }

    // The audit records of one exchange.
    QStringList auditOf(const QString& exchange) const
    {
        QStringList records;
        for (const QString& line : QString::fromUtf8(readFile(auditPath())).split(u'\n', Qt::SkipEmptyParts)) {
            if (line.contains(exchange))
                records.append(line);
        }
        return records;
    }

    static QString dnOf(const QString& dotted) { return ldapclient::dottedToDn(dotted, u"o=ACME"_s).value_or(QString()); }

    // An attribute's values on one server, read as its administrator.
    static QStringList valuesOn(const SlapdFixture& server, const QString& dn, const QString& attribute)
    {
        ldapclient::Connection c;
        ldapclient::ConnectionOptions options;
        options.uris = server.ldapiUri();
        options.operationTimeoutMs = 2000;
        if (!c.open(options).ok() || !c.bindExternal().ok())
            return {u"(no answer)"_s};
        ldapclient::SearchRequest request;
        request.base = dn;
        request.scope = ldapclient::Scope::Base;
        request.attributes = {attribute};
        const ldapclient::SearchResult found = c.search(request);
        if (!found.status.ok() || found.entries.isEmpty())
            return {u"(no entry)"_s};
        QStringList values = found.entries.first().values(attribute);
        values.sort();
        return values;
    }

    // Binds as a user on one server: wrong passwords count towards its lockout there.
    static bool bindsOn(const SlapdFixture& server, const QString& dotted, const QString& password)
    {
        ldapclient::Connection c;
        ldapclient::ConnectionOptions options;
        options.uris = server.ldapUri();
        return c.open(options).ok() && c.simpleBind(dnOf(dotted), ldapclient::Secret(password.toUtf8())).status.ok();
    }

    // Waits until `done` holds; the time it took, or -1 after `ms`.
    static qint64 waitFor(const std::function<bool()>& done, int ms = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms)
                return -1;
            QThread::msleep(5);
        }
        return timer.elapsed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_a.start(&why), qPrintable(why));
        QVERIFY2(m_b.startLike(m_a, &why), qPrintable(why));
        QVERIFY2(m_a.replicateFrom(1, {&m_b}, &why), qPrintable(why));
        QVERIFY2(m_b.replicateFrom(2, {&m_a}, &why), qPrintable(why));
        // Settled once a change on either side shows on the other.
        QVERIFY2(m_a.modify(u"dn: o=ACME\nchangetype: modify\nreplace: description\ndescription: from A\n"_s, &why),
                 qPrintable(why));
        QVERIFY(waitFor([&] { return valuesOn(m_b, u"o=ACME"_s, u"description"_s) == QStringList{u"from A"_s}; }) >= 0);
        QVERIFY2(m_b.modify(u"dn: o=ACME\nchangetype: modify\nreplace: description\ndescription: from B\n"_s, &why),
                 qPrintable(why));
        QVERIFY(waitFor([&] { return valuesOn(m_a, u"o=ACME"_s, u"description"_s) == QStringList{u"from B"_s}; }) >= 0);
    }

    // What the agent changes through A reaches B: a value, a membership and
    // the membership's mirror (memberOf).
    void changesThroughAReachB()
    {
        const auto agent = agentOn(m_a.ldapUri(), {});
        const QString kcherry = dnOf(kKcherry);
        const QStringList before = valuesOn(m_a, kcherry, u"kestraLoginMaximumSimultaneous"_s);
        QCOMPARE(keysOf(ask(*agent, {kKcherry, u"ALOGIN"_s})), QStringList{u"SUCCESSFUL"_s});
        const QStringList after = valuesOn(m_a, kcherry, u"kestraLoginMaximumSimultaneous"_s);
        QVERIFY(after != before);
        const qint64 delay =
            waitFor([&] { return valuesOn(m_b, kcherry, u"kestraLoginMaximumSimultaneous"_s) == after; });
        QVERIFY2(delay >= 0, qPrintable(valuesOn(m_b, kcherry, u"kestraLoginMaximumSimultaneous"_s).join(u',')));

        QString name;
        ask(*agent, {kJquince, u"GROUPMODIFY"_s, u"Add-Group:REMOTE.ACME"_s}, &name);
        QVERIFY(auditOf(name).join(u'\n').contains(u"SUCCESSFUL"_s));
        QVERIFY(waitFor([&] {
                    return valuesOn(m_b, u"cn=REMOTE,o=ACME"_s, u"member"_s).contains(dnOf(kJquince))
                        && valuesOn(m_b, dnOf(kJquince), u"memberOf"_s).contains(u"cn=REMOTE,o=ACME"_s);
                }) >= 0);
        qInfo("replication delay seen, A to B: %lld ms", static_cast<long long>(delay));
    }

    // Wrong passwords on B, while the agent works on A: the inquiry says the
    // user is locked out on B, and the reset clears it there, so the right
    // password opens B again.
    void lockedOnBShownAndResetThere()
    {
        const auto agent = agentOn(m_a.ldapUri(), {m_a.ldapUri(), m_b.ldapUri()});
        for (int i = 0; i < 3; ++i)
            QVERIFY(!bindsOn(m_b, kJsmith, u"wrong-%1"_s.arg(i)));
        QVERIFY(!bindsOn(m_b, kJsmith, m_a.userPassword()));

        const QList<ResponsePair> shown = ask(*agent, {kJsmith, u"INQUIRE"_s});
        QCOMPARE(valuesOf(shown, u"ACCOUNT LOCKOUT"_s), QStringList{u"TRUE"_s});
        QCOMPARE(valuesOf(shown, u"LOGIN INTRUDER ATTEMPTS"_s), QStringList{u"3"_s});
        QVERIFY2(valuesOf(shown, u"INTRUDER LOCKOUT ON"_s).contains(m_b.ldapUri()),
                 qPrintable(keysOf(shown).join(u',')));
        QCOMPARE(valuesOf(shown, u"INTRUDER LOCKOUT UNKNOWN"_s), QStringList());
        // The new lines come right after the lockout fields the program already reads.
        const QStringList keys = keysOf(shown);
        QCOMPARE(keys.indexOf(u"INTRUDER LOCKOUT ON"_s), keys.indexOf(u"LOGIN INTRUDER ATTEMPTS"_s) + 1);

        QString name;
        QCOMPARE(keysOf(ask(*agent, {kJsmith, u"IRESET"_s}, &name)), QStringList{u"SUCCESSFUL"_s});
        QCOMPARE(valuesOn(m_b, dnOf(kJsmith), u"pwdAccountLockedTime"_s), QStringList());
        QVERIFY(bindsOn(m_b, kJsmith, m_a.userPassword()));
        const QList<ResponsePair> after = ask(*agent, {kJsmith, u"INQUIRE"_s});
        QCOMPARE(valuesOf(after, u"ACCOUNT LOCKOUT"_s), QStringList{u"FALSE"_s});
        QCOMPARE(valuesOf(after, u"INTRUDER LOCKOUT ON"_s), QStringList());
    }

    // B stops answering (SIGSTOP): the inquiry says so for B within the
    // replica time-out, and a reset says which server did not take it, in
    // the answer and in the audit record; once B is back, a reset goes
    // through everywhere.
    void frozenReplica()
    {
        const auto agent = agentOn(m_a.ldapUri(), {m_a.ldapUri(), m_b.ldapUri()});
        // The demo has PPEAR locked out: a reset with both servers up first.
        QCOMPARE(keysOf(ask(*agent, {kPpear, u"IRESET"_s})), QStringList{u"SUCCESSFUL"_s});
        QVERIFY(waitFor([&] { return valuesOn(m_b, dnOf(kPpear), u"pwdAccountLockedTime"_s).isEmpty(); }) >= 0);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(valuesOf(ask(*agent, {kPpear, u"INQUIRE"_s}), u"NETWORK NAME"_s), QStringList{kPpear});
        const qint64 plain = timer.elapsed();

        QString why;
        QVERIFY2(m_b.freeze(&why), qPrintable(why));
        timer.restart();
        const QList<ResponsePair> shown = ask(*agent, {kPpear, u"INQUIRE"_s});
        const qint64 frozen = timer.elapsed();
        for (int i = 0; i < 3; ++i)
            QVERIFY(!bindsOn(m_a, kPpear, u"wrong-%1"_s.arg(i)));
        QString name;
        timer.restart();
        const QList<ResponsePair> reset = ask(*agent, {kPpear, u"IRESET"_s}, &name);
        const qint64 resetMs = timer.elapsed();
        m_b.thaw();

        QCOMPARE(valuesOf(shown, u"NETWORK NAME"_s), QStringList{kPpear});
        QCOMPARE(valuesOf(shown, u"INTRUDER LOCKOUT UNKNOWN"_s), QStringList{m_b.ldapUri()});
        QCOMPARE(valuesOf(shown, u"INTRUDER LOCKOUT ON"_s), QStringList());
        // The replica time-out and 50 ms is the aim; the bound here leaves room for a busy machine.
        QVERIFY2(frozen < kReplicaTimeoutMs + 1000, qPrintable(QString::number(frozen)));
        QCOMPARE(keysOf(reset), QStringList{u"PARTLY"_s});
        QCOMPARE(valuesOf(reset, u"PARTLY"_s), QStringList{m_b.ldapUri()});
        const QString record = auditOf(name).join(u'\n');
        QVERIFY2(record.contains(u"PARTLY"_s) && record.contains(m_b.ldapUri()), qPrintable(record));
        // Cleared where it could be: the right password opens A again.
        QVERIFY(bindsOn(m_a, kPpear, m_a.userPassword()));
        qInfo("inquiry with both replicas answering: %lld ms; with B stopped: %lld ms (replica time-out %d ms); "
              "reset with B stopped: %lld ms",
              static_cast<long long>(plain), static_cast<long long>(frozen), kReplicaTimeoutMs,
              static_cast<long long>(resetMs));

        // B back: nothing is left locked anywhere, and a reset is whole again.
        QVERIFY(waitFor([&] { return valuesOf(ask(*agent, {kPpear, u"INQUIRE"_s}), u"INTRUDER LOCKOUT UNKNOWN"_s)
                                         .isEmpty(); }) >= 0);
        QCOMPARE(keysOf(ask(*agent, {kPpear, u"IRESET"_s})), QStringList{u"SUCCESSFUL"_s});
        QVERIFY(waitFor([&] { return valuesOn(m_b, dnOf(kPpear), u"pwdAccountLockedTime"_s).isEmpty(); }) >= 0);
    }

    // A is killed (SIGKILL) in the middle of a burst of changes made with
    // ldap_uri = A B: the agent goes on with B, every request gets its one
    // answer (a group change its one audit record), a request caught in the
    // crash says honestly that it may or may not have been made, and no
    // change is made twice: counted on both servers once A is back and
    // replication has settled.
    void providerKilledMidBurst()
    {
        const auto agent = agentOn(m_a.ldapUri() + u' ' + m_b.ldapUri(), {});
        const QString kcherry = dnOf(kKcherry);
        const int start = valuesOn(m_a, kcherry, u"kestraLoginMaximumSimultaneous"_s).value(0).toInt();
        QVERIFY(start > 0);

        constexpr int kRequests = 90;
        std::atomic<bool> killed{false};
        std::thread killer;
        int succeeded = 0; // ALOGIN answered SUCCESSFUL
        int unknown = 0;   // ALOGIN answered "may or may not"
        QStringList groupExchanges;
        qint64 slowest = 0;
        qint64 killedAtMs = -1;
        QElapsedTimer burst;
        burst.start();
        for (int i = 0; i < kRequests; ++i) {
            if (i == kRequests / 3) {
                // At some point within the next few requests, most likely in
                // the middle of one rather than between two.
                const int delayMs = int(QRandomGenerator::global()->bounded(40));
                killer = std::thread([&, delayMs] {
                    QThread::msleep(delayMs);
                    QString why;
                    killed = m_a.kill(&why);
                });
                killedAtMs = burst.elapsed();
            }
            QElapsedTimer one;
            one.start();
            QString name;
            QList<ResponsePair> answer;
            switch (i % 3) {
            case 0: {
                answer = ask(*agent, {kKcherry, u"ALOGIN"_s}, &name);
                const QStringList keys = keysOf(answer);
                QCOMPARE(keys.size(), 1);
                if (keys.first() == u"SUCCESSFUL"_s) {
                    ++succeeded;
                } else {
                    QCOMPARE(keys.first(), u"KESTRA ERROR"_s);
                    const QString why = answer.first().value;
                    QVERIFY2(why.contains(u"may or may not"_s) || why.contains(u"not available"_s), qPrintable(why));
                    if (why.contains(u"may or may not"_s))
                        ++unknown;
                }
                break;
            }
            case 1: {
                // A new password each time: the policy keeps a history.
                answer = ask(*agent, {kJquince, u"SPECIFY Burst%1x"_s.arg(i)}, &name);
                const QStringList keys = keysOf(answer);
                QVERIFY2(!keys.isEmpty(), qPrintable(name));
                if (!keys.contains(u"SUCCESSFUL"_s)) {
                    QCOMPARE(keys, QStringList{u"KESTRA ERROR"_s});
                    const QString why = answer.first().value;
                    QVERIFY2(why.contains(u"may or may not"_s) || why.contains(u"not available"_s), qPrintable(why));
                }
                break;
            }
            default:
                answer = ask(*agent,
                             {kJquince, u"GROUPMODIFY"_s,
                              (i % 2 ? u"Del-Group:PRINTERS.ACME"_s : u"Add-Group:PRINTERS.ACME"_s)},
                             &name);
                QVERIFY(answer.isEmpty());
                groupExchanges.append(name);
                break;
            }
            QCOMPARE(auditOf(name).size(), 1);
            slowest = std::max(slowest, one.elapsed());
        }
        const qint64 total = burst.elapsed();
        killer.join();
        QVERIFY(killed);

        // A back: both servers agree, and hold no more than was made.
        QString why;
        QVERIFY2(m_a.restart(&why), qPrintable(why));
        QElapsedTimer settle;
        settle.start();
        QVERIFY(waitFor(
                    [&] {
                        return valuesOn(m_a, kcherry, u"kestraLoginMaximumSimultaneous"_s)
                                   == valuesOn(m_b, kcherry, u"kestraLoginMaximumSimultaneous"_s)
                            && valuesOn(m_a, u"cn=PRINTERS,o=ACME"_s, u"member"_s)
                                   == valuesOn(m_b, u"cn=PRINTERS,o=ACME"_s, u"member"_s);
                    },
                    30000)
                >= 0);
        const qint64 settled = settle.elapsed();
        const int end = valuesOn(m_b, kcherry, u"kestraLoginMaximumSimultaneous"_s).value(0).toInt();
        QVERIFY2(end - start >= succeeded && end - start <= succeeded + unknown,
                 qPrintable(u"%1 -> %2, %3 answered done, %4 unknown"_s.arg(start).arg(end).arg(succeeded).arg(unknown)));
        const QStringList members = valuesOn(m_b, u"cn=PRINTERS,o=ACME"_s, u"member"_s);
        QCOMPARE(members.count(dnOf(kJquince)), members.contains(dnOf(kJquince)) ? 1 : 0);
        QCOMPARE(valuesOn(m_a, dnOf(kJquince), u"memberOf"_s), valuesOn(m_b, dnOf(kJquince), u"memberOf"_s));
        qInfo("burst of %d requests with A killed at %lld ms: %.1f requests/s overall, slowest request (the "
              "fail-over) %lld ms; ALOGIN %d done, %d unknown, limit %d -> %d; both servers agree %lld ms after A "
              "restarted",
              kRequests, static_cast<long long>(killedAtMs), kRequests * 1000.0 / double(std::max<qint64>(total, 1)),
              static_cast<long long>(slowest), succeeded, unknown, start, end, static_cast<long long>(settled));
    }
};

QTEST_GUILESS_MAIN(TestReplicas)
#include "tst_replicas_ldap.moc"
