// The freeze watchdog: when it reports, and that the report holds the frozen thread's stack.
#include "platform/reporter/FreezeWatchdog.h"
#include "platform/reporter/ReportArchive.h"
#include "platform/reporter/Reporter.h"
#include "platform/reporter/StackTrace.h"
#include "support/TestFiles.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>

namespace {

[[gnu::noinline]] void BlockedHere(std::future<void>& ARelease) {
    ARelease.wait();
    asm volatile("");
}

// Keeps the calling thread away from its event loop until the report of this freeze is kept. A
// report of an earlier one (a busy machine can stall the loop before) does not count: this
// freeze's report shows this function on the frozen stack.
[[gnu::noinline]] QString WaitsForTheFreezeReport(const QString& APassword) {
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        for (const QString& kept : KeptReports()) {
            const QList<TArchiveEntry> entries = UnpackArchive(ReadTestFile(kept), APassword);
            if (!entries.isEmpty() &&
                QString::fromUtf8(entries[0].Data).contains("WaitsForTheFreezeReport")) {
                return kept;
            }
        }
        QThread::msleep(10);
    }
    asm volatile("");
    return QString();
}

} // namespace

TEST(FreezeWatchdogTest, AFreezeIsDueOnceAfterTheTimeOutAndOnlyAfterAFirstBeat) {
    TFreezeWatchdog watchdog;
    EXPECT_FALSE(watchdog.FreezeDue(1'000'000)); // nothing watched before the first beat
    watchdog.BeatAt(1000);
    EXPECT_FALSE(watchdog.FreezeDue(1000 + 59'999));
    EXPECT_TRUE(watchdog.FreezeDue(1000 + 60'000));
    EXPECT_FALSE(watchdog.FreezeDue(1000 + 90'000)); // the same freeze is reported once
    watchdog.BeatAt(100'000);
    EXPECT_FALSE(watchdog.FreezeDue(150'000));
    EXPECT_TRUE(watchdog.FreezeDue(160'000));
}

TEST(FreezeWatchdogTest, TheStackOfAnotherThreadIsTaken) {
    std::promise<void> release;
    std::future<void> released = release.get_future();
    std::promise<pthread_t> started;
    std::thread blocked([&] {
        started.set_value(pthread_self());
        BlockedHere(released);
    });
    const pthread_t thread = started.get_future().get();
    // The thread may not have reached the wait yet; its stack shows it once it has.
    QList<TStackFrame> frames;
    QDeadlineTimer deadline(10000);
    bool found = false;
    while (!found && !deadline.hasExpired()) {
        bool exact = false;
        frames = SymbolizeStack(CaptureThreadStack(thread, &exact), exact);
        found = std::any_of(frames.begin(), frames.end(), [](const TStackFrame& AFrame) {
            return AFrame.Function.contains("BlockedHere");
        });
    }
    release.set_value();
    blocked.join();
    EXPECT_TRUE(found);
}

TEST(FreezeWatchdogTest, AFrozenEventLoopIsReportedWithItsStack) {
    QTemporaryDir reports;
    SetReportFolder(reports.path());
    SetDialogUse(TDialogUse::Never);
    const TReportOptions saved = ReporterDefaults();
    ReporterDefaults().ArchivePassword = QStringLiteral("freeze-test");

    // Captured from the start: on a busy machine the freeze may be told before the loop ends.
    testing::internal::CaptureStderr();
    TFreezeWatchdog watchdog;
    watchdog.Start(std::chrono::milliseconds(150), std::chrono::milliseconds(10));
    // Let the event loop turn long enough for beats, then stop returning to it.
    QEventLoop loop;
    QTimer::singleShot(60, &loop, &QEventLoop::quit);
    loop.exec();
    const QString kept = WaitsForTheFreezeReport(QStringLiteral("freeze-test"));
    const std::string err = testing::internal::GetCapturedStderr();
    watchdog.Stop();
    ReporterDefaults() = saved;
    SetReportFolder(QString());
    SetDialogUse(TDialogUse::Auto);

    ASSERT_FALSE(kept.isEmpty());
    EXPECT_NE(err.find("Freeze: The program has not responded for 1 seconds."), std::string::npos)
        << err;
    const QString text =
        QString::fromUtf8(UnpackArchive(ReadTestFile(kept), "freeze-test").value(0).Data);
    EXPECT_TRUE(text.contains("Origin:          the program stopped responding"))
        << qPrintable(text);
    EXPECT_TRUE(text.contains("WaitsForTheFreezeReport")) << qPrintable(text);
}
