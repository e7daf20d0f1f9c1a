/*
 * Returns an empty icon for both toolbar extension buttons and passes every other request to the
 * proxied style.
 */
#include "FormStyle.h"

QIcon FormStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    if (standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton)
        return {};
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}
