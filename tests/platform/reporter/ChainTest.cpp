// The notification and custom-data chains: order, the handle flag, failing handlers.
#include "platform/reporter/Reporter.h"
#include "platform/runtime/Exception.h"
#include "support/ScriptedDialogs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Fixture for the chain tests. Reports go to a temporary folder and dialog use is Never. Handlers
// are added through Notify and Data so that their ids are recorded. TearDown then removes each
// one, so the test lambdas do not stay in the chains for later tests.
class ChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetReportFolder(FReports.path());
        SetDialogUse(TDialogUse::Never);
        ResetReporterRun();
    }
    void TearDown() override {
        for (THandlerId id : FNotify) {
            RemoveNotifyHandler(id);
        }
        for (THandlerId id : FData) {
            RemoveCustomDataHandler(id);
        }
        SetReportFolder(QString());
    }

    // The default place Last appends the handler. TChainPlace::First puts it ahead of any handler
    // already added.
    void Notify(TNotifyHandler AHandler, TChainPlace APlace = TChainPlace::Last) {
        FNotify.push_back(AddNotifyHandler(std::move(AHandler), APlace));
    }
    void Data(TCustomDataHandler AHandler, TChainPlace APlace = TChainPlace::Last) {
        FData.push_back(AddCustomDataHandler(std::move(AHandler), APlace));
    }

    QTemporaryDir FReports;
    std::vector<THandlerId> FNotify, FData;
};

} // namespace

// Trace: the First handler was added second but runs first. It sees AutoCloseSecs 0, sets 5, and
// the Last handler prints 5. The second report prints first:0 again, so each report's chain starts
// from an unedited copy of the defaults.
TEST_F(ChainTest, HandlersRunInChainOrderOnAFreshCopyOfTheDefaults) {
    QStringList order;
    Notify([&](TErrorInfo& AInfo, bool&) {
        order << QStringLiteral("last:%1").arg(AInfo.Options.AutoCloseSecs);
    });
    Notify(
        [&](TErrorInfo& AInfo, bool&) {
            order << QStringLiteral("first:%1").arg(AInfo.Options.AutoCloseSecs);
            AInfo.Options.AutoCloseSecs = 5;
        },
        TChainPlace::First);
    ReportError(MakeErrorInfo(std::make_exception_ptr(Exception("one")), TErrorOrigin::Unhandled));
    ReportError(MakeErrorInfo(std::make_exception_ptr(Exception("two")), TErrorOrigin::Unhandled));
    EXPECT_EQ(order, (QStringList{"first:0", "last:5", "first:0", "last:5"}));
}

TEST_F(ChainTest, AClearedHandleFlagLeavesTheErrorToOrdinaryHandling) {
    TScriptedDialogs dialogs;
    // The flag is cleared only for the message "locked". For any other message it stays set.
    Notify([](TErrorInfo& AInfo, bool& AHandle) { AHandle = AInfo.Message != "locked"; });
    int customData = 0;
    Data([&](TErrorInfo&, QStringList&) { ++customData; });

    const TReportOutcome left = ReportError(
        MakeErrorInfo(std::make_exception_ptr(Exception("locked")), TErrorOrigin::EventHandler));
    // With the flag cleared, the custom-data chain is skipped and the error is not counted. Only
    // the plain message box, captured by TScriptedDialogs, shows the bare message as an error.
    EXPECT_FALSE(left.Handled);
    EXPECT_EQ(customData, 0);
    ASSERT_EQ(dialogs.Shown.size(), 1);
    EXPECT_EQ(dialogs.Shown[0].Text, "locked");
    EXPECT_EQ(dialogs.Shown[0].Type, TMsgDlgType::Error);
    EXPECT_EQ(ErrorsThisRun(), 0);

    const TReportOutcome reported = ReportError(
        MakeErrorInfo(std::make_exception_ptr(Exception("broken")), TErrorOrigin::EventHandler));
    EXPECT_TRUE(reported.Handled);
    EXPECT_EQ(customData, 1);
    // Still one: with dialog use Never, the handled error adds no message box.
    EXPECT_EQ(dialogs.Shown.size(), 1);
}

TEST_F(ChainTest, CustomDataLinesAndFailingHandlersEndUpInTheReport) {
    // A throwing notification handler does not stop the report. The error still counts as handled,
    // and the thrown message is written into the report.
    Notify([](TErrorInfo&, bool&) { throw Exception("no configuration"); });
    Data([](TErrorInfo&, QStringList& ALines) { ALines << "QVUserName=UNKNOWN"; });
    Data([](TErrorInfo&, QStringList& ALines) { ALines << "Extra=1"; });
    const TReportOutcome outcome = ReportError(MakeErrorInfo(
        std::make_exception_ptr(std::runtime_error("boom")), TErrorOrigin::Unhandled));
    EXPECT_TRUE(outcome.Handled);
    // Lines from every custom-data handler appear newline-joined in chain order.
    EXPECT_TRUE(outcome.ReportText.contains("QVUserName=UNKNOWN\nExtra=1"));
    EXPECT_TRUE(outcome.ReportText.contains("no configuration"));
    EXPECT_TRUE(outcome.ReportText.contains("std::runtime_error"));
    EXPECT_TRUE(outcome.ReportText.contains("boom"));
}
