// Measures the directory store on a generated tree of 10,000 users (or the
// count given as the first argument), in the shape the agent benchmark uses:
//  1. building the store from LDIF: time per user;
//  2. lookups, each repeated on random users: an exact short name, a dotted
//     name, a prefix ("U0123*"), a suffix ("*1234") and an inner ("*123*")
//     wildcard, and a page of a search within subtrees; median and 99th
//     percentile in microseconds, of wall time and of the thread's CPU time
//     (the second stays meaningful on a busy machine).
#include "DirectoryStore.h"
#include "LdifImport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <time.h>

using namespace Qt::StringLiterals;
using namespace directory;

namespace {

constexpr int kUnits = 50;
constexpr int kGroups = 40;
constexpr int kLookups = 2000;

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
    auto put = [&](const QString& text) { return file.write(text.toUtf8()) >= 0; };
    put(u"version: 1\n\ndn: o=BENCH\nobjectClass: organization\no: BENCH\n\n"_s);
    put(u"dn: ou=IT,o=BENCH\nobjectClass: organizationalUnit\nou: IT\n\n"_s);
    for (int u = 0; u < kUnits; ++u)
        put(u"dn: ou=%1,o=BENCH\nobjectClass: organizationalUnit\nou: %1\n\n"_s.arg(unitOf(u)));
    put(u"dn: cn=HDESK,ou=IT,o=BENCH\nobjectClass: inetOrgPerson\ncn: HDESK\nfullName: Helpdesk\n"
        "kestraHelpdeskOver: o=BENCH\n\n"_s);
    for (int i = 0; i < users; ++i) {
        put(u"dn: cn=%1,ou=%2,o=BENCH\nobjectClass: inetOrgPerson\ncn: %1\nfullName: Bench User %3\n"
            "description: Seat %3. Floor %4; Building %5\ntitle: Clerk\nl: Ashford\nou: %2\n"
            "telephoneNumber: +44 1233 555 %3\nnetworkAddress: 00-1A-2B-3C-%4-%5\n"
            "kestraMessageServer: FS1.BENCH\nstreet: %3 Long Road\npostalCode: TN24 8AB\n"
            "kestraLoginTime: 2026-12-01 08:15:00\nkestraLastLoginTime: 2026-11-30 07:58:12\n"
            "kestraPasswordRequired: TRUE\nkestraPasswordMinimumLength: 5\n"
            "kestraLoginGraceLimit: 6\nkestraLoginGraceRemaining: 3\nkestraLoginMaximumSimultaneous: 2\n\n"_s
                .arg(userCn(i), unitOf(i))
                .arg(i)
                .arg(i % 10)
                .arg(i % 7));
    }
    for (int g = 0; g < kGroups; ++g) {
        QString text = u"dn: cn=G%1,o=BENCH\nobjectClass: groupOfNames\ncn: G%1\n"_s.arg(g, 2, 10, QChar(u'0'));
        if (g < 5)
            text += u"kestraProtected: TRUE\n"_s;
        for (int i = g; i < users; i += kGroups / 2)
            text += u"member: cn=%1,ou=%2,o=BENCH\n"_s.arg(userCn(i), unitOf(i));
        put(text + u'\n');
    }
    return file.error() == QFileDevice::NoError;
}

struct Figures
{
    double median = 0;
    double p99 = 0;
    double cpuMedian = 0;
    int matches = 0; // of the last call
};

double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs `call` on kLookups random users (after a short warm-up); microseconds.
// `call` returns the number of entries found, which must be at least one.
Figures measure(int users, const std::function<int(int)>& call, bool* failed)
{
    auto* rng = QRandomGenerator::global();
    QList<double> us;
    QList<double> cpu;
    Figures f;
    for (int i = -50; i < kLookups; ++i) {
        const int u = int(rng->bounded(users));
        QElapsedTimer t;
        const double cpuStart = threadCpuMicroseconds();
        t.start();
        f.matches = call(u);
        const double elapsed = t.nsecsElapsed() / 1e3;
        const double cpuElapsed = threadCpuMicroseconds() - cpuStart;
        if (f.matches < 1) {
            std::fprintf(stderr, "no match for user %d\n", u);
            *failed = true;
            return f;
        }
        if (i >= 0) {
            us.append(elapsed);
            cpu.append(cpuElapsed);
        }
    }
    std::sort(us.begin(), us.end());
    std::sort(cpu.begin(), cpu.end());
    f.cpuMedian = cpu.at(cpu.size() / 2);
    f.median = us.at(us.size() / 2);
    f.p99 = us.at(std::min<qsizetype>(us.size() - 1, us.size() * 99 / 100));
    return f;
}

int found(const Result<QList<Entry>>& r)
{
    return r.ok() ? int(r.value->size()) : -1;
}

int page(const Result<SearchPage>& r)
{
    return r.ok() ? int(r.value->entries.size()) : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int users = argc > 1 ? std::max(1000, QString::fromLocal8Bit(argv[1]).toInt()) : 10000;

    QTemporaryDir tmp;
    const QString ldif = tmp.path() + u"/bench.ldif"_s;
    const QString storePath = tmp.path() + u"/bench.kdir"_s;
    if (!writeLdif(ldif, users)) {
        std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(ldif));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = processCpuSeconds();
    const auto imported = importLdif(ldif, storePath);
    const double importSeconds = timer.nsecsElapsed() / 1e9;
    const double importCpu = processCpuSeconds() - cpuBefore;
    if (!imported.ok()) {
        std::fprintf(stderr, "import failed: %s\n", qUtf8Printable(imported.error));
        return 1;
    }
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("store of %d users, %d groups, %d memberships (LDIF %.1f MB): built in %.2f s, %.1f us per user; "
                "CPU %.2f s, %.1f us per user; peak memory %ld MB\n(goal: 100,000 users under 15 s, flat per user)\n",
                imported.value->users, imported.value->groups, imported.value->memberships, QFile(ldif).size() / 1e6,
                importSeconds, importSeconds * 1e6 / users, importCpu, importCpu * 1e6 / users, self.ru_maxrss / 1024);

    auto opened = DirectoryStore::open(storePath, DirectoryStore::Mode::ReadWrite);
    if (!opened.ok()) {
        std::fprintf(stderr, "open failed: %s\n", qUtf8Printable(opened.error));
        return 1;
    }
    DirectoryStore& store = *opened.value;
    const auto digits = [](int u) { return userCn(u).mid(1); }; // five digits
    const QStringList tree{u"BENCH"_s};

    struct Case
    {
        const char* name;
        std::function<int(int)> call;
    };
    const QList<Case> cases{
        {"exact short name (search)", [&](int u) { return found(store.search(userCn(u), EntryClass::User)); }},
        {"exact short name (findByName)", [&](int u) { return store.findByName(userCn(u)).ok() ? 1 : -1; }},
        {"dotted name (search)", [&](int u) { return found(store.search(userDotted(u), EntryClass::User)); }},
        {"dotted name (findByDotted)", [&](int u) { return store.findByDotted(userDotted(u)).ok() ? 1 : -1; }},
        {"prefix U0123*", [&](int u) { return found(store.search(userCn(u).left(5) + u'*', EntryClass::User)); }},
        {"suffix *1234", [&](int u) { return found(store.search(u'*' + digits(u).right(4), EntryClass::User)); }},
        {"inner *123*",
         [&](int u) { return found(store.search(u'*' + digits(u).mid(1, 3) + u'*', EntryClass::User)); }},
        {"within tree, U0123*, page of 5",
         [&](int u) { return page(store.searchWithin(userCn(u).left(5) + u'*', EntryClass::User, tree, 5)); }},
        {"within tree, *123*, page of 5",
         [&](int u) { return page(store.searchWithin(u'*' + digits(u).mid(1, 3) + u'*', EntryClass::User, tree, 5)); }},
        {"within its unit, *, page of 20",
         [&](int u) { return page(store.searchWithin(u"*"_s, EntryClass::User, {unitOf(u) + u".BENCH"_s}, 20)); }},
        {"any match *1234",
         [&](int u) { return *store.anyMatch(u'*' + digits(u).right(4), EntryClass::User).value ? 1 : 0; }},
    };
    bool failed = false;
    std::printf("%-32s %12s %12s %14s %8s\n", "lookup", "median us", "p99 us", "CPU median us", "matches");
    for (const Case& c : cases) {
        const Figures f = measure(users, c.call, &failed);
        if (failed)
            return 1;
        std::printf("%-32s %12.1f %12.1f %14.1f %8d\n", c.name, f.median, f.p99, f.cpuMedian, f.matches);
    }
    std::printf("goal: short name, prefix and suffix under 1000 us at 100,000 users\n");
    return 0;
}
