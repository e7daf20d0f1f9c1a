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
//     notifications must not make it slower than twice).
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
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kUnits = 50;
constexpr int kGroups = 40;
const QString kOperator = u"HDESK.IT.BENCH"_s;

QString userCn(int i)
{
    return u"U%1"_s.arg(i, 5, 10, QChar(u'0'));
}

QString unitOf(int i)
{
    return u"UNIT%1"_s.arg(i % kUnits, 2, 10, QChar(u'0'));
}

QString userDotted(int i)
{
    return userCn(i) + u'.' + unitOf(i) + u".BENCH"_s;
}

bool writeLdif(const QString& path, int users)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString text;
    text += u"version: 1\n\ndn: o=BENCH\nobjectClass: organization\no: BENCH\n\n"_s;
    text += u"dn: ou=IT,o=BENCH\nobjectClass: organizationalUnit\nou: IT\n\n"_s;
    for (int u = 0; u < kUnits; ++u)
        text += u"dn: ou=%1,o=BENCH\nobjectClass: organizationalUnit\nou: %1\n\n"_s.arg(unitOf(u));
    text += u"dn: cn=HDESK,ou=IT,o=BENCH\nobjectClass: inetOrgPerson\ncn: HDESK\nfullName: Helpdesk\n"
            "kestraHelpdeskOver: o=BENCH\n\n"_s;
    for (int i = 0; i < users; ++i) {
        text += u"dn: cn=%1,ou=%2,o=BENCH\nobjectClass: inetOrgPerson\ncn: %1\nfullName: Bench User %3\n"
                "description: Seat %3. Floor %4; Building %5\ntitle: Clerk\nl: Ashford\nou: %2\n"
                "telephoneNumber: +44 1233 555 %3\nnetworkAddress: 00-1A-2B-3C-%4-%5\n"
                "kestraMessageServer: FS1.BENCH\nstreet: %3 Long Road\npostalCode: TN24 8AB\n"
                "kestraLoginTime: 2026-12-01 08:15:00\nkestraLastLoginTime: 2026-11-30 07:58:12\n"
                "kestraPasswordRequired: TRUE\nkestraPasswordMinimumLength: 5\n"
                "kestraLoginGraceLimit: 6\nkestraLoginGraceRemaining: 3\nkestraLoginMaximumSimultaneous: 2\n\n"_s
                    .arg(userCn(i), unitOf(i))
                    .arg(i)
                    .arg(i % 10)
                    .arg(i % 7);
    }
    for (int g = 0; g < kGroups; ++g) {
        text += u"dn: cn=G%1,o=BENCH\nobjectClass: groupOfNames\ncn: G%1\n"_s.arg(g, 2, 10, QChar(u'0'));
        if (g < 5)
            text += u"kestraProtected: TRUE\n"_s;
        for (int i = g; i < users; i += kGroups / 2)
            text += u"member: cn=%1,ou=%2,o=BENCH\n"_s.arg(userCn(i), unitOf(i));
        text += u'\n';
    }
    return file.write(text.toUtf8()) > 0;
}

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
    if (!writeLdif(ldif, users)) {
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
    for (int i = 0; i < batch; ++i) {
        const int u = int(rng->bounded(users));
        const QString name = (i % 2) ? userDotted(u) : userCn(u);
        if (!exchange.SendRequest({name, u"INQUIRE"_s}, RequestStyle::Exclusive).ok) {
            std::fprintf(stderr, "cannot write request %d\n", i);
            return 1;
        }
    }
    timer.restart();
    QProcess once;
    once.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    once.start(kestrad, {u"--allow-root"_s, u"--config"_s, config, u"--once"_s});
    if (!once.waitForFinished(600000) || once.exitCode() != 0) {
        std::fprintf(stderr, "kestrad --once failed\n");
        return 1;
    }
    const double batchSeconds = timer.nsecsElapsed() / 1e9;
    struct rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const double agentCpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    const double agentSys = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    const int answered = countFiles(scan, u"*.2ND"_s);
    for (const QString& f : QDir(scan).entryList({u"*.2ND"_s}, QDir::Files))
        QFile::remove(scan + u'/' + f);
    if (answered != batch) {
        std::fprintf(stderr, "only %d of %d inquiries were answered\n", answered, batch);
        return 1;
    }
    const double perSecond = batch / batchSeconds;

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
    if (first.ms.isEmpty() || alone.ms.isEmpty() || crowded.ms.isEmpty() || concurrent.ms.isEmpty()) {
        std::fprintf(stderr, "no round trip succeeded\n");
        return 1;
    }

    std::printf("inquiries per second: %.0f (%d inquiries in %.2f s, agent start-up included; agent cpu %.2f s "
                "user, %.2f s system; goal >= 500)\n",
                perSecond, batch, batchSeconds, agentCpu, agentSys);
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
    return first.failures + alone.failures + crowded.failures + concurrent.failures == 0 ? 0 : 1;
}
