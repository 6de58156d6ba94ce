#pragma once

#include "platform/reporter/Reporter.h"

#include <QBuffer>
#include <QImage>

// Stands in for the windowed side: answers the dialog from a script, hands out a small
// screenshot, and records what it was asked to show. Installed for its lifetime.
class TTestPresenter : public TReportPresenter {
public:
    TTestPresenter() {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        QBuffer buffer(&Png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        FPrevious = SetReportPresenter(this);
    }
    ~TTestPresenter() override { SetReportPresenter(FPrevious); }

    bool HasScreen() const override { return true; }
    bool CanShowDialogs() const override { return true; }
    TDialogAnswer ShowErrorDialog(const TDialogRequest& ARequest) override {
        if (OnShow) {
            OnShow(ARequest);
        }
        Requests << ARequest;
        Texts << ARequest.ReportText;
        return Answer;
    }
    QByteArray ActiveWindowScreenshot() override { return Png; }
    TActiveWindowFacts ActiveWindowFacts() override { return Window; }
    QString DisplayMode() override { return QStringLiteral("1280 x 1024, 24 bits"); }
    void RunWhileSending(const std::function<void()>& AWork) override {
        ++Sends;
        AWork();
    }

    TDialogAnswer Answer{true, true, false, QString()};
    // Runs while the dialog would be open; the request's Info is valid only then.
    std::function<void(const TDialogRequest&)> OnShow;
    TActiveWindowFacts Window;
    QByteArray Png;
    QList<TDialogRequest> Requests;
    QStringList Texts;
    int Sends = 0;

private:
    TReportPresenter* FPrevious = nullptr;
};
