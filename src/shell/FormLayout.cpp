// Twips to pixels, and the paragraphs that grow when the font needs more lines.
#include "FormLayout.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

QFont formFont()
{
    // A condensed sans face first: the forms' boxes were measured for a small,
    // narrow system font. The others are what a desktop without it offers.
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow"),
                      QStringLiteral("Arial"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPointSizeF(7.5);
    return font;
}

// The DPI is read once, so everything placed through one layout has the same scale.
FormLayout::FormLayout(const QWidget* form)
    : m_dpiX(form->logicalDpiX())
    , m_dpiY(form->logicalDpiY())
{}

int FormLayout::x(int twips) const
{
    // Adding 720, half of 1440, rounds to the nearest pixel: 285 twips at 120 DPI are 23.75 pixels
    // and give 24, where plain division gives 23.
    return (twips * m_dpiX + 720) / 1440;
}

int FormLayout::y(int twips) const
{
    return (twips * m_dpiY + 720) / 1440;
}

// Compares positions as designed, before any shift. A paragraph at 600 with height 1740 ends at
// 2340, so its growth moves a row at 2400 but not one at 2300.
int FormLayout::shiftAt(int top) const
{
    int shift = 0;
    for (const Growth& growth : m_growths) {
        if (top >= growth.bottomTwips)
            shift += growth.pixels;
    }
    return shift;
}

void FormLayout::place(QWidget* widget, int left, int top, int width, int height) const
{
    widget->setGeometry(x(left), y(top) + shiftAt(top), x(width), y(height));
}

QLabel* FormLayout::text(QWidget* parent, const QString& objectName, const QString& caption, int left, int top,
                         int width, int height, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(wrap);
    label->setText(caption);
    place(label, left, top, width, height);
    if (wrap) {
        // The label has its parent's font by now, so the form's font must be set before this call
        // or the growth is measured for another one.
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height()) {
            const int extra = needed - label->height();
            label->resize(label->width(), needed);
            // Recorded after the label's own placing, and only later place() calls see it.
            // Controls below a wrapping text must therefore be placed after it.
            m_growths.append({top + height, extra});
        }
    }
    return label;
}

int FormLayout::grownBy() const
{
    // Counts every growth wherever it happened; InfoDialog::finish() adds it to the dialog's
    // height.
    int total = 0;
    for (const Growth& growth : m_growths)
        total += growth.pixels;
    return total;
}

// Searches nested children too, and compares against current sizes, so the form must be laid out
// first. Labels come first, then buttons, then frames.
QStringList clippedCaptions(const QWidget* form)
{
    QStringList clipped;
    const auto report = [&clipped](const QWidget* widget, const QString& caption) {
        clipped.append(widget->objectName() + QStringLiteral(": ") + caption);
    };
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        const QFontMetrics metrics(label->font());
        const QRect room = label->contentsRect();
        // A wrapped label can only run out of height; a single line can run out of either.
        const bool fits = label->wordWrap()
            ? label->heightForWidth(label->width()) <= label->height()
            : metrics.horizontalAdvance(label->text()) <= room.width() && metrics.height() <= room.height();
        if (!fits)
            report(label, label->text());
    }
    for (const QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
        const QFontMetrics metrics(button->font());
        QString caption = button->text();
        // The mark of a shortcut letter is not drawn, so it must not count as width.
        caption.remove(u'&');
        int needed = metrics.horizontalAdvance(caption);
        // A check box spends width on its indicator and the gap beside it instead of a frame.
        if (qobject_cast<const QCheckBox*>(button)) {
            needed += button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button)
                + button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
        } else {
            // The frame and the focus rectangle take a few pixels on each side.
            needed += 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button) + 4;
        }
        if (needed > button->width() || metrics.height() > button->height())
            report(button, button->text());
    }
    for (const QGroupBox* frame : form->findChildren<QGroupBox*>()) {
        const QFontMetrics metrics(frame->font());
        // The title has to leave 16 pixels of the frame's width free.
        if (metrics.horizontalAdvance(frame->title()) + 16 > frame->width())
            report(frame, frame->title());
    }
    return clipped;
}
