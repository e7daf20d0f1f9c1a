// The Identify dialog: the operator's directory identity as discovery found it,
// with the command line and the scan directory, as a troubleshooting aid. It
// makes no directory call; each opening shows the module state of that moment.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
struct MainCode;

class IdentifyForm final : public QDialog
{
    Q_OBJECT

public:
    explicit IdentifyForm(const MainCode& code, QWidget* parent = nullptr);

    QPushButton* CmdIdentifyClose = nullptr;
    QLineEdit* fIdentifyDefaultServer = nullptr;
    QLineEdit* fIdentifyPreferredDSTree = nullptr;
    QLineEdit* fIdentifyDefaultContext = nullptr;
    QLineEdit* fIdentifyUserObjectName = nullptr;
    QLineEdit* fIdentifyContextID = nullptr;
    QLineEdit* fIdentifyCommandLine = nullptr;
    QLineEdit* fIdentifyScanDirectory = nullptr;

private:
    void load(const MainCode& code);
};
