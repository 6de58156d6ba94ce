// A fatal signal or std::terminate leaves a crash file; the next run offers it as a report.
#include "TestPresenter.h"
#include "platform/reporter/CrashHandler.h"
#include "platform/reporter/ReportArchive.h"
#include "platform/reporter/Reporter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// Each test saves the reporter defaults and turns on CpuRegisters, so crash reports carry a
// register dump. TearDown restores them and resets dialog use to Auto, which some tests change.
class CrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetReportFolder(FReports.path());
        ResetReporterRun();
        FSavedDefaults = ReporterDefaults();
        ReporterDefaults().CpuRegisters = true;
    }
    void TearDown() override {
        ReporterDefaults() = FSavedDefaults;
        SetReportFolder(QString());
        SetDialogUse(TDialogUse::Auto);
    }

    // Runs the crashing program; returns the signal it died of (0 when it did not).
    int RunChild(const char* AMode, const QString& AProgram = QStringLiteral(CRASH_CHILD)) {
        QProcess child;
        child.start(AProgram, {FReports.path(), QLatin1String(AMode)});
        // A child still running after 60 s records a failure, and the test goes on with whatever
        // output it has.
        EXPECT_TRUE(child.waitForFinished(60000));
        FChildErrors = QString::fromLocal8Bit(child.readAllStandardError());
        // On a crash exit, QProcess gives the signal number as the exit code, which the tests
        // compare with SIGSEGV or SIGABRT. A normal exit gives 0 whatever its code.
        return child.exitStatus() == QProcess::CrashExit ? child.exitCode() : 0;
    }

    QTemporaryDir FReports;
    QString FChildErrors;
    TReportOptions FSavedDefaults;
};

} // namespace

TEST_F(CrashTest, ASegfaultLeavesACrashFileThatTheNextRunOffers) {
    EXPECT_EQ(RunChild("segv"), SIGSEGV);
    // Crash files are matched by program name. The child sets its application name to crashchild,
    // so the query for otherprogram below must find none.
    const QStringList files = PendingCrashFiles(QStringLiteral("crashchild"));
    ASSERT_EQ(files.size(), 1);
    struct stat st {};
    ::stat(QFile::encodeName(files[0]).constData(), &st);
    // Masking with 0777 drops the file-type bits. The crash file must be readable and writable by
    // its owner only.
    EXPECT_EQ(st.st_mode & 0777, mode_t(0600));
    EXPECT_TRUE(PendingCrashFiles(QStringLiteral("otherprogram")).isEmpty());

    TErrorInfo info;
    ASSERT_TRUE(ReadCrashFile(files[0], info));
    EXPECT_EQ(info.Origin, TErrorOrigin::EarlierCrash);
    EXPECT_EQ(info.ClassName, "Signal SIGSEGV");
    EXPECT_TRUE(info.Message.startsWith(
        "The program ended with SIGSEGV (Segmentation fault) at address 0x0 on "))
        << qPrintable(info.Message);
    EXPECT_TRUE(info.Module.endsWith("/reporter_crash_child")) << qPrintable(info.Module);
    EXPECT_TRUE(info.RawStackExactFirst);
#if defined(__x86_64__)
    EXPECT_TRUE(info.Registers.first().startsWith("RIP=0x"));
#endif

    // The user discards it: nothing is kept, the crash file is gone.
    TTestPresenter presenter;
    SetDialogUse(TDialogUse::Always);
    // The answer is reset to its defaults first, so Discard is the only choice set.
    presenter.Answer = TDialogAnswer{};
    presenter.Answer.Discard = true;
    // The return value is the number of crash files offered. The single request's text must name
    // the crashing function and its source file and hold the register section.
    EXPECT_EQ(OfferEarlierCrashReports(QStringLiteral("crashchild")), 1);
    ASSERT_EQ(presenter.Requests.size(), 1);
    EXPECT_TRUE(presenter.Requests[0].EarlierCrash);
    EXPECT_FALSE(presenter.Requests[0].HasScreenshot);
    const QString& text = presenter.Texts[0];
    EXPECT_TRUE(text.contains("CrashHere")) << qPrintable(text);
    EXPECT_TRUE(text.contains("CrashChild.cpp:"));
    EXPECT_TRUE(text.contains("CPU registers"));
    EXPECT_TRUE(PendingCrashFiles(QStringLiteral("crashchild")).isEmpty());
    EXPECT_TRUE(KeptReports().isEmpty());
}

TEST_F(CrashTest, WithoutAScreenTheEarlierCrashIsKeptAsAReport) {
    EXPECT_EQ(RunChild("segv"), SIGSEGV);
    // With dialog use Never, the earlier crash is written to stderr and kept as an ordinary
    // report. The crash file is removed, so the second offer below finds nothing and returns 0.
    SetDialogUse(TDialogUse::Never);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OfferEarlierCrashReports(QStringLiteral("crashchild")), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Signal SIGSEGV"), std::string::npos) << err;
    EXPECT_EQ(KeptReports().size(), 1);
    EXPECT_TRUE(PendingCrashFiles(QStringLiteral("crashchild")).isEmpty());
    // Offered once only.
    EXPECT_EQ(OfferEarlierCrashReports(QStringLiteral("crashchild")), 0);
}

TEST_F(CrashTest, AnErrorEscapingToTerminateIsReportedAtTheNextStart) {
    EXPECT_EQ(RunChild("terminate"), SIGABRT);
    // std::terminate leaves exactly one line on stderr, naming the escaped exception's class and
    // message.
    EXPECT_EQ(FChildErrors.count('\n'), 1) << qPrintable(FChildErrors);
    EXPECT_TRUE(FChildErrors.contains("std::runtime_error: The handheld file is damaged"));
    const QStringList files = PendingCrashFiles(QStringLiteral("crashchild"));
    ASSERT_EQ(files.size(), 1); // the abort after it leaves no second one

    TTestPresenter presenter;
    SetDialogUse(TDialogUse::Always);
    presenter.Answer = TDialogAnswer{};
    OfferEarlierCrashReports(QStringLiteral("crashchild"));
    ASSERT_EQ(presenter.Texts.size(), 1);
    const QString& text = presenter.Texts[0];
    EXPECT_TRUE(text.contains("Class:           std::runtime_error")) << qPrintable(text);
    EXPECT_TRUE(text.contains("The handheld file is damaged on "));
    EXPECT_TRUE(text.contains("ThrowHere")) << qPrintable(text);
}

// The report writer is a module loaded beside the program when a report is first made; a
// program without it still reports the error, and says why no report was kept.
TEST_F(CrashTest, AReportIsKeptOnlyWhereItsWriterIsFound) {
    // In report mode the child reports a caught error without a screen. Its stderr carries the
    // message and where the report was kept, and one zip archive lands in the folder.
    EXPECT_EQ(RunChild("report"), 0);
    EXPECT_TRUE(FChildErrors.contains("The handheld file is damaged")) << qPrintable(FChildErrors);
    EXPECT_TRUE(FChildErrors.contains("report kept in")) << qPrintable(FChildErrors);
    EXPECT_EQ(QDir(FReports.path()).entryList({"*.zip"}, QDir::Files).size(), 1);

    QTemporaryDir alone;
    // The copy runs from a folder holding nothing else, so the report writer beside the original
    // is not found. The error is still reported, but the zip count stays at one.
    const QString copy = alone.filePath(QStringLiteral("reporter_crash_child"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CRASH_CHILD), copy));
    EXPECT_EQ(RunChild("report", copy), 0);
    EXPECT_TRUE(FChildErrors.contains("report not kept: The report writer "
                                      "(libvarrowby-report-writer.so) cannot be loaded."))
        << qPrintable(FChildErrors);
    EXPECT_EQ(QDir(FReports.path()).entryList({"*.zip"}, QDir::Files).size(), 1);
}
