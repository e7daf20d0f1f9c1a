// kestra-dir import as a site runs it: the benchmark tree written as LDIF for
// each size given (default 10000 100000 1000000), then "kestra-dir import" run
// as its own process, timed, with its peak resident memory from the kernel.
// Goals: 1,000,000 users in under 60 s, and memory that stays flat while the
// file grows (the peak at 1,000,000 users near the peak at 10,000).
//
// Beside each import, SQLite alone: a new store's tables filled with the same
// rows (users with their accounts and attributes, two groups each, the search
// keys) made by SQL statements, with nothing read or checked, the lookup
// indexes dropped and built again at the end as the import does. That is
// what the import cannot go below on this machine.
#include "BenchTree.h"
#include "DirectoryStore.h"
#include "FindKeys.h"
#include "SearchQuery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include <sqlite3.h>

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

// Seconds SQLite takes to fill a new store at `path` with `users` users of
// the bench's shape, by SQL alone; a negative number if a statement failed.
double sqliteAlone(const QString& path, int users)
{
    {
        auto created = directory::DirectoryStore::create(path, u"BENCH"_s);
        if (!created.ok())
            return -1;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    auto exec = [&](const QByteArray& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) == SQLITE_OK)
            return true;
        std::fprintf(stderr, "SQLite alone: %s\n", error);
        sqlite3_free(error);
        return false;
    };
    // What the import drops and makes again.
    QList<QByteArray> indexes;
    QList<QByteArray> names;
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, sql, type FROM sqlite_master WHERE type IN ('index', 'trigger') "
                           "AND sql IS NOT NULL", -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            const QByteArray type = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
            names.append(type.toUpper() + " \"" + reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + '"');
            indexes.append(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
        }
        sqlite3_finalize(s);
    }
    if (directory::find::registerFunctions(db) != SQLITE_OK || directory::search::registerFunctions(db) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    const QByteArray n = QByteArray::number(users);
    const QByteArray rows = "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < " + n + " - 1) ";
    const char* const attributes[][2] = {
        {"fullname", "'Bench User ' || x"},
        {"description", "'Seat ' || x || '. Floor ' || (x % 10) || '; Building ' || (x % 7)"},
        {"title", "'Clerk'"},
        {"l", "'Ashford'"},
        {"ou", "printf('UNIT%02d', x % 50)"},
        {"telephonenumber", "'+44 1233 555 ' || x"},
        {"mail", "printf('U%05d@bench.example', x)"},
        {"networkaddress", "'00-1A-2B-3C-' || (x % 10) || '-' || (x % 7)"},
        {"kestramessageserver", "'FS1.BENCH'"},
        {"street", "x || ' Long Road'"},
        {"postalcode", "'TN24 8AB'"},
    };
    QByteArray attributeRows;
    for (const auto& [name, value] : attributes)
        attributeRows += QByteArray(attributeRows.isEmpty() ? "" : " UNION ALL ") + "SELECT x + 1000, '" + name
            + "', 0, " + value + " FROM c";
    bool ok = exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF; "
                   "PRAGMA cache_size = -262144; PRAGMA threads = 2; BEGIN");
    for (const QByteArray& name : std::as_const(names))
        ok = ok && exec("DROP " + name);
    ok = ok
        && exec(rows
                + "INSERT INTO entry(id, parent, class, cn, cn_key, typed, typed_key, dotted, dotted_key, rcn_key, "
                  "rdotted_key) SELECT x + 1000, 1, 'user', printf('U%05d', x), printf('U%05d', x), "
                  "printf('CN=U%05d.OU=UNIT%02d.O=BENCH', x, x % 50), printf('CN=U%05d.OU=UNIT%02d.O=BENCH', x, x % 50), "
                  "printf('U%05d.UNIT%02d.BENCH', x, x % 50), printf('U%05d.UNIT%02d.BENCH', x, x % 50), "
                  "printf('%05dU', x), printf('HCNEB.%02dTINU.%05dU', x % 50, x) FROM c")
        && exec(rows
                + "INSERT INTO account(entry, password_required, password_min_length, grace_limit, grace_remaining, "
                  "max_logins, login_time, last_login_time) SELECT x + 1000, 1, 5, 6, 3, 2, '2026-12-01 08:15:00', "
                  "'2026-11-30 07:58:12' FROM c")
        && exec(rows + "INSERT INTO attribute(entry, name, position, value) SELECT * FROM (" + attributeRows
                + ") ORDER BY 1")
        && exec("INSERT INTO entry(id, parent, class, cn, cn_key, typed, typed_key, dotted, dotted_key) "
                "SELECT 1 + g, 1, 'group', 'G' || g, 'G' || g, 'CN=G' || g, 'CN=G' || g, 'G' || g, 'G' || g "
                "FROM (WITH RECURSIVE k(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM k WHERE g < 40) SELECT g FROM k)")
        && exec(rows + "INSERT INTO membership(grp, member) SELECT g, m FROM (SELECT 2 + (x % 20) AS g, x + 1000 AS m "
                       "FROM c UNION ALL SELECT 22 + (x % 20), x + 1000 FROM c) ORDER BY g, m")
        && exec("INSERT INTO find_key(entry, name, position, kind, key, rkey) SELECT entry, name, position, k, "
                "kestra_find_key(k, value), kestra_reverse(kestra_find_key(k, value)) FROM (SELECT entry, name, "
                "position, value, kestra_find_kind(name) AS k FROM attribute WHERE name IN ('telephonenumber', "
                "'mail', 'fullname'))")
        && exec(indexes.join(";\n")) && exec("COMMIT");
    sqlite3_close(db);
    return ok ? double(timer.nsecsElapsed()) / 1e9 : -1;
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
    std::printf("%10s %10s %10s %10s %12s %12s %15s\n", "users", "LDIF MB", "import s", "CPU s", "us per user",
                "peak MiB", "SQLite alone s");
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
        QFile::remove(tmp.filePath(u"bench.kdir"_s));
        const double alone = sqliteAlone(tmp.filePath(u"alone.kdir"_s), users);
        std::printf("%10d %10.1f %10.2f %10.2f %12.1f %12.1f %15.2f\n", users,
                    double(QFileInfo(ldif).size()) / (1 << 20), run.seconds, run.cpuSeconds,
                    run.cpuSeconds * 1e6 / users, double(run.peakKiB) / 1024, alone);
        std::fflush(stdout);
        if (users >= 1000000 && run.seconds >= 60.0 * users / 1000000) {
            std::printf("  over the goal of 60 s per 1,000,000 users\n");
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
