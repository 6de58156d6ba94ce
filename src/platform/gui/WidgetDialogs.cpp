/*
 * Shows the program's dialogs with Qt widgets. MessageDlg maps the program's message type and
 * button flags onto a QMessageBox, and maps the answer back. ShowTimedMessage sizes a fixed window
 * from the font, centres it, paints it, then waits in Block. SetScreenCursor drives the busy
 * cursor through Qt's override-cursor stack and records it in FCursor. MessageDlg reads FCursor
 * and pushes its own arrow on top for the length of the box, then pops it, so the stack is left as
 * it was found.
 */
#include "platform/gui/WidgetDialogs.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <memory>

// Line height 15 and client width 450: a 1000-pixel message gives 1000/450 = 2, plus 3, so 5 lines
// or 75 pixels. A 300-pixel message, or a client width of zero or less, gives 3 lines or 45
// pixels, and the check on the width keeps the division from running with zero.
int TimedMessageLabelHeight(int ALineHeight, int AMessageWidth, int AClientWidth) {
    if (AClientWidth > 0 && AMessageWidth > AClientWidth) {
        return (AMessageWidth / AClientWidth + 3) * ALineHeight;
    }
    return 3 * ALineHeight;
}

TModalResult TWidgetDialogs::MessageDlg(const QString& AText, TMsgDlgType AType,
                                        TMsgDlgButtons AButtons) {
    QMessageBox box;
    switch (AType) {
    case TMsgDlgType::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case TMsgDlgType::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case TMsgDlgType::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case TMsgDlgType::Confirmation:
        box.setIcon(QMessageBox::Question);
        break;
    }
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(AText);
    QMessageBox::StandardButtons buttons;
    if (AButtons & mbYes) {
        buttons |= QMessageBox::Yes;
    }
    if (AButtons & mbNo) {
        buttons |= QMessageBox::No;
    }
    if (AButtons & mbOK) {
        buttons |= QMessageBox::Ok;
    }
    if (AButtons & mbCancel) {
        buttons |= QMessageBox::Cancel;
    }
    // A call with none of the four button flags still gets an OK button.
    box.setStandardButtons(buttons ? buttons : QMessageBox::StandardButtons(QMessageBox::Ok));
    // No becomes the default only when the box has a No button to select.
    if ((AButtons & mbDefaultNo) && (AButtons & mbNo)) {
        box.setDefaultButton(QMessageBox::No);
    }
    // A question shown while the hourglass is up still gets the arrow.
    const bool busy = FCursor == TCursor::HourGlass;
    if (busy) {
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    const int answer = box.exec();
    if (busy) {
        QGuiApplication::restoreOverrideCursor();
    }
    // Any result other than the four standard buttons is reported as None.
    switch (answer) {
    case QMessageBox::Yes:
        return TModalResult::Yes;
    case QMessageBox::No:
        return TModalResult::No;
    case QMessageBox::Ok:
        return TModalResult::Ok;
    case QMessageBox::Cancel:
        return TModalResult::Cancel;
    default:
        return TModalResult::None;
    }
}

void TWidgetDialogs::ShowTimedMessage(const QString& ACaption, const QString& AMessage,
                                      int ASeconds) {
    // The window has no parent and is owned here, so it is destroyed on return along with the
    // label parented to it.
    auto window = std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                     Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    window->setWindowTitle(ACaption);
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    const QFontMetrics metrics(window->font());
    const int lineHeight = metrics.boundingRect(QLatin1Char('A')).height();
    const int clientWidth = TimedMessageWidth;
    const int labelHeight =
        TimedMessageLabelHeight(lineHeight, metrics.horizontalAdvance(AMessage), clientWidth);
    // The window is the label plus four more lines and 22 pixels. With lines of 15 and a label of
    // 45, that is 45 + 60 + 22 = 127.
    const int height = labelHeight + 4 * lineHeight + 22;
    window->setFixedSize(TimedMessageWidth, height);

    auto* label = new QLabel(AMessage, window.get());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A 10-pixel margin on each side leaves the label 430 pixels wide, and it wraps within that.
    label->setGeometry(10, 10, clientWidth - 20, labelHeight);

    // With no primary screen, the window stays wherever the system places it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(TimedMessageWidth / 2, height / 2));
    }
    window->show();
    // The window is painted and pending events are run before the wait, so it is drawn when Block
    // starts; clicks and keys stay queued.
    window->repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    TimedMessageShown(window.get());
    // Zero or negative seconds give no wait, and the window closes at once.
    Block(ASeconds * 1000);
    window->close();
}

void TWidgetDialogs::Block(int AMilliseconds) {
    if (AMilliseconds <= 0) {
        return;
    }
    // The local loop runs paint and timer events until the single-shot timer quits it; user input
    // waits for the outer loop.
    QEventLoop loop;
    QTimer::singleShot(AMilliseconds, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void TWidgetDialogs::SetScreenCursor(TCursor ACursor) {
    // Each switch to HourGlass pushes one wait cursor and the next switch away pops it. Returning
    // on a repeated value keeps a second call from pushing twice.
    if (ACursor == FCursor) {
        return;
    }
    if (ACursor == TCursor::HourGlass) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
    FCursor = ACursor;
}

QString TWidgetDialogs::SaveFileName(const QString& ACaption, const QString& ADefaultName,
                                     const QString& AFilter) {
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), ACaption,
                                        SaveDialogStartPath(ADefaultName), AFilter);
}

// "report.csv" becomes "report.csv" in the documents folder. A relative "sub/report.csv" goes
// below that same folder, and "/tmp/r.csv" is kept as it is.
QString SaveDialogStartPath(const QString& ADefaultName) {
    if (QDir::isAbsolutePath(ADefaultName)) {
        return ADefaultName;
    }
    // Not the current folder: a program started in its data folder would offer the database's
    // own folder for a report.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents location can be empty, or name a folder that does not exist yet.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::homePath();
    }
    return QDir(folder).filePath(ADefaultName);
}
