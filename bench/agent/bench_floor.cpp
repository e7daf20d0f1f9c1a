// kestrad beside the floor: a minimal server that does only the work an
// inquiry cannot do without, on the same store and the same scan directory's
// file system. For each kind of name (exact short names, dotted names, "X*",
// "*X") the same batch of inquiry requests is served twice:
//  - by "kestrad --once" (its start-up, measured on an empty directory, is
//    taken off);
//  - by the floor, in this process: list the directory once, then per request
//    read it, parse it, the operator's subtrees, the indexed lookup, the
//    user's account row, attributes and groups (every statement prepared once
//    and reused), the response written to a temporary file and renamed into
//    place, the request removed, an audit line appended. No fsync, as kestrad
//    publishes inquiries.
// kestrad's rate is printed as a ratio of the floor's (goal: within 2x, i.e.
// a ratio of at least 0.5). Sizes are the arguments (default 10000 100000);
// the store-build time per user is printed for each. With more than one size,
// kestrad's rate for each kind at each size is also given as a share of its
// rate at the first size, by the clock and per CPU second of kestrad (goal: at
// least 0.8 at 1,000,000 users beside 10,000; "*X" finds more users as the
// tree grows, so its answers grow too).
//
// Then what the audit trail costs: the same kind of batch served by
// "kestrad --once" with text records and no syslog, and with JSON records,
// the journal anchor and every record sent over TCP to a real rsyslogd on
// loopback (started here), in turns, seven batches each; the medians' rates,
// by the clock and per CPU second of kestrad (steadier on a busy machine),
// and the cost in percent (goal: under 10%). "--audit-only" runs this part
// alone, "--serve-only" leaves it out.
#include "BenchTree.h"
#include "DirectoryNames.h"
#include "LdifImport.h"
#include "RequestFile.h"
#include "ResponseFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using bench::userCn;
using bench::userDotted;

namespace {

constexpr int kBatch = 3000;

// One prepared statement, reset after each use.
class Statement
{
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "floor: cannot prepare %s: %s\n", sql, sqlite3_errmsg(db));
            std::exit(1);
        }
    }
    ~Statement() { sqlite3_finalize(m_s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* bind(std::initializer_list<QByteArray> texts)
    {
        sqlite3_reset(m_s);
        int i = 0;
        for (const QByteArray& t : texts)
            sqlite3_bind_text(m_s, ++i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        return m_s;
    }
    sqlite3_stmt* bind(sqlite3_int64 id)
    {
        sqlite3_reset(m_s);
        sqlite3_bind_int64(m_s, 1, id);
        return m_s;
    }

private:
    sqlite3_stmt* m_s = nullptr;
};

QString column(sqlite3_stmt* s, int i)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}

QByteArray reversed(QByteArray s)
{
    std::reverse(s.begin(), s.end());
    return s;
}

// The least string above every string that starts with `prefix`.
QByteArray prefixEnd(QByteArray prefix)
{
    prefix.back() = char(prefix.back() + 1);
    return prefix;
}

class Floor
{
public:
    explicit Floor(const QString& storePath)
    {
        if (sqlite3_open_v2(QFile::encodeName(storePath).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr)
            != SQLITE_OK) {
            std::fprintf(stderr, "floor: cannot open the store\n");
            std::exit(1);
        }
        m_subtrees.emplace(m_db,
                           "SELECT s.dotted_key FROM entry o JOIN helpdesk_right h ON h.operator = o.id "
                           "JOIN entry s ON s.id = h.subtree WHERE o.dotted_key = ?1");
        m_byShort.emplace(m_db,
                          "SELECT id, dotted, dotted_key FROM entry INDEXED BY entry_cn WHERE cn_key = ?1 AND "
                          "class = 'user' ORDER BY dotted_key LIMIT 1001");
        m_byDotted.emplace(m_db, "SELECT id, dotted, dotted_key FROM entry WHERE dotted_key = ?1 AND class = 'user'");
        m_byPrefix.emplace(m_db,
                           "SELECT id, dotted, dotted_key FROM entry INDEXED BY entry_cn WHERE cn_key >= ?1 "
                           "AND cn_key < ?2 AND class = 'user' ORDER BY dotted_key LIMIT 1001");
        m_bySuffix.emplace(m_db,
                           "SELECT id, dotted, dotted_key FROM entry INDEXED BY entry_rcn WHERE rcn_key >= ?1 "
                           "AND rcn_key < ?2 AND class = 'user' ORDER BY dotted_key LIMIT 1001");
        m_account.emplace(m_db,
                          "SELECT login_disabled, login_expiration, password_required, password_unique, "
                          "password_expiration, password_min_length, grace_limit, grace_remaining, "
                          "intruder_locked, intruder_attempts, intruder_address, max_logins, login_time, "
                          "last_login_time FROM account WHERE entry = ?1");
        m_attributes.emplace(m_db, "SELECT name, value FROM attribute WHERE entry = ?1 ORDER BY name, position");
        m_groups.emplace(m_db,
                         "SELECT g.dotted, g.protected FROM membership m JOIN entry g ON g.id = m.grp "
                         "WHERE m.member = ?1 ORDER BY g.dotted_key");
    }
    ~Floor()
    {
        m_subtrees.reset();
        m_byShort.reset();
        m_byDotted.reset();
        m_byPrefix.reset();
        m_bySuffix.reset();
        m_account.reset();
        m_attributes.reset();
        m_groups.reset();
        sqlite3_close(m_db);
    }

    // Serves every request in `scan`; returns how many were answered.
    int serve(const QString& scan, int auditFd)
    {
        const QByteArray dir = QFile::encodeName(scan);
        std::vector<QByteArray> names;
        if (DIR* d = ::opendir(dir.constData())) {
            while (const dirent* e = ::readdir(d)) {
                const QByteArray name(e->d_name);
                if (name.endsWith(".1ST"))
                    names.push_back(name);
            }
            ::closedir(d);
        }
        int answered = 0;
        for (const QByteArray& name : names)
            answered += serveOne(dir, name, auditFd) ? 1 : 0;
        return answered;
    }

private:
    bool serveOne(const QByteArray& dir, const QByteArray& name, int auditFd)
    {
        const QByteArray path = dir + '/' + name;
        QByteArray bytes(4096, Qt::Uninitialized);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
        if (got <= 0)
            return false;
        bytes.truncate(got);
        const RequestParse parsed = parseRequest(bytes);
        if (parsed.status != RequestParse::Status::Ok)
            return false;

        QByteArrayList within;
        sqlite3_stmt* s = m_subtrees->bind({directory::nameKey(parsed.request.operatorName).toUtf8()});
        while (sqlite3_step(s) == SQLITE_ROW)
            within << '.' + column(s, 0).toUtf8();

        const QByteArray key = directory::nameKey(parsed.request.object).toUtf8();
        if (key.startsWith('*'))
            s = m_bySuffix->bind({reversed(key.mid(1)), prefixEnd(reversed(key.mid(1)))});
        else if (key.endsWith('*'))
            s = m_byPrefix->bind({key.chopped(1), prefixEnd(key.chopped(1))});
        else if (key.contains('.'))
            s = m_byDotted->bind({key});
        else
            s = m_byShort->bind({key});
        QList<QPair<sqlite3_int64, QString>> matches;
        while (sqlite3_step(s) == SQLITE_ROW) {
            const QByteArray dotted(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)),
                                    sqlite3_column_bytes(s, 2));
            if (std::any_of(within.cbegin(), within.cend(), [&](const QByteArray& w) { return dotted.endsWith(w); }))
                matches.append({sqlite3_column_int64(s, 0), column(s, 1)});
        }

        Response response;
        for (qsizetype i = 1; i < matches.size(); ++i)
            response.append({u"DUPLICATE NAME"_s, matches.at(i).second});
        if (!matches.isEmpty()) {
            const sqlite3_int64 id = matches.constFirst().first;
            response.append({u"NETWORK NAME"_s, matches.constFirst().second});
            s = m_account->bind(id);
            if (sqlite3_step(s) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(s); ++c)
                    response.append({QString::fromUtf8(sqlite3_column_name(s, c)), column(s, c)});
            }
            s = m_attributes->bind(id);
            while (sqlite3_step(s) == SQLITE_ROW)
                response.append({column(s, 0), column(s, 1)});
            s = m_groups->bind(id);
            while (sqlite3_step(s) == SQLITE_ROW)
                response.append({sqlite3_column_int(s, 1) ? u"PROTECTED GROUP"_s : u"GROUP"_s, column(s, 0)});
        } else {
            response.append({u"NOT FOUND"_s, {}, true});
        }
        const QByteArray out = encodeResponse(response);

        const QByteArray stem = path.chopped(4);
        const QByteArray temporary = stem + ".tmp";
        const int w = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (w < 0)
            return false;
        const bool written = ::write(w, out.constData(), size_t(out.size())) == out.size();
        ::close(w);
        if (!written || ::rename(temporary.constData(), QByteArray(stem + ".2ND").constData()) != 0)
            return false;
        ::unlink(path.constData());
        const QByteArray audit = name.chopped(4) + '\t' + parsed.request.operatorName.toUtf8() + "\tINQUIRE\t"
            + parsed.request.object.toUtf8() + "\tSUCCESSFUL\n";
        return ::write(auditFd, audit.constData(), size_t(audit.size())) == audit.size();
    }

    sqlite3* m_db = nullptr;
    std::optional<Statement> m_subtrees, m_byShort, m_byDotted, m_byPrefix, m_bySuffix, m_account, m_attributes,
        m_groups;
};

// Writes kBatch inquiry requests, named by `nameOf(i)`, into `scan`.
bool writeRequests(const QString& scan, const std::function<QString(int)>& nameOf)
{
    for (int i = 0; i < kBatch; ++i) {
        const EncodedRequest request = encodeRequest({bench::kOperator, nameOf(i), u"INQUIRE"_s});
        QFile file(scan + u"/R%1.1ST"_s.arg(i, 7, 10, QChar(u'0')));
        if (!request.ok() || !file.open(QIODevice::WriteOnly) || file.write(request.bytes) != request.bytes.size())
            return false;
    }
    return true;
}

int clearAnswers(const QString& scan)
{
    const QStringList answers = QDir(scan).entryList({u"*.2ND"_s}, QDir::Files);
    for (const QString& f : answers)
        QFile::remove(scan + u'/' + f);
    return int(answers.size());
}

// The CPU seconds (user and system) of the children that ended so far.
double childrenCpuSeconds()
{
    rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Seconds kestrad --once takes over the requests in the scan directory, and
// the CPU seconds it used.
double runAgentOnce(const QString& config, double* cpuSeconds = nullptr)
{
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    QProcess once;
    once.setProcessChannelMode(QProcess::MergedChannels); // its log, shown only if it fails
    once.start(QCoreApplication::applicationDirPath() + u"/kestrad"_s,
               {u"--allow-root"_s, u"--config"_s, config, u"--once"_s});
    if (!once.waitForFinished(600000) || once.exitStatus() != QProcess::NormalExit || once.exitCode() != 0) {
        std::fprintf(stderr, "kestrad --once failed:\n%s\n", once.readAll().constData());
        std::exit(1);
    }
    if (cpuSeconds)
        *cpuSeconds = childrenCpuSeconds() - cpuBefore;
    return double(timer.nsecsElapsed()) / 1e9;
}

// One more start-up of kestrad --once (on an empty scan directory): keeps the
// least wall and CPU seconds seen.
void keepQuickestStart(const QString& config, double& wall, double& cpu)
{
    double used = 0;
    wall = std::min(wall, runAgentOnce(config, &used));
    cpu = std::min(cpu, used);
}

// rsyslogd in the foreground on a loopback port of its own, writing what it
// receives to a file in `dir`.
class Collector
{
public:
    explicit Collector(const QString& dir)
        : m_dir(dir)
    {
    }
    ~Collector()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool start()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
        probe.close();
        QFile conf(m_dir + u"/rsyslog.conf"_s);
        const QString text = u"global(workDirectory=\"%1\")\nmodule(load=\"imtcp\")\n"
                             "template(name=\"raw\" type=\"string\" string=\"%msgid% %msg%\\n\")\n"
                             "ruleset(name=\"audit\") { action(type=\"omfile\" file=\"%1/received.log\" "
                             "template=\"raw\") }\n"
                             "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"%2\" ruleset=\"audit\")\n"_s.arg(m_dir)
                                 .arg(m_port);
        const QString rsyslogd = QStandardPaths::findExecutable(u"rsyslogd"_s, {u"/usr/sbin"_s, u"/sbin"_s});
        if (rsyslogd.isEmpty() || !conf.open(QIODevice::WriteOnly) || conf.write(text.toUtf8()) <= 0)
            return false;
        conf.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(rsyslogd, {u"-n"_s, u"-f"_s, conf.fileName(), u"-i"_s, m_dir + u"/rsyslogd.pid"_s});
        if (!m_process.waitForStarted())
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(200))
                return true;
            QThread::msleep(100);
        }
        return false;
    }
    quint16 port() const { return m_port; }

private:
    QString m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// kestrad's inquiry rate without and with the audit trail's JSON, anchor and
// syslog path, in turns on the same store; 0 when all went well.
int runAuditCost(const QString& dir, const QString& scan, const QString& store, int users)
{
    Collector collector(dir);
    if (!collector.start()) {
        std::fprintf(stderr, "rsyslogd (Debian's rsyslog) could not be started on loopback\n");
        return 1;
    }
    const QString plain = dir + u"/plain.conf"_s;
    const QString full = dir + u"/full.conf"_s;
    if (!bench::writeAgentConfig(plain, scan, store, dir + u"/audit-plain.log"_s)
        || !bench::writeAgentConfig(full, scan, store, dir + u"/audit-full.log"_s))
        return 1;
    {
        QFile file(full);
        if (!file.open(QIODevice::Append)
            || file.write(u"audit_format = json\naudit_anchor = journal\naudit_syslog = tcp://127.0.0.1:%1\n"
                          "state_directory = %2\n"_s.arg(collector.port())
                              .arg(dir)
                              .toUtf8())
                <= 0)
            return 1;
    }
    // Start-up (wall and CPU) of each, on an empty scan directory, taken off.
    double startPlain = 1e9;
    double startFull = 1e9;
    double cpuStartPlain = 1e9;
    double cpuStartFull = 1e9;
    for (int i = 0; i < 3; ++i) {
        keepQuickestStart(plain, startPlain, cpuStartPlain);
        keepQuickestStart(full, startFull, cpuStartFull);
    }
    auto* rng = QRandomGenerator::global();
    std::vector<double> without;
    std::vector<double> with;
    std::vector<double> cpuWithout;
    std::vector<double> cpuWith;
    int failures = 0;
    constexpr int kRounds = 7;
    for (int round = 0; round < kRounds; ++round) {
        for (const bool audited : {round % 2 == 0, round % 2 != 0}) {
            if (!writeRequests(scan, [&](int) { return userCn(int(rng->bounded(users))); }))
                return 1;
            double cpu = 0;
            const double seconds = runAgentOnce(audited ? full : plain, &cpu) - (audited ? startFull : startPlain);
            (audited ? with : without).push_back(kBatch / seconds);
            (audited ? cpuWith : cpuWithout).push_back(kBatch / (cpu - (audited ? cpuStartFull : cpuStartPlain)));
            failures += clearAnswers(scan) == kBatch ? 0 : 1;
        }
    }
    const qint64 queued = QFile(dir + u"/audit-syslog.queue"_s).size();
    const double a = median(without);
    const double b = median(with);
    const double ca = median(cpuWithout);
    const double cb = median(cpuWith);
    std::printf("audit trail (exact short names, median of %d batches each, start-up taken off):\n", kRounds);
    std::printf("%-30s %14s %16s\n", "", "inquiries /s", "per CPU second");
    std::printf("%-30s %14.0f %16.0f\n", "text, no syslog", a, ca);
    std::printf("%-30s %14.0f %16.0f\n", "json + anchor + tcp syslog", b, cb);
    std::printf("%-30s %13.1f%% %15.1f%%   (goal < 10%%)\n", "cost", (a - b) * 100 / a, (ca - cb) * 100 / ca);
    if (queued > 0)
        std::fprintf(stderr, "%lld byte(s) of audit records were left in the syslog queue\n",
                     static_cast<long long>(queued));
    if (failures)
        std::fprintf(stderr, "%d batches were not answered in full\n", failures);
    return failures || queued > 0 ? 1 : 0;
}

// kestrad's inquiries per second for each kind of name, in the order of the
// kinds: by the clock, and per CPU second of kestrad (steadier on a busy machine).
struct Rate
{
    const char* what;
    double wall;
    double cpu;
};
using Rates = QList<Rate>;

int runSize(int users, bool auditOnly, bool serveOnly, Rates* rates)
{
    QTemporaryDir tmp;
    const QString scan = tmp.path() + u"/scan"_s;
    const QString ldif = tmp.path() + u"/bench.ldif"_s;
    const QString store = tmp.path() + u"/bench.kdir"_s;
    const QString config = tmp.path() + u"/kestrad.conf"_s;
    if (!QDir().mkpath(scan) || !bench::writeLdif(ldif, users)
        || !bench::writeAgentConfig(config, scan, store, tmp.path() + u"/audit.log"_s)) {
        std::fprintf(stderr, "cannot write the bench files in %s\n", qUtf8Printable(tmp.path()));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const auto imported = directory::importLdif(ldif, store);
    if (!imported.ok()) {
        std::fprintf(stderr, "import failed: %s\n", qUtf8Printable(imported.error));
        return 1;
    }
    const double buildSeconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("\n%d users: store built from LDIF in %.2f s, %.1f us per user\n", users, buildSeconds,
                buildSeconds * 1e6 / users);

    if (auditOnly)
        return runAuditCost(tmp.path(), scan, store, users);

    // kestrad's start-up and first look at the directory, taken off its batches.
    double startUp = 1e9;
    double cpuStartUp = 1e9;
    for (int i = 0; i < 3; ++i)
        keepQuickestStart(config, startUp, cpuStartUp);

    const int auditFd = ::open(QFile::encodeName(tmp.path() + u"/audit-floor.log"_s).constData(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    Floor floor(store);
    auto* rng = QRandomGenerator::global();
    const auto someone = [&] { return int(rng->bounded(users)); };
    const struct
    {
        const char* what;
        std::function<QString(int)> nameOf;
    } kinds[] = {
        {"exact short name", [&](int) { return userCn(someone()); }},
        {"dotted name", [&](int) { return userDotted(someone()); }},
        {"X* (U0123*)", [&](int) -> QString { return userCn(someone()).chopped(1) + u'*'; }},
        {"*X (*1234)", [&](int) -> QString { return u'*' + userCn(someone()).right(4); }},
    };
    std::printf("kestrad start-up %.1f ms (taken off); %d inquiries per batch\n", startUp * 1e3, kBatch);
    std::printf("%-20s %14s %14s %8s\n", "name", "kestrad /s", "floor /s", "ratio");
    int failures = 0;
    for (const auto& kind : kinds) {
        // The best of three batches each, so a stray hiccup of the machine counts for neither.
        double agent = 1e9;
        double agentCpu = 1e9;
        double bare = 1e9;
        for (int round = 0; round < 3; ++round) {
            if (!writeRequests(scan, kind.nameOf))
                return 1;
            double cpu = 0;
            agent = std::min(agent, runAgentOnce(config, &cpu) - startUp);
            agentCpu = std::min(agentCpu, cpu - cpuStartUp);
            failures += clearAnswers(scan) == kBatch ? 0 : 1;

            if (!writeRequests(scan, kind.nameOf))
                return 1;
            timer.restart();
            const int answered = floor.serve(scan, auditFd);
            bare = std::min(bare, double(timer.nsecsElapsed()) / 1e9);
            failures += answered == kBatch && clearAnswers(scan) == kBatch ? 0 : 1;
        }
        std::printf("%-20s %14.0f %14.0f %7.2fx\n", kind.what, kBatch / agent, kBatch / bare, bare / agent);
        rates->append({kind.what, kBatch / agent, kBatch / agentCpu});
    }
    ::close(auditFd);
    if (failures)
        std::fprintf(stderr, "%d batches were not answered in full\n", failures);
    return (failures ? 1 : 0) | (serveOnly ? 0 : runAuditCost(tmp.path(), scan, store, users));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, into a file too
    QList<int> sizes;
    bool auditOnly = false;
    bool serveOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArrayView(argv[i]) == "--audit-only")
            auditOnly = true;
        else if (QByteArrayView(argv[i]) == "--serve-only")
            serveOnly = true;
        else
            sizes.append(std::max(100, QString::fromLocal8Bit(argv[i]).toInt()));
    }
    if (sizes.isEmpty())
        sizes = {10000, 100000};
    std::printf("kestrad beside the floor (ratio = kestrad's rate / the floor's; goal >= 0.5)\n");
    int status = 0;
    QList<Rates> rates;
    for (const int users : sizes) {
        rates.append(Rates());
        status |= runSize(users, auditOnly, serveOnly, &rates.last());
    }
    if (sizes.size() > 1 && !rates.first().isEmpty()) {
        for (const bool perCpu : {false, true}) {
            std::printf("\nkestrad's rate as a share of its rate at %d users, %s\n%-20s", sizes.first(),
                        perCpu ? "per CPU second" : "by the clock", "name");
            for (const int users : sizes)
                std::printf(" %10d", users);
            std::printf("\n");
            for (qsizetype k = 0; k < rates.first().size(); ++k) {
                const Rate& first = rates.first().at(k);
                std::printf("%-20s", first.what);
                for (const Rates& r : std::as_const(rates)) {
                    const double share = k >= r.size() ? 0.0
                        : perCpu                       ? r.at(k).cpu / first.cpu
                                                       : r.at(k).wall / first.wall;
                    std::printf(" %9.2fx", share);
                }
                std::printf("\n");
            }
        }
    }
    return status;
}
