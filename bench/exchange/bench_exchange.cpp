// Measures the response wait against a busy-polling loop, in the same run:
//   (a) detection latency when the file system reports the change,
//   (b) detection latency when only the backoff timer finds the file,
//   (c) CPU time used during a wait that no response ends.
// A writer thread publishes each response (temporary file, then rename) at a
// random moment; latency runs from just before the rename to the moment the
// wait returns.
//
//   bench_exchange [--seconds N] [--rounds N] [--dir PATH]
#include "Clock.h"
#include "Exchange.h"
#include "FileOps.h"
#include "MainCode.h"
#include "Random.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace Qt::StringLiterals;
using Steady = std::chrono::steady_clock;

namespace {

// The old way: probe as fast as possible, letting events run in between.
WaitResult busyPoll(const Clock& clock, const QString& response, qint64 seconds)
{
    // The deadline uses the monotonic clock, so a change of the system time cannot stretch or cut
    // the wait.
    const qint64 deadline = clock.monotonicMs() + seconds * 1000;
    while (clock.monotonicMs() < deadline) {
        QCoreApplication::processEvents();
        if (FileOps::system().probe(response).ok())
            break;
    }
    // The clock decides the result, not the probe: a response found when the deadline has already
    // passed by this check counts as TimeOut.
    return clock.monotonicMs() >= deadline ? WaitResult::TimeOut : WaitResult::Ready;
}

// Runs on the writer thread. `before` belongs to the measuring thread, which may read it only
// after joining this one. If the temporary file cannot be opened, nothing is published and the
// round ends as a lost one.
void publish(const QString& path, Steady::time_point& before)
{
    // The temporary file sits beside its target, so the rename stays within one file system and
    // the response appears under its final name in one step.
    const QByteArray temp = QFile::encodeName(path + u".bench.tmp"_s);
    {
        // The inner scope closes the file before the rename, so the content is flushed by the time
        // the response becomes visible.
        QFile file(QString::fromLocal8Bit(temp));
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("SUCCESSFUL\r\n");
    }
    before = Steady::now();
    std::rename(temp.constData(), QFile::encodeName(path).constData());
}

// Holds one latency for each answered round; rounds without an answer are only counted in `lost`
// and do not affect the quantiles.
struct Latencies
{
    std::vector<double> ms;
    int lost = 0;
    // Sorts the samples in place and picks the one at index q * n, rounded down. With 200 samples
    // 0.5 takes index 100 and 0.99 takes index 198; the clamp keeps q = 1 inside the vector.
    // Without samples the result is -1.
    double quantile(double q)
    {
        if (ms.empty())
            return -1;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    }
};

// One round per response: the writer publishes after a random pause while
// `wait` runs on this thread.
Latencies measure(MainCode& state, int rounds, const std::function<WaitResult(const QString&)>& wait)
{
    // The fixed seed gives every call the same sequence of pauses, 2 to 30 ms, so the three ways
    // of waiting face the same schedule.
    std::mt19937 pauses(12345);
    std::uniform_int_distribution<int> pauseUs(2000, 30000);
    Latencies result;
    for (int round = 0; round < rounds; ++round) {
        // Each round has its own name, with the number in hexadecimal: round 26 waits for B1A.2ND.
        // A response from an earlier round therefore cannot end this wait. The path stays at the
        // last round's name when the function returns.
        state.ExchangePath = state.ScanDirectory + u"/B"_s + QString::number(round, 16).toUpper();
        const QString response = state.ExchangePath + u".2ND"_s;
        Steady::time_point before;
        const int pause = pauseUs(pauses);
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            publish(response, before);
        });
        const WaitResult waited = wait(response);
        // Taken before the join, so the time the writer thread needs to finish is not counted as
        // latency.
        const Steady::time_point seen = Steady::now();
        // The join makes `before` readable here and ensures that the writer cannot create the
        // response after the removal below. It also has to come before the locals captured by
        // reference go out of scope.
        writer.join();
        if (waited == WaitResult::Ready) {
            const double ms = std::chrono::duration<double, std::milli>(seen - before).count();
            result.ms.push_back(std::max(0.0, ms));
        } else {
            ++result.lost;
        }
        QFile::remove(response);
    }
    return result;
}

// Adds user and system time for the whole process, so work done on helper threads during a wait is
// counted too.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Share of one core used while `wait` runs.
double cpuShare(const std::function<void()>& wait)
{
    // Processor time divided by elapsed time: 0.15 s of CPU over a 30 s wait gives 0.5. The value
    // can exceed 100 if several threads are busy.
    const double cpuBefore = cpuSeconds();
    const Steady::time_point before = Steady::now();
    wait();
    const double wall = std::chrono::duration<double>(Steady::now() - before).count();
    return 100.0 * (cpuSeconds() - cpuBefore) / wall;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(u"seconds"_s, u"Length of each CPU measurement (default 30)."_s, u"n"_s,
                                           u"30"_s);
    const QCommandLineOption roundsOption(u"rounds"_s, u"Responses per latency measurement (default 200)."_s, u"n"_s,
                                          u"200"_s);
    const QCommandLineOption dirOption(u"dir"_s, u"Scan directory to use (default: a new temporary one)."_s, u"path"_s);
    parser.addOptions({secondsOption, roundsOption, dirOption});
    parser.process(app);
    // Text that is not a number converts to 0 and is raised to 1, as are zero and negative values.
    const qint64 seconds = std::max(1, parser.value(secondsOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    // Even with --dir the files go into a new subdirectory, which QTemporaryDir deletes at the
    // end; the given directory must already exist.
    QTemporaryDir temporary(parser.isSet(dirOption) ? parser.value(dirOption) + u"/bench-XXXXXX"_s
                                                    : QDir::tempPath() + u"/bench-XXXXXX"_s);
    if (!temporary.isValid()) {
        std::fprintf(stderr, "Cannot create a scan directory: %s\n", qPrintable(temporary.errorString()));
        return 1;
    }

    MainCode state;
    state.ScanDirectory = temporary.path();
    SystemClock clock;
    SeededRandom random;
    random.seed(clock.secondsSinceMidnight());
    Exchange exchange({state.ScanDirectory, state.UserObjectName, state.ExchangePath}, clock, random);
    std::printf("Scan directory %s, %d responses per latency row, %lld s per CPU row\n",
                qPrintable(state.ScanDirectory), rounds, static_cast<long long>(seconds));

    // The two adapters give measure one signature and the same time limit. The exchange wait
    // ignores the path it is handed, while busy polling probes exactly that path.
    auto exchangeWait = [&](const QString&) { return exchange.AwaitResponse(Exchange::kFixedWait); };
    auto busyWait = [&](const QString& response) { return busyPoll(clock, response, Exchange::kFixedWait); };

    exchange.setWatchDirectory(true);
    Latencies notified = measure(state, rounds, exchangeWait);
    // With the directory watch off, only the backoff timer can find the response, which gives the
    // second latency row.
    exchange.setWatchDirectory(false);
    Latencies timerOnly = measure(state, rounds, exchangeWait);
    Latencies busy = measure(state, rounds, busyWait);

    // No writer thread runs from here on, so nothing publishes this response and both waits last
    // the full number of seconds.
    state.ExchangePath = state.ScanDirectory + u"/NEVER"_s;
    exchange.setWatchDirectory(true);
    const double cpuExchange = cpuShare([&] { (void)exchange.AwaitResponse(seconds); });
    const double cpuBusy = cpuShare([&] { (void)busyPoll(clock, state.ExchangePath + u".2ND"_s, seconds); });

    std::printf("\n%-34s %14s %14s %10s\n", "", "exchange wait", "busy polling", "goal");
    // Busy polling was measured once; its figures stand beside the notified rows, and the timer
    // rows show a dash.
    std::printf("%-34s %14.3f %14.3f %10s\n", "notified: median latency (ms)", notified.quantile(0.5),
                busy.quantile(0.5), "< 1");
    std::printf("%-34s %14.3f %14.3f %10s\n", "notified: p99 latency (ms)", notified.quantile(0.99),
                busy.quantile(0.99), "");
    std::printf("%-34s %14.3f %14s %10s\n", "timer only: median latency (ms)", timerOnly.quantile(0.5), "-", "");
    std::printf("%-34s %14.3f %14s %10s\n", "timer only: p99 latency (ms)", timerOnly.quantile(0.99), "-", "< 25");
    char label[64];
    std::snprintf(label, sizeof label, "CPU during a %llds wait (%% core)", static_cast<long long>(seconds));
    std::printf("%-34s %14.2f %14.2f %10s\n", label, cpuExchange, cpuBusy, "< 1");
    // Lost rounds are reported but do not change the exit status, which stays 0.
    if (notified.lost + timerOnly.lost + busy.lost > 0)
        std::printf("\nmissed responses: notified %d, timer only %d, busy polling %d\n", notified.lost, timerOnly.lost,
                    busy.lost);
    return 0;
}
