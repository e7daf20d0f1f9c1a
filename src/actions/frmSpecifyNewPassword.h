// The Specify New Password dialog: the operator may type the password to set,
// or leave it blank so that the server agent picks one. The result goes back
// through SpecifiedPassword: "" (agent picks), the replaced proposal (OK), or
// the abandon sentinel (Cancel, Escape or the close box).
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct MainCode;

class frmSpecifyNewPassword : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kMaxLength = 15;

    // Loading sets SpecifiedPassword to "".
    explicit frmSpecifyNewPassword(MainCode& code);
    ~frmSpecifyNewPassword() override;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* fSpecifyNewPassword = nullptr;
    QPushButton* OK = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Cancel = nullptr;
    // Only where the last inquiry reported the user's password rules (and the
    // agent lets the operator choose whether the user must change it).
    QLabel* lblPolicy = nullptr;
    QCheckBox* chkMustChange = nullptr;
    QLabel* lblBroken = nullptr;

    // Every way of closing other than OK abandons the change.
    void reject() override;

private:
    void okClicked();
    void wipeField();

    MainCode& m_code;
};
