/*
 * Tests the dialog seam: a TScriptedDialogs takes the place of what Dialogs() returns for its
 * lifetime, answers from a script and records what was shown, while TBusyCursor sets the hourglass
 * on that seam and restores the earlier cursor when it goes. The last test swaps the
 * unhandled-error handler and checks that errors reach it and that nothing thrown on the way
 * escapes.
 */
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
        // The throw leaves the scope by unwinding, so getting Default back afterwards depends on
        // TBusyCursor's destructor alone.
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
    // The scripted answer is used up by the first call; with none left the second Yes/No question
    // gets No.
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
    // Once the script is gone the earlier seam answers a Yes/No confirmation with No as well.
    EXPECT_EQ(Dialogs().MessageDlg("Delete?", TMsgDlgType::Confirmation, mbYes | mbNo),
              TModalResult::No);
}

#include "platform/runtime/Exception.h"
#include "platform/runtime/UnhandledErrors.h"

TEST(UnhandledErrors, GoToTheInstalledHandlerAndNeverRaise) {
    QStringList seen;
    const TUnhandledErrorHandler previous =
        SetUnhandledErrorHandler([&](std::exception_ptr AError) {
            try {
                std::rethrow_exception(AError);
            } catch (const Exception& e) {
                seen.append(e.Message());
            }
        });
    HandleUnhandledError(std::make_exception_ptr(EOSError(QStringLiteral("gone"), 1167)));
    EXPECT_EQ(seen, QStringList({"gone"}));

    // A handler that throws must not let that exception out of HandleUnhandledError, and neither
    // may a plain std exception or a null pointer once the previous handler is back.
    SetUnhandledErrorHandler([](std::exception_ptr) { throw std::runtime_error("handler broke"); });
    EXPECT_NO_THROW(HandleUnhandledError(std::make_exception_ptr(Exception(QStringLiteral("x")))));
    SetUnhandledErrorHandler(previous);
    EXPECT_NO_THROW(HandleUnhandledError(std::make_exception_ptr(std::runtime_error("default"))));
    EXPECT_NO_THROW(HandleUnhandledError(nullptr));
}
