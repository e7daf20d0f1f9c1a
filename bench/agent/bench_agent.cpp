// Measures kestrad on a generated store of 10,000 users (or the count given as
// the first argument):
//  1. throughput: a batch of inquiry requests written by the program's own
//     exchange code, served by "kestrad --once"; inquiries per second, start-up
//     of the agent included;
//  2. round trip: with kestrad running, the time from writing an inquiry to
//     the main window's fields filled from its response (send, wait, read,
//     interpret), one at a time as the program does it; median and p99;
//  3. twenty programs (threads) asking at once for ten seconds: inquiries per
//     second and their round trips;
//  4. the round trip to a second agent whose scan directory holds 100,000
//     unrelated files, in turns with the first one (the agent's rescans and
//     notifications must not make it slower than twice);
//  5. the same users, units and groups on a throwaway slapd
//     (tools/slapd-sandbox.sh), served by kestrad with directory = ldap over
//     the server's ldapi socket: 1 and 2 again, printed beside the store's.
//     A slapd that cannot be started is reported, after the store's figures,
//     and the run ends with a failure.
#include "BenchTree.h"
#include "Clock.h"
#include "Exchange.h"
#include "LdifImport.h"
#include "MainCode.h"
#include "Process.h"
#include "Random.h"
#include "ResponseInterpreter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using bench::kGroups;
using bench::kOperator;
using bench::kUnits;
using bench::unitOf;
using bench::userCn;
using bench::userDotted;

namespace {

// The same tree in LDAP form: the kestra auxiliary classes, a default password
// policy, the agent's own entry; the sandbox adds the passwords and memberOf.
bool writeLdapLdif(const QString& path, int users)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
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
    for (int i = 0; i < users; ++i) {
        text += u"dn: cn=%1,ou=%2,o=BENCH\nobjectClass: inetOrgPerson\nobjectClass: ieee802Device\n"
                "objectClass: kestraAccount\ncn: %1\nuid: %1\nsn: User %3\ndisplayName: Bench User %3\n"
                "description: Seat %3. Floor %4; Building %5\ntitle: Clerk\nl: Ashford\nou: %2\n"
                "telephoneNumber: +44 1233 555 %3\nmacAddress: 00:1a:2b:3c:0%4:0%5\n"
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
        for (int i = g; i < users; i += kGroups / 2)
            text += u"member: cn=%1,ou=%2,o=BENCH\n"_s.arg(userCn(i), unitOf(i));
        text += u'\n';
    }
    return file.write(text.toUtf8()) > 0;
}

// A throwaway slapd in `dir`, stopped by its process id when this goes.
class Sandbox
{
public:
    explicit Sandbox(QString dir)
        : m_dir(std::move(dir))
    {}
    ~Sandbox()
    {
        if (m_started)
            run({u"stop"_s, m_dir});
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    bool start(const QString& ldif, QString* why)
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
            const qsizetype eq = line.indexOf("='");
            if (eq > 0 && line.endsWith('\''))
                m_values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 2).chopped(1)));
        }
        return true;
    }
    QString value(const QString& key) const { return m_values.value(key); }

private:
    bool run(const QStringList& arguments, QString* why = nullptr)
    {
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(u"/bin/sh"_s,
                     QStringList{QStringLiteral(KESTRA_SOURCE_DIR "/tools/slapd-sandbox.sh")} + arguments);
        const bool done =
            script.waitForFinished(120000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
        if (!done && why)
            *why = QString::fromLocal8Bit(script.readAll()).trimmed();
        return done;
    }

    QString m_dir;
    bool m_started = false;
    QMap<QString, QString> m_values;
};

struct Trips
{
    QList<double> ms;
    int failures = 0;
    double quantile(double q)
    {
        if (ms.isEmpty())
            return -1;
        std::sort(ms.begin(), ms.end());
        return ms.at(std::min<qsizetype>(ms.size() - 1, qsizetype(q * double(ms.size()))));
    }
};

// CPU seconds (user and system together) a process has used so far, from /proc.
double processCpuSeconds(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis: state is the first,
    // utime and stime the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

int countFiles(const QString& dir, const QString& pattern)
{
    return int(QDir(dir).entryList({pattern}, QDir::Files).size());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int users = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 10000;
    const int batch = 3000;
    const int roundTripCount = 300;

    QTemporaryDir tmp;
    const QString scan = tmp.path() + u"/scan"_s;
    QDir().mkpath(scan);
    const QString ldif = tmp.path() + u"/bench.ldif"_s;
    const QString store = tmp.path() + u"/bench.kdir"_s;

    QElapsedTimer timer;
    timer.start();
    if (!bench::writeLdif(ldif, users)) {
        std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(ldif));
        return 1;
    }
    const auto imported = directory::importLdif(ldif, store);
    if (!imported.ok()) {
        std::fprintf(stderr, "import failed: %s\n", qUtf8Printable(imported.error));
        return 1;
    }
    std::printf("store: %d users, %d groups, built in %.1f s\n", imported.value->users, imported.value->groups,
                timer.elapsed() / 1000.0);

    const QString config = tmp.path() + u"/kestrad.conf"_s;
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(u"scan_directory = %1\nstore = %2\naudit_log = %3\nrequests_per_minute = 0\naccount.%4 = %5\n"_s
                       .arg(scan, store, tmp.path() + u"/audit.log"_s, platform::currentAccountName(), kOperator)
                       .toUtf8());
    }
    const QString kestrad = QCoreApplication::applicationDirPath() + u"/kestrad"_s;

    MainCode state;
    state.UserObjectName = kOperator;
    state.ScanDirectory = scan;
    SystemClock clock;
    SeededRandom random;
    random.seed(clock.secondsSinceMidnight());
    Exchange exchange({state.ScanDirectory, state.UserObjectName, state.ExchangePath}, clock, random);
    auto* rng = QRandomGenerator::global();

    // 1. Throughput: a batch of inquiries (short names and dotted names), then the agent.
    struct Batch
    {
        double seconds = 0;
        double cpuUser = 0;
        double cpuSystem = 0;
        double perSecond() const { return batch / seconds; }
    };
    const auto childCpu = [] {
        struct rusage usage = {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return std::pair{usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                         usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6};
    };
    const auto throughput = [&](Exchange& client, const QString& scanDir, const QString& agentConfig, Batch& out) {
        for (int i = 0; i < batch; ++i) {
            const int u = int(rng->bounded(users));
            const QString name = (i % 2) ? userDotted(u) : userCn(u);
            if (!client.SendRequest({name, u"INQUIRE"_s}, RequestStyle::Exclusive).ok) {
                std::fprintf(stderr, "cannot write request %d\n", i);
                return false;
            }
        }
        const auto [userBefore, systemBefore] = childCpu();
        QElapsedTimer running;
        running.start();
        QProcess once;
        once.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        once.start(kestrad, {u"--allow-root"_s, u"--config"_s, agentConfig, u"--once"_s});
        if (!once.waitForFinished(600000) || once.exitCode() != 0) {
            std::fprintf(stderr, "kestrad --once failed\n");
            return false;
        }
        out.seconds = running.nsecsElapsed() / 1e9;
        const auto [userAfter, systemAfter] = childCpu();
        out.cpuUser = userAfter - userBefore;
        out.cpuSystem = systemAfter - systemBefore;
        const int answered = countFiles(scanDir, u"*.2ND"_s);
        for (const QString& f : QDir(scanDir).entryList({u"*.2ND"_s}, QDir::Files))
            QFile::remove(scanDir + u'/' + f);
        if (answered != batch) {
            std::fprintf(stderr, "only %d of %d inquiries were answered\n", answered, batch);
            return false;
        }
        return true;
    };
    Batch storeBatch;
    if (!throughput(exchange, scan, config, storeBatch))
        return 1;

    // 2. Round trips, one inquiry at a time, as the program runs it.
    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(kestrad, {u"--allow-root"_s, u"--config"_s, config});
    if (!agent.waitForStarted()) {
        std::fprintf(stderr, "kestrad did not start\n");
        return 1;
    }
    auto roundTrips = [&](Exchange& client, int count, int warmUp, Trips& trips) {
        for (int i = -warmUp; i < count; ++i) {
            const int u = int(QRandomGenerator::global()->bounded(users));
            QElapsedTimer one;
            one.start();
            (void)client.SendRequest({userCn(u), u"INQUIRE"_s}, RequestStyle::Exclusive);
            if (client.AwaitResponse(Exchange::setBasedWait(2)) != WaitResult::Ready) {
                ++trips.failures;
                continue;
            }
            const ReadResult read = client.ReadResponse();
            const inquiry::InquiryResult shown = inquiry::interpretResponse(read.pairs, inquiry::LeadingDot::Remove);
            const double elapsed = one.nsecsElapsed() / 1e6;
            if (!read.ok || shown.CurrentUserName != userDotted(u) || shown.fields.fFullName.isEmpty()) {
                ++trips.failures;
                continue;
            }
            if (i >= 0)
                trips.ms.append(elapsed);
        }
    };
    Trips first;
    roundTrips(exchange, roundTripCount, 10, first);

    // 3. Twenty programs asking at once, each one inquiry after another.
    constexpr int kClients = 20;
    constexpr int kClientSeconds = 10;
    std::vector<Trips> perClient(kClients);
    QElapsedTimer together;
    together.start();
    {
        std::vector<std::unique_ptr<QThread>> threads;
        for (int c = 0; c < kClients; ++c) {
            threads.emplace_back(QThread::create([&, c] {
                MainCode own;
                own.UserObjectName = kOperator;
                own.ScanDirectory = scan;
                SystemClock ownClock;
                SeededRandom ownRandom;
                ownRandom.seed(ownClock.secondsSinceMidnight() + c * 1000.0);
                Exchange client({own.ScanDirectory, own.UserObjectName, own.ExchangePath}, ownClock, ownRandom);
                QElapsedTimer running;
                running.start();
                while (running.elapsed() < kClientSeconds * 1000)
                    roundTrips(client, 1, 0, perClient[std::size_t(c)]);
            }));
            threads.back()->start();
        }
        for (auto& t : threads)
            t->wait();
    }
    const double togetherSeconds = together.nsecsElapsed() / 1e9;
    Trips concurrent;
    for (const Trips& t : perClient) {
        concurrent.ms += t.ms;
        concurrent.failures += t.failures;
    }

    // 4. A second agent on a scan directory holding 100,000 unrelated files
    //    (on the same file system and store); trips to the two agents take
    //    turns, so that both meet the same load of the machine.
    const QString crowdedScan = tmp.path() + u"/crowded"_s;
    QDir().mkpath(crowdedScan);
    constexpr int kJunk = 100000;
    for (int i = 0; i < kJunk; ++i) {
        const QByteArray junk = QFile::encodeName(crowdedScan) + "/junk-" + QByteArray::number(i) + ".dat";
        const int fd = ::open(junk.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "cannot make unrelated file %d\n", i);
            return 1;
        }
        ::close(fd);
    }
    const QString crowdedConfig = tmp.path() + u"/kestrad-crowded.conf"_s;
    {
        QFile file(crowdedConfig);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(u"scan_directory = %1\nstore = %2\naudit_log = %3\nrequests_per_minute = 0\naccount.%4 = %5\n"_s
                       .arg(crowdedScan, store, tmp.path() + u"/audit-crowded.log"_s, platform::currentAccountName(),
                            kOperator)
                       .toUtf8());
    }
    QProcess crowdedAgent;
    crowdedAgent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    crowdedAgent.start(kestrad, {u"--allow-root"_s, u"--config"_s, crowdedConfig});
    if (!crowdedAgent.waitForStarted()) {
        std::fprintf(stderr, "the second kestrad did not start\n");
        return 1;
    }
    QThread::sleep(3); // its first rescans meet the files
    MainCode crowdedState;
    crowdedState.UserObjectName = kOperator;
    crowdedState.ScanDirectory = crowdedScan;
    Exchange toCrowded({crowdedState.ScanDirectory, crowdedState.UserObjectName, crowdedState.ExchangePath}, clock,
                       random);
    Trips alone;
    Trips crowded;
    roundTrips(exchange, 10, 0, alone);
    roundTrips(toCrowded, 10, 0, crowded);
    alone = {};
    crowded = {};
    for (int i = 0; i < roundTripCount; ++i) {
        roundTrips(exchange, 1, 0, alone);
        roundTrips(toCrowded, 1, 0, crowded);
    }

    agent.terminate();
    crowdedAgent.terminate();
    agent.waitForFinished(10000);
    crowdedAgent.waitForFinished(10000);

    // 5. The LDAP directory: the same tree on a throwaway slapd, the agent over ldapi.
    Sandbox slapd(tmp.path() + u"/slapd"_s);
    QString ldapMissing;
    Batch ldapBatch;
    double ldapServerCpu = 0;
    Trips ldapTrips;
    const QString ldapLdif = tmp.path() + u"/bench-ldap.ldif"_s;
    const QString ldapScan = tmp.path() + u"/scan-ldap"_s;
    QDir().mkpath(ldapScan);
    timer.restart();
    if (!writeLdapLdif(ldapLdif, users)) {
        std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(ldapLdif));
        return 1;
    }
    if (!slapd.start(ldapLdif, &ldapMissing)) {
        if (ldapMissing.isEmpty())
            ldapMissing = u"the sandbox did not start"_s;
    } else {
        std::printf("LDAP server: %d users loaded and started in %.1f s\n", users, timer.elapsed() / 1000.0);
        const QString ldapConfig = tmp.path() + u"/kestrad-ldap.conf"_s;
        QFile file(ldapConfig);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(u"scan_directory = %1\naudit_log = %2\nrequests_per_minute = 0\naccount.%3 = %4\n"
                   "directory = ldap\nldap_uri = %5\nldap_base = %6\nldap_bind_dn = %7\n"
                   "ldap_bind_password_file = %8\nldap_default_policy = %9\ntree = BENCH\n"_s
                       .arg(ldapScan, tmp.path() + u"/audit-ldap.log"_s, platform::currentAccountName(), kOperator,
                            slapd.value(u"SANDBOX_LDAPI_URI"_s), slapd.value(u"SANDBOX_BASE"_s),
                            slapd.value(u"SANDBOX_AGENT_DN"_s), slapd.value(u"SANDBOX_AGENT_PASSWORD_FILE"_s),
                            slapd.value(u"SANDBOX_DEFAULT_POLICY"_s))
                       .toUtf8());
        file.close();
        MainCode ldapState;
        ldapState.UserObjectName = kOperator;
        ldapState.ScanDirectory = ldapScan;
        Exchange toLdap({ldapState.ScanDirectory, ldapState.UserObjectName, ldapState.ExchangePath}, clock, random);
        const qint64 slapdPid = slapd.value(u"SANDBOX_PID"_s).toLongLong();
        const double serverBefore = processCpuSeconds(slapdPid);
        if (!throughput(toLdap, ldapScan, ldapConfig, ldapBatch))
            return 1;
        ldapServerCpu = processCpuSeconds(slapdPid) - serverBefore;
        QProcess ldapAgent;
        ldapAgent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ldapAgent.start(kestrad, {u"--allow-root"_s, u"--config"_s, ldapConfig});
        if (!ldapAgent.waitForStarted()) {
            std::fprintf(stderr, "kestrad with directory = ldap did not start\n");
            return 1;
        }
        roundTrips(toLdap, roundTripCount, 10, ldapTrips);
        ldapAgent.terminate();
        ldapAgent.waitForFinished(10000);
        if (ldapTrips.ms.isEmpty()) {
            std::fprintf(stderr, "no round trip to the LDAP directory succeeded\n");
            return 1;
        }
    }

    if (first.ms.isEmpty() || alone.ms.isEmpty() || crowded.ms.isEmpty() || concurrent.ms.isEmpty()) {
        std::fprintf(stderr, "no round trip succeeded\n");
        return 1;
    }

    std::printf("inquiries per second: %.0f (%d inquiries in %.2f s, agent start-up included; agent cpu %.2f s "
                "user, %.2f s system; goal >= 500)\n",
                storeBatch.perSecond(), batch, storeBatch.seconds, storeBatch.cpuUser, storeBatch.cpuSystem);
    std::printf("\n%-44s %9s %9s %9s %7s %7s\n", "round trip Search to filled fields", "median", "p99", "max", "trips",
                "failed");
    auto row = [](const char* what, Trips& t) {
        std::printf("%-44s %6.2f ms %6.2f ms %6.2f ms %7lld %7d\n", what, t.quantile(0.5), t.quantile(0.99),
                    t.quantile(1.0), static_cast<long long>(t.ms.size()), t.failures);
    };
    row("one program alone", first);
    row("in turns: empty scan directory", alone);
    row("in turns: 100,000 unrelated files", crowded);
    row("20 programs at once", concurrent);
    std::printf("\n100,000 unrelated files: median %.2fx, p99 %.2fx the empty directory's (goal <= 2x)\n",
                crowded.quantile(0.5) / alone.quantile(0.5), crowded.quantile(0.99) / alone.quantile(0.99));
    std::printf("20 programs at once: %.0f inquiries per second (%lld answered in %.1f s)\n",
                double(concurrent.ms.size()) / togetherSeconds, static_cast<long long>(concurrent.ms.size()),
                togetherSeconds);

    std::printf("\n%-28s %14s %12s %12s %7s\n", "store and LDAP side by side", "inquiries/s", "trip median", "trip p99",
                "failed");
    const auto side = [&](const char* what, const Batch& b, Trips& t) {
        std::printf("%-28s %14.0f %9.2f ms %9.2f ms %7d\n", what, b.perSecond(), t.quantile(0.5), t.quantile(0.99),
                    t.failures);
    };
    side("store", storeBatch, first);
    if (ldapMissing.isEmpty()) {
        side("LDAP (slapd over ldapi)", ldapBatch, ldapTrips);
        std::printf("LDAP goal: >= 1000 inquiries/s, median round trip < 5 ms\n");
        // What an inquiry costs in CPU, which a busy machine does not change
        // much: the agent's part is the exchange's plus the directory's.
        std::printf("CPU per inquiry: store agent %.2f ms; LDAP agent %.2f ms + slapd %.2f ms\n",
                    (storeBatch.cpuUser + storeBatch.cpuSystem) * 1000 / batch,
                    (ldapBatch.cpuUser + ldapBatch.cpuSystem) * 1000 / batch, ldapServerCpu * 1000 / batch);
    } else {
        std::printf("LDAP: left out, the LDAP server could not be started: %s\n", qUtf8Printable(ldapMissing));
        return 1;
    }
    return first.failures + alone.failures + crowded.failures + concurrent.failures + ldapTrips.failures == 0 ? 0 : 1;
}
