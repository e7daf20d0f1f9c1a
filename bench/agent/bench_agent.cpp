// Measures kestrad on a generated store of 10,000 users (or the count given as
// the first argument):
//  1. throughput: a batch of inquiry requests written by the program's own
//     exchange code, served by "kestrad --once"; inquiries per second, start-up
//     of the agent included;
//  2. round trip: with kestrad running, the time from writing an inquiry to
//     the main window's fields filled from its response (send, wait, read,
//     interpret), one at a time as the program does it; the median is printed.
#include "AgentPlatform.h"
#include "Clock.h"
#include "Exchange.h"
#include "LdifImport.h"
#include "MainCode.h"
#include "Random.h"
#include "ResponseInterpreter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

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
    const int roundTrips = 300;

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
        file.write(u"scan_directory = %1\nstore = %2\naudit_log = %3\nrescan_seconds = 1\naccount.%4 = %5\n"_s
                       .arg(scan, store, tmp.path() + u"/audit.log"_s, currentAccountName(), kOperator)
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

    // 2. Round trip, one inquiry at a time, as the program runs it.
    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(kestrad, {u"--allow-root"_s, u"--config"_s, config});
    if (!agent.waitForStarted()) {
        std::fprintf(stderr, "kestrad did not start\n");
        return 1;
    }
    QList<double> ms;
    int failures = 0;
    for (int i = -10; i < roundTrips; ++i) { // the first ten warm up
        const int u = int(rng->bounded(users));
        QElapsedTimer one;
        one.start();
        (void)exchange.SendRequest({userCn(u), u"INQUIRE"_s}, RequestStyle::Exclusive);
        if (exchange.AwaitResponse(Exchange::setBasedWait(2)) != WaitResult::Ready) {
            ++failures;
            continue;
        }
        const ReadResult read = exchange.ReadResponse();
        const inquiry::InquiryResult shown = inquiry::interpretResponse(read.pairs, inquiry::LeadingDot::Remove);
        const double elapsed = one.nsecsElapsed() / 1e6;
        if (!read.ok || shown.CurrentUserName != userDotted(u) || shown.fields.fFullName.isEmpty()) {
            ++failures;
            continue;
        }
        if (i >= 0)
            ms.append(elapsed);
    }
    agent.terminate();
    agent.waitForFinished(10000);
    if (ms.isEmpty()) {
        std::fprintf(stderr, "no round trip succeeded\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms.at(ms.size() / 2);
    const double p90 = ms.at(std::min<qsizetype>(ms.size() - 1, ms.size() * 9 / 10));

    std::printf("inquiries per second: %.0f (%d inquiries in %.2f s, agent start-up included; agent cpu %.2f s "
                "user, %.2f s system; goal >= 500)\n",
                perSecond, batch, batchSeconds, agentCpu, agentSys);
    std::printf("round trip Search to filled fields: median %.2f ms, 90th percentile %.2f ms, max %.2f ms "
                "(%lld trips, %d failed; goal: median < 20 ms)\n",
                median, p90, ms.last(), static_cast<long long>(ms.size()), failures);
    return failures == 0 ? 0 : 1;
}
