// What a report holds and where it goes without a screen: the stack of the throw, the archive,
// the report folder, duplicates, and secrets kept out of everything.
#include "platform/reporter/ReportArchive.h"
#include "platform/reporter/ReportText.h"
#include "platform/reporter/Reporter.h"
#include "platform/reporter/StackTrace.h"
#include "platform/reporter/SystemFacts.h"
#include "platform/runtime/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

int GThrowLine = 0;
int GCallLine = 0;

[[gnu::noinline]] void ThrowFromHere() {
    GThrowLine = __LINE__ + 1;
    throw EDatabaseError(QStringLiteral("The statement failed"));
}

[[gnu::noinline]] void CallsTheThrower() {
    GCallLine = __LINE__ + 1;
    ThrowFromHere();
    asm volatile(""); // keeps the call from becoming a tail call
}

std::exception_ptr CaughtError() {
    try {
        CallsTheThrower();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

mode_t ModeOf(const QString& APath) {
    struct stat st {};
    ::stat(QFile::encodeName(APath).constData(), &st);
    return st.st_mode & 0777;
}

QString ArchiveText(const QString& APath, const QString& APassword, QStringList* ANames = nullptr) {
    QFile file(APath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(APath);
    QString text;
    for (const TArchiveEntry& e : UnpackArchive(file.readAll(), APassword)) {
        if (ANames) {
            *ANames << e.Name;
        }
        if (e.Name == QLatin1String("report.txt")) {
            text = QString::fromUtf8(e.Data);
        }
    }
    return text;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetReportFolder(FReports.filePath("reports"));
        SetDialogUse(TDialogUse::Never);
        ResetReporterRun();
        FSavedDefaults = ReporterDefaults();
        ReporterDefaults().ArchivePassword =
            QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    }
    void TearDown() override {
        ReporterDefaults() = FSavedDefaults;
        for (THandlerId id : FHandlers) {
            RemoveNotifyHandler(id);
        }
        SetMaxKeptReports(50);
        SetReportFolder(QString());
    }

    QTemporaryDir FReports;
    TReportOptions FSavedDefaults;
    std::vector<THandlerId> FHandlers;
};

} // namespace

TEST_F(ReportTest, TheStackTraceIsTheThrowersWithNamesFilesAndLines) {
    const TErrorInfo info = MakeErrorInfo(CaughtError(), TErrorOrigin::EventHandler);
    EXPECT_EQ(info.ClassName, "EDatabaseError");
    EXPECT_EQ(info.Message, "The statement failed");
    ASSERT_FALSE(info.RawStack.isEmpty());
    EXPECT_EQ(info.Address, info.RawStack.first());
    EXPECT_EQ(QFileInfo(info.Module).fileName(), "platform_reporter_tests");

    const QList<TStackFrame> frames = SymbolizeStack(info.RawStack);
    ASSERT_GE(frames.size(), 3);
    EXPECT_TRUE(frames[0].Function.contains("ThrowFromHere")) << qPrintable(frames[0].Function);
    EXPECT_TRUE(frames[0].File.endsWith("ReportTest.cpp")) << qPrintable(frames[0].File);
    EXPECT_EQ(frames[0].Line, GThrowLine);
    EXPECT_TRUE(frames[1].Function.contains("CallsTheThrower")) << qPrintable(frames[1].Function);
    EXPECT_EQ(frames[1].Line, GCallLine);
    EXPECT_TRUE(frames[2].Function.contains("CaughtError"));
}

TEST_F(ReportTest, AnOfflineMemoryMapSymbolizesLikeTheLiveOne) {
    const TErrorInfo info = MakeErrorInfo(CaughtError(), TErrorOrigin::EventHandler);
    const QList<TStackFrame> live = SymbolizeStack(info.RawStack);
    const QList<TStackFrame> offline = SymbolizeStack(info.RawStack, OwnMemoryMap(), false);
    ASSERT_EQ(live.size(), offline.size());
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(live[i].Function, offline[i].Function);
        EXPECT_EQ(live[i].Line, offline[i].Line);
    }
    bool sawBinary = false;
    for (const TMemoryMapping& m : ParseMemoryMap(OwnMemoryMap())) {
        sawBinary = sawBinary || m.Path.endsWith("/platform_reporter_tests");
        EXPECT_LT(m.Start, m.End);
    }
    EXPECT_TRUE(sawBinary);
}

TEST_F(ReportTest, ArchivesOpenOnlyWithTheirPassword) {
    const QByteArray png("\x89PNG\r\n\x1a\n fake", 13);
    const QByteArray archive = PackArchive(
        {{"report.txt", "Custom data\nQVUserName=UNKNOWN\n"}, {"screenshot.png", png}}, "pw-123");
    EXPECT_FALSE(archive.contains("QVUserName")); // encrypted, not merely stored
    const QList<TArchiveEntry> entries = UnpackArchive(archive, "pw-123");
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].Name, "report.txt");
    EXPECT_EQ(entries[1].Data, png);
    EXPECT_THROW(UnpackArchive(archive, "wrong"), Exception);
    EXPECT_THROW(UnpackArchive(archive, QString()), Exception);
    EXPECT_THROW(UnpackArchive("not an archive", "pw-123"), Exception);
}

TEST_F(ReportTest, TheFolderKeepsABoundedNumberOfOwnerOnlyReports) {
    SetMaxKeptReports(3);
    QStringList kept;
    for (int i = 0; i < 5; ++i) {
        kept << KeepReport(QByteArray::number(i), "app", false);
    }
    EXPECT_EQ(QFileInfo(kept[0]).fileName(), "app-1.zip");
    const QStringList left = KeptReports();
    ASSERT_EQ(left.size(), 3);
    for (const QString& path : left) {
        EXPECT_EQ(ModeOf(path), mode_t(0600)) << qPrintable(path);
        EXPECT_NE(path, kept[0]);
        EXPECT_NE(path, kept[1]);
    }
    EXPECT_TRUE(left.contains(kept[4]));
    EXPECT_EQ(ModeOf(ReportFolder()), mode_t(0700));
    // A dated name never replaces a report of the same millisecond.
    const QString a = KeepReport("a", "app", true);
    const QString b = KeepReport("b", "app", true);
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith("app-20"));
}

TEST_F(ReportTest, WithoutAScreenTheReportIsKeptAndOneLineGoesToTheErrorStream) {
    FHandlers.push_back(AddNotifyHandler([](TErrorInfo& AInfo, bool&) {
        AInfo.Options.ModulesAndProcesses = true;
        AInfo.Options.CpuRegisters = true;
    }));
    const THandlerId data = AddCustomDataHandler([](TErrorInfo&, QStringList& ALines) {
        ALines << "QVUserName=UNKNOWN"
               << "QVAgencyName=UNKNOWN";
    });
    testing::internal::CaptureStderr();
    const TReportOutcome outcome =
        ReportError(MakeErrorInfo(CaughtError(), TErrorOrigin::StandardNotify));
    const std::string err = testing::internal::GetCapturedStderr();
    RemoveCustomDataHandler(data);

    EXPECT_TRUE(outcome.Handled);
    EXPECT_FALSE(outcome.Shown);
    ASSERT_FALSE(outcome.KeptFile.isEmpty());
    EXPECT_EQ(QFileInfo(outcome.KeptFile).path(), ReportFolder());
    EXPECT_EQ(ModeOf(outcome.KeptFile), mode_t(0600));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("EDatabaseError: The statement failed"), std::string::npos) << err;
    EXPECT_NE(err.find(outcome.KeptFile.toStdString()), std::string::npos) << err;

    const QString text = ArchiveText(outcome.KeptFile, ReporterDefaults().ArchivePassword);
    EXPECT_EQ(text, outcome.ReportText);
    EXPECT_TRUE(
        text.contains("Custom data\n-----------\nQVUserName=UNKNOWN\nQVAgencyName=UNKNOWN\n"))
        << qPrintable(text);
    EXPECT_TRUE(text.contains("ThrowFromHere")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Class:           EDatabaseError"));
    for (const char* section : {"Application", "Error", "Stack trace", "Computer",
                                "Operating system", "Network", "Modules", "Processes"}) {
        EXPECT_TRUE(text.contains(QLatin1String(section) + "\n---")) << section;
    }
}

TEST_F(ReportTest, AnErrorSeenBeforeIsNotReportedAgain) {
    const std::exception_ptr error = CaughtError();
    const TReportOutcome first = ReportError(MakeErrorInfo(error, TErrorOrigin::EventHandler));
    testing::internal::CaptureStderr();
    const TReportOutcome again = ReportError(MakeErrorInfo(error, TErrorOrigin::EventHandler));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(first.Duplicate);
    EXPECT_TRUE(again.Duplicate);
    EXPECT_TRUE(again.KeptFile.isEmpty());
    EXPECT_EQ(KeptReports().size(), 1);
    EXPECT_EQ(ErrorsThisRun(), 1);

    // Another message is another error; with duplicates allowed the same one comes again.
    ReportError(MakeErrorInfo(std::make_exception_ptr(EDatabaseError("other")),
                              TErrorOrigin::EventHandler));
    ReporterDefaults().NoDuplicateErrors = false;
    EXPECT_FALSE(ReportError(MakeErrorInfo(error, TErrorOrigin::EventHandler)).Duplicate);
    EXPECT_EQ(KeptReports().size(), 3);
}

TEST_F(ReportTest, NoPasswordReachesTheReportTheErrorStreamOrAFileName) {
    FHandlers.push_back(AddNotifyHandler([](TErrorInfo& AInfo, bool&) {
        AInfo.Options.SmtpPassword = QStringLiteral("smtp-Secret-77");
        AInfo.Options.UploadPassword = QStringLiteral("web-Secret-88");
        AInfo.Options.ArchivePassword = QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    }));
    const THandlerId data = AddCustomDataHandler([](TErrorInfo&, QStringList& ALines) {
        ALines << "Note=smtp-Secret-77 and web-Secret-88";
    });
    testing::internal::CaptureStderr();
    const TReportOutcome outcome = ReportError(MakeErrorInfo(
        std::make_exception_ptr(EDatabaseError(
            "Cannot connect: Provider=SQLOLEDB.1;User ID=sa;Password=hunter2;Data Source=S1 "
            "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}")),
        TErrorOrigin::StandardNotify));
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    RemoveCustomDataHandler(data);

    const QString text =
        ArchiveText(outcome.KeptFile, QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"));
    ASSERT_FALSE(text.isEmpty());
    for (const QString& secret : {QStringLiteral("hunter2"), QStringLiteral("smtp-Secret-77"),
                                  QStringLiteral("web-Secret-88"),
                                  QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")}) {
        EXPECT_FALSE(text.contains(secret)) << qPrintable(secret);
        EXPECT_FALSE(err.contains(secret)) << qPrintable(secret);
        EXPECT_FALSE(outcome.KeptFile.contains(secret));
    }
    EXPECT_TRUE(text.contains("User ID=sa;Password=********;Data Source=S1")) << qPrintable(text);
}

TEST(ReportTextTest, ItemsSwitchedOffAreLeftOut) {
    TErrorInfo info;
    info.ClassName = QStringLiteral("EDatabaseError");
    info.Message = QStringLiteral("failed");
    info.Options.Items.reset();
    info.Options.Items.set(riErrorMessage);
    info.Options.Items.set(riWindowTitle);
    TReportContent content;
    content.Info = &info;
    content.Window.WindowTitle = QStringLiteral("Evidence Inventory");
    content.Window.WindowClass = QStringLiteral("TfrmVarrowby");
    content.System = GatherSystemFacts(info.Options.Items);
    const QString text = ReportText(content);
    EXPECT_TRUE(text.contains("Message:         failed"));
    EXPECT_TRUE(text.contains("Window title:    Evidence Inventory"));
    EXPECT_FALSE(text.contains("EDatabaseError"));
    EXPECT_FALSE(text.contains("TfrmVarrowby"));
    EXPECT_FALSE(text.contains("Computer\n"));
    EXPECT_FALSE(text.contains("Network\n"));
    EXPECT_FALSE(text.contains("Modules\n"));
}

TEST(ReportTextTest, CommandLinesAndTextsLoseTheirSecrets) {
    const struct {
        QStringList Arguments;
        QString Masked;
    } cases[] = {
        {{"varrowby-db", "sql", "--password", "x1"}, "varrowby-db sql --password ********"},
        {{"tool", "--db-pwd=abc", "--user=bob"}, "tool --db-pwd=******** --user=bob"},
        {{"tool", "Provider=SQLOLEDB.1;Password=abc;User ID=u"},
         "tool Provider=SQLOLEDB.1;Password=********;User ID=u"},
        {{"tool", "--verbose", "file"}, "tool --verbose file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskedCommandLine(c.Arguments), c.Masked);
    }
    EXPECT_EQ(MaskSecrets("a pwd = 'x y' b; Password=q\nnext", {}),
              "a pwd = ******** b; Password=********\nnext");
    // A short secret is masked only where it stands alone.
    EXPECT_EQ(MaskSecrets("abc abcdef xabc abc.", {"abc"}), "******** abcdef xabc ********.");
    EXPECT_EQ(MaskSecrets("zzlong-secretzz", {"long-secret"}), "zz********zz");
}

TEST(ReportTextTest, SystemFactsAreFilledOnThisMachine) {
    TReportItems all;
    all.set();
    const TSystemFacts f = GatherSystemFacts(all);
    EXPECT_FALSE(f.ComputerName.isEmpty());
    EXPECT_FALSE(f.TotalMemory.isEmpty());
    EXPECT_FALSE(f.Processor.isEmpty());
    EXPECT_FALSE(f.OsType.isEmpty());
    EXPECT_FALSE(f.Uptime.isEmpty());
    EXPECT_TRUE(f.AppStartTime.isValid());
    EXPECT_LE(f.AppStartTime, QDateTime::currentDateTime());
    EXPECT_GT(f.AppStartTime, QDateTime::currentDateTime().addSecs(-3600));
    EXPECT_TRUE(f.AppVersion.startsWith("0.")) << qPrintable(f.AppVersion);
    EXPECT_EQ(ByteSize(512), "512 B");
    EXPECT_EQ(ByteSize(3 * 1024 * 1024 + 512 * 1024), "3.5 MiB");
}

TEST(ReportTextTest, TheGatewayIsReadFromTheRoutingTableInItsOwnByteOrder) {
    const QByteArray header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const struct {
        QByteArray Rows;
        QString Interface;
        QString Gateway;
    } cases[] = {
        // As a little-endian machine prints 192.168.1.254 and 10.0.0.1.
        {"eth0\t00000000\tFE01A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         "eth0", "192.168.1.254"},
        {"wlan0\t0000FEA9\t00000000\t0001\t0\t0\t1000\t0000FFFF\t0\t0\t0\n"
         "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "wlan0", "10.0.0.1"},
        {"eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const TDefaultRoute route = ParseDefaultRoute(header + c.Rows);
        EXPECT_EQ(route.Interface, c.Interface) << c.Rows.constData();
        EXPECT_EQ(route.Gateway, c.Gateway) << c.Rows.constData();
    }
}
