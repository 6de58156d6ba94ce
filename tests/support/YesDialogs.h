#pragma once

#include "platform/runtime/Dialogs.h"

// A custodian who says Yes to every question and OK to every message, for programs that run the
// inventory cycle without a screen (the kill trials' child, the benchmarks). Installed for its
// lifetime.
class TYesDialogs : public TDialogs {
public:
    TYesDialogs() { SetDialogs(this); }
    ~TYesDialogs() override { SetDialogs(nullptr); }
    TYesDialogs(const TYesDialogs&) = delete;
    TYesDialogs& operator=(const TYesDialogs&) = delete;

    TModalResult MessageDlg(const QString&, TMsgDlgType, TMsgDlgButtons AButtons) override {
        return (AButtons & mbYes) ? TModalResult::Yes : TModalResult::Ok;
    }
    void ShowTimedMessage(const QString&, const QString&, int) override {}
    QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
    TCursor ScreenCursor() const override { return TCursor::Default; }
    void SetScreenCursor(TCursor) override {}
};
