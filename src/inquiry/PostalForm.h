// Shows the shown user's five postal values, as the last inquiry stored them.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
struct MainCode;

class PostalForm final : public QDialog
{
    Q_OBJECT

public:
    // Loads the five text boxes from the postal stores.
    explicit PostalForm(const MainCode& code, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* fPostalStreet = nullptr;
    QLineEdit* fPostalBox = nullptr;
    QLineEdit* fPostalCity = nullptr;
    QLineEdit* fPostalState = nullptr;
    QLineEdit* fPostalCode = nullptr;
    QPushButton* CmdPostalClose = nullptr;
};
