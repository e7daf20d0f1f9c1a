// Measures the directory store on a generated tree of 10,000 users (or the
// count given as the first argument), in the shape the agent benchmark uses:
//  1. building the store from LDIF: time per user;
//  2. lookups, each repeated on random users: an exact short name, a dotted
//     name, a prefix ("U0123*"), a suffix ("*1234") and an inner ("*123*")
//     wildcard, and a page of a search within subtrees; median and 99th
//     percentile in microseconds, of wall time and of the thread's CPU time
//     (the second stays meaningful on a busy machine).
#include "BenchTree.h"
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
using bench::unitOf;
using bench::userCn;
using bench::userDotted;

namespace {

// Recorded calls for each case; the median and percentile positions in measure() follow from the
// number of samples this yields.
constexpr int kLookups = 2000;

// One row of the result table. The times are in microseconds. When measure() gives up early they
// stay zero and only the match count has been set.
struct Figures
{
    double median = 0;
    double p99 = 0;
    double cpuMedian = 0;
    int matches = 0; // of the last call
};

// CPU time used so far by the calling thread, so only the difference of two readings on the same
// thread means anything. A reading of 1 s and 500,000 ns gives 1,000,500.
double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// User plus system time of the whole process, all threads included, so an import that used several
// threads would be counted in full.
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
    // The global generator is seeded afresh for each process, so two runs draw different users and
    // their figures differ slightly.
    auto* rng = QRandomGenerator::global();
    QList<double> us;
    QList<double> cpu;
    Figures f;
    // The 50 negative rounds are the warm-up: they run and are checked like the others but are not
    // recorded, giving 2,050 calls for 2,000 samples.
    for (int i = -50; i < kLookups; ++i) {
        const int u = int(rng->bounded(users));
        QElapsedTimer t;
        // The CPU clock is read outside the wall timer on both sides. Its interval encloses the
        // timed one, so for a short call the CPU figure may come out a little above the wall time.
        const double cpuStart = threadCpuMicroseconds();
        t.start();
        f.matches = call(u);
        const double elapsed = t.nsecsElapsed() / 1e3;
        const double cpuElapsed = threadCpuMicroseconds() - cpuStart;
        // Both an empty result (0) and a failed lookup (-1) end the case here, since timing a
        // lookup that finds nothing would give a misleading figure. The flag is only ever set, so
        // the caller must pass it in as false.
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
    // The positions below count ranks, so both lists must be sorted first. With 2,000 samples the
    // median is at index 1000, the upper of the two middle values, and the 99th percentile at
    // index 1980, with 19 samples after it.
    std::sort(us.begin(), us.end());
    std::sort(cpu.begin(), cpu.end());
    f.cpuMedian = cpu.at(cpu.size() / 2);
    f.median = us.at(us.size() / 2);
    f.p99 = us.at(std::min<qsizetype>(us.size() - 1, us.size() * 99 / 100));
    return f;
}

// Folds a failed search into the count as -1, which measure() treats as no match.
int found(const Result<QList<Entry>>& r)
{
    return r.ok() ? int(r.value->size()) : -1;
}

// As found(), but counts the entries on the returned page, not all the matches in the subtrees.
int page(const Result<SearchPage>& r)
{
    return r.ok() ? int(r.value->entries.size()) : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number converts to 0 and so gives the minimum of 1,000 users.
    const int users = argc > 1 ? std::max(1000, QString::fromLocal8Bit(argv[1]).toInt()) : 10000;

    // Declared before the opened store, so it is destroyed after it: the directory is removed only
    // once the store object is gone.
    QTemporaryDir tmp;
    const QString ldif = tmp.path() + u"/bench.ldif"_s;
    const QString storePath = tmp.path() + u"/bench.kdir"_s;
    if (!bench::writeLdif(ldif, users)) {
        std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(ldif));
        return 1;
    }
    // Started after the LDIF is written, so generating the test data is not part of the build
    // time.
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
    // Taken before the store is opened, so the peak covers the LDIF writing and the import but
    // none of the lookups. Linux reports it in KiB, hence the division by 1024.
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
    // Refers into `opened`, and the lambdas below capture it by reference, so `opened` must live
    // until the last case has run.
    DirectoryStore& store = *opened.value;
    // Drops the leading letter. For U01234 this is 01234, from which the cases take the suffix
    // 1234 and the inner part 123.
    const auto digits = [](int u) { return userCn(u).mid(1); }; // five digits
    const QStringList tree{u"BENCH"_s};

    struct Case
    {
        const char* name;
        // Takes a user's index and returns the number of matches. Lookups that give a single entry
        // or a yes/no answer return 1 for a hit.
        std::function<int(int)> call;
    };
    // Each pattern is built from the drawn user's own data, so that user at least should match and
    // a miss points to an error in the store or the generator.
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
        // Finding a caller, as the agent asks within the operator's subtrees.
        {"find telephone, run together",
         [&](int u) {
             // The index is appended without leading zeros: user 42 is sought as +44123355542.
             return page(store.findUsersWithin(find::Kind::Telephone, u"+441233555"_s + QString::number(u), tree, 20));
         }},
        {"find telephone, last digits",
         [&](int u) {
             // Here the number starts with a wildcard and keeps a space before the index, as in
             // "*555 42" for user 42.
             return page(store.findUsersWithin(find::Kind::Telephone, u"*555 "_s + QString::number(u), tree, 20));
         }},
        {"find mail",
         [&](int u) {
             return page(store.findUsersWithin(find::Kind::Mail, userCn(u).toLower() + u"@bench.example"_s, tree, 20));
         }},
    };
    bool failed = false;
    std::printf("%-32s %12s %12s %14s %8s\n", "lookup", "median us", "p99 us", "CPU median us", "matches");
    for (const Case& c : cases) {
        const Figures f = measure(users, c.call, &failed);
        // The first failing case ends the run with status 1; rows already printed stay, and
        // measure() has named the user.
        if (failed)
            return 1;
        // The match count belongs to the last random user only, so it can vary between runs while
        // the times cover all samples.
        std::printf("%-32s %12.1f %12.1f %14.1f %8d\n", c.name, f.median, f.p99, f.cpuMedian, f.matches);
    }
    // The goals are printed for the reader and not checked; the exit status is 0 however slow the
    // lookups were.
    std::printf("goal: short name, prefix and suffix under 1000 us at 100,000 users; find by telephone or mail "
                "under 5000 us\n");
    return 0;
}
