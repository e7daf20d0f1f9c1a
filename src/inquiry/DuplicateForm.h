// The chooser shown when a search matched several users: the operator picks
// the one meant, or keeps the shown user with OK and nothing selected.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
struct MainCode;

class DuplicateForm final : public QDialog
{
    Q_OBJECT

public:
    explicit DuplicateForm(MainCode& code, QWidget* parent = nullptr);

    // Fills the list with the names of the response, in response order.
    void setNames(const QStringList& names);

    // Closing by the frame's close button or Escape keeps the shown user: it
    // counts as OK with nothing selected.
    void reject() override;

    QLabel* Label1 = nullptr;
    QPushButton* cOk = nullptr;
    QListWidget* lbDuplicateNames = nullptr;

private:
    void cOkClick();
    void lbDuplicateNamesDblClick(QListWidgetItem* item);

    MainCode& m_code;
};
