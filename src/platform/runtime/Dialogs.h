#pragma once

#include <QString>

// Threads: GUI thread only: the installed seam is process-wide and unlocked, and windows live on
// that thread.

// The one seam through which the system asks questions, shows messages, shows a timed
// message and sets the screen cursor. The program installs the windowed implementation;
// without it (tools, tests) the headless one answers. Tests install a scripted one that
// answers prompts without a screen and never waits.

enum class TMsgDlgType { Warning, Error, Information, Confirmation };

enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    // Not a button: No is the default, the answer Enter gives.
    mbDefaultNo = 1u << 4,
};
using TMsgDlgButtons = unsigned;

enum class TModalResult { None, Ok, Cancel, Yes, No };

enum class TCursor { Default, HourGlass };

class TDialogs {
public:
    virtual ~TDialogs();

    // A modal message box; the answer is the button pressed.
    virtual TModalResult MessageDlg(const QString& AText, TMsgDlgType AType,
                                    TMsgDlgButtons AButtons) = 0;

    // A top-most window showing AMessage for ASeconds, during which the caller is blocked.
    virtual void ShowTimedMessage(const QString& ACaption, const QString& AMessage,
                                  int ASeconds) = 0;

    virtual TCursor ScreenCursor() const = 0;
    virtual void SetScreenCursor(TCursor ACursor) = 0;

    // Asks where to save a file, offering ADefaultName; AFilter as "PDF files (*.pdf)". Empty
    // when the user cancels. Nobody can be asked without a screen, so the answer is empty.
    virtual QString SaveFileName(const QString& ACaption, const QString& ADefaultName,
                                 const QString& AFilter);

    // Blocks the calling thread; windowed implementations use it for timed messages, and
    // tests replace it so that nothing really sleeps.
    virtual void Block(int AMilliseconds);
};

// The answer given when nobody can be asked: No, else Cancel, else OK.
TModalResult SafeAnswer(TMsgDlgButtons AButtons);

// Answers without a screen: messages go to the error stream, questions are answered with
// the safe choice (No, else Cancel, else OK), timed messages are printed without waiting.
class THeadlessDialogs : public TDialogs {
public:
    TModalResult MessageDlg(const QString& AText, TMsgDlgType AType,
                            TMsgDlgButtons AButtons) override;
    void ShowTimedMessage(const QString& ACaption, const QString& AMessage, int ASeconds) override;
    TCursor ScreenCursor() const override { return FCursor; }
    void SetScreenCursor(TCursor ACursor) override { FCursor = ACursor; }

private:
    TCursor FCursor = TCursor::Default;
};

// The seam in force. Never null: the headless implementation stands in until another is set.
TDialogs& Dialogs();

// Installs ADialogs (not owned); nullptr goes back to the headless implementation.
// Returns the implementation that was in force.
TDialogs* SetDialogs(TDialogs* ADialogs);

// Shows the hourglass for its lifetime and puts back the cursor that was showing before,
// also when the work in between raises.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    TCursor FSaved;
};
