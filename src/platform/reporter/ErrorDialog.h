#pragma once

#include "platform/reporter/Reporter.h"

#include <QDialog>

// Threads: GUI thread only.

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The error dialog: the message, what a report holds and the whole report behind a details
// button, whether to attach the screenshot (unticked unless the options tick it), an optional
// note of what the user was doing, Send report, Don't send and (from the n-th error of the run)
// Terminate. Only Send report sends; Don't send, Escape, the close button, Terminate and the
// countdown running out keep the report on this computer, unless the site sends without asking:
// then everything but Don't send lets the report go. Touching the dialog stops the countdown.
// For a crash of an earlier run it offers Send report and Discard instead.
class TErrorDialog : public QDialog {
    Q_OBJECT

public:
    TErrorDialog(const TDialogRequest& ARequest, QWidget* AParent = nullptr);

    TDialogAnswer Answer() const;

    // One second of the countdown; the timer calls it, tests call it instead of waiting.
    void Tick();
    int SecondsLeft() const { return FSecondsLeft; }
    bool CountingDown() const;

    QCheckBox* ScreenshotCheck() const { return FScreenshot; }
    QPushButton* SendButton() const { return FSend; }
    // Don't send (Continue when sending is not offered; Discard for an earlier crash).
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

    // What the user chose about the report; None when the dialog was closed otherwise.
    enum class TChoice { None, Send, DontSend, Discard };

    bool FEarlierCrash = false;
    bool FSendWithoutAsking = false;
    bool FTerminateChosen = false;
    TChoice FChoice = TChoice::None;
    int FSecondsLeft = 0;
    QPushButton* FSend = nullptr;
    QCheckBox* FScreenshot = nullptr;
    QPlainTextEdit* FReproduce = nullptr;
    QPushButton* FDetails = nullptr;
    QPushButton* FContinue = nullptr;
    QPushButton* FTerminate = nullptr;
    QLabel* FCountdown = nullptr;
    QPlainTextEdit* FDetailsText = nullptr;
    QTimer* FTimer = nullptr;
};
