// The shared frame of the fixed-text dialogs.
#include "InfoDialog.h"

#include <QLabel>
#include <QPushButton>

InfoDialog::InfoDialog(const QString& objectName, const QString& title)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_layout(this)
{
    setObjectName(objectName);
    setWindowTitle(title);
    setFont(formFont());
}

QLabel* InfoDialog::text(const QString& caption, int left, int top, int width, int height, bool wrap)
{
    return m_layout.text(this, QStringLiteral("Label%1").arg(++m_labels), caption, left, top, width, height, wrap);
}

QLabel* InfoDialog::heading(const QString& caption, int left, int top, int width, int height)
{
    QLabel* label = text(caption, left, top, width, height);
    // The headings are 9.75 points where the other texts are 8.25.
    QFont larger = font();
    larger.setPointSizeF(larger.pointSizeF() * 9.75 / 8.25);
    label->setFont(larger);
    return label;
}

void InfoDialog::addCloseButton(int left, int top, int width, int height)
{
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setDefault(true);
    m_layout.place(cmdClose, left, top, width, height);
    // The only control that takes the focus, so Enter and Space press it at once.
    cmdClose->setFocus();
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
}

void InfoDialog::finish(int clientWidth, int clientHeight)
{
    setFixedSize(m_layout.x(clientWidth), m_layout.y(clientHeight) + m_layout.grownBy());
}
