#pragma once

#include "platform/reporter/Reporter.h"

// Threads: GUI thread only.

// The reporter's windowed side on Qt Widgets: the error dialog, a screenshot of the active
// window, the facts of the active window and its focused control, the display mode, and a
// progress window while a report is sent.
class TWidgetReportPresenter : public TReportPresenter {
public:
    bool HasScreen() const override;
    bool CanShowDialogs() const override;
    TDialogAnswer ShowErrorDialog(const TDialogRequest& ARequest) override;
    QByteArray ActiveWindowScreenshot() override;
    TActiveWindowFacts ActiveWindowFacts() override;
    QString DisplayMode() override;
    void RunWhileSending(const std::function<void()>& AWork) override;
};
