#include "platform/runtime/Dialogs.h"

#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Dialogs, BusyCursorRestoresThePreviousCursorAlsoOnError) {
    TScriptedDialogs dialogs;
    EXPECT_EQ(Dialogs().ScreenCursor(), TCursor::Default);
    try {
        TBusyCursor busy;
        EXPECT_EQ(Dialogs().ScreenCursor(), TCursor::HourGlass);
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Dialogs().ScreenCursor(), TCursor::Default);
}

TEST(Dialogs, NestedBusyCursorsUnwindInOrder) {
    TScriptedDialogs dialogs;
    {
        TBusyCursor outer;
        { TBusyCursor inner; }
        EXPECT_EQ(Dialogs().ScreenCursor(), TCursor::HourGlass);
    }
    EXPECT_EQ(Dialogs().ScreenCursor(), TCursor::Default);
}

TEST(Dialogs, ScriptedAnswersAndSafeDefault) {
    TScriptedDialogs dialogs;
    dialogs.SetNextAnswer(TModalResult::Yes);
    EXPECT_EQ(Dialogs().MessageDlg("Go on?", TMsgDlgType::Confirmation, mbYes | mbNo),
              TModalResult::Yes);
    EXPECT_EQ(Dialogs().MessageDlg("Again?", TMsgDlgType::Confirmation, mbYes | mbNo),
              TModalResult::No);
    ASSERT_EQ(dialogs.Shown.size(), 2);
    EXPECT_EQ(dialogs.Shown[1].Text, QStringLiteral("Again?"));
}

TEST(Dialogs, HeadlessSeamIsBackWhenTheScriptEnds) {
    TDialogs* before = &Dialogs();
    {
        TScriptedDialogs dialogs;
        EXPECT_EQ(&Dialogs(), &dialogs);
    }
    EXPECT_EQ(&Dialogs(), before);
    EXPECT_EQ(Dialogs().MessageDlg("Delete?", TMsgDlgType::Confirmation, mbYes | mbNo),
              TModalResult::No);
}
