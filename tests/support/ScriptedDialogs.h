#pragma once

#include "platform/runtime/Dialogs.h"

#include <QList>
#include <QString>

#include <deque>

// Answers the system's questions from a script and records what was shown, so tests drive
// code that asks the user without a screen and without waiting. Installed for its lifetime.
class TScriptedDialogs : public TDialogs {
public:
    struct TShown {
        QString Text;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
    };
    struct TTimed {
        QString Caption;
        QString Message;
        int Seconds;
    };

    TScriptedDialogs();
    ~TScriptedDialogs() override;

    // The answer to the next question; without one, questions get No (else Cancel, else OK).
    void SetNextAnswer(TModalResult AAnswer) { FAnswers.push_back(AAnswer); }

    TModalResult MessageDlg(const QString& AText, TMsgDlgType AType,
                            TMsgDlgButtons AButtons) override;
    void ShowTimedMessage(const QString& ACaption, const QString& AMessage, int ASeconds) override;
    TCursor ScreenCursor() const override { return FCursor; }
    void SetScreenCursor(TCursor ACursor) override;
    void Block(int AMilliseconds) override { FBlockedMs += AMilliseconds; }

    QList<TShown> Shown;
    QList<TTimed> Timed;
    QList<TCursor> CursorChanges;
    qint64 FBlockedMs = 0;

private:
    std::deque<TModalResult> FAnswers;
    TCursor FCursor = TCursor::Default;
    TDialogs* FPrevious = nullptr;
};
