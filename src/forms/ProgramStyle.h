#pragma once

#include <QProxyStyle>

// Threads: GUI thread only.

// The desktop's style, with the toolbar's overflow button and the line edits' clear button given
// Qt's own pictures read as PNG files. Asked through the style itself, Qt reads them letting
// every image plug-in (with Qt Svg and the JPEG library) look at them first, which every start
// paid for the main window's toolbar and filter bars alone. Everything else is the desktop
// style's.
class TProgramStyle : public QProxyStyle {
public:
    // Over the style of that name, as QApplication::style()->name() gives it (the desktop's, or
    // the one the user asked for with -style or QT_STYLE_OVERRIDE); the desktop's when empty.
    explicit TProgramStyle(const QString& AStyleName = QString());

    QIcon standardIcon(StandardPixmap AIcon, const QStyleOption* AOption = nullptr,
                       const QWidget* AWidget = nullptr) const override;
};
