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
#include "BenchSlapd.h"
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
using bench::SlapdSandbox;
using bench::writeLdapLdif;
using bench::unitOf;
using bench::userCn;
using bench::userDotted;

namespace {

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
    SlapdSandbox slapd(tmp.path() + u"/slapd"_s);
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
