/*
 * Stands in for the application's dialogs while it exists. It records every message, timed
 * message, cursor change and save prompt, and answers from queued answers. The constructor
 * installs it with SetDialogs and the destructor restores the one it replaced, so instances must
 * be destroyed in reverse order of creation.
 */
#include "support/ScriptedDialogs.h"

TScriptedDialogs::TScriptedDialogs() {
    FPrevious = SetDialogs(this);
}

TScriptedDialogs::~TScriptedDialogs() {
    SetDialogs(FPrevious);
}

TModalResult TScriptedDialogs::MessageDlg(const QString& AText, TMsgDlgType AType,
                                          TMsgDlgButtons AButtons) {
    Shown.append(TShown{AText, AType, AButtons});
    // Queued answers are used first, in order; once they run out, SafeAnswer picks from the
    // buttons offered.
    if (!FAnswers.empty()) {
        const TModalResult answer = FAnswers.front();
        FAnswers.pop_front();
        return answer;
    }
    return SafeAnswer(AButtons);
}

void TScriptedDialogs::ShowTimedMessage(const QString& ACaption, const QString& AMessage,
                                        int ASeconds) {
    Timed.append(TTimed{ACaption, AMessage, ASeconds});
}

void TScriptedDialogs::SetScreenCursor(TCursor ACursor) {
    FCursor = ACursor;
    CursorChanges.append(ACursor);
}

QString TScriptedDialogs::SaveFileName(const QString&, const QString& ADefaultName,
                                       const QString&) {
    FileNamesOffered.append(ADefaultName);
    // With no queued name left, the prompt returns an empty string.
    if (FFileNames.empty()) {
        return {};
    }
    const QString name = FFileNames.front();
    FFileNames.pop_front();
    return name;
}
