#pragma once

#include "platform/runtime/Dialogs.h"

// Threads: GUI thread only, as all widgets.

class QWidget;

// Height of the timed message's label: three lines of the font, or, when the message written
// on one line is wider than the client area, (w + 3) lines where w is how many times wider
// it is, rounded toward zero. ALineHeight is the height of "A" in the window's font.
int TimedMessageLabelHeight(int ALineHeight, int AMessageWidth, int AClientWidth);

// The dialog seam on screen: message boxes, the timed message window and the busy cursor.
// The program installs one at start (SetDialogs).
class TWidgetDialogs : public TDialogs {
public:
    static constexpr int TimedMessageWidth = 450;
    static constexpr int TimedMessageHeight = 185;

    TModalResult MessageDlg(const QString& AText, TMsgDlgType AType,
                            TMsgDlgButtons AButtons) override;
    // A top-most window without a close button, centred on the screen, shown for ASeconds
    // while the caller waits; no user input is handled meanwhile, but windows keep painting.
    void ShowTimedMessage(const QString& ACaption, const QString& AMessage, int ASeconds) override;
    // Waits in an event loop that leaves user input queued: a sleeping GUI thread would leave
    // the message (and every other window) unpainted, black, until the wait ends.
    void Block(int AMilliseconds) override;
    // The system's save-file dialog over the active window, in the user's documents folder
    // unless ADefaultName names a folder of its own (SaveDialogStartPath).
    QString SaveFileName(const QString& ACaption, const QString& ADefaultName,
                         const QString& AFilter) override;
    TCursor ScreenCursor() const override { return FCursor; }
    void SetScreenCursor(TCursor ACursor) override;

protected:
    // Called with the shown window just before the wait; tests look at it here.
    virtual void TimedMessageShown(QWidget* AWindow) {}

private:
    TCursor FCursor = TCursor::Default;
};

// Where a save-file dialog starts for a suggested name: a bare or relative name in the user's
// documents folder (the home folder when there is none), an absolute one where it says.
QString SaveDialogStartPath(const QString& ADefaultName);
