// What the fixed-text dialogs share: static texts placed in twips, one "Close"
// button that has the focus, is the default button and closes the dialog, and a
// fixed size.
#pragma once

#include "FormLayout.h"

#include <QDialog>

class QPushButton;

class InfoDialog : public QDialog
{
    Q_OBJECT

public:
    QPushButton* cmdClose = nullptr;

protected:
    InfoDialog(const QString& objectName, const QString& title);

    // A static text; wrapping texts grow downwards when the font needs more lines.
    QLabel* text(const QString& caption, int left, int top, int width, int height, bool wrap = false);
    // The same in the larger heading font.
    QLabel* heading(const QString& caption, int left, int top, int width, int height);
    void addCloseButton(int left, int top, int width, int height);
    // Fixes the size to the client area, plus what growing texts needed.
    void finish(int clientWidth, int clientHeight);

private:
    FormLayout m_layout;
    int m_labels = 0;
};
