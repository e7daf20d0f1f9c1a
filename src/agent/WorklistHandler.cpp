// List requests: scope, query, the protection mark and the answer's lines.
#include "WorklistHandler.h"

#include "DottedNames.h"
#include "TextRules.h"
#include "Vocabulary.h"

#include <algorithm>

using namespace Qt::StringLiterals;
namespace key = protocol::key;

namespace {

// Largest unit first and zero-padded, with hh running from 00 to 23 because the format has no
// AM/PM marker, so two such texts sort in time order.
constexpr auto kTimeFormat = "yyyy-MM-dd hh:mm:ss"_L1;

// Without a value the line's third field is true; the account lines built in serveList pass false
// there instead.
void answer(HandledRequest& out, QLatin1StringView k, const QString& value = {})
{
    out.response.append({k, value, value.isEmpty()});
}

// Fills the answer and the audit record together, so a caller only has to return afterwards.
// `doing` completes the phrase "the directory failed while ..." and is unused for the other
// outcomes.
void fail(HandledRequest& out, const DirectoryResult<std::monostate>& why, const QString& doing)
{
    switch (why.outcome) {
    case DirectoryOutcome::NotFound:
        answer(out, key::NotFound);
        out.audit.outcome = key::NotFound;
        out.audit.detail = u"no such subtree"_s;
        return;
    case DirectoryOutcome::Unsupported:
        answer(out, key::KestraError, u"lists are not supported by this directory"_s);
        out.audit.outcome = u"NOT SUPPORTED"_s;
        out.audit.detail = why.detail;
        return;
    default: break;
    }
    // Listing accounts with the detail "timeout" gives "the directory failed while listing
    // accounts: timeout"; an empty detail drops the colon too.
    const QString words = why.outcome == DirectoryOutcome::Unavailable ? u"the directory is not available"_s
                                                                       : u"the directory failed while "_s + doing;
    answer(out, key::KestraError, words + (why.detail.isEmpty() ? QString() : ": "_L1 + why.detail));
    out.audit.outcome = u"FAILED"_s;
    out.audit.detail = words + (why.detail.isEmpty() ? QString() : ": "_L1 + why.detail);
}

// Drops the value type of a failed result, so that fail() can take failures of any query. Call it
// only once ok() has returned false.
template<typename T>
DirectoryResult<std::monostate> plain(const DirectoryResult<T>& r)
{
    return DirectoryResult<std::monostate>::failedAs(r);
}

QString reasonOf(const ListedUser& u)
{
    // Both flags must be tested first, or an account with both would be reported under one reason
    // alone. With neither set the result is empty.
    if (u.passwordExpires && u.accountExpires)
        return protocol::kReasonBoth;
    if (u.accountExpires)
        return protocol::kReasonAccount;
    return u.passwordExpires ? QString(protocol::kReasonPassword) : QString();
}

} // namespace

QStringList listScopes(const QString& asked, const QStringList& operatorSubtrees)
{
    // The operator's reach covers the whole of `asked`, so the smaller subtrees inside it need no
    // look.
    if (protocol::isWithinAny(asked, operatorSubtrees))
        return {asked};
    QStringList inside;
    for (const QString& s : operatorSubtrees) {
        if (protocol::isWithin(s, asked))
            inside.append(s);
    }
    QStringList scopes;
    for (const QString& s : inside) {
        // With O=ACME asked and OU=HQ.O=ACME and OU=ORCHARD.OU=HQ.O=ACME held, the second lies
        // within the first and is dropped. The sameName test keeps a subtree, or a repeat of it,
        // from counting as its own holder, which could drop every copy.
        const bool held = std::any_of(inside.cbegin(), inside.cend(), [&](const QString& other) {
            return !protocol::sameName(other, s) && protocol::isWithin(s, other);
        });
        // Repeats pass the test above, so hasName keeps just the first of them.
        if (!held && !protocol::hasName(scopes, s))
            scopes.append(s);
    }
    return scopes;
}

// Every exit leaves both an answer and an audit outcome in `out`. Account lines are added only
// after the last check that can fail, so an error answer never carries part of a list.
void serveList(const AgentConfig& config, AgentDirectory& directory, const QDateTime& now, const AgentRequest& request,
               const QString& operatorName, HandledRequest& out)
{
    const protocol::ListRequestParse parsed = protocol::parseListArgument(request.argument);
    if (!parsed.request) {
        answer(out, key::KestraError, parsed.message);
        out.audit.verb = protocol::kList;
        out.audit.outcome = u"BAD REQUEST"_s;
        out.audit.detail = parsed.message;
        return;
    }
    const protocol::ListRequest asked = *parsed.request;
    // The audit verb is rebuilt from the parsed request, not copied from the raw argument.
    out.audit.verb = protocol::kList + u' ' + protocol::listArgument(asked);

    const QString subtree = protocol::withoutLeadingDot(request.object.trimmed()).toString();
    if (subtree.isEmpty() || subtree.size() > RequestHandler::kMaxNameLength || subtree.contains(u'*')
        || protocol::hasControlCharacters(subtree)) {
        answer(out, key::NotFound);
        answer(out, key::KestraError, u"line 2 must name one subtree"_s);
        out.audit.outcome = key::NotFound;
        out.audit.detail = u"not a subtree's name"_s;
        return;
    }
    // Set only after the checks above, so a rejected name is not copied into the audit target
    // here.
    out.audit.target = subtree;

    const DirectoryResult<QStringList> reach = directory.helpdeskSubtrees(operatorName);
    if (!reach.ok()) {
        fail(out, plain(reach), u"reading helpdesk rights"_s);
        return;
    }

    AccountListQuery query;
    query.kind = asked.kind;
    // One `now` serves both ends of the window: for 14 days, `until` is the same clock time
    // fourteen days later. Other kinds leave `until` unset here.
    query.now = now.toString(kTimeFormat);
    if (asked.kind == protocol::ListKind::Expiring)
        query.until = now.addDays(asked.days).toString(kTimeFormat);
    query.subtree = subtree;
    query.scopes = listScopes(subtree, reach.value);
    query.limit = config.listLimit;
    const DirectoryResult<AccountList> listed = directory.listAccounts(query);
    if (!listed.ok()) {
        fail(out, plain(listed), u"listing accounts"_s);
        return;
    }
    // Tested after the listing, so a failure the directory reports, such as a subtree it cannot
    // find, is answered ahead of the denial.
    if (query.scopes.isEmpty()) {
        answer(out, key::AccessDenied);
        out.audit.outcome = key::AccessDenied;
        out.audit.detail = u"no helpdesk rights within the subtree"_s;
        return;
    }

    // Listed, but marked: a reset would act on someone whose rights reach
    // beyond the operator's. The rights of all of them are read at once.
    QStringList names;
    names.reserve(listed.value.users.size());
    for (const ListedUser& u : listed.value.users)
        names.append(u.dotted);
    const DirectoryResult<QHash<QString, QStringList>> rights = directory.helpdeskSubtreesOf(names);
    if (!rights.ok()) {
        fail(out, plain(rights), u"reading helpdesk rights"_s);
        return;
    }

    Response lines;
    for (const ListedUser& u : listed.value.users) {
        const QStringList theirs = rights.value.value(u.dotted);
        protocol::ListedAccount a;
        a.dotted = u.dotted;
        a.fullName = u.fullName;
        a.when = u.when;
        // Zero attempts is sent as "0", while an unset count gives an empty field.
        a.count = u.attempts ? QString::number(*u.attempts) : QString();
        a.detail = asked.kind == protocol::ListKind::Locked ? u.address : reasonOf(u);
        a.isProtected = !mayActOn(reach.value, u.dotted, theirs);
        ResponseLine line{QString(key::Account), protocol::accountLineValue(a), false};
        line.tabbed = true;
        lines.append(line);
    }
    out.response.append(lines);
    // With 50 users listed, a limit of 50 and `more` set, the client gets the false mark and the
    // audit reads "50 account(s), cut at the limit of 50".
    const bool complete = !listed.value.more;
    answer(out, key::ListComplete, complete ? protocol::kTrue : protocol::kFalse);
    out.audit.outcome = key::Successful;
    out.audit.detail = u"%1 account(s)%2"_s.arg(listed.value.users.size())
                           .arg(complete ? QString() : u", cut at the limit of %1"_s.arg(config.listLimit));
}
