/*
 * Asks the operator for a password and hands the outcome back through the shared MainCode. The
 * constructor clears the previous result and lays out the rows, adding the rules, the check box
 * and the message line as ReportedPolicy calls for them. okClicked either keeps the dialog open
 * and names the broken rule, or stores the proposal and accepts; reject stores the abandon
 * sentinel instead. Both ways out empty the input field, and the destructor empties it once more.
 */
#include "frmSpecifyNewPassword.h"

#include "FormLayout.h"
#include "MainCode.h"
#include "PasswordChangeRules.h"
#include "TextRules.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

frmSpecifyNewPassword::frmSpecifyNewPassword(MainCode& code)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_code(code)
{
    setObjectName(u"frmSpecifyNewPassword"_s);
    setWindowTitle(u"Kestra - Specify New Password Dialog"_s);
    setFont(formFont());
    m_code.SpecifiedPassword.clear();

    FormLayout layout(this);
    Label1 = layout.text(this, u"Label1"_s, u"Specify New Password:"_s, 240, 240, 1815, 255);
    Label2 =
        layout.text(this, u"Label2"_s, u"If blank, the Kestra server will pick the password."_s, 240, 1320, 3735, 255);

    fSpecifyNewPassword = new QLineEdit(this);
    fSpecifyNewPassword->setObjectName(u"fSpecifyNewPassword"_s);
    fSpecifyNewPassword->setMaxLength(kMaxLength);
    layout.place(fSpecifyNewPassword, 2160, 240, 1455, 285);

    OK = new QPushButton(u"OK"_s, this);
    OK->setObjectName(u"OK"_s);
    OK->setDefault(true);
    layout.place(OK, 4320, 240, 735, 375);

    Label3 = layout.text(this, u"Label3"_s,
                         u"The password must be composed of letters (A to Z) and/or numbers (0 to 9) only."_s, 240, 720,
                         3735, 495, true);

    // Lets the operator back out of the change without any request.
    Cancel = new QPushButton(u"Cancel"_s, this);
    Cancel->setObjectName(u"Cancel"_s);
    Cancel->setAutoDefault(false);
    layout.place(Cancel, 4320, 720, 735, 375);

    // The user's rules and the must-change choice, below the original rows,
    // only where the agent reported them: otherwise the dialog is as it always was.
    const protocol::ReportedPolicy& policy = m_code.ReportedPolicy;
    // The y position of the next optional row, which ends up as the height of the dialog. With
    // three rules the text takes 255 * 4 = 1020 (one line is the heading), so bottom goes from
    // 1710 to 2850; the check box row brings it to 3255 and the message row to 3870.
    int bottom = 1710;
    if (policy.reported()) {
        const QStringList rules = protocol::policyRules(policy);
        const int height = 255 * int(rules.size() + 1);
        lblPolicy = layout.text(this, u"lblPolicy"_s, u"This user's password rules:\n"_s + rules.join(u'\n'), 240,
                                bottom, 4815, height, true);
        bottom += height + 120;
    }
    if (policy.mustChangeChoice) {
        chkMustChange = new QCheckBox(u"User must change the password at the next login"_s, this);
        chkMustChange->setObjectName(u"chkMustChange"_s);
        chkMustChange->setChecked(true);
        layout.place(chkMustChange, 240, bottom, 4815, 285);
        bottom += 285 + 120;
    }
    // okClicked takes the existence of this label as the sign that there are rules to check
    // against.
    if (policy.reported()) {
        lblBroken = layout.text(this, u"lblBroken"_s, QString(), 240, bottom, 4815, 495, true);
        bottom += 495 + 120;
    }
    setFixedSize(layout.x(5280), layout.y(bottom) + layout.grownBy());
    fSpecifyNewPassword->setFocus();

    connect(OK, &QPushButton::clicked, this, &frmSpecifyNewPassword::okClicked);
    connect(Cancel, &QPushButton::clicked, this, &frmSpecifyNewPassword::reject);
}

frmSpecifyNewPassword::~frmSpecifyNewPassword()
{
    // The child widgets are deleted later, by the QWidget base destructor, so the field still
    // exists here.
    wipeField();
}

void frmSpecifyNewPassword::okClicked()
{
    QString typed = fSpecifyNewPassword->text();
    if (lblBroken && !typed.isEmpty()) {
        // With the rules reported, a proposal that breaks one is named, not sent.
        const QString broken = proposalProblem(m_code.ReportedPolicy, typed);
        if (!broken.isEmpty()) {
            // Just the local copy is wiped; the field keeps its text so that the operator can
            // correct it.
            protocol::wipeSecret(typed);
            lblBroken->setText(broken);
            fSpecifyNewPassword->setFocus();
            return;
        }
    }
    // The replacement comes after the check, so proposalProblem is given the text as it was typed.
    m_code.SpecifiedPassword = replaceProposalCharacters(typed);
    protocol::wipeSecret(typed);
    // Without the check box, MustChangeChosen keeps the value it had.
    if (chkMustChange)
        m_code.MustChangeChosen = chkMustChange->isChecked();
    wipeField();
    accept();
}

void frmSpecifyNewPassword::reject()
{
    // Stored before QDialog::reject() ends the dialog, so that code resuming after exec() finds
    // the sentinel.
    m_code.SpecifiedPassword = QStringView(kAbandonSentinel).toString();
    wipeField();
    QDialog::reject();
}

void frmSpecifyNewPassword::wipeField()
{
    if (fSpecifyNewPassword)
        fSpecifyNewPassword->clear();
}
