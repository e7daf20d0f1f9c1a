// The request rules of the agent.
#include "RequestHandler.h"

#include "Derivation.h"
#include "TextRules.h"
#include "Vocabulary.h"

using namespace Qt::StringLiterals;

namespace {

const QString kAccessDenied = protocol::key::AccessDenied;
const QString kNotFound = protocol::key::NotFound;
const QString kSuccessful = protocol::key::Successful;
const QString kError = protocol::key::KestraError;
using protocol::kProtectedMark;
const QString kFailed = u"FAILED"_s;

void answer(HandledRequest& out, const QString& key, const QString& value = {})
{
    out.response.append({key, value, value.isEmpty()});
}

void outcome(HandledRequest& out, const QString& what, const QString& detail = {})
{
    out.audit.outcome = what;
    if (!detail.isEmpty())
        out.audit.detail = out.audit.detail.isEmpty() ? detail : out.audit.detail + "; "_L1 + detail;
}

QString errorText(AgentDirectory::Outcome o)
{
    switch (o) {
    case AgentDirectory::Outcome::Done: return u"done"_s;
    case AgentDirectory::Outcome::NotFound: return u"not found"_s;
    case AgentDirectory::Outcome::NotApplicable: return u"does not apply"_s;
    case AgentDirectory::Outcome::Refused: return u"refused by the directory"_s;
    case AgentDirectory::Outcome::Failed: return u"directory failure"_s;
    }
    return {};
}

// The response and audit outcome of a change that did not go through.
void changeFailed(HandledRequest& out, const AgentDirectory::Answer& a)
{
    if (a.outcome == AgentDirectory::Outcome::NotFound) {
        answer(out, kNotFound);
        outcome(out, kNotFound, a.detail);
        return;
    }
    answer(out, kError, a.detail.isEmpty() ? errorText(a.outcome) : a.detail);
    outcome(out, kFailed, errorText(a.outcome) + (a.detail.isEmpty() ? QString() : ": "_L1 + a.detail));
}

} // namespace

QString comparableName(const QString& name)
{
    QString n = name.trimmed();
    if (n.startsWith(u'.'))
        n.remove(0, 1);
    return n.toUpper();
}

RequestHandler::RequestHandler(const AgentConfig& config, AgentDirectory& directory)
    : m_config(config)
    , m_directory(directory)
{}

HandledRequest RequestHandler::incomplete(const AgentRequest& partial, const QString& exchangeName,
                                          const RequestSender& sender, const QString& why)
{
    HandledRequest out;
    out.audit = {exchangeName,
                 sender.account.isEmpty() ? sender.accountId : sender.account,
                 partial.operatorName,
                 u"-"_s,
                 partial.object,
                 u"BAD REQUEST"_s,
                 why};
    answer(out, kError, u"incomplete request: "_s + why);
    return out;
}

HandledRequest RequestHandler::handle(const AgentRequest& request, const QString& exchangeName,
                                      const RequestSender& sender, const QDate& today)
{
    HandledRequest out;
    const QString verb = request.verb.left(40);
    // A password never reaches the log: the verb alone stands for "SPECIFY <password>",
    // and a verb the agent does not know is not recorded, since a malformed line 3
    // ("SPECIFY" and a password joined by a tab) may hold a password.
    static const QStringList kVerbs{u"INQUIRE"_s, u"IRESET"_s, u"RESET"_s,   u"ALOGIN"_s,
                                    u"SLOGIN"_s,  u"CHANGE"_s, u"SPECIFY"_s, u"GROUPMODIFY"_s};
    out.audit = {exchangeName,
                 sender.account.isEmpty() ? sender.accountId : sender.account,
                 request.operatorName,
                 kVerbs.contains(verb) ? verb : u"?"_s,
                 request.object,
                 {},
                 {}};
    // Nobody waits for the answer to a group change; writing one would only leave
    // a stale file that a later exchange of the same name could take for its own.
    out.respond = verb != "GROUPMODIFY"_L1;

    // The sender: the request file's owner must be the system account of the
    // operator that line 1 names.
    const QString mapped = operatorForAccount(m_config, sender.account, sender.accountId);
    const QString operatorName = comparableName(request.operatorName);
    if (mapped.isEmpty() || comparableName(mapped) != operatorName) {
        answer(out, kAccessDenied);
        outcome(out, u"REFUSED SENDER"_s,
                mapped.isEmpty() ? u"the file's owner is not mapped to any operator"_s
                                 : u"the file's owner is mapped to %1, not to the operator on line 1"_s.arg(mapped));
        return out;
    }
    if (operatorName.isEmpty() || operatorName.size() > kMaxNameLength
        || protocol::hasControlCharacters(operatorName)) {
        answer(out, kAccessDenied);
        outcome(out, kAccessDenied, u"line 1 is not an operator's name"_s);
        return out;
    }

    QString why;
    const bool ran = m_directory.inOneTransaction(
        [&] {
            if (!m_directory.isUser(operatorName)) {
                answer(out, kAccessDenied);
                outcome(out, kAccessDenied, u"the operator is not a user of the directory"_s);
            } else if (verb == "INQUIRE"_L1) {
                inquire(request, out);
            } else if (verb == "IRESET"_L1 || verb == "RESET"_L1 || verb == "ALOGIN"_L1 || verb == "SLOGIN"_L1) {
                accountAction(request, out);
            } else if (verb == "CHANGE"_L1 || verb == "SPECIFY"_L1) {
                changePassword(request, exchangeName, today, out);
            } else if (verb == "GROUPMODIFY"_L1) {
                modifyGroups(request, out);
            } else {
                answer(out, kError, u"unknown request"_s);
                outcome(out, u"BAD REQUEST"_s, u"unknown verb"_s);
            }
            // A change that failed half-way leaves nothing behind.
            return out.audit.outcome != kFailed;
        },
        &why);
    if (!ran) {
        out.response.clear();
        answer(out, kError, u"the directory store is not available"_s);
        outcome(out, kFailed, why);
    }
    return out;
}

void RequestHandler::inquire(const AgentRequest& request, HandledRequest& out)
{
    const QString text = request.object;
    if (text.isEmpty() || text.size() > kMaxNameLength || protocol::hasControlCharacters(text)) {
        answer(out, kNotFound);
        outcome(out, kNotFound, u"not a name"_s);
        return;
    }
    bool firstOnly = false;
    for (const QString& line : request.furtherLines)
        firstOnly = firstOnly || line.trimmed().compare("FIRSTONLY"_L1, Qt::CaseInsensitive) == 0;

    const int limit = firstOnly ? 1 : m_config.maxMatches;
    const AgentDirectory::Matches matches = m_directory.findUsers(comparableName(request.operatorName), text, limit);
    if (!matches.answer.ok()) {
        changeFailed(out, matches.answer);
        return;
    }
    if (matches.names.isEmpty()) {
        if (matches.hidden > 0) {
            answer(out, kAccessDenied);
            outcome(out, kAccessDenied, u"%1 match(es), none within the operator's rights"_s.arg(matches.hidden));
        } else {
            answer(out, kNotFound);
            outcome(out, kNotFound);
        }
        return;
    }

    const QString shown = matches.names.constFirst();
    const std::optional<AgentDirectory::User> user = m_directory.readUser(shown);
    if (!user) {
        changeFailed(out, {AgentDirectory::Outcome::Failed, u"the matching user could not be read"_s});
        return;
    }
    // Further matches come first: the program's chooser takes the last name it
    // was given to be the user on show.
    for (qsizetype i = 1; i < matches.names.size(); ++i)
        answer(out, u"KESTRA DUPLICATE NAME"_s, matches.names.at(i));
    answer(out, u"NETWORK NAME"_s, user->dotted);
    out.response.append(user->attributes);

    QStringList memberNames;
    for (const AgentDirectory::Group& g : user->groups) {
        if (g.member) {
            answer(out, u"YES-GROUP"_s, (g.isProtected ? kProtectedMark : QString()) + g.name);
            memberNames.append(g.name);
        }
    }
    // Protected groups are not offered for joining: the agent would refuse the change.
    for (const AgentDirectory::Group& g : user->groups) {
        if (!g.member && !g.isProtected)
            answer(out, u"NO-GROUP"_s, g.name);
    }
    if (!memberNames.isEmpty())
        answer(out, u"GROUP MEMBERSHIP"_s, memberNames.join(", "_L1));

    out.audit.target = user->dotted;
    outcome(out, kSuccessful,
            u"search \"%1\", %2 match(es)%3"_s.arg(text)
                .arg(matches.names.size())
                .arg(matches.truncated && !firstOnly ? u", list cut at the limit"_s : QString()));
}

bool RequestHandler::targetFor(const AgentRequest& request, HandledRequest& out, QString* dotted)
{
    const QString name = request.object;
    if (name.isEmpty() || name.size() > kMaxNameLength || protocol::hasControlCharacters(name) || name.contains(u'*')) {
        answer(out, kNotFound);
        answer(out, kError, u"line 2 must name one user"_s);
        outcome(out, kNotFound, u"not a user name"_s);
        return false;
    }
    const AgentDirectory::Answer found = m_directory.resolveUser(name, dotted);
    if (!found.ok()) {
        changeFailed(out, found);
        return false;
    }
    out.audit.target = *dotted;
    if (!m_directory.mayManage(comparableName(request.operatorName), *dotted)) {
        answer(out, kAccessDenied);
        outcome(out, kAccessDenied, u"no helpdesk rights over the user"_s);
        return false;
    }
    return true;
}

void RequestHandler::accountAction(const AgentRequest& request, HandledRequest& out)
{
    QString target;
    if (!targetFor(request, out, &target))
        return;
    const QString& verb = request.verb;
    AgentDirectory::Answer result;
    if (verb == "IRESET"_L1)
        result = m_directory.resetIntruderLockout(target);
    else if (verb == "RESET"_L1)
        result = m_directory.addGraceLogin(target);
    else if (verb == "ALOGIN"_L1)
        result = m_directory.changeConcurrentLogins(target, +1);
    else
        result = m_directory.changeConcurrentLogins(target, -1);
    if (!result.ok()) {
        changeFailed(out, result);
        return;
    }
    answer(out, kSuccessful);
    outcome(out, kSuccessful, result.detail);
}

void RequestHandler::changePassword(const AgentRequest& request, const QString& exchangeName, const QDate& today,
                                    HandledRequest& out)
{
    QString target;
    if (!targetFor(request, out, &target))
        return;
    const std::optional<AgentDirectory::User> user = m_directory.readUser(target);
    if (!user) {
        changeFailed(out, {AgentDirectory::Outcome::Failed, u"the user could not be read"_s});
        return;
    }

    QString password;
    QString successKey;
    bool specified = false;
    if (request.verb == "SPECIFY"_L1) {
        if (m_config.specifyAllowed) {
            specified = true;
            password = request.argument;
        } else {
            // The agent then picks the password itself, as for "CHANGE".
            answer(out, u"SPECIFY PASSWORD IS NOT ALLOWED"_s);
            out.audit.detail = u"specified password not allowed, agent picked one"_s;
        }
    }
    if (!specified) {
        switch (m_config.passwordMode) {
        case PasswordMode::File: {
            const auto it = m_config.passwordFile.constFind(comparableName(user->dotted));
            const auto byShort = m_config.passwordFile.constFind(user->shortName.toUpper());
            if (it != m_config.passwordFile.cend()) {
                password = it.value();
                successKey = u"SUCCESSFUL FILE"_s;
            } else if (byShort != m_config.passwordFile.cend()) {
                password = byShort.value();
                successKey = u"SUCCESSFUL FILE"_s;
            }
            break;
        }
        case PasswordMode::Id:
            password = user->shortName;
            successKey = u"SUCCESSFUL ID"_s;
            break;
        case PasswordMode::Default:
            password = m_config.defaultPassword;
            successKey = u"SUCCESSFUL DEFAULT"_s;
            break;
        case PasswordMode::Derive: break;
        }
        if (successKey.isEmpty()) {
            // Derived from what both sides hold: lines 1 and 2 as written, the
            // exchange name and the date. The program shows it in lower case,
            // so that is the form the user is told and the store is given.
            password = deriveNewPassword(request.operatorName, request.object, exchangeName,
                                         qint16(m_config.seedNumber), today.month(), today.day())
                           .toLower();
            successKey = kSuccessful;
        }
    } else {
        // The program sends the proposal upper-cased and shows it in lower case.
        password = password.toLower();
    }

    if (password.isEmpty() || password.size() < user->minimumPasswordLength) {
        answer(out, u"PASSWORD TOO SHORT"_s);
        outcome(out, u"PASSWORD TOO SHORT"_s,
                u"minimum length %1, %2"_s.arg(user->minimumPasswordLength)
                    .arg(specified ? u"specified"_s : passwordModeName(m_config.passwordMode)));
        return;
    }
    const AgentDirectory::Answer set = m_directory.setPassword(target, password);
    protocol::wipeSecret(password);
    if (!set.ok()) {
        changeFailed(out, set);
        return;
    }
    if (specified) {
        answer(out, u"SPECIFY SUCCESSFUL"_s);
        answer(out, kSuccessful);
        outcome(out, u"SPECIFY SUCCESSFUL"_s);
    } else {
        answer(out, successKey);
        outcome(out, successKey);
    }
}

void RequestHandler::modifyGroups(const AgentRequest& request, HandledRequest& out)
{
    QString target;
    if (!targetFor(request, out, &target))
        return;
    QList<AgentDirectory::GroupChange> changes;
    QStringList ignored;
    for (const QString& raw : request.furtherLines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const bool add = line.startsWith("Add-Group:"_L1, Qt::CaseInsensitive);
        const bool del = line.startsWith("Del-Group:"_L1, Qt::CaseInsensitive);
        QString group = line.mid(10).trimmed();
        if ((!add && !del) || group.isEmpty() || group.size() > kMaxNameLength
            || protocol::hasControlCharacters(group)) {
            ignored.append(line.left(60));
            continue;
        }
        changes.append({group, add});
    }
    if (!ignored.isEmpty())
        out.audit.detail = u"ignored lines: "_s + ignored.join(" | "_L1);
    if (changes.isEmpty()) {
        outcome(out, u"NO CHANGE"_s, u"no group lines"_s);
        return;
    }
    const AgentDirectory::GroupResult result = m_directory.modifyGroups(target, changes);
    if (!result.answer.ok()) {
        changeFailed(out, result.answer);
        return;
    }
    QStringList detail;
    if (!result.applied.isEmpty())
        detail.append(u"applied: "_s + result.applied.join(", "_L1));
    if (!result.refused.isEmpty())
        detail.append(u"refused: "_s + result.refused.join(", "_L1));
    answer(out, kSuccessful);
    outcome(out, result.refused.isEmpty() ? kSuccessful : u"PARTLY REFUSED"_s, detail.join("; "_L1));
}
