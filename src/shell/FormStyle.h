// The widget style of the program's forms: the platform's own, except that the
// menu bar's overflow button gets no picture. The bar never overflows (the main
// window has a fixed size), and its standard picture is what would make the
// program load every image-format plugin before its window shows.
#pragma once

#include <QProxyStyle>

class FormStyle final : public QProxyStyle
{
public:
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
