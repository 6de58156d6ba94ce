/*
 * Implements the reporter's windowed side on Qt Widgets. The dialog, screenshot and facts calls
 * find their window through ActiveWindow, so all three refer to the same window. ActiveWindow
 * tries Qt's active window, then the focus widget's window, then the only visible top-level
 * window. ControlText turns the focused control into a short readable text and masks line edits
 * whose echo mode is not Normal. RunWhileSending runs the send on a worker thread while the GUI
 * thread spins a local event loop behind a delayed progress dialog.
 */
#include "platform/reporter/WidgetReportPresenter.h"

#include "platform/reporter/ErrorDialog.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

// Caps the characters taken from multi-line editors, so a long document in a focused editor does
// not fill the report; single-line controls are not cut.
constexpr int MaxControlText = 200;

QWidget* ActiveWindow() {
    QWidget* window = QApplication::activeWindow();
    if (!window && QApplication::focusWidget()) {
        window = QApplication::focusWidget()->window();
    }
    if (!window) {
        // Without a window manager nothing is active; a single visible window is the one.
        QWidget* only = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->isWindow() && !w->windowFlags().testFlag(Qt::Popup) &&
                !w->windowFlags().testFlag(Qt::ToolTip)) {
                // A second qualifying window makes the choice ambiguous, so nothing is returned
                // rather than a guess; for example, a main window plus a visible tool window gives
                // nullptr.
                if (only) {
                    return nullptr;
                }
                only = w;
            }
        }
        window = only;
    }
    return window;
}

QString ControlText(QWidget* AControl) {
    if (auto* edit = qobject_cast<QLineEdit*>(AControl)) {
        // What is typed into a password box never leaves it.
        return edit->echoMode() == QLineEdit::Normal ? edit->text() : QStringLiteral("********");
    }
    if (auto* button = qobject_cast<QAbstractButton*>(AControl)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(AControl)) {
        return label->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(AControl)) {
        return combo->currentText();
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(AControl)) {
        return spin->text();
    }
    // QPlainTextEdit and QTextEdit are unrelated classes, so each needs its own cast; both are cut
    // to MaxControlText characters.
    if (auto* plain = qobject_cast<QPlainTextEdit*>(AControl)) {
        return plain->toPlainText().left(MaxControlText);
    }
    if (auto* rich = qobject_cast<QTextEdit*>(AControl)) {
        return rich->toPlainText().left(MaxControlText);
    }
    // Any other control type gives an empty text, and the facts then carry only its class name.
    return QString();
}

} // namespace

bool TWidgetReportPresenter::HasScreen() const {
    const QString platform = QGuiApplication::platformName();
    // A screen counts only with a widget application, a primary screen and a platform plugin that
    // draws to a display; offscreen and minimal render without one.
    return CanShowDialogs() && QGuiApplication::primaryScreen() &&
           platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool TWidgetReportPresenter::CanShowDialogs() const {
    // Widgets need a QApplication; a plain QCoreApplication or QGuiApplication instance makes this
    // false.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

TDialogAnswer TWidgetReportPresenter::ShowErrorDialog(const TDialogRequest& ARequest) {
    // exec blocks in a nested event loop until the user closes the dialog; with no active window
    // found, the dialog has no parent.
    TErrorDialog dialog(ARequest, ActiveWindow());
    dialog.exec();
    return dialog.Answer();
}

QByteArray TWidgetReportPresenter::ActiveWindowScreenshot() {
    QWidget* window = ActiveWindow();
    // A hidden window would grab nothing useful, so an empty array stands for no screenshot.
    if (!window || !window->isVisible()) {
        return QByteArray();
    }
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer must be open for writing before QPixmap::save can stream the PNG into the byte
    // array.
    buffer.open(QIODevice::WriteOnly);
    window->grab().save(&buffer, "PNG");
    return png;
}

TActiveWindowFacts TWidgetReportPresenter::ActiveWindowFacts() {
    TActiveWindowFacts facts;
    QWidget* window = ActiveWindow();
    if (!window) {
        return facts;
    }
    facts.WindowClass = QString::fromLatin1(window->metaObject()->className());
    facts.WindowTitle = window->windowTitle();
    QWidget* control = QApplication::focusWidget();
    // The focused control is reported only when it belongs to the same window, so focus in another
    // window does not mix into these facts.
    if (control && control->window() == window) {
        facts.ControlClass = QString::fromLatin1(control->metaObject()->className());
        facts.ControlText = ControlText(control);
    }
    return facts;
}

QString TWidgetReportPresenter::DisplayMode() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return QStringLiteral("no screen");
    }
    // Gives for example "1920 x 1080, 24 bits, 60 Hz (xcb)"; the refresh rate is rounded to whole
    // hertz.
    return QStringLiteral("%1 x %2, %3 bits, %4 Hz (%5)")
        .arg(screen->size().width())
        .arg(screen->size().height())
        .arg(screen->depth())
        .arg(qRound(screen->refreshRate()))
        .arg(QGuiApplication::platformName());
}

void TWidgetReportPresenter::RunWhileSending(const std::function<void()>& AWork) {
    std::atomic<bool> done{false};
    QEventLoop loop;
    // The worker refers to done and loop on this stack frame; the join at the end keeps them alive
    // until the worker has finished.
    std::thread worker([&] {
        AWork();
        done = true;
        // Queued, so quit runs on the loop's own thread; a quit posted before exec starts waits in
        // the event queue and still ends the loop.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Shown only when sending takes a moment, so that a quick send does not flicker.
    QProgressDialog progress(QStringLiteral("Sending the error report..."), QString(), 0, 0,
                             ActiveWindow());
    progress.setWindowTitle(QGuiApplication::applicationDisplayName());
    progress.setWindowModality(Qt::ApplicationModal);
    // With 500 ms, the dialog appears only if the work is still running by then, so a quick send
    // shows nothing.
    progress.setMinimumDuration(500);
    // setValue starts the minimum-duration timer; the range 0..0 shows the bar as busy rather than
    // as a percentage.
    progress.setValue(0);
    // done covers a send that finished before this point; otherwise the loop runs until the
    // worker's queued quit, holding back user input meanwhile.
    if (!done) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The loop can quit while the worker is still returning from invokeMethod, so the thread is
    // joined before done and loop are destroyed.
    worker.join();
}
