// The request rules of the agent: one table of verbs, the rights rules, the
// password choice, and the lines of every answer.
#include "RequestHandler.h"

#include "Clock.h"
#include "Derivation.h"
#include "DottedNames.h"
#include "FindHandler.h"
#include "TextRules.h"
#include "Worklist.h"
#include "WorklistHandler.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;
namespace key = protocol::key;
using protocol::Verb;

// Everything one request's serving needs, and its answer.
struct RequestHandler::Serving
{
    const AgentRequest& request;
    const QString& exchangeName;
    const QDate& today;
    const QString& ticket; // the request's own name for its changes ("" keeps no record)
    const VerbRule* rule = nullptr;
    QString operatorName; // line 1, comparable
    QStringList operatorSubtrees;
    QString target; // the user acted on, as the directory names it
    HandledRequest out;
};

namespace {

// Audit outcomes besides the response keys.
constexpr auto kRefusedSender = "REFUSED SENDER"_L1;
constexpr auto kBadRequest = "BAD REQUEST"_L1;
constexpr auto kFailed = "FAILED"_L1;
constexpr auto kNotSupported = "NOT SUPPORTED"_L1;
constexpr auto kNoChange = "NO CHANGE"_L1;
constexpr auto kPartlyRefused = "PARTLY REFUSED"_L1;
constexpr auto kPasswordTooLong = "PASSWORD TOO LONG"_L1;
constexpr auto kPartly = "PARTLY"_L1;

void answer(HandledRequest& out, QLatin1StringView key, const QString& value = {})
{
    out.response.append({key, value, value.isEmpty()});
}

void outcome(HandledRequest& out, QLatin1StringView what, const QString& detail = {})
{
    out.audit.outcome = what;
    if (!detail.isEmpty())
        out.audit.detail = out.audit.detail.isEmpty() ? detail : out.audit.detail + "; "_L1 + detail;
}

QString senderName(const RequestSender& sender)
{
    return sender.account.isEmpty() ? sender.accountId : sender.account;
}

QString outcomeWords(DirectoryOutcome o)
{
    switch (o) {
    case DirectoryOutcome::Done: return u"done"_s;
    case DirectoryOutcome::NotFound: return u"not found"_s;
    case DirectoryOutcome::NotApplicable: return u"does not apply"_s;
    case DirectoryOutcome::Refused: return u"refused by the directory"_s;
    case DirectoryOutcome::TooShort: return u"refused by the directory as too short"_s;
    case DirectoryOutcome::Conflict: return u"changed meanwhile"_s;
    case DirectoryOutcome::Unsupported: return u"not supported by the directory"_s;
    case DirectoryOutcome::Unavailable: return u"directory not available"_s;
    case DirectoryOutcome::Failed:
    // The workstation's outcomes; an agent's directory gives none of them.
    case DirectoryOutcome::NoDirectory:
    case DirectoryOutcome::Ambiguous:
    case DirectoryOutcome::BadName:
    case DirectoryOutcome::BadSettings: return u"directory failure"_s;
    }
    return {};
}

// A name the agent takes from a request: not empty, not too long, one line of text.
bool isUsableName(const QString& name)
{
    return !name.isEmpty() && name.size() <= RequestHandler::kMaxNameLength && !protocol::hasControlCharacters(name);
}

QLatin1StringView flag(bool on)
{
    return on ? protocol::kTrue : protocol::kFalse;
}

// The attribute lines of an inquiry, in the order the program's display lists
// them. A value the directory does not hold gets no line, so the program shows
// its own placeholder.
void appendAccountLines(Response& r, const DirectoryAccount& a)
{
    auto line = [&](QLatin1StringView k, const QString& value) { r.append({k, value, false}); };
    auto lineIfSet = [&](QLatin1StringView k, const QString& value) {
        if (!value.isEmpty())
            line(k, value);
    };
    auto flagIfKnown = [&](QLatin1StringView k, std::optional<bool> value) {
        if (value)
            line(k, flag(*value));
    };
    auto numberIfKnown = [&](QLatin1StringView k, std::optional<int> value) {
        if (value)
            line(k, QString::number(*value));
    };

    lineIfSet(key::FullName, a.fullName);
    // Other names: the common names besides the short name, else the short name itself.
    line(key::Cn, a.otherNames.isEmpty() ? a.shortName : a.otherNames.join(", "_L1));
    for (const QString& d : a.descriptions)
        lineIfSet(key::Description, d);
    lineIfSet(key::Title, a.title);
    lineIfSet(key::L, a.location);
    lineIfSet(key::Ou, a.department);
    lineIfSet(key::TelephoneNumber, a.telephoneNumbers.join(", "_L1));
    lineIfSet(key::MessageServer, a.messageServer);
    lineIfSet(key::NetworkAddress, a.networkAddresses.join(", "_L1));
    lineIfSet(key::LoginTime, a.loginTime);
    lineIfSet(key::LastLoginTime, a.lastLoginTime);
    flagIfKnown(key::LoginDisabled, a.loginDisabled);
    lineIfSet(key::LoginExpirationTime, a.loginExpirationTime);
    numberIfKnown(key::LoginMaximumSimultaneous, a.maxConcurrentLogins);
    flagIfKnown(key::PasswordUniqueRequired, a.passwordUniqueRequired);
    lineIfSet(key::PasswordExpirationTime, a.passwordExpirationTime);
    flagIfKnown(key::PasswordRequired, a.passwordRequired);
    if (a.graceLimit) {
        line(key::LoginGraceRemaining, QString::number(a.graceRemaining));
        line(key::LoginGraceLimit, QString::number(*a.graceLimit));
    }
    flagIfKnown(key::AccountLockout, a.lockedByIntruder);
    numberIfKnown(key::LoginIntruderAttempts, a.intruderAttempts);
    lineIfSet(key::LoginIntruderAddress, a.intruderAddress);
    for (const QString& server : a.lockedOn)
        line(key::IntruderLockoutOn, server);
    for (const QString& server : a.lockUnknownOn)
        line(key::IntruderLockoutUnknown, server);
    lineIfSet(key::Street, a.street);
    lineIfSet(key::PostOfficeBox, a.postOfficeBox);
    lineIfSet(key::City, a.city);
    lineIfSet(key::State, a.state);
    lineIfSet(key::PostalCode, a.postalCode);
}

// Member groups (protected ones marked, so the group editor leaves them be),
// then the groups the user may join, then the membership list.
void appendGroupLines(Response& r, const QStringList& memberOf, const QList<DirectoryGroup>& groups)
{
    QSet<QString> members;
    for (const QString& g : memberOf)
        members.insert(comparableName(g));
    QStringList memberNames;
    for (const DirectoryGroup& g : groups) {
        if (members.contains(comparableName(g.dotted))) {
            r.append(
                {key::YesGroup, (g.isProtected ? QString(protocol::kProtectedMark) : QString()) + g.dotted, false});
            memberNames.append(g.dotted);
        }
    }
    // Protected groups are not offered for joining: the agent would refuse the change.
    for (const DirectoryGroup& g : groups) {
        if (!members.contains(comparableName(g.dotted)) && !g.isProtected)
            r.append({key::NoGroup, g.dotted, false});
    }
    if (!memberNames.isEmpty())
        r.append({key::GroupMembership, memberNames.join(", "_L1), false});
}

// The user's password rules, after every other line of an inquiry, each only
// where the directory knows it; an older program passes over keys it does not know.
void appendPolicyLines(Response& r, const DirectoryAccount& a)
{
    namespace key = protocol::key;
    r.append({key::PasswordMinimumLength, QString::number(a.minimumPasswordLength), false});
    if (a.passwordHistory)
        r.append({key::PasswordHistory, QString::number(*a.passwordHistory), false});
    if (a.passwordMaxAgeDays)
        r.append({key::PasswordMaximumAge, QString::number(*a.passwordMaxAgeDays), false});
    if (a.passwordComplexity)
        r.append({key::PasswordComplexity, flag(*a.passwordComplexity), false});
}

} // namespace

// ---- Rules without a directory.

QString comparableName(const QString& name)
{
    return protocol::withoutLeadingDot(name.trimmed()).toString().toUpper();
}

bool mayActOn(const QStringList& operatorSubtrees, const QString& target, const QStringList& targetSubtrees)
{
    return protocol::isWithinAny(target, operatorSubtrees)
        && std::all_of(targetSubtrees.cbegin(), targetSubtrees.cend(),
                       [&](const QString& s) { return protocol::isWithinAny(s, operatorSubtrees); });
}

PasswordChoice choosePassword(const AgentConfig& config, const PasswordRequest& r)
{
    using Source = PasswordChoice::Source;
    PasswordChoice c;
    bool picked = false;
    if (r.specify && config.specifyAllowed) {
        // The program sends the proposal upper-cased and shows it in lower case.
        c.source = Source::Specified;
        c.password = r.proposal.toLower();
        picked = true;
    } else {
        // A proposal that is not allowed is answered as "CHANGE" is, so the
        // operator is told the password the agent picked.
        c.specifyRefused = r.specify;
        switch (config.passwordMode) {
        case PasswordMode::File: {
            auto it = config.passwordFile.constFind(comparableName(r.dotted));
            if (it == config.passwordFile.cend())
                it = config.passwordFile.constFind(r.shortName.toUpper());
            if (it != config.passwordFile.cend()) {
                c.source = Source::File;
                c.password = it.value();
                picked = true;
            }
            break;
        }
        case PasswordMode::Id:
            c.source = Source::ShortName;
            c.password = r.shortName;
            picked = true;
            break;
        case PasswordMode::Default:
            c.source = Source::Default;
            c.password = config.defaultPassword;
            picked = true;
            break;
        case PasswordMode::Derive: break;
        }
    }
    if (!picked) {
        // Derived from what both sides hold: lines 1 and 2 as written, the
        // exchange name and the date. The program shows it in lower case, so
        // that is the form the user is told and the directory is given.
        c.source = Source::Derived;
        c.password = deriveNewPassword(r.operatorLine, r.objectLine, r.exchangeName, qint16(config.seedNumber),
                                       r.today.month(), r.today.day())
                         .toLower();
    }
    c.tooShort = c.password.isEmpty() || protocol::passwordLength(c.password) < r.minimumLength;
    c.tooLong = !protocol::passwordFits(c.password);
    return c;
}

MustChangeRequest readMustChange(MustChangeMode mode, const QStringList& furtherLines)
{
    MustChangeRequest r;
    std::optional<bool> asked;
    for (const QString& raw : furtherLines) {
        const QString line = raw.trimmed();
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0 || line.left(colon).trimmed().compare(protocol::kMustChange, Qt::CaseInsensitive) != 0)
            continue;
        const QString value = line.mid(colon + 1).trimmed().toUpper();
        if (value != protocol::kTrue && value != protocol::kFalse) {
            r.problem = u"MUST-CHANGE takes TRUE or FALSE"_s;
            return r;
        }
        if (asked && *asked != (value == protocol::kTrue)) {
            r.problem = u"two MUST-CHANGE lines that disagree"_s;
            return r;
        }
        asked = value == protocol::kTrue;
    }
    switch (mode) {
    case MustChangeMode::Always: r.mustChange = true; break;
    case MustChangeMode::Never: r.mustChange = false; break;
    case MustChangeMode::Operator: r.mustChange = asked.value_or(true); break;
    }
    if (asked && *asked != r.mustChange)
        r.note = u"MUST-CHANGE:%1 overridden by must_change = %2"_s.arg(
            *asked ? protocol::kTrue : protocol::kFalse, mode == MustChangeMode::Always ? u"always"_s : u"never"_s);
    return r;
}

QList<QLatin1StringView> passwordSetKeys(PasswordChoice::Source source)
{
    using Source = PasswordChoice::Source;
    switch (source) {
    case Source::Derived: return {key::Successful};
    case Source::File: return {key::SuccessfulFile};
    case Source::ShortName: return {key::SuccessfulId};
    case Source::Default: return {key::SuccessfulDefault};
    // The program takes "SPECIFY SUCCESSFUL" to mean that its proposal was set,
    // and needs "SUCCESSFUL" as well to count the change as done.
    case Source::Specified: return {key::SpecifySuccessful, key::Successful};
    }
    return {};
}

// ---- The handler.

namespace {

// The answer and the audit outcome of a directory call that did not go through.
// `changes` says, for a directory that has no such thing, what could not be done.
template<typename T>
void failed(HandledRequest& out, const DirectoryResult<T>& result, const char* changes)
{
    const QString& detail = result.detail;
    switch (result.outcome) {
    case DirectoryOutcome::NotFound:
        answer(out, key::NotFound);
        outcome(out, key::NotFound, detail);
        return;
    case DirectoryOutcome::Unsupported:
        answer(out, key::KestraError, u"%1 is not supported by this directory"_s.arg(QLatin1StringView(changes)));
        outcome(out, kNotSupported, detail);
        return;
    case DirectoryOutcome::Unavailable:
        answer(out, key::KestraError,
               u"the directory is not available"_s + (detail.isEmpty() ? QString() : ": "_L1 + detail));
        break;
    case DirectoryOutcome::Conflict:
        answer(out, key::KestraError, u"the value was being changed by someone else; nothing was changed"_s);
        break;
    case DirectoryOutcome::Done:
    case DirectoryOutcome::NotApplicable:
    case DirectoryOutcome::Refused:
    case DirectoryOutcome::TooShort:
    case DirectoryOutcome::Failed:
    case DirectoryOutcome::NoDirectory:
    case DirectoryOutcome::Ambiguous:
    case DirectoryOutcome::BadName:
    case DirectoryOutcome::BadSettings:
        answer(out, key::KestraError, detail.isEmpty() ? outcomeWords(result.outcome) : detail);
        break;
    }
    outcome(out, kFailed, outcomeWords(result.outcome) + (detail.isEmpty() ? QString() : ": "_L1 + detail));
}

} // namespace

namespace {

// The batch a reset belongs to: its "BATCH:<id>" line, if it has one. Other
// further lines are left alone, as they always were.
struct BatchLine
{
    QString id;
    QString problem; // why the line cannot be taken; empty when it can
};

BatchLine batchOf(const QStringList& furtherLines)
{
    BatchLine out;
    int seen = 0;
    for (const QString& line : furtherLines) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0 || line.left(colon).trimmed().compare(protocol::kBatchLine, Qt::CaseInsensitive) != 0)
            continue;
        if (++seen > 1) {
            out.problem = u"more than one BATCH line"_s;
            out.id.clear();
            return out;
        }
        out.id = line.mid(colon + 1).trimmed();
        if (!protocol::isBatchId(out.id)) {
            out.problem = u"the BATCH line must hold 1 to %1 hexadecimal digits"_s.arg(protocol::kMaxBatchIdLength);
            out.id.clear();
            return out;
        }
    }
    return out;
}

} // namespace

RequestHandler::RequestHandler(const AgentConfig& config, AgentDirectory& directory, const Clock& clock)
    : m_config(config)
    , m_directory(directory)
    , m_clock(clock)
{}

const RequestHandler::VerbRule* RequestHandler::ruleFor(QStringView verbWord)
{
    // One row per verb the program sends. Nobody waits for the answer to a
    // group change; writing one would only leave a stale file that a later
    // exchange of the same name could take for its own.
    static constexpr VerbRule kRules[] = {
        {Verb::Inquire, true, false, &RequestHandler::inquire, "searching"},
        {Verb::IReset, true, true, &RequestHandler::resetLockout, "resetting an intruder lockout",
         [](AgentDirectory& d, const QString& target, const QString& ticket) {
             return d.resetIntruderLockout(target, ticket);
         }},
        {Verb::Reset, true, true, &RequestHandler::accountAction, "adding a grace login",
         [](AgentDirectory& d, const QString& target, const QString& ticket) {
             return d.addGraceLogin(target, ticket);
         }},
        {Verb::ALogin, true, true, &RequestHandler::accountAction, "changing the concurrent-login limit",
         [](AgentDirectory& d, const QString& target, const QString& ticket) {
             return d.changeConcurrentLogins(target, +1, ticket);
         }},
        {Verb::SLogin, true, true, &RequestHandler::accountAction, "changing the concurrent-login limit",
         [](AgentDirectory& d, const QString& target, const QString& ticket) {
             return d.changeConcurrentLogins(target, -1, ticket);
         }},
        {Verb::Change, true, true, &RequestHandler::changePassword, "setting a password"},
        {Verb::Specify, true, true, &RequestHandler::changePassword, "setting a password"},
        {Verb::GroupModify, false, true, &RequestHandler::modifyGroups, "changing group memberships"},
        {Verb::Find, true, false, &RequestHandler::find, "searching"},
    };
    const std::optional<Verb> verb = protocol::verbFromWord(verbWord);
    if (!verb)
        return nullptr;
    for (const VerbRule& rule : kRules) {
        if (rule.verb == *verb)
            return &rule;
    }
    return nullptr;
}

HandledRequest RequestHandler::incomplete(const AgentRequest& partial, const QString& exchangeName,
                                          const RequestSender& sender, const QString& why)
{
    HandledRequest out;
    out.audit = {exchangeName, senderName(sender), partial.operatorName, u"-"_s, partial.object, kBadRequest, why};
    answer(out, key::KestraError, u"incomplete request: "_s + why);
    return out;
}

bool RequestHandler::changesDirectory(QStringView verbWord)
{
    // Read-only verbs are served by reading; the rest each make a change.
    const VerbRule* rule = ruleFor(verbWord);
    return rule
        && (rule->serve == &RequestHandler::accountAction || rule->serve == &RequestHandler::resetLockout
            || rule->serve == &RequestHandler::changePassword || rule->serve == &RequestHandler::modifyGroups);
}

bool RequestHandler::makesOneChange(QStringView verbWord)
{
    const VerbRule* rule = ruleFor(verbWord);
    return rule
        && (rule->serve == &RequestHandler::accountAction || rule->serve == &RequestHandler::resetLockout
            || rule->serve == &RequestHandler::changePassword);
}

bool RequestHandler::isAnswered(QStringView verbWord)
{
    const VerbRule* rule = ruleFor(verbWord);
    return !rule || rule->respond;
}

HandledRequest RequestHandler::notCarriedOut(const AgentRequest& request, const QString& exchangeName,
                                             const RequestSender& sender, const QString& answerText,
                                             const QString& detail)
{
    const VerbRule* rule = ruleFor(request.verb);
    HandledRequest out;
    out.respond = isAnswered(request.verb);
    answer(out, key::KestraError, answerText);
    out.audit = {exchangeName,
                 senderName(sender),
                 request.operatorName,
                 rule ? QString(protocol::verbWord(rule->verb)) : u"?"_s,
                 request.object,
                 kFailed,
                 detail};
    if (rule && rule->verb == Verb::IReset)
        out.audit.batch = batchOf(request.furtherLines).id;
    return out;
}

HandledRequest RequestHandler::handle(const AgentRequest& request, const QString& exchangeName,
                                      const RequestSender& sender, const QDate& today, const QString& ticket)
{
    HandledRequest out = serve(request, exchangeName, sender, today, ticket);
    // An inquiry the agent could not answer must not read as a user found with
    // empty fields: the program takes an answer without "NOT FOUND" or
    // "ACCESS DENIED" for a found user. The error line stays for people.
    if (request.verb == protocol::kInquire || request.verb == protocol::kFind) {
        const bool answered = std::any_of(out.response.cbegin(), out.response.cend(), [](const ResponseLine& line) {
            return line.key == key::NotFound || line.key == key::AccessDenied || line.key == key::NetworkName;
        });
        if (!answered)
            out.response.prepend({QString(key::NotFound), {}, true});
    }
    return out;
}

HandledRequest RequestHandler::serve(const AgentRequest& request, const QString& exchangeName,
                                     const RequestSender& sender, const QDate& today, const QString& ticket)
{
    Serving s{request, exchangeName, today, ticket, nullptr, {}, {}, {}, {}};
    HandledRequest& out = s.out;
    s.rule = ruleFor(request.verb);
    // A password never reaches the log: the verb alone stands for "SPECIFY <password>",
    // and a verb the agent does not know is not recorded, since a malformed line 3
    // ("SPECIFY" and a password joined by a tab) may hold a password.
    out.audit = {exchangeName,
                 senderName(sender),
                 request.operatorName,
                 s.rule ? QString(protocol::verbWord(s.rule->verb)) : u"?"_s,
                 request.object,
                 {},
                 {}};
    out.respond = !s.rule || s.rule->respond;
    // A reset's batch goes with its record whatever becomes of it.
    const BatchLine batch = s.rule && s.rule->verb == Verb::IReset ? batchOf(request.furtherLines) : BatchLine{};
    out.audit.batch = batch.id;

    // The sender: the request file's owner must be the system account of the
    // operator that line 1 names.
    const QString mapped = operatorForAccount(m_config, sender.account, sender.accountId);
    s.operatorName = comparableName(request.operatorName);
    if (mapped.isEmpty() || comparableName(mapped) != s.operatorName) {
        answer(out, key::AccessDenied);
        outcome(out, kRefusedSender,
                mapped.isEmpty() ? u"the file's owner is not mapped to any operator"_s
                                 : u"the file's owner is mapped to %1, not to the operator on line 1"_s.arg(mapped));
        return out;
    }
    if (!isUsableName(s.operatorName)) {
        answer(out, key::AccessDenied);
        outcome(out, key::AccessDenied, u"line 1 is not an operator's name"_s);
        return out;
    }
    const DirectoryResult<bool> isUser = m_directory.userExists(s.operatorName);
    if (!isUser.ok()) {
        failed(out, isUser, "checking the operator");
        return out;
    }
    if (!isUser.value) {
        answer(out, key::AccessDenied);
        outcome(out, key::AccessDenied, u"the operator is not a user of the directory"_s);
        return out;
    }
    if (!s.rule && request.verb == protocol::kList) {
        const QDateTime now(
            m_clock.today(),
            QTime::fromMSecsSinceStartOfDay(int(std::min(m_clock.secondsSinceMidnight(), 86399.0) * 1000)));
        serveList(m_config, m_directory, now, request, s.operatorName, out);
        return out;
    }
    if (!s.rule) {
        answer(out, key::KestraError, u"unknown request"_s);
        outcome(out, kBadRequest, u"unknown verb"_s);
        return out;
    }
    if (!batch.problem.isEmpty()) {
        answer(out, key::KestraError, u"bad request: "_s + batch.problem);
        outcome(out, kBadRequest, batch.problem);
        return out;
    }

    const DirectoryResult<QStringList> subtrees = m_directory.helpdeskSubtrees(s.operatorName);
    if (!subtrees.ok()) {
        failed(out, subtrees, "reading helpdesk rights");
        return out;
    }
    s.operatorSubtrees = subtrees.value;
    if (s.rule->needsTarget && !findTarget(s))
        return out;
    (this->*(s.rule->serve))(s);
    return out;
}

bool RequestHandler::findTarget(Serving& s)
{
    HandledRequest& out = s.out;
    const QString& name = s.request.object;
    if (!isUsableName(name) || name.contains(u'*')) {
        answer(out, key::NotFound);
        answer(out, key::KestraError, u"line 2 must name one user"_s);
        outcome(out, key::NotFound, u"not a user name"_s);
        return false;
    }
    const DirectoryResult<QString> found = m_directory.resolveUser(name);
    if (!found.ok()) {
        failed(out, found, "finding a user");
        return false;
    }
    s.target = found.value;
    out.audit.target = s.target;
    if (!protocol::isWithinAny(s.target, s.operatorSubtrees)) {
        answer(out, key::AccessDenied);
        outcome(out, key::AccessDenied, u"no helpdesk rights over the user"_s);
        return false;
    }
    // A user who holds helpdesk rights of their own may be changed only by an
    // operator whose rights cover all of them: a new password would otherwise
    // hand the operator the wider rights.
    const DirectoryResult<QStringList> theirs = m_directory.helpdeskSubtrees(s.target);
    if (!theirs.ok()) {
        failed(out, theirs, "reading helpdesk rights");
        return false;
    }
    if (!mayActOn(s.operatorSubtrees, s.target, theirs.value)) {
        answer(out, key::AccessDenied);
        outcome(out, key::AccessDenied, u"the user holds helpdesk rights beyond the operator's"_s);
        return false;
    }
    return true;
}

DirectoryResult<QList<DirectoryGroup>> RequestHandler::groups()
{
    // Listing every group is the dearest read of an inquiry, so the list is kept
    // for a short while; a change always asks the directory afresh.
    const qint64 now = m_clock.monotonicMs();
    if (m_groupsReadAt && now - *m_groupsReadAt < kGroupListMs)
        return DirectoryResult<QList<DirectoryGroup>>::done(m_groups);
    DirectoryResult<QList<DirectoryGroup>> listed = m_directory.listGroups();
    if (listed.ok()) {
        m_groups = listed.value;
        m_groupsReadAt = now;
    }
    return listed;
}

void RequestHandler::inquire(Serving& s)
{
    HandledRequest& out = s.out;
    const QString& text = s.request.object;
    if (!isUsableName(text)) {
        answer(out, key::NotFound);
        outcome(out, key::NotFound, u"not a name"_s);
        return;
    }
    const bool firstOnly =
        std::any_of(s.request.furtherLines.cbegin(), s.request.furtherLines.cend(), [](const QString& line) {
            return line.trimmed().compare(protocol::kFirstOnly, Qt::CaseInsensitive) == 0;
        });

    const int limit = firstOnly ? 1 : m_config.maxMatches;
    const DirectoryResult<UserMatches> matches = m_directory.searchUsers(text, s.operatorSubtrees, limit);
    if (!matches.ok()) {
        failed(out, matches, s.rule->changes);
        return;
    }
    if (matches.value.names.isEmpty()) {
        // Nobody within the operator's reach: say whether anybody matched at all.
        const DirectoryResult<bool> any = m_directory.anyUserMatches(text);
        if (!any.ok()) {
            failed(out, any, s.rule->changes);
        } else if (any.value) {
            answer(out, key::AccessDenied);
            outcome(out, key::AccessDenied, u"matches exist, none within the operator's rights"_s);
        } else {
            answer(out, key::NotFound);
            outcome(out, key::NotFound);
        }
        return;
    }

    answerMatches(s, matches.value, firstOnly, u"search \"%1\""_s.arg(text));
}

void RequestHandler::answerMatches(Serving& s, const UserMatches& matches, bool firstOnly, const QString& what)
{
    HandledRequest& out = s.out;
    const DirectoryResult<DirectoryAccount> account = m_directory.readAccount(matches.names.constFirst());
    if (!account.ok()) {
        failed(out, account, s.rule->changes);
        return;
    }
    const DirectoryResult<QList<DirectoryGroup>> allGroups = groups();
    if (!allGroups.ok()) {
        failed(out, allGroups, s.rule->changes);
        return;
    }
    // Further matches come first: the program's chooser takes the last name it
    // was given to be the user on show.
    for (qsizetype i = 1; i < matches.names.size(); ++i)
        answer(out, key::DuplicateName, matches.names.at(i));
    answer(out, key::NetworkName, account.value.dotted);
    appendAccountLines(out.response, account.value);
    appendGroupLines(out.response, account.value.memberOf, allGroups.value);
    if (m_config.reportPolicy)
        appendPolicyLines(out.response, account.value);
    if (m_config.mustChange == MustChangeMode::Operator)
        answer(out, protocol::key::MustChangeChoice, protocol::kTrue);

    out.audit.target = account.value.dotted;
    outcome(out, key::Successful,
            u"%1, %2 match(es)%3"_s.arg(what, QString::number(matches.names.size()),
                                        matches.more && !firstOnly ? u", list cut at the limit"_s : QString()));
}

void RequestHandler::accountAction(Serving& s)
{
    DirectoryResult<> result = s.rule->change(m_directory, s.target, s.ticket);
    // A compare-and-swap that lost to another writer is tried once more, on the
    // value as it is now.
    if (result.outcome == DirectoryOutcome::Conflict)
        result = s.rule->change(m_directory, s.target, s.ticket);
    if (!result.ok()) {
        failed(s.out, result, s.rule->changes);
        return;
    }
    answer(s.out, key::Successful);
    outcome(s.out, key::Successful, result.detail);
}

void RequestHandler::resetLockout(Serving& s)
{
    const DirectoryResult<QStringList> everywhere = m_directory.resetIntruderLockoutEverywhere(s.target, s.ticket);
    if (everywhere.outcome == DirectoryOutcome::Unsupported) {
        // One server holds the directory: the reset is one account action.
        accountAction(s);
        return;
    }
    if (!everywhere.ok()) {
        failed(s.out, everywhere, s.rule->changes);
        return;
    }
    if (everywhere.value.isEmpty()) {
        answer(s.out, key::Successful);
        outcome(s.out, key::Successful, everywhere.detail);
        return;
    }
    // No SUCCESSFUL line: an older program, which knows no PARTLY, then
    // shows the reset as not done rather than done.
    for (const QString& server : everywhere.value)
        answer(s.out, key::Partly, server);
    outcome(s.out, kPartly, u"not cleared on "_s + everywhere.value.join(u", "_s) + u": "_s + everywhere.detail);
}

void RequestHandler::changePassword(Serving& s)
{
    HandledRequest& out = s.out;
    const MustChangeRequest must = readMustChange(m_config.mustChange, s.request.furtherLines);
    if (!must.problem.isEmpty()) {
        answer(out, key::KestraError, must.problem + u"; nothing was changed"_s);
        outcome(out, kBadRequest, must.problem);
        return;
    }
    if (!must.note.isEmpty())
        out.audit.detail = must.note;
    const DirectoryResult<DirectoryAccount> account = m_directory.readAccount(s.target);
    if (!account.ok()) {
        failed(out, account, s.rule->changes);
        return;
    }

    PasswordRequest asked;
    asked.specify = s.rule->verb == Verb::Specify;
    asked.proposal = s.request.argument;
    asked.operatorLine = s.request.operatorName;
    asked.objectLine = s.request.object;
    asked.exchangeName = s.exchangeName;
    asked.today = s.today;
    asked.dotted = account.value.dotted;
    asked.shortName = account.value.shortName;
    asked.minimumLength = account.value.minimumPasswordLength;
    PasswordChoice choice = choosePassword(m_config, asked);

    if (choice.specifyRefused) {
        answer(out, key::SpecifyNotAllowed);
        out.audit.detail = (out.audit.detail.isEmpty() ? QString() : out.audit.detail + "; "_L1)
            + u"specified password not allowed, agent picked one"_s;
    }
    const bool specified = choice.source == PasswordChoice::Source::Specified;
    if (choice.tooShort) {
        protocol::wipeSecret(choice.password);
        answer(out, key::PasswordTooShort);
        outcome(out, key::PasswordTooShort,
                u"minimum length %1, %2"_s.arg(asked.minimumLength)
                    .arg(specified ? u"specified"_s : passwordModeName(m_config.passwordMode)));
        return;
    }
    if (choice.tooLong) {
        // One limit for every kind of directory, kept here so that none of
        // them is given a password another would refuse.
        protocol::wipeSecret(choice.password);
        answer(out, key::KestraError,
               u"the password is longer than %1 bytes; nothing was changed"_s.arg(protocol::kMaxPasswordBytes));
        outcome(out, kPasswordTooLong,
                u"over %1 bytes, %2"_s.arg(protocol::kMaxPasswordBytes)
                    .arg(specified ? u"specified"_s : passwordModeName(m_config.passwordMode)));
        return;
    }
    const PasswordSetResult setting =
        m_directory.setNewPassword(s.target, choice.password, must.mustChange, s.ticket);
    protocol::wipeSecret(choice.password);
    const DirectoryResult<>& set = setting.result;
    if (set.outcome == DirectoryOutcome::TooShort
        || (!set.ok() && setting.rejection == protocol::PasswordRejection::TooShort)) {
        answer(out, key::PasswordTooShort);
        outcome(out, key::PasswordTooShort,
                outcomeWords(set.outcome) + (set.detail.isEmpty() ? QString() : ": "_L1 + set.detail));
        return;
    }
    if (!set.ok()) {
        if (set.outcome == DirectoryOutcome::Unsupported && !must.mustChange) {
            // A directory whose every new password must be changed at the next login.
            answer(out, key::KestraError,
                   u"this directory cannot set a password the user need not change; nothing was changed"_s);
            outcome(out, kNotSupported, u"password without must-change"_s);
            return;
        }
        failed(out, set, s.rule->changes);
        // Besides the lines an older program reads: the directory's reason in a word.
        if (setting.rejection != protocol::PasswordRejection::None)
            answer(out, protocol::key::PasswordRefused, QString(protocol::rejectionWord(setting.rejection)));
        return;
    }
    const QList<QLatin1StringView> keys = passwordSetKeys(choice.source);
    for (QLatin1StringView k : keys)
        answer(out, k);
    outcome(out, keys.constFirst(), must.mustChange ? QString() : u"need not be changed at the next login"_s);
}

void RequestHandler::modifyGroups(Serving& s)
{
    HandledRequest& out = s.out;
    struct Change
    {
        QString group;
        bool add = false;
    };
    static_assert(protocol::kAddGroup.size() == protocol::kDelGroup.size());
    QList<Change> changes;
    QStringList ignored;
    for (const QString& raw : s.request.furtherLines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const bool add = line.startsWith(protocol::kAddGroup, Qt::CaseInsensitive);
        const bool del = line.startsWith(protocol::kDelGroup, Qt::CaseInsensitive);
        const QString group = line.mid(protocol::kAddGroup.size()).trimmed();
        if ((!add && !del) || !isUsableName(group)) {
            ignored.append(line.left(kMaxAuditedLineLength));
            continue;
        }
        changes.append({group, add});
    }
    if (!ignored.isEmpty())
        out.audit.detail = u"ignored lines: "_s + ignored.join(" | "_L1);
    if (changes.isEmpty()) {
        outcome(out, kNoChange, u"no group lines"_s);
        return;
    }

    // Each change is its own atomic call: one that fails leaves the others as
    // they are, and the audit line says which went through.
    QStringList applied;
    QStringList refused;
    QStringList notDone;
    bool unavailable = false;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const Change& c = changes.at(i);
        if (unavailable) {
            notDone.append(c.group + u": not tried"_s);
            continue;
        }
        auto note = [&](const QString& name, DirectoryOutcome o, const QString& detail) {
            unavailable = o == DirectoryOutcome::Unavailable;
            if (o == DirectoryOutcome::NotFound)
                refused.append(name + u": no such group"_s);
            else if (o == DirectoryOutcome::Refused)
                refused.append(name + u": protected"_s);
            else
                notDone.append(name + u": "_s + outcomeWords(o) + (detail.isEmpty() ? QString() : ", "_L1 + detail));
        };
        const DirectoryResult<DirectoryGroup> group = m_directory.findGroup(c.group);
        if (!group.ok()) {
            note(c.group, group.outcome, group.detail);
            continue;
        }
        if (group.value.isProtected) {
            note(group.value.dotted, DirectoryOutcome::Refused, {});
            continue;
        }
        // Several changes in one request: each names the request and its place in it.
        const QString ticket = s.ticket.isEmpty() ? QString() : s.ticket + u'#' + QString::number(i + 1);
        const DirectoryResult<> done = m_directory.changeMembership(s.target, group.value.dotted, c.add, ticket);
        if (!done.ok()) {
            note(group.value.dotted, done.outcome, done.detail);
            continue;
        }
        applied.append((c.add ? u"+"_s : u"-"_s) + group.value.dotted);
    }

    QStringList detail;
    if (!applied.isEmpty())
        detail.append(u"applied: "_s + applied.join(", "_L1));
    if (!refused.isEmpty())
        detail.append(u"refused: "_s + refused.join(", "_L1));
    if (!notDone.isEmpty())
        detail.append(u"failed: "_s + notDone.join(", "_L1));
    if (!notDone.isEmpty()) {
        answer(out, key::KestraError, u"not every group change was made"_s);
        outcome(out, kFailed, detail.join("; "_L1));
        return;
    }
    answer(out, key::Successful);
    outcome(out, refused.isEmpty() ? key::Successful : kPartlyRefused, detail.join("; "_L1));
}

// ---- Finding users by telephone number, mail address, full name or employee
// number. The answer is an inquiry's, so the program's display and chooser
// take it as they are; a further pick is an ordinary inquiry by name.

void RequestHandler::find(Serving& s)
{
    HandledRequest& out = s.out;
    const FindRequest asked = readFindRequest(s.request);
    if (!asked.problem.isEmpty()) {
        answer(out, key::NotFound);
        answer(out, key::KestraError, asked.problem);
        outcome(out, kBadRequest, asked.problem);
        return;
    }
    const QString by = callerKeyWord(*asked.key);
    const bool firstOnly =
        std::any_of(s.request.furtherLines.cbegin(), s.request.furtherLines.cend(), [](const QString& line) {
            return line.trimmed().compare(protocol::kFirstOnly, Qt::CaseInsensitive) == 0;
        });
    const DirectoryResult<UserMatches> matches =
        m_directory.findUsers(*asked.key, asked.value, s.operatorSubtrees, firstOnly ? 1 : m_config.maxMatches);
    if (!matches.ok()) {
        const QByteArray searching = "searching by " + by.toLatin1().toLower();
        failed(out, matches, searching.constData());
        return;
    }
    // Only users within the operator's reach are looked at. Whether somebody
    // outside it has this number is not said: that would take a search over
    // the whole tree, and tell the operator about users they may not see.
    if (matches.value.names.isEmpty()) {
        answer(out, key::NotFound);
        outcome(out, key::NotFound, u"%1 \"%2\", none within the operator's rights"_s.arg(by, asked.value));
        return;
    }
    answerMatches(s, matches.value, firstOnly, u"%1 \"%2\""_s.arg(by, asked.value));
}
