// The "Find by" dialog: the operator picks what the caller knows of themselves
// (telephone number, mail address, full name, employee number) and types it.
// The inquiry then sends the search and shows the user through the usual
// display and duplicate-name chooser.
#pragma once

#include <QDialog>
#include <QLatin1StringView>

class QComboBox;
class QLineEdit;
class QPushButton;

class FindByForm final : public QDialog
{
    Q_OBJECT

public:
    explicit FindByForm(QWidget* parent = nullptr);

    // The chosen key's word on line 3 after "FIND ".
    QLatin1StringView keyWord() const;
    QString value() const;

    QComboBox* cboFindKey = nullptr;
    QLineEdit* txtFindValue = nullptr;
    QPushButton* cmdFind = nullptr;
    QPushButton* cmdCancel = nullptr;
};
