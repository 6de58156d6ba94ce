/*
 * Restores, raises and activates a widget's top-level window, then handles queued window-system
 * events (but not user input), so that the returned active state reflects the answer.
 */
#include "forms/ForceForeground.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

bool ForceForeground(QWidget* AWindow) {
    if (!AWindow) {
        return false;
    }
    QWidget* window = AWindow->window();
    if (window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    if (window->isActiveWindow()) {
        return true;
    }
    window->raise();
    window->activateWindow();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return window->isActiveWindow();
}
