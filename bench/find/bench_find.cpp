// Finding a caller at scale: FIND TELEPHONE and FIND MAIL served by the
// agent's request handler (the whole answer, an inquiry's fields included),
// one request at a time, on a generated store and on the same users on a
// throwaway slapd with the project's indexes (tools/slapd-sandbox.sh, over
// its ldapi socket). Usage: bench_find [USERS] (default 100,000) [REQUESTS]
// (default 300 per key) [store|ldap] (default both). Medians and 99th
// percentiles, agent side.
#include "BenchSlapd.h"
#include "BenchTree.h"
#include "Clock.h"
#include "DirectoryStore.h"
#include "LdapDirectory.h"
#include "LdifImport.h"
#include "RequestFile.h"
#include "RequestHandler.h"
#include "StoreDirectory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using bench::kOperator;
using bench::userCn;

namespace {

// The account name here must be the one measure maps to the operator, since the handler receives
// both the mapping and this sender.
const RequestSender kSender{u"bench"_s, u"1000"_s};

// The -1 values stand until a measurement fills them in. `failures` also counts the warm-up
// requests, so it can exceed the number of timed ones.
struct Figures
{
    double median = -1;
    double p99 = -1;
    int failures = 0;
};

// Serves `requests` FIND requests made by `value` for random users of the tree.
Figures measure(AgentDirectory& directory, const QString& key, const std::function<QString(int)>& value, int users,
                int requests)
{
    // Each call builds its own handler and restarts the generator from the same seed. With equal
    // `users` and `requests`, both keys and both directories are therefore asked for the same
    // people in the same order. `users` and `requests` must be above zero: the first bounds the
    // random number, and the second keeps the list of timings from being empty.
    AgentConfig config;
    config.accounts = {{kSender.account, kOperator}};
    SystemClock clock;
    RequestHandler handler(config, directory, clock);
    QRandomGenerator random(7);
    QList<double> ms;
    Figures f;
    for (int i = 0; i < requests + 10; ++i) {
        const int u = int(random.bounded(users));
        // The request is encoded and parsed before the timer starts, so the figures cover only the
        // handler's work.
        const RequestParse parsed = parseRequest(encodeRequest({kOperator, value(u), u"FIND "_s + key}).bytes);
        QElapsedTimer timer;
        timer.start();
        const HandledRequest handled = handler.handle(parsed.request, u"B0000001"_s, kSender, QDate::currentDate());
        const double elapsed = timer.nsecsElapsed() / 1e6;
        // An answer counts only if it names the user whose number or address was sent. The dot
        // closes the name: without it U10000 would also accept U100001. The check runs after the
        // time has been read and does not add to it.
        const bool found = std::any_of(handled.response.cbegin(), handled.response.cend(), [&](const auto& line) {
            return line.key == "NETWORK NAME"_L1 && line.value.startsWith(userCn(u) + u'.');
        });
        if (!found)
            ++f.failures;
        if (i >= 10) // the first few warm the caches
            ms.append(elapsed);
    }
    std::sort(ms.begin(), ms.end());
    // With 300 timings the median is index 150 and the 99th percentile index 297; for an even
    // count the median is the upper of the two middle values.
    f.median = ms.at(ms.size() / 2);
    f.p99 = ms.at(std::min<qsizetype>(ms.size() - 1, qsizetype(0.99 * double(ms.size()))));
    return f;
}

// The flush makes each row appear at once even when the output goes to a pipe, while the next
// measurement is still running.
void report(const char* where, const char* what, const Figures& f)
{
    std::printf("%-6s FIND %-9s median %7.3f ms   p99 %7.3f ms   %s\n", where, what, f.median, f.p99,
                f.failures ? qPrintable(u"%1 NOT FOUND"_s.arg(f.failures)) : "every user found");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Small or unreadable numbers are raised to the floor: "abc" converts to 0 and gives 1000
    // users. The request count is treated the same way, with a floor of 20.
    const int users = argc > 1 ? std::max(1000, QString::fromLocal8Bit(argv[1]).toInt()) : 100000;
    const int requests = argc > 2 ? std::max(20, QString::fromLocal8Bit(argv[2]).toInt()) : 300;
    // Any word other than store or ldap, or none at all, runs both parts.
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    // The generated users' numbers and addresses (BenchTree.cpp), as a caller gives them.
    const auto telephone = [](int u) -> QString { return u"+441233555"_s + QString::number(u); };
    const auto mail = [](int u) -> QString { return userCn(u).toLower() + u"@bench.example"_s; };

    // Declared before the sandbox so that it is destroyed after it: slapd is stopped first, and
    // then the directory holding its files is removed.
    QTemporaryDir tmp;
    std::printf("%d users, %d requests per key (goal at 100,000: store < 5 ms, LDAP < 20 ms median)\n", users,
                requests);
    int failures = 0;
    if (only != u"ldap"_s) {
        const QString ldif = tmp.path() + u"/bench.ldif"_s;
        const QString storePath = tmp.path() + u"/bench.kdir"_s;
        if (!bench::writeLdif(ldif, users)) {
            std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(ldif));
            return 1;
        }
        const auto imported = directory::importLdif(ldif, storePath);
        if (!imported.ok()) {
            std::fprintf(stderr, "import failed: %s\n", qUtf8Printable(imported.error));
            return 1;
        }
        auto opened = directory::DirectoryStore::open(storePath, directory::DirectoryStore::Mode::ReadWrite);
        if (!opened.ok()) {
            std::fprintf(stderr, "open failed: %s\n", qUtf8Printable(opened.error));
            return 1;
        }
        // The opened store is moved into the adapter, so `opened` must not be used afterwards. The
        // adapter ends with this block, before the LDAP part begins.
        StoreDirectory store(std::move(*opened.value));
        const Figures telephoneFigures = measure(store, u"TELEPHONE"_s, telephone, users, requests);
        report("store", "TELEPHONE", telephoneFigures);
        const Figures mailFigures = measure(store, u"MAIL"_s, mail, users, requests);
        report("store", "MAIL", mailFigures);
        failures += telephoneFigures.failures + mailFigures.failures;
    }
    // Leaves before the sandbox is created, so a store-only run needs no slapd.
    if (only == u"store"_s)
        return failures ? 1 : 0;

    const QString ldapLdif = tmp.path() + u"/bench-ldap.ldif"_s;
    if (!bench::writeLdapLdif(ldapLdif, users)) {
        std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(ldapLdif));
        return 1;
    }
    bench::SlapdSandbox slapd(tmp.path() + u"/slapd"_s);
    QString why;
    QElapsedTimer loading;
    loading.start();
    if (!slapd.start(ldapLdif, &why)) {
        std::fprintf(stderr, "the slapd sandbox did not start: %s\n", qUtf8Printable(why));
        return 1;
    }
    // start returns only when its script has finished, so this time covers loading the users as
    // well as starting the server.
    std::printf("slapd loaded and started in %.1f s\n", loading.elapsed() / 1000.0);
    LdapDirectorySettings settings;
    // These values exist only after start has succeeded. A key absent from sandbox.env gives an
    // empty string here, without an error.
    settings.connection.uris = slapd.value(u"SANDBOX_LDAPI_URI"_s);
    settings.base = slapd.value(u"SANDBOX_BASE"_s);
    settings.bindDn = slapd.value(u"SANDBOX_AGENT_DN"_s);
    settings.bindPasswordFile = slapd.value(u"SANDBOX_AGENT_PASSWORD_FILE"_s);
    settings.defaultPolicy = slapd.value(u"SANDBOX_DEFAULT_POLICY"_s);
    SystemClock clock;
    LdapDirectory ldap(settings, clock);
    if (const DirectoryResult<> connected = ldap.connect(); !connected.ok()) {
        std::fprintf(stderr, "the agent cannot use the slapd: %s\n", qUtf8Printable(connected.detail));
        return 1;
    }
    const Figures ldapTelephone = measure(ldap, u"TELEPHONE"_s, telephone, users, requests);
    report("LDAP", "TELEPHONE", ldapTelephone);
    const Figures ldapMail = measure(ldap, u"MAIL"_s, mail, users, requests);
    report("LDAP", "MAIL", ldapMail);
    failures += ldapTelephone.failures + ldapMail.failures;
    // A single user not found in either part makes the exit status 1; slow figures alone do not.
    return failures ? 1 : 0;
}
