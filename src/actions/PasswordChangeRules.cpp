/*
 * Translates between the password change as the operator sees it and the lines exchanged with the
 * agent. Before the request, a typed proposal is checked, and the verb and must-change lines are
 * built. After it, the response keys are reduced to one outcome, which selects the message; a
 * named refusal reason has a text of its own. The functions keep no state, so the caller carries
 * the results from one to the next.
 */
#include "PasswordChangeRules.h"

#include "AccountActionRules.h"
#include "Vocabulary.h"

using namespace Qt::StringLiterals;

// Keys are compared whole, so "SUCCESSFUL FILE" does not count as "SUCCESSFUL". When several
// listed keys are present, the earlier rule wins whatever their order in the response. The specify
// flag is read separately and does not choose the outcome.
PasswordResponse passwordChangeResponse(const QStringList& keys)
{
    PasswordResponse response;
    response.specifySuccessful = keys.contains(protocol::key::SpecifySuccessful);
    struct Rule
    {
        QString key;
        PasswordOutcome outcome;
    };
    const Rule order[] = {
        {protocol::key::Successful, PasswordOutcome::Changed},
        {protocol::key::SuccessfulFile, PasswordOutcome::ChangedFromFile},
        {protocol::key::SuccessfulId, PasswordOutcome::ChangedToShortName},
        {protocol::key::SuccessfulDefault, PasswordOutcome::ChangedToDefault},
        {protocol::key::PasswordTooShort, PasswordOutcome::TooShort},
        {protocol::key::AccessDenied, PasswordOutcome::AccessDenied},
    };
    for (const Rule& rule : order) {
        if (keys.contains(rule.key)) {
            response.outcome = rule.outcome;
            return response;
        }
    }
    response.outcome = PasswordOutcome::NotFound;
    return response;
}

QString passwordChangeVerb(const QString& specifiedPassword)
{
    // An empty proposal must not reach the other branch, which would send the specify verb with no
    // password behind it.
    if (specifiedPassword.isEmpty())
        return protocol::kChange;
    return protocol::kSpecify + u' ' + specifiedPassword.toUpper();
}

QString passwordChangeMessage(PasswordOutcome outcome, const QString& shownPassword, const QString& currentUserName)
{
    const QString done = u"Successfull!\rUser password has been changed.\r"_s;
    const QString remind = u"\rRemind user to change it as soon as possible."_s;
    switch (outcome) {
    case PasswordOutcome::Changed: return done + u"The new password is:  "_s + shownPassword.toLower() + remind;
    case PasswordOutcome::ChangedFromFile:
        return done + u"The new password has been set to value in Password file."_s + remind;
    case PasswordOutcome::ChangedToShortName:
        return done + u"The new password has been set to short network name."_s + remind;
    case PasswordOutcome::ChangedToDefault:
        return done + u"The new password has been set to default value."_s + remind
            + u"\rNote: Ask Admin if you don't know password."_s;
    case PasswordOutcome::TooShort:
        return u"New Password is too short!\rYou need to verify a longer password for this object.\r"
               u"User's password has not been changed."_s;
    case PasswordOutcome::AccessDenied: return actiontexts::accessDenied();
    // Leaves the switch for the not-found text below, the only one here that names the user.
    case PasswordOutcome::NotFound: break;
    }
    return actiontexts::notFound(currentUserName, u"Confirm spelling and submit request again."_s);
}

QString mustChangeLine(std::optional<bool> chosen)
{
    // Unset and false differ: unset adds no line, while false sends an explicit line with the
    // false word.
    if (!chosen)
        return {};
    return protocol::kMustChange + u':' + (*chosen ? protocol::kTrue : protocol::kFalse);
}

QString passwordRefusalMessage(protocol::PasswordRejection reason)
{
    using protocol::PasswordRejection;
    QString why;
    switch (reason) {
    // The empty text tells the caller to keep the message it already has.
    case PasswordRejection::None: return {};
    case PasswordRejection::TooShort: why = u"The new password is too short for this user."_s; break;
    case PasswordRejection::InHistory:
        why = u"The new password was used before: the directory remembers this user's earlier passwords."_s;
        break;
    case PasswordRejection::TooRecent:
        why = u"The password was changed too recently to be changed again yet."_s;
        break;
    case PasswordRejection::TooSimple:
        why = u"The new password is too simple: mix upper case, lower case, digits and signs."_s;
        break;
    case PasswordRejection::NotAllowed:
        why = u"The directory does not allow a new password for this account."_s;
        break;
    }
    return actiontexts::joinLines({u"The directory refused the new password."_s, why,
                                   u"User's password has not been changed."_s});
}

namespace passwordtexts {

QString timeout()
{
    return u"No Response to change password request.\r"_s + QStringView(actiontexts::kNotify);
}

QString openFailure()
{
    return u"Unable to open Change password results.\r"_s + QStringView(actiontexts::kNotify);
}

QString checkFailed(const QString& error)
{
    return actiontexts::joinLines({u"Unable to check your password with the directory:"_s, error,
                                   u"Nothing has been changed."_s, QStringView(actiontexts::kNotify).toString()});
}

} // namespace passwordtexts

// "Ab.c d" becomes "Ab0c0d". The result is shorter than the input in UTF-16 units only where a
// surrogate pair shrinks to one "0".
QString replaceProposalCharacters(const QString& typed)
{
    QString result;
    result.reserve(typed.size());
    const qsizetype length = typed.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = typed.at(i);
        // A character outside the basic plane is above "z": one "0" for the pair.
        if (c.isHighSurrogate() && i + 1 < length && typed.at(i + 1).isLowSurrogate()) {
            result.append(u'0');
            ++i;
            continue;
        }
        const char16_t code = c.unicode();
        // The upper bound is the code of "z", so "{" and accented letters are replaced, while "-"
        // and "_" pass. An unpaired surrogate also lies above it and becomes "0".
        const bool replaced =
            code == u'.' || code == u' ' || code == u'/' || code == u',' || code > u'z' || code < u' ';
        result.append(replaced ? QChar(u'0') : c);
    }
    return result;
}

// Finds the first position where the replacement changed something: "ab/c" against "ab0c" differs
// at index 2, so "/" is named. A typed "0" is equal on both sides and passes. A surrogate pair
// already differs at its first half, so the loop returns before the shorter result could shift the
// positions.
QString proposalProblem(const protocol::ReportedPolicy& policy, const QString& typed)
{
    const QString replaced = replaceProposalCharacters(typed);
    for (qsizetype i = 0; i < typed.size() && i < replaced.size(); ++i) {
        if (typed.at(i) != replaced.at(i)) {
            const QChar c = typed.at(i);
            const QString shown = c == u' ' ? u"a space"_s : u"\""_s + c + u"\""_s;
            return u"The password cannot hold %1: only letters, digits and the signs up to \"z\" "
                   u"other than . , / travel with the request."_s.arg(shown);
        }
    }
    // Reached only when nothing was replaced, so the policy is tested on exactly what was typed.
    return protocol::brokenRule(policy, replaced);
}
