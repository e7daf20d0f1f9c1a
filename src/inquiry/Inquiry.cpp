/*
 * Turns Search, Refresh and Find by into passes of one request and one answer. Each handler puts
 * its text into m_code.SearchText and calls runInquiry, which repeats runPass for as long as the
 * chooser yields a different user. A pass sends the lines, waits, reads and interprets the answer,
 * shows it and then decides how to end. m_findLines carries a keyed search into the first pass
 * only, so the passes after it search by name. Once commands are disabled, a pass must end through
 * failPass or the success path, or Search stays disabled.
 */
#include "Inquiry.h"

#include "DuplicateForm.h"
#include "Exchange.h"
#include "FindByForm.h"
#include "FindByRules.h"
#include "InquiryDisplay.h"
#include "InquiryRules.h"
#include "MainCode.h"
#include "MainForm.h"
#include "PostalForm.h"
#include "Splitters.h"
#include "Ui.h"
#include "Vocabulary.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <utility>

using namespace Qt::Literals::StringLiterals;
using namespace inquiry;

Inquiry::Inquiry(MainForm& form, MainCode& code, Exchange& exchange, Ui& ui, QObject* parent)
    : QObject(parent)
    , m_form(form)
    , m_code(code)
    , m_exchange(exchange)
    , m_ui(ui)
{
    connect(m_form.SearchClick, &QPushButton::clicked, this, &Inquiry::SearchClickClick);
    connect(m_form.cmdRefresh, &QPushButton::clicked, this, &Inquiry::cmdRefreshClick);
    connect(m_form.PostalClick, &QPushButton::clicked, this, &Inquiry::PostalClickClick);
    // At the end of the menu bar and no wider than one short word, so that
    // the bar keeps to one line and nothing on the window moves.
    m_findMenu = m_form.menuBar()->addMenu(u"&Find"_s);
    m_findMenu->setObjectName(u"mnuFindMenu"_s);
    m_findMenu->menuAction()->setObjectName(u"mnuFind"_s);
    QAction* findBy = m_findMenu->addAction(u"By &telephone, mail, name\u2026"_s);
    findBy->setObjectName(u"mnuFindBy"_s);
    connect(findBy, &QAction::triggered, this, &Inquiry::mnuFindByClick);
}

bool Inquiry::openAccount(const QString& dotted)
{
    // Only when the window could take a Search of its own.
    if (!m_form.SearchClick->isEnabled() || m_exchange.waiting())
        return false;
    // The name goes through the search field because SearchClickClick takes its text from there.
    m_form.fSearchName->setText(dotted);
    SearchClickClick();
    // The inquiry has already ended here; true means that it was run, not that a user was found.
    return true;
}

void Inquiry::SearchClickClick()
{
    m_code.SearchText = m_form.fSearchName->text();
    runInquiry(LeadingDot::Remove);
}

void Inquiry::cmdRefreshClick()
{
    // The field shows the name after one space, and that space is sent too.
    m_code.SearchText = m_form.fLoginName->text();
    runInquiry(LeadingDot::Keep);
}

void Inquiry::PostalClickClick()
{
    PostalForm postal(m_code);
    m_ui.exec(postal);
}

void Inquiry::mnuFindByClick()
{
    // Search is disabled while a request is under way; so is this.
    if (!m_form.SearchClick->isEnabled())
        return;
    FindByForm dialog;
    if (m_ui.exec(dialog) != QDialog::Accepted)
        return;
    findBy(dialog.keyWord(), dialog.value());
}

void Inquiry::findBy(QLatin1StringView keyWord, const QString& value)
{
    if (const auto problem = findby::valueProblem(value)) {
        m_ui.message({*problem});
        return;
    }
    // The trimmed value is both sent to the agent and quoted in the not-found message.
    m_code.SearchText = value.trimmed();
    m_findLines = findby::requestLines(keyWord, m_code.SearchText, m_form.fFirstMatch->isChecked());
    runInquiry(LeadingDot::Remove);
    m_findLines.clear();
}

void Inquiry::runInquiry(LeadingDot dots)
{
    // Ends when a pass fails or when the operator keeps the shown user.
    while (runPass(dots) == PassEnd::AnotherPass) {}
}

Inquiry::PassEnd Inquiry::runPass(LeadingDot dots)
{
    // Text typed here belongs to the user shown so far and must not stay beside the next one.
    m_form.fHelpdeskVerifyPassword->clear();
    // A search by another key is the first pass only, and its value is sent as
    // typed (a telephone number may hold "/").
    const QStringList findLines = std::exchange(m_findLines, {});
    const bool finding = !findLines.isEmpty();
    if (!finding)
        m_code.SearchText = applySlashRule(m_code.SearchText);
    // Checked before the commands are disabled, so this return has nothing to restore.
    if (m_code.SearchText.isEmpty()) {
        m_ui.message({emptyNameMessage()});
        return PassEnd::Done;
    }

    m_form.DisableCommands();
    m_form.setBusy(true);

    // These lines serve a search by name; a keyed search replaces them entirely, since
    // requestLines has already added the first-only line where wanted.
    QStringList lines{m_code.SearchText, protocol::kInquire};
    if (finding)
        lines = findLines;
    else if (m_form.fFirstMatch->isChecked())
        lines.append(protocol::kFirstOnly);
    const SendStatus sent = m_exchange.SendRequest(lines, RequestStyle::Exclusive);
    if (!sent.ok)
        return failPass(sendFailureMessage(findUserRequestName(), sent));

    if (m_exchange.AwaitResponse(Exchange::setBasedWait(m_code.SetsTillTimeOut)) == WaitResult::TimeOut)
        return failPass(noResponseMessage());

    const ReadResult response = m_exchange.ReadResponse();
    if (!response.ok)
        return failPass(unableToOpenMessage());

    // An agent older than the search by other keys answers it as a request it does not know.
    if (finding) {
        if (const auto unknown = findby::unknownRequestMessage(response.pairs))
            return failPass(*unknown);
    }

    const InquiryResult result = interpretResponse(response.pairs, dots);
    // Runs before the outcome is looked at, so a denied or not-found answer also replaces the
    // fields and the stored user. It also sets the DuplicateCount and CurrentUserName that are
    // read further down.
    showInquiryResult(m_form, m_code, result);

    switch (result.outcome()) {
    case Outcome::AccessDenied: return failPass(accessDeniedMessage());
    case Outcome::NotFound: {
        // Only a keyed search adds the agent's own reason, on a line below the standard text.
        const QString reason = finding ? findby::agentReason(response.pairs) : QString();
        return failPass(notFoundMessage(m_code.SearchText) + (reason.isEmpty() ? QString() : u'\r' + reason));
    }
    case Outcome::Success: break;
    }
    m_form.setBusy(false);
    // Only success gives these controls back; failPass enables Search alone. The buttons that
    // depend on the user's attributes were already handled by showInquiryResult.
    for (QWidget* control :
         {static_cast<QWidget*>(m_form.SearchClick), static_cast<QWidget*>(m_form.cmdRefresh),
          static_cast<QWidget*>(m_form.cmdChangeClick), static_cast<QWidget*>(m_form.fHelpdeskVerifyPassword),
          static_cast<QWidget*>(m_form.PostalClick), static_cast<QWidget*>(m_form.cmdAddLogin)})
        control->setEnabled(true);
    if (result.hasGroups())
        m_form.GroupsClick->setEnabled(true);

    // Zero means that there is nothing to choose from, so the chooser is not opened.
    if (m_code.DuplicateCount == 0)
        return PassEnd::Done;
    DuplicateForm chooser(m_code);
    chooser.setNames(result.duplicateNames);
    m_ui.exec(chooser);
    m_code.ChosenName = trimSpaces(m_code.ChosenName);
    // An empty name comes from closing the chooser or from OK without a selection. Picking the
    // user already shown ends here too, which saves a second request for the same account.
    if (m_code.ChosenName.isEmpty() || m_code.ChosenName == m_code.CurrentUserName)
        return PassEnd::Done;
    // The next pass finds m_findLines empty and so looks this name up by name, even after a keyed
    // search.
    m_code.SearchText = m_code.ChosenName;
    return PassEnd::AnotherPass;
}

Inquiry::PassEnd Inquiry::failPass(const QString& text)
{
    // The message comes first, while Search is still disabled, so that openAccount and
    // mnuFindByClick refuse to start another inquiry until it returns.
    m_ui.message({text});
    m_form.SearchClick->setEnabled(true);
    m_form.setBusy(false);
    return PassEnd::Done;
}
