/*
 * Turns clicks on the main window's account buttons into requests to the agent, and the answers
 * into a message for the operator. The simple actions share one path and differ only in the texts
 * looked up for them. Password change and group editing first have the operator's own password
 * checked, and send nothing when it is refused. The shared m_code supplies the user name and
 * carries the proposed password from the dialog to the request.
 */
#include "AccountActions.h"

#include "Exchange.h"
#include "MainCode.h"
#include "MainForm.h"
#include "OperatorCheck.h"
#include "PasswordChangeRules.h"
#include "PasswordDerivation.h"
#include "Splitters.h"
#include "TextRules.h"
#include "Ui.h"
#include "Vocabulary.h"
#include "frmGroups.h"
#include "frmSpecifyNewPassword.h"

#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Keeps response order and repeats, so a key that occurs three times gives three values; no match
// gives an empty list.
QStringList valuesOf(const QList<ResponsePair>& pairs, QLatin1StringView key)
{
    QStringList values;
    for (const ResponsePair& pair : pairs) {
        if (pair.key == key)
            values.append(pair.value);
    }
    return values;
}

QStringList keysOf(const QList<ResponsePair>& pairs)
{
    QStringList keys;
    keys.reserve(pairs.size());
    for (const ResponsePair& pair : pairs)
        keys.append(pair.key);
    return keys;
}

// Clears the proposed password however the change handler ends: it is kept
// nowhere once the request that carries it has been written.
struct SpecifiedPasswordWipe
{
    QString& secret;
    ~SpecifiedPasswordWipe() { protocol::wipeSecret(secret); }
};

} // namespace

// Keeps references only, so the form, the state and the services must outlive this object, and the
// form's buttons must already exist.
AccountActions::AccountActions(MainForm& form, MainCode& code, Exchange& exchange, Ui& ui, OperatorCheck& operatorCheck,
                               Clock& clock, QObject* parent)
    : QObject(parent)
    , m_form(form)
    , m_code(code)
    , m_exchange(exchange)
    , m_ui(ui)
    , m_operatorCheck(operatorCheck)
    , m_clock(clock)
{
    connect(form.cmdResetIntruderLockout, &QPushButton::clicked, this, &AccountActions::cmdResetIntruderLockoutClick);
    connect(form.cmdAdd1GraceLogin, &QPushButton::clicked, this, &AccountActions::cmdAdd1GraceLoginClick);
    connect(form.cmdAddLogin, &QPushButton::clicked, this, &AccountActions::cmdAddLoginClick);
    connect(form.cmdSubtractLogin, &QPushButton::clicked, this, &AccountActions::cmdSubtractLoginClick);
    connect(form.cmdChangeClick, &QPushButton::clicked, this, &AccountActions::cmdChangeClickClick);
    connect(form.GroupsClick, &QPushButton::clicked, this, &AccountActions::GroupsClickClick);
}

// For handlers that called DisableCommands, on each way out. GroupsClickClick resets the busy
// state itself, because this would leave the account buttons disabled.
void AccountActions::endBusyState()
{
    m_form.enableOnly({m_form.SearchClick, m_form.cmdRefresh});
    m_form.setBusy(false);
}

// A failing step shows its own message and returns, so a response is read only after a successful
// send and a wait that did not time out. The commands stay disabled until the message call is
// over.
void AccountActions::runAccountAction(AccountAction action)
{
    const AccountActionTexts& texts = accountActionTexts(action);
    m_form.setBusy(true);
    m_form.DisableCommands();

    const SendStatus sent = m_exchange.SendRequest({m_code.CurrentUserName, texts.verb}, RequestStyle::Plain);
    if (!sent.ok) {
        m_ui.message({sendFailureMessage(texts.requestName, sent)});
        endBusyState();
        return;
    }
    if (m_exchange.AwaitResponse(Exchange::kFixedWait) == WaitResult::TimeOut) {
        m_ui.message({accountActionTimeoutMessage(action)});
        endBusyState();
        return;
    }
    const ReadResult response = m_exchange.ReadResponse();
    if (!response.ok) {
        m_ui.message({accountActionOpenFailureMessage(action)});
        endBusyState();
        return;
    }
    const AccountActionOutcome outcome = accountActionOutcome(keysOf(response.pairs));
    m_ui.message({outcome == AccountActionOutcome::Partly
                      ? accountActionPartlyMessage(valuesOf(response.pairs, protocol::key::Partly))
                      : accountActionOutcomeMessage(action, outcome, m_code.CurrentUserName)});
    endBusyState();
}

QString AccountActions::verifyWord() const
{
    // This copy of the field's text holds what was typed, so it is wiped once the word is split
    // off; the returned word is left for checkOperator to wipe.
    QString rest = m_form.fHelpdeskVerifyPassword->text();
    QString word;
    SplitAtSpace(rest, word);
    protocol::wipeSecret(rest);
    return word;
}

// Passes only on Verified; a wrong password and a check that could not be made both refuse. The
// word is wiped before a message is shown, so callers cannot use it afterwards.
AccountActions::Check AccountActions::checkOperator(QString& word)
{
    const OperatorCheckOutcome checked = m_operatorCheck.verify(m_code.OperatorFullName, word);
    protocol::wipeSecret(word);
    switch (checked.result) {
    case OperatorCheckResult::Verified: return Check::Passed;
    case OperatorCheckResult::WrongPassword:
        m_ui.message({QStringView(passwordtexts::kVerifyMismatch).toString(),
                      QStringView(passwordtexts::kVerifyTitle).toString(), MessageIcon::None});
        return Check::Refused;
    case OperatorCheckResult::Failed: break;
    }
    // No answer from the directory control: the change must not go ahead.
    m_ui.message({passwordtexts::checkFailed(checked.error)});
    return Check::Refused;
}

void AccountActions::cmdChangeClickClick()
{
    // The field is looked at before the busy state: an empty one changes nothing.
    QString word = verifyWord();
    if (word.isEmpty()) {
        m_ui.message({QStringView(passwordtexts::kVerifyFieldEmpty).toString()});
        return;
    }
    m_form.setBusy(true);
    m_form.DisableCommands();
    if (checkOperator(word) == Check::Refused) {
        endBusyState();
        return;
    }
    // Cleared only after a passed check, so the next change needs the password typed again; a
    // refused word stays in the field.
    m_form.fHelpdeskVerifyPassword->clear();

    // Stands before the later returns, so abandoning, a failed send, a timeout and a normal end
    // all wipe the proposal.
    SpecifiedPasswordWipe wipeOnExit{m_code.SpecifiedPassword};
    // Earlier values must go even when the dialog is not offered: an empty proposal makes the verb
    // a plain change, and an unset choice adds no line.
    m_code.SpecifiedPassword.clear();
    m_code.MustChangeChosen.reset();
    if (m_code.SpecifyAllowed) {
        {
            frmSpecifyNewPassword dialog(m_code);
            m_ui.exec(dialog);
        }
        if (m_code.SpecifiedPassword == QStringView(kAbandonSentinel)) {
            endBusyState();
            return;
        }
        m_code.SpecifiedPassword = m_code.SpecifiedPassword.toUpper();
    }

    QStringList request{m_code.CurrentUserName, passwordChangeVerb(m_code.SpecifiedPassword)};
    if (const QString line = mustChangeLine(m_code.MustChangeChosen); !line.isEmpty())
        request.append(line);
    const SendStatus sent = m_exchange.SendRequest(request, RequestStyle::Exclusive);
    // Element 1 is the verb line, which contains a specified password; wiping it before the result
    // is looked at covers a failed send too.
    protocol::wipeSecret(request[1]);
    if (!sent.ok) {
        m_ui.message({sendFailureMessage(u"the change password request"_s, sent)});
        endBusyState();
        return;
    }
    if (m_exchange.AwaitResponse(Exchange::setBasedWait(m_code.SetsTillTimeOut)) == WaitResult::TimeOut) {
        m_ui.message({passwordtexts::timeout()});
        endBusyState();
        return;
    }
    const ReadResult response = m_exchange.ReadResponse();
    if (!response.ok) {
        m_ui.message({passwordtexts::openFailure()});
        endBusyState();
        return;
    }
    const PasswordResponse outcome = passwordChangeResponse(keysOf(response.pairs));

    // Computed for every response read, before the outcome is looked at.
    QString shown;
    PasswordDerivation(m_code, m_clock)
        .DeriveNewPassword(shown, m_code.UserObjectName, m_code.CurrentUserName, m_code.ExchangePath);
    // A specified password replaces the derived one: a proposal of Ab3x is sent as AB3X and shown
    // as ab3x.
    if (outcome.specifySuccessful)
        shown = m_code.SpecifiedPassword;
    shown = shown.toLower();

    Message message{passwordChangeMessage(outcome.outcome, shown, m_code.CurrentUserName)};
    // A refusal the directory gave a reason for is named, where the lines an
    // older agent writes would only say "not found".
    if (outcome.outcome == PasswordOutcome::NotFound) {
        // The first refusal pair decides. A reason that yields no text leaves the not-found
        // message in place.
        for (const ResponsePair& pair : response.pairs) {
            if (pair.key == protocol::key::PasswordRefused) {
                if (const QString named = passwordRefusalMessage(protocol::rejectionFromWord(pair.value));
                    !named.isEmpty())
                    message.text = named;
                break;
            }
        }
    }
    // The operator copies the new password from the box to pass it on.
    message.selectable = true;
    // The message text has its own copy, so this one can go before the box opens; that text is
    // wiped after the call.
    protocol::wipeSecret(shown);
    m_ui.message(message);
    protocol::wipeSecret(message.text);
    endBusyState();
}

void AccountActions::GroupsClickClick()
{
    QString word = verifyWord();
    if (word.isEmpty()) {
        m_ui.message({QStringView(passwordtexts::kVerifyFieldEmpty).toString()});
        return;
    }
    m_form.setBusy(true);
    if (checkOperator(word) == Check::Refused) {
        m_form.setBusy(false);
        return;
    }
    m_form.fHelpdeskVerifyPassword->clear();

    // The dialog edits its own model; m_code's lists keep the membership as it was loaded.
    frmGroups dialog(m_code.MemberGroups, m_code.NonMemberGroups);
    const bool save = m_ui.exec(dialog) == QDialog::Accepted;
    m_form.SearchClick->setEnabled(true);
    m_form.setBusy(false);
    if (!save) {
        // Cancel, Escape or the close box: the pending changes are dropped.
        return;
    }
    // Since m_code's lists are not updated by a save, reopening the editor would show the old
    // membership. The button therefore goes off before the send and comes back only if that fails.
    m_form.GroupsClick->setEnabled(false);
    if (dialog.model().pendingChanges().isEmpty())
        return;
    const SendStatus sent =
        m_exchange.SendRequest(dialog.model().requestLines(m_code.CurrentUserName), RequestStyle::Exclusive);
    if (!sent.ok) {
        // Nothing was saved, so the shown groups are still the user's: the
        // operator may open the editor again.
        m_form.GroupsClick->setEnabled(true);
        m_ui.message({sendFailureMessage(u"the group membership changes"_s, sent)});
        return;
    }
    // The agent applies the changes later; no response is awaited.
    m_ui.message({u"Group membership changes will occur with a few minutes."_s});
}
