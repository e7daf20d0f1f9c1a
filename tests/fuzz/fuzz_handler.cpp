// Fuzz target: a request file's bytes through the agent's reader and its request
// handler, on a small in-memory directory. Checks on every input: the answer
// never carries a line break inside a line, and no audit field holds the
// password of a "SPECIFY" request.
#include "AgentConfig.h"
#include "FakeClock.h"
#include "FakeDirectory.h"
#include "RequestFile.h"
#include "RequestHandler.h"
#include "ResponseFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

DirectoryAccount user(const QString& dotted, const QString& shortName, int minimum)
{
    DirectoryAccount a;
    a.dotted = dotted;
    a.shortName = shortName;
    a.fullName = shortName + u" Fuzz"_s;
    a.loginDisabled = false;
    a.lockedByIntruder = true;
    a.intruderAttempts = 3;
    a.graceLimit = 6;
    a.graceRemaining = 2;
    a.maxConcurrentLogins = 2;
    a.minimumPasswordLength = minimum;
    a.memberOf = {u"STAFF.ACME"_s};
    return a;
}

struct World
{
    World()
    {
        config.accounts.insert(u"fuzz"_s, u"HDESK.IT.ACME"_s);
        config.specifyAllowed = true;
        directory.addUser(user(u"HDESK.IT.ACME"_s, u"HDESK"_s, 5), {u"ACME"_s});
        directory.addUser(user(u"SDESK.SALES.ACME"_s, u"SDESK"_s, 5), {u"SALES.ACME"_s});
        directory.addUser(user(u"JQUINCE.ORCHARD.ACME"_s, u"JQUINCE"_s, 5));
        directory.addUser(user(u"JSMITH.SALES.ACME"_s, u"JSMITH"_s, 8));
        directory.addUser(user(u"JSMITH.WAREHOUSE.ACME"_s, u"JSMITH"_s, 0));
        directory.addGroup({u"STAFF.ACME"_s, false});
        directory.addGroup({u"ADMINS.IT.ACME"_s, true});
        // Time moves on a little at every read, as it does while the agent serves.
        clock.setMonotonicMs(1);
        clock.setAutoAdvanceMs(1);
    }
    AgentConfig config;
    FakeDirectory directory;
    FakeClock clock{QDate(2026, 12, 1)};
    // Every name the world holds, which the audit log may well record: a
    // "password" that spells one of them is not told apart from the name.
    const QString names = u"fuzz HDESK.IT.ACME SDESK.SALES.ACME JQUINCE.ORCHARD.ACME JSMITH.SALES.ACME "
                          "JSMITH.WAREHOUSE.ACME STAFF.ACME ADMINS.IT.ACME F0000001 1000"_s;
};

bool holds(const QString& field, const QString& secret)
{
    return !secret.isEmpty() && field.contains(secret, Qt::CaseInsensitive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    RequestHandler handler(world.config, world.directory, world.clock);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const RequestParse parsed = parseRequest(bytes);
    const RequestSender sender{u"fuzz"_s, u"1000"_s};
    HandledRequest out;
    switch (parsed.status) {
    case RequestParse::Status::Ok:
        out = handler.handle(parsed.request, u"F0000001"_s, sender, world.clock.today());
        break;
    case RequestParse::Status::Incomplete:
        out = handler.incomplete(parsed.request, u"F0000001"_s, sender, parsed.message);
        break;
    case RequestParse::Status::Binary: return 0;
    }
    const QByteArray written = encodeResponse(out.response);
    if (written.count('\n') != out.response.size() || written.count('\r') != out.response.size())
        std::abort();
    // A password reaches no log. Only a secret that the request does not also
    // carry on lines 1 and 2 (which are logged as names), and that names
    // nothing the world holds, can be told apart.
    const AgentRequest& r = parsed.request;
    const QString secret = r.verb == u"SPECIFY"_s ? r.argument : QString();
    if (secret.size() >= 4 && !holds(r.operatorName, secret) && !holds(r.object, secret)
        && !holds(world.names, secret)) {
        const AuditRecord& a = out.audit;
        for (const QString& field : {a.exchangeName, a.sender, a.operatorName, a.verb, a.target, a.outcome, a.detail}) {
            if (holds(field, secret))
                std::abort();
        }
    }
    return 0;
}
