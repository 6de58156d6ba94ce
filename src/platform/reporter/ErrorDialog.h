#pragma once

#include "platform/reporter/Reporter.h"

#include <QDialog>

// Threads: GUI thread only.

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The error dialog: the message, the report behind a details button, whether to send it and
// whether to attach the screenshot, an optional note of what the user was doing, Continue and
// (from the n-th error of the run) Terminate. It closes itself as Continue when the countdown
// runs out; touching the dialog stops the countdown. For a crash of an earlier run it offers
// Send report and Discard instead.
class TErrorDialog : public QDialog {
    Q_OBJECT

public:
    TErrorDialog(const TDialogRequest& ARequest, QWidget* AParent = nullptr);

    TDialogAnswer Answer() const;

    // One second of the countdown; the timer calls it, tests call it instead of waiting.
    void Tick();
    int SecondsLeft() const { return FSecondsLeft; }
    bool CountingDown() const;

    QCheckBox* SendCheck() const { return FSend; }
    QCheckBox* ScreenshotCheck() const { return FScreenshot; }
    QPushButton* ContinueButton() const { return FContinue; }
    QPushButton* TerminateButton() const { return FTerminate; }
    QPushButton* DetailsButton() const { return FDetails; }
    QLabel* CountdownLabel() const { return FCountdown; }
    QPlainTextEdit* DetailsText() const { return FDetailsText; }
    QPlainTextEdit* ReproduceText() const { return FReproduce; }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void StopCountdown();
    void ShowCountdown();
    void ToggleDetails();
    void WatchForTouches(QWidget* AWidget);

    bool FEarlierCrash = false;
    bool FTerminateChosen = false;
    bool FSendChosen = false;
    int FSecondsLeft = 0;
    QCheckBox* FSend = nullptr;
    QCheckBox* FScreenshot = nullptr;
    QPlainTextEdit* FReproduce = nullptr;
    QPushButton* FDetails = nullptr;
    QPushButton* FContinue = nullptr;
    QPushButton* FTerminate = nullptr;
    QLabel* FCountdown = nullptr;
    QPlainTextEdit* FDetailsText = nullptr;
    QTimer* FTimer = nullptr;
};
