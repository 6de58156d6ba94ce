/*
 * Provides the default behaviour of the dialog seam. The headless implementation prints to
 * standard error and answers with SafeAnswer. A process-wide pointer set by SetDialogs decides
 * what Dialogs returns, and TBusyCursor saves and restores the cursor through whichever
 * implementation is current.
 */
#include "platform/runtime/Dialogs.h"

#include <QThread>

#include <cstdio>

TDialogs::~TDialogs() = default;

void TDialogs::Block(int AMilliseconds) {
    if (AMilliseconds > 0) {
        QThread::msleep(static_cast<unsigned long>(AMilliseconds));
    }
}

QString TDialogs::SaveFileName(const QString&, const QString&, const QString&) {
    return {};
}

TModalResult SafeAnswer(TMsgDlgButtons AButtons) {
    // Checked in this order: Yes|No gives No, OK|Cancel gives Cancel, and Yes alone gives None.
    if (AButtons & mbNo) {
        return TModalResult::No;
    }
    if (AButtons & mbCancel) {
        return TModalResult::Cancel;
    }
    if (AButtons & mbOK) {
        return TModalResult::Ok;
    }
    return TModalResult::None;
}

TModalResult THeadlessDialogs::MessageDlg(const QString& AText, TMsgDlgType AType,
                                          TMsgDlgButtons AButtons) {
    std::fprintf(stderr, "%s\n", qPrintable(AText));
    return SafeAnswer(AButtons);
}

void THeadlessDialogs::ShowTimedMessage(const QString& ACaption, const QString& AMessage,
                                        int ASeconds) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(ACaption), qPrintable(AMessage));
}

namespace {
THeadlessDialogs& HeadlessDialogs() {
    static THeadlessDialogs headless;
    return headless;
}
TDialogs* GDialogs = nullptr;
} // namespace

TDialogs& Dialogs() {
    return GDialogs ? *GDialogs : HeadlessDialogs();
}

TDialogs* SetDialogs(TDialogs* ADialogs) {
    // Taken before the switch, so with nothing installed it returns the headless instance, never
    // nullptr.
    TDialogs* previous = &Dialogs();
    GDialogs = ADialogs;
    return previous;
}

TBusyCursor::TBusyCursor() : FSaved(Dialogs().ScreenCursor()) {
    Dialogs().SetScreenCursor(TCursor::HourGlass);
}

TBusyCursor::~TBusyCursor() {
    Dialogs().SetScreenCursor(FSaved);
}
