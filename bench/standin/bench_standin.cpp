// Several kestrad processes on one scan directory, on a generated store of
// 2,000 users (or the count given as the first argument):
//  1. requests per second served by one agent and by two on the same scan
//     directory: a batch of inquiries, then a batch of changes ("ALOGIN",
//     each journalled and flushed), written as the program writes them while
//     the agents run; timed from the first request written to the last
//     answer there;
//  2. standing in: agents A and B serve a burst of changes; A is killed
//     (SIGKILL) while it holds a request; the time from the kill until every
//     request is answered, and until the ones A had claimed are, for
//     rescan_seconds 0.5 and 2 (median and worst of five runs).
#include "BenchTree.h"
#include "LdifImport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QString g_kestrad;
QString g_store;
QString g_root;
int g_run = 0;

int countIn(const QString& folder, const QString& pattern)
{
    return int(QDir(folder).entryList({pattern}, QDir::Files).size());
}

bool writeRequest(const QString& scan, const QString& exchange, const QString& object, const QString& verb)
{
    const QString final = scan + u'/' + exchange + u".1ST"_s;
    QFile file(final + u".0a.tmp"_s);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write((bench::kOperator + u"\r\n"_s + object + u"\r\n"_s + verb + u"\r\n"_s).toLatin1());
    file.close();
    return QFile::rename(file.fileName(), final);
}

class Agents
{
public:
    explicit Agents(const QString& scan)
        : m_scan(scan)
    {}
    ~Agents()
    {
        for (auto& p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(5000);
            }
        }
    }
    bool start(const QString& name, double rescanSeconds)
    {
        const QString config = g_root + u"/%1-%2.conf"_s.arg(name).arg(++g_run);
        if (!bench::writeAgentConfig(config, m_scan, g_store, g_root + u"/audit-%1.log"_s.arg(name)))
            return false;
        QFile file(config);
        if (!file.open(QIODevice::Append))
            return false;
        file.write(u"agent_name = %1\nrescan_seconds = %2\n"_s.arg(name).arg(rescanSeconds).toUtf8());
        file.close();
        auto p = std::make_unique<QProcess>();
        p->setProgram(g_kestrad);
        p->setArguments({u"--allow-root"_s, u"--config"_s, config});
        p->start();
        if (!p->waitForStarted())
            return false;
        QString err;
        QElapsedTimer t;
        t.start();
        while (!err.contains(u"serving "_s) && t.elapsed() < 20000) {
            p->waitForReadyRead(100);
            err += QString::fromUtf8(p->readAllStandardError());
        }
        m_processes.push_back(std::move(p));
        return err.contains(u"serving "_s);
    }
    void kill(int i)
    {
        m_processes.at(i)->kill();
        m_processes.at(i)->waitForFinished();
    }

private:
    QString m_scan;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

QString freshScan()
{
    const QString scan = g_root + u"/scan-%1"_s.arg(++g_run);
    QDir().mkpath(scan);
    return scan;
}

// Requests per second served by `agents` agents: `count` requests of `verb`.
double throughput(int agents, const QString& verb, int count, int users)
{
    const QString scan = freshScan();
    Agents running(scan);
    for (int i = 0; i < agents; ++i) {
        if (!running.start(u"agent%1"_s.arg(i), 2))
            return -1;
    }
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i)
        writeRequest(scan, u"T%1"_s.arg(i, 7, 10, QChar(u'0')), bench::userDotted(i % users), verb);
    while (countIn(scan, u"*.2ND"_s) < count && t.elapsed() < 300000)
        QThread::msleep(2);
    return count * 1000.0 / double(t.elapsed());
}

struct StandIn
{
    qint64 allMs = -1;  // from the kill until every request is answered
    qint64 leftMs = -1; // from the kill until what A had claimed is answered
};

StandIn standIn(double rescanSeconds, int count, int users)
{
    const QString scan = freshScan();
    Agents running(scan);
    if (!running.start(u"A"_s, rescanSeconds) || !running.start(u"B"_s, rescanSeconds))
        return {};
    for (int i = 0; i < count; ++i)
        writeRequest(scan, u"K%1"_s.arg(i, 7, 10, QChar(u'0')), bench::userDotted(i % users), u"ALOGIN"_s);
    const QString claimedA = scan + u"/claimed/A"_s;
    QElapsedTimer guard;
    guard.start();
    while ((countIn(scan, u"*.2ND"_s) < count / 5 || countIn(claimedA, u"*.1ST"_s) == 0) && guard.elapsed() < 60000) {}
    running.kill(0);
    QElapsedTimer t;
    t.start();
    const QStringList left = QDir(claimedA).entryList({u"*.1ST"_s}, QDir::Files);
    StandIn r;
    while (t.elapsed() < 60000) {
        if (r.leftMs < 0 && std::all_of(left.cbegin(), left.cend(), [&](const QString& name) {
                return QFile::exists(scan + u'/' + name.chopped(4) + u".2ND"_s);
            }))
            r.leftMs = t.elapsed();
        if (countIn(scan, u"*.2ND"_s) >= count) {
            r.allMs = t.elapsed();
            if (r.leftMs >= 0)
                break;
        }
        QThread::msleep(1);
    }
    return r;
}

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int users = argc > 1 ? std::max(100, QString::fromLocal8Bit(argv[1]).toInt()) : 2000;
    QTemporaryDir dir;
    g_root = dir.path();
    g_kestrad = QCoreApplication::applicationDirPath() + u"/kestrad"_s;
    g_store = g_root + u"/bench.kdir"_s;
    const QString ldif = g_root + u"/bench.ldif"_s;
    if (!bench::writeLdif(ldif, users) || !directory::importLdif(ldif, g_store).ok()) {
        std::fprintf(stderr, "cannot build the store\n");
        return 1;
    }
    std::printf("store of %d users\n", users);
    std::printf("%-28s %12s %12s\n", "requests per second", "one agent", "two agents");
    const struct
    {
        const char* what;
        QString verb;
        int count;
    } loads[] = {{"inquiries (2000)", u"INQUIRE"_s, 2000}, {"changes, ALOGIN (600)", u"ALOGIN"_s, 600}};
    for (const auto& load : loads) {
        const double one = throughput(1, load.verb, load.count, users);
        const double two = throughput(2, load.verb, load.count, users);
        std::printf("%-28s %12.0f %12.0f\n", load.what, one, two);
    }
    std::printf("\nA killed holding a request; B serves the rest (burst of 300 ALOGIN, 5 runs)\n");
    std::printf("%-16s %22s %22s\n", "rescan_seconds", "all answered (ms)", "A's claimed (ms)");
    for (const double rescan : {0.5, 2.0}) {
        std::vector<qint64> all;
        std::vector<qint64> left;
        for (int run = 0; run < 5; ++run) {
            const StandIn r = standIn(rescan, 300, users);
            all.push_back(r.allMs);
            left.push_back(r.leftMs);
        }
        std::printf("%-16.1f %10lld (max %5lld) %10lld (max %5lld)\n", rescan, qlonglong(median(all)),
                    qlonglong(*std::max_element(all.begin(), all.end())), qlonglong(median(left)),
                    qlonglong(*std::max_element(left.begin(), left.end())));
    }
    return 0;
}
