#pragma once

#include "platform/runtime/Dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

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

    // The answer to the next save-file question; without one, the question is cancelled.
    void SetNextFileName(const QString& AFileName) { FFileNames.push_back(AFileName); }

    TModalResult MessageDlg(const QString& AText, TMsgDlgType AType,
                            TMsgDlgButtons AButtons) override;
    void ShowTimedMessage(const QString& ACaption, const QString& AMessage, int ASeconds) override;
    QString SaveFileName(const QString& ACaption, const QString& ADefaultName,
                         const QString& AFilter) override;
    TCursor ScreenCursor() const override { return FCursor; }
    void SetScreenCursor(TCursor ACursor) override;
    void Block(int AMilliseconds) override { FBlockedMs += AMilliseconds; }

    QList<TShown> Shown;
    QList<TTimed> Timed;
    QList<TCursor> CursorChanges;
    // The default names the save-file questions offered.
    QStringList FileNamesOffered;
    qint64 FBlockedMs = 0;

private:
    std::deque<TModalResult> FAnswers;
    std::deque<QString> FFileNames;
    TCursor FCursor = TCursor::Default;
    TDialogs* FPrevious = nullptr;
};
