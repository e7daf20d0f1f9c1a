/*
 * Copies one interpreted answer into the main window's fields and lists and into MainCode, where
 * the inquiry and other windows such as the postal form find it. Old values are overwritten
 * without regard to the outcome, so nothing of the previous user remains in these places. The
 * action buttons are only ever switched on here, so the caller must have disabled them beforehand,
 * as Inquiry::runPass does.
 */
#include "InquiryDisplay.h"

#include "InquiryRules.h"
#include "MainCode.h"
#include "MainForm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>

namespace {

void setField(QLineEdit* field, const QString& text)
{
    field->setText(text);
    // Long values show their start, as the operator reads them.
    field->setCursorPosition(0);
}

// Lists can hold thousands of entries. A string-list model takes them in one
// go, sharing the list's data, where item-by-item insertion would build an item
// object per entry.
void setEntries(QComboBox* list, const QStringList& entries)
{
    // The first call finds the combo box's default model and replaces it with a string-list model
    // owned by the combo box; later calls reuse that one.
    if (auto* model = qobject_cast<QStringListModel*>(list->model()))
        model->setStringList(entries);
    else
        list->setModel(new QStringListModel(entries, list));
    // Set last, because replacing the entries can change the current row. An index of -1 leaves
    // the box without a current entry.
    list->setCurrentIndex(inquiry::shownIndex(entries));
}

} // namespace

void showInquiryResult(MainForm& form, MainCode& code, const inquiry::InquiryResult& result)
{
    const inquiry::AttributeFields& f = result.fields;
    setField(form.fLoginName, f.fLoginName);
    setField(form.fDefaultServer, f.fDefaultServer);
    setField(form.fFullName, f.fFullName);
    setField(form.fOtherName, f.fOtherName);
    setField(form.fLocation, f.fLocation);
    setField(form.fTitle, f.fTitle);
    setField(form.fDepartment, f.fDepartment);
    setField(form.fTelephone, f.fTelephone);
    setField(form.fPreviousLogin, f.fPreviousLogin);
    setField(form.fLastLogin, f.fLastLogin);
    setField(form.fMaxConcurrentConnections, f.fMaxConcurrentConnections);
    setField(form.fAccountDisabled, f.fAccountDisabled);
    setField(form.fAccountExpires, f.fAccountExpires);
    setField(form.fRequirePassword, f.fRequirePassword);
    setField(form.fRequireUniquePassword, f.fRequireUniquePassword);
    setField(form.fPasswordExpires, f.fPasswordExpires);
    setField(form.fRemainingGraceLogins, f.fRemainingGraceLogins);
    setField(form.fAccountLockout, f.fAccountLockout);
    // With both server lists empty the text is empty, which also removes the previous user's
    // tooltip.
    form.fAccountLockout->setToolTip(inquiry::lockoutServersText(result.lockedOnServers, result.lockUnknownServers));
    setField(form.fIncorrectLoginCount, f.fIncorrectLoginCount);
    setField(form.fLastIntruderAddr, f.fLastIntruderAddr);
    setEntries(form.fDescription, f.fDescription);
    setEntries(form.fNetworkAddress, f.fNetworkAddress);
    setEntries(form.fGroups, f.fGroups);

    // runPass compares the chooser's pick with this name to decide whether another pass is needed.
    code.CurrentUserName = result.CurrentUserName;
    // A count other than zero makes runPass open the chooser.
    code.DuplicateCount = result.DuplicateCount;
    code.PostalStreet = result.PostalStreet;
    code.PostalBox = result.PostalBox;
    code.PostalCity = result.PostalCity;
    code.PostalState = result.PostalState;
    code.PostalCode = result.PostalCode;
    code.MemberGroups = result.MemberGroups;
    code.NonMemberGroups = result.NonMemberGroups;
    code.ReportedPolicy = result.policy;

    // The busy state has switched these off; only a user who qualifies gets them back.
    if (result.enableSubtractLogin)
        form.cmdSubtractLogin->setEnabled(true);
    if (result.enableResetIntruderLockout)
        form.cmdResetIntruderLockout->setEnabled(true);
    if (result.enableAdd1GraceLogin)
        form.cmdAdd1GraceLogin->setEnabled(true);
}
