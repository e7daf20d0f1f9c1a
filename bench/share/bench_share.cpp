// An inquiry's round trip as the program runs it (write the request, wait,
// read the answer), one at a time, with kestrad serving a store of 10,000
// users; the rescan is a minute away, so only change notifications make it
// prompt. Three ways of reaching the scan directory:
//  - local: the folder itself;
//  - share, owners kept: the program and kestrad through a bindfs view (it
//    refuses renaming without replacing, so requests are published by link);
//  - share, owners squashed: the view gives new files to "nobody"; the time
//    until the program says so.
// Goal: a median under 50 ms through the view with owners kept.
//   bench_share [ROUND_TRIPS]   (root, bindfs, /dev/fuse)
#include "BenchTree.h"
#include "Clock.h"
#include "Exchange.h"
#include "LdifImport.h"
#include "Process.h"
#include "Random.h"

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

using namespace Qt::StringLiterals;

namespace {

constexpr int kUsers = 10000;

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Figures
{
    QList<double> ms;
    int failures = 0;
    QString firstFailure;
};

// `count` inquiries through `scan`, served by kestrad on `agentScan`.
Figures roundTrips(const QString& scan, const QString& agentScan, const QString& store, const QString& dir, int count)
{
    Figures f;
    const QString config = dir + u"/kestrad.conf"_s;
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(
               u"scan_directory = %1\nstore = %2\naudit_log = %3\nrescan_seconds = 60\nrequests_per_minute = "
               "0\naccount.%4 = %5\n"_s
                   .arg(agentScan, store, dir + u"/audit.log"_s, platform::currentAccountName(), bench::kOperator)
                   .toUtf8())
            < 0) {
        f.firstFailure = u"cannot write the configuration"_s;
        return f;
    }
    file.close();
    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(QCoreApplication::applicationDirPath() + u"/kestrad"_s, {u"--allow-root"_s, u"--config"_s, config});
    if (!agent.waitForStarted()) {
        f.firstFailure = u"kestrad did not start"_s;
        return f;
    }
    QThread::msleep(500); // its start-up
    const QString user = bench::kOperator;
    QString exchangePath;
    SystemClock clock;
    SeededRandom random;
    random.seed(clock.secondsSinceMidnight());
    Exchange exchange({scan, user, exchangePath}, clock, random);
    for (int i = -5; i < count; ++i) {
        const int u = int(QRandomGenerator::global()->bounded(kUsers));
        QElapsedTimer one;
        one.start();
        const SendStatus sent = exchange.SendRequest({bench::userCn(u), u"INQUIRE"_s}, RequestStyle::Exclusive);
        if (!sent.ok) {
            ++f.failures;
            if (f.firstFailure.isEmpty())
                f.firstFailure = sent.reason;
            if (i >= 0)
                f.ms.append(one.nsecsElapsed() / 1e6);
            continue;
        }
        if (exchange.AwaitResponse(Exchange::kFixedWait) != WaitResult::Ready) {
            ++f.failures;
            continue;
        }
        const ReadResult read = exchange.ReadResponse();
        if (!read.ok) {
            ++f.failures;
            continue;
        }
        if (i >= 0)
            f.ms.append(one.nsecsElapsed() / 1e6);
    }
    agent.terminate();
    agent.waitForFinished(10000);
    return f;
}

void print(const char* what, Figures f)
{
    std::sort(f.ms.begin(), f.ms.end());
    const double median = f.ms.isEmpty() ? 0 : f.ms.at(f.ms.size() / 2);
    const double p99 = f.ms.isEmpty() ? 0 : f.ms.at(std::min<qsizetype>(f.ms.size() - 1, f.ms.size() * 99 / 100));
    std::printf("%-28s median %8.2f ms  p99 %8.2f ms  (%lld timed, %d failed)\n", what, median, p99,
                qint64(f.ms.size()), f.failures);
    if (!f.firstFailure.isEmpty())
        std::printf("%-28s first failure: %s\n", "", qUtf8Printable(f.firstFailure.replace(u'\r', u' ')));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 200;
    QTemporaryDir tmp;
    const QString ldif = tmp.filePath(u"bench.ldif"_s);
    const QString store = tmp.filePath(u"bench.kdir"_s);
    if (!bench::writeLdif(ldif, kUsers) || !directory::importLdif(ldif, store).ok()) {
        std::fprintf(stderr, "cannot build the store\n");
        return 1;
    }
    const QString source = tmp.filePath(u"scan"_s);
    const QString view = tmp.filePath(u"view"_s);
    if (!QDir().mkpath(source) || !QDir().mkpath(view)) {
        std::fprintf(stderr, "cannot make the folders\n");
        return 1;
    }
    QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    print("local", roundTrips(source, source, store, tmp.path(), count));

    const struct
    {
        const char* what;
        QStringList options;
    } views[] = {
        {"share, owners kept", {}},
        {"share, owners squashed", {u"--create-for-user=nobody"_s, u"--create-for-group=nogroup"_s}},
    };
    for (const auto& v : views) {
        if (!run(u"bindfs"_s, v.options + QStringList{source, view})) {
            std::fprintf(stderr, "bindfs failed (root, bindfs and /dev/fuse are needed)\n");
            return 1;
        }
        // kestrad serves the folder itself where the view squashes owners: the
        // server's side of a share; it would not start on the view.
        const bool squashed = !v.options.isEmpty();
        print(v.what, roundTrips(view, squashed ? source : view, store, tmp.path(), squashed ? 20 : count));
        if (!run(u"umount"_s, {view}))
            run(u"umount"_s, {u"-l"_s, view});
    }
    return 0;
}
