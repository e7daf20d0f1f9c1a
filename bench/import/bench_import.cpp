// kestra-dir import as a site runs it: the benchmark tree written as LDIF for
// each size given (default 10000 100000 1000000), then "kestra-dir import" run
// as its own process, timed, with its peak resident memory from the kernel.
// Goals: 1,000,000 users in under 60 s, and memory that stays flat while the
// file grows (the peak at 1,000,000 users near the peak at 10,000).
#include "BenchTree.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace Qt::StringLiterals;

extern char** environ;

namespace {

struct Run
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
};

// Runs `program args...` with its output on this process's and waits for it.
Run runChild(const QString& program, const QStringList& args)
{
    std::vector<QByteArray> owned{QFile::encodeName(program)};
    for (const QString& a : args)
        owned.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return {};
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, double(timer.nsecsElapsed()) / 1e9,
            seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (const QString& a : app.arguments().mid(1))
        sizes.append(a.toInt());
    if (sizes.isEmpty())
        sizes = {10000, 100000, 1000000};
    const QString kestraDir = QCoreApplication::applicationDirPath() + u"/kestra-dir"_s;
    int failures = 0;
    std::printf("%10s %10s %10s %10s %12s %12s\n", "users", "LDIF MB", "import s", "CPU s", "us per user", "peak MiB");
    std::fflush(stdout);
    for (const int users : sizes) {
        QTemporaryDir tmp;
        const QString ldif = tmp.filePath(u"bench.ldif"_s);
        if (!bench::writeLdif(ldif, users)) {
            std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(ldif));
            return 1;
        }
        const Run run = runChild(kestraDir, {u"import"_s, tmp.filePath(u"bench.kdir"_s), ldif});
        if (!run.ok) {
            std::fprintf(stderr, "the import of %d users failed\n", users);
            return 1;
        }
        std::printf("%10d %10.1f %10.2f %10.2f %12.1f %12.1f\n", users, double(QFileInfo(ldif).size()) / (1 << 20),
                    run.seconds, run.cpuSeconds, run.cpuSeconds * 1e6 / users, double(run.peakKiB) / 1024);
        std::fflush(stdout);
        if (users >= 1000000 && run.seconds >= 60.0 * users / 1000000) {
            std::printf("  over the goal of 60 s per 1,000,000 users\n");
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
