// Places the controls of the program's fixed-size forms. Positions are given in
// twips (1440 to the inch) and turned into pixels at the screen's logical DPI,
// so a form keeps its proportions on any screen.
#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

// The font every form uses: narrow enough that each caption fits the box it was
// laid out for at the usual sizes.
QFont formFont();

// Captions of `form`'s labels, buttons, check boxes and frames that do not fit
// their boxes in the font they are drawn in, as "objectName: caption" lines.
QStringList clippedCaptions(const QWidget* form);

class FormLayout
{
public:
    // Measures against `form`'s screen; controls placed later are children of
    // the widget they are placed on.
    explicit FormLayout(const QWidget* form);

    int x(int twips) const;
    int y(int twips) const;

    // Sets `widget`'s geometry inside its parent. Rows below a paragraph that
    // grew (see text()) move down by as much as it grew.
    void place(QWidget* widget, int left, int top, int width, int height) const;

    // A plain-text label at the given place. A wrapping label that needs more
    // lines than its box holds in the form's font grows downwards, and pushes
    // every row that starts at or below its bottom by the same amount.
    QLabel* text(QWidget* parent, const QString& objectName, const QString& caption, int left, int top, int width,
                 int height, bool wrap = false);

    // Pixels added below the form's original height by growing paragraphs.
    int grownBy() const;

private:
    int shiftAt(int top) const;

    struct Growth
    {
        int bottomTwips;
        int pixels;
    };
    int m_dpiX;
    int m_dpiY;
    QList<Growth> m_growths;
};
