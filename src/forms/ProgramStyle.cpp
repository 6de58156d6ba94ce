#include "forms/ProgramStyle.h"

#include "forms/Pictures.h"

#include <QGuiApplication>
#include <QStyleFactory>
#include <QStyleOption>

TProgramStyle::TProgramStyle(const QString& AStyleName)
    : QProxyStyle(AStyleName.isEmpty() ? nullptr : QStyleFactory::create(AStyleName)) {}

QIcon TProgramStyle::standardIcon(StandardPixmap AIcon, const QStyleOption* AOption,
                                  const QWidget* AWidget) const {
    // The direction as Qt's styles take it for these pictures: the option's, else the program's.
    const bool rightToLeft =
        AOption ? AOption->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
    switch (AIcon) {
    case SP_ToolBarHorizontalExtensionButton:
        return ToolbarExtensionIcon(Qt::Horizontal, rightToLeft);
    case SP_ToolBarVerticalExtensionButton:
        return ToolbarExtensionIcon(Qt::Vertical, rightToLeft);
    case SP_LineEditClearButton:
        // A desktop icon theme may have a clear button of its own.
        if (QIcon::themeName().isEmpty()) {
            return LineEditClearIcon();
        }
        break;
    default:
        break;
    }
    return QProxyStyle::standardIcon(AIcon, AOption, AWidget);
}
