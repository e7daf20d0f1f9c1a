// Fuzz target: a request file's bytes through the agent's reader and its request
// handler, on a small in-memory directory. Checks on every input: the answer
// never carries a line break inside a line, and no audit field holds the
// password of a "SPECIFY" request.
//
// Whether an audit field holds the password is told by serving the request
// twice, on two worlds that see the same inputs: once as it came, once with a
// stand-in password of the same length that the input holds nowhere. A field
// leaks the password only when it holds the password in the first serving and
// the stand-in in the second; a field that holds the password's letters only
// because they spell one of the agent's own words ("SPECIFY", "password", a
// name the world or the request holds) stays the same in both.
#include "AgentConfig.h"
#include "FakeClock.h"
#include "FakeDirectory.h"
#include "RequestFile.h"
#include "RequestHandler.h"
#include "ResponseFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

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
    // Every name the world holds; a stand-in password spells none of them.
    const QString names = u"fuzz HDESK.IT.ACME SDESK.SALES.ACME JQUINCE.ORCHARD.ACME JSMITH.SALES.ACME "
                          "JSMITH.WAREHOUSE.ACME STAFF.ACME ADMINS.IT.ACME F0000001 1000"_s;
};

bool holds(const QString& field, const QString& secret)
{
    return !secret.isEmpty() && field.contains(secret, Qt::CaseInsensitive);
}

// A password of the same length in characters and in UTF-8 bytes (the rules a
// password meets count both), made of letters that `input` does not hold;
// empty when every candidate is taken.
QString standIn(const QString& secret, const QString& input)
{
    const auto pick = [&](std::initializer_list<char16_t> candidates) -> QChar {
        for (const char16_t c : candidates) {
            if (!input.contains(QChar(c), Qt::CaseInsensitive))
                return QChar(c);
        }
        return {};
    };
    const QChar oneByte = pick({u'Q', u'Z', u'X', u'J', u'V', u'K', u'W'});
    const QChar twoBytes = pick({u'\u00A7', u'\u00B6', u'\u00A4', u'\u00B5', u'\u00BC'});
    const QChar threeBytes = pick({u'\u2021', u'\u2020', u'\u2030', u'\u2122', u'\u2026'});
    QString out;
    for (const char32_t c : secret.toUcs4()) {
        const QChar s = c < 0x80 ? oneByte : c < 0x800 ? twoBytes : threeBytes;
        if (s.isNull() || c > 0xFFFF)
            return {};
        out += s;
    }
    return out;
}

HandledRequest serve(World& world, const RequestParse& parsed, const AgentRequest& request)
{
    RequestHandler handler(world.config, world.directory, world.clock);
    const RequestSender sender{u"fuzz"_s, u"1000"_s};
    if (parsed.status == RequestParse::Status::Incomplete)
        return handler.incomplete(request, u"F0000001"_s, sender, parsed.message);
    return handler.handle(request, u"F0000001"_s, sender, world.clock.today());
}

QList<QString> fieldsOf(const AuditRecord& a)
{
    return {a.exchangeName, a.sender, a.operatorName, a.verb, a.target, a.outcome, a.detail};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Both worlds see every input, so that they hold the same state.
    static World world;
    static World twin;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const RequestParse parsed = parseRequest(bytes);
    if (parsed.status == RequestParse::Status::Binary)
        return 0;
    const HandledRequest out = serve(world, parsed, parsed.request);
    const QByteArray written = encodeResponse(out.response);
    if (written.count('\n') != out.response.size() || written.count('\r') != out.response.size())
        std::abort();

    const AgentRequest& r = parsed.request;
    const QString secret = r.verb == u"SPECIFY"_s ? r.argument : QString();
    AgentRequest stood = r;
    const QString input = r.operatorName + u'\n' + r.object + u'\n' + r.verb + u' ' + r.argument + u'\n'
        + r.furtherLines.join(u'\n') + world.names;
    const QString other = secret.isEmpty() ? QString() : standIn(secret, input);
    if (!other.isEmpty())
        stood.argument = other;
    const HandledRequest twinOut = serve(twin, parsed, stood);
    // A password reaches no log.
    if (other.isEmpty())
        return 0;
    const QList<QString> first = fieldsOf(out.audit);
    const QList<QString> second = fieldsOf(twinOut.audit);
    for (qsizetype i = 0; i < first.size(); ++i) {
        if (holds(first.at(i), secret) && holds(second.at(i), other))
            std::abort();
    }
    return 0;
}
