// Every way of sending delivers a report to a real server on the loopback interface; the test
// reads what arrived, opens the archive with its password and finds the custom data and the
// screenshot. What cannot be sent stays in the report folder.
#include "platform/reporter/Senders.h"

#include "LoopbackServer.h"
#include "TestPresenter.h"
#include "platform/reporter/ReportArchive.h"
#include "platform/reporter/Reporter.h"
#include "platform/runtime/Exception.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

namespace {

const QString Password = QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

class SendersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FCertificates = new QTemporaryDir;
        FCertificate = MakeTestCertificate(FCertificates->path());
    }
    static void TearDownTestSuite() {
        delete FCertificates;
        FCertificates = nullptr;
    }

    void SetUp() override {
        SetReportFolder(FReports.filePath(QStringLiteral("reports")));
        SetDialogUse(TDialogUse::Always);
        ResetReporterRun();
        FNotify = AddNotifyHandler([this](TErrorInfo& AInfo, bool&) {
            AInfo.Options.ArchivePassword = Password;
            AInfo.Options.MailTo = QStringLiteral("desk@agency.test");
            AInfo.Options.MailFrom = QStringLiteral("crash@varrowby.test");
            AInfo.Options.MailSubject = QStringLiteral("Technical support from: varrowby");
            AInfo.Options.MailBody = QStringLiteral("See the attached report.");
            if (FConfigure) {
                FConfigure(AInfo.Options);
            }
        });
        FData = AddCustomDataHandler([](TErrorInfo&, QStringList& ALines) {
            ALines << QStringLiteral("QVUserName=UNKNOWN")
                   << QStringLiteral("QVAgencyName=UNKNOWN");
        });
    }
    void TearDown() override {
        RemoveNotifyHandler(FNotify);
        RemoveCustomDataHandler(FData);
        SetReportFolder(QString());
        SetDialogUse(TDialogUse::Auto);
        SetMxLookup({});
        SetMailProgram(QString());
    }

    TReportOutcome Report(const QString& AMessage) {
        return ReportError(MakeErrorInfo(std::make_exception_ptr(EDatabaseError(AMessage)),
                                         TErrorOrigin::EventHandler));
    }

    // The delivered archive holds the report with the custom data and the screenshot.
    static void ExpectReportArchive(const QString& APath) {
        const QByteArray archive = ReadTestFile(APath);
        ASSERT_FALSE(archive.isEmpty()) << qPrintable(APath);
        QString text;
        QByteArray png;
        for (const TArchiveEntry& e : UnpackArchive(archive, Password)) {
            if (e.Name == QLatin1String("report.txt")) {
                text = QString::fromUtf8(e.Data);
            } else if (e.Name == QLatin1String("screenshot.png")) {
                png = e.Data;
            }
        }
        EXPECT_TRUE(text.contains("QVUserName=UNKNOWN\nQVAgencyName=UNKNOWN")) << qPrintable(text);
        const QImage shot = QImage::fromData(png, "PNG");
        EXPECT_EQ(shot.size(), QSize(40, 30));
        EXPECT_THROW(UnpackArchive(archive, QStringLiteral("wrong")), Exception);
    }

    // The report text of a kept or delivered archive.
    static QString ArchivedText(const QString& APath) {
        for (const TArchiveEntry& e : UnpackArchive(ReadTestFile(APath), Password)) {
            if (e.Name == QLatin1String("report.txt")) {
                return QString::fromUtf8(e.Data);
            }
        }
        return QString();
    }

    static void SmtpServerWithLogin(TReportOptions& AOptions, int APort, const QString& APassword) {
        AOptions.MailMode = TMailSendMode::SmtpServer;
        AOptions.SmtpHost = QStringLiteral("127.0.0.1");
        AOptions.SmtpPort = APort;
        AOptions.SmtpUser = QStringLiteral("reporter");
        AOptions.SmtpPassword = APassword;
    }

    static int ClosedPort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    static QTemporaryDir* FCertificates;
    static TTestCertificate FCertificate;
    QTemporaryDir FReports;
    TTestPresenter FPresenter;
    TScriptedDialogs FDialogs;
    std::function<void(TReportOptions&)> FConfigure;
    THandlerId FNotify = 0;
    THandlerId FData = 0;
};

QTemporaryDir* SendersTest::FCertificates = nullptr;
TTestCertificate SendersTest::FCertificate;

} // namespace

TEST_F(SendersTest, SmtpServerWithStartTlsAndLogin) {
    TLoopbackServer server(QStringLiteral("smtp"),
                           {"--tls", FCertificate.Certificate, FCertificate.Key, "--login",
                            "reporter", "smtp-pass-1"});
    FConfigure = [&](TReportOptions& AOptions) {
        SmtpServerWithLogin(AOptions, server.Port(), QStringLiteral("smtp-pass-1"));
        AOptions.CaFile = FCertificate.Certificate;
    };
    const TReportOutcome outcome = Report(QStringLiteral("Cannot post the scans"));
    EXPECT_TRUE(outcome.Sent) << qPrintable(outcome.SendError);
    EXPECT_TRUE(outcome.KeptFile.isEmpty());
    EXPECT_EQ(FPresenter.Sends, 1);
    EXPECT_TRUE(FDialogs.Shown.isEmpty());

    const QList<QJsonObject> got = server.Deliveries();
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0]["tls"].toBool());
    EXPECT_EQ(got[0]["login"].toString(), "reporter");
    EXPECT_EQ(got[0]["from"].toString(), "crash@varrowby.test");
    EXPECT_EQ(got[0]["to"].toArray().at(0).toString(), "desk@agency.test");
    EXPECT_EQ(got[0]["subject"].toString(), "Technical support from: varrowby");
    EXPECT_EQ(got[0]["body"].toString().trimmed(), "See the attached report.");
    ExpectReportArchive(got[0]["file"].toString());
    EXPECT_FALSE(ReadTestFile(server.Folder() + "/message-1.eml").contains("smtp-pass-1"));
}

TEST_F(SendersTest, APasswordIsNeverSentOverAnUnencryptedLink) {
    const QString refused = QStringLiteral(
        "refused: it would send a password over an unencrypted link; an upload with a password "
        "needs an https address");
    const QString noTls = QStringLiteral(
        "the server offers no encryption, and a password is never sent over an unencrypted link");
    const struct {
        const char* Name;
        QString Kind;
        QStringList Login;
        std::function<void(TReportOptions&, int)> Configure;
        QString Reason;
    } cases[] = {
        {"HTTP upload with a login",
         "http",
         {"web", "pass-over-http"},
         [](TReportOptions& AOptions, int APort) {
             AOptions.UploadMode = TUploadSendMode::Http;
             AOptions.UploadUrl = QStringLiteral("http://127.0.0.1/reports/upload");
             AOptions.UploadPort = APort;
             AOptions.UploadUser = QStringLiteral("web");
             AOptions.UploadPassword = QStringLiteral("pass-over-http");
         },
         "Upload to http://127.0.0.1/reports/upload " + refused},
        {"HTTP upload with the password in its address",
         "http",
         {"web", "pass-over-http"},
         [](TReportOptions& AOptions, int APort) {
             AOptions.UploadMode = TUploadSendMode::Http;
             AOptions.UploadUrl =
                 QStringLiteral("http://web:pass-over-http@127.0.0.1:%1/reports/upload").arg(APort);
         },
         "/reports/upload " + refused},
        {"FTP upload to a server without AUTH TLS",
         "ftp",
         {"ftpuser", "pass-over-ftp"},
         [](TReportOptions& AOptions, int APort) {
             AOptions.UploadMode = TUploadSendMode::Ftp;
             AOptions.UploadUrl = QStringLiteral("ftp://127.0.0.1/incoming");
             AOptions.UploadPort = APort;
             AOptions.UploadUser = QStringLiteral("ftpuser");
             AOptions.UploadPassword = QStringLiteral("pass-over-ftp");
         },
         noTls},
        {"SMTP server without STARTTLS",
         "smtp",
         {"reporter", "pass-over-smtp"},
         [](TReportOptions& AOptions, int APort) {
             SmtpServerWithLogin(AOptions, APort, QStringLiteral("pass-over-smtp"));
         },
         "through smtp://127.0.0.1:%1: " + noTls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoopbackServer server(c.Kind, QStringList{"--login"} + c.Login);
        FConfigure = [&](TReportOptions& AOptions) { c.Configure(AOptions, server.Port()); };
        FDialogs.Shown.clear();
        const TReportOutcome outcome = Report(QLatin1String(c.Name));
        const QString reason = c.Reason.contains("%1") ? c.Reason.arg(server.Port()) : c.Reason;
        EXPECT_FALSE(outcome.Sent);
        EXPECT_TRUE(outcome.SendError.contains(reason)) << qPrintable(outcome.SendError);
        // Nothing crossed the link: no login, no delivery.
        EXPECT_EQ(server.Log().size(), 0);
        // The report waits for a send that can go, with the reason in its notes.
        ASSERT_FALSE(outcome.KeptFile.isEmpty());
        EXPECT_TRUE(IsReportToSend(outcome.KeptFile)) << qPrintable(outcome.KeptFile);
        ExpectReportArchive(outcome.KeptFile);
        const QString text = ArchivedText(outcome.KeptFile);
        EXPECT_TRUE(text.contains("Reporter notes\n--------------\nNot sent: "))
            << qPrintable(text);
        EXPECT_TRUE(text.contains(reason)) << qPrintable(text);
        ASSERT_EQ(FDialogs.Shown.size(), 1);
        EXPECT_TRUE(FDialogs.Shown[0].Text.contains(reason)) << qPrintable(FDialogs.Shown[0].Text);
        EXPECT_TRUE(FDialogs.Shown[0].Text.contains("The report was kept in " + outcome.KeptFile));
        for (const QString& shown : {text, outcome.SendError, FDialogs.Shown[0].Text}) {
            EXPECT_FALSE(shown.contains(c.Login[1])) << qPrintable(shown);
        }
    }
}

TEST_F(SendersTest, DirectToTheRecipientDomainsMailExchanger) {
    TLoopbackServer server(QStringLiteral("smtp"));
    QStringList looked;
    SetMxLookup([&](const QString& ADomain) {
        looked << ADomain;
        // The first exchanger is down; the second takes the mail.
        return QList<TMailHost>{{QStringLiteral("127.0.0.1"), ClosedPort()},
                                {QStringLiteral("127.0.0.1"), server.Port()}};
    });
    FConfigure = [&](TReportOptions& AOptions) {
        AOptions.MailMode = TMailSendMode::DirectToMx;
        AOptions.MailTo = QStringLiteral("desk@Agency.test; lab@agency.test");
    };
    const TReportOutcome outcome = Report(QStringLiteral("Cannot read the handheld"));
    EXPECT_TRUE(outcome.Sent) << qPrintable(outcome.SendError);
    EXPECT_EQ(looked, QStringList{"agency.test"});
    const QList<QJsonObject> got = server.Deliveries();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0]["to"].toArray().size(), 2);
    EXPECT_EQ(got[0]["from"].toString(), "crash@varrowby.test");
    ExpectReportArchive(got[0]["file"].toString());
}

TEST_F(SendersTest, HttpsUploadWithLoginAlsoSendsWhatWasLetGoBeforeButNothingKeptBack) {
    TLoopbackServer server(
        QStringLiteral("http"),
        {"--tls", FCertificate.Certificate, FCertificate.Key, "--login", "web", "web-pass-3"});
    int port = ClosedPort();
    FConfigure = [&](TReportOptions& AOptions) {
        AOptions.UploadMode = TUploadSendMode::Http;
        AOptions.UploadUrl = QStringLiteral("https://127.0.0.1/reports/upload");
        AOptions.UploadPort = port;
        AOptions.UploadUser = QStringLiteral("web");
        AOptions.UploadPassword = QStringLiteral("web-pass-3");
        AOptions.CaFile = FCertificate.Certificate;
        AOptions.SendKeptReports = true;
    };
    const TReportOutcome failed = Report(QStringLiteral("first"));
    EXPECT_FALSE(failed.Sent);
    EXPECT_EQ(KeptReports(), QStringList{failed.KeptFile});
    EXPECT_EQ(ReportsToSend(), QStringList{failed.KeptFile});
    FPresenter.Answer.Send = false;
    const TReportOutcome keptBack = Report(QStringLiteral("second"));
    EXPECT_FALSE(keptBack.KeptFile.isEmpty());
    EXPECT_FALSE(IsReportToSend(keptBack.KeptFile));

    FPresenter.Answer.Send = true;
    port = server.Port();
    const TReportOutcome sent = Report(QStringLiteral("third"));
    EXPECT_TRUE(sent.Sent) << qPrintable(sent.SendError);
    EXPECT_EQ(KeptReports(), QStringList{keptBack.KeptFile});
    const QList<QJsonObject> got = server.Deliveries(2);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0]["path"].toString(), "/reports/upload");
    EXPECT_TRUE(got[0]["tls"].toBool());
    EXPECT_EQ(got[0]["login"].toString(), "web");
    EXPECT_TRUE(got[0]["fields"]["summary"].toString().contains("third"));
    EXPECT_EQ(got[0]["fields"]["version"].toString(), "0.1.0.0");
    // Sent under the name it was kept under, without the mark of a report waiting to go.
    EXPECT_EQ(QFileInfo(got[1]["file"].toString()).fileName(), ReportSendName(failed.KeptFile));
    EXPECT_FALSE(got[1]["file"].toString().contains(".to-send"));
    ExpectReportArchive(got[0]["file"].toString());
    ExpectReportArchive(got[1]["file"].toString());
    EXPECT_TRUE(ArchivedText(got[1]["file"].toString()).contains("Message:         first"));
}

TEST_F(SendersTest, ThePasswordIsInMemoryOnlyWhileTheReportIsMaskedOrSent) {
    TLoopbackServer server(
        QStringLiteral("http"),
        {"--tls", FCertificate.Certificate, FCertificate.Key, "--login", "web", "web-pass-5"});
    int loads = 0;
    FConfigure = [&](TReportOptions& AOptions) {
        AOptions.UploadMode = TUploadSendMode::Http;
        AOptions.UploadUrl = QStringLiteral("https://127.0.0.1/reports/upload");
        AOptions.UploadPort = server.Port();
        AOptions.UploadUser = QStringLiteral("web");
        AOptions.CaFile = FCertificate.Certificate;
        AOptions.LoadPasswords = [&loads](TReportOptions& AWith) {
            ++loads;
            AWith.UploadPassword = QStringLiteral("web-pass-5");
        };
    };
    bool shown = false;
    FPresenter.OnShow = [&](const TDialogRequest& ARequest) {
        shown = true;
        // The dialog may wait for minutes: the report holds no password meanwhile, yet its
        // text was masked with it.
        EXPECT_TRUE(ARequest.Info->Options.UploadPassword.isEmpty());
        EXPECT_TRUE(ARequest.ReportText.contains("The receiver answered ********"))
            << qPrintable(ARequest.ReportText);
    };
    const TReportOutcome outcome = Report(QStringLiteral("The receiver answered web-pass-5"));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(outcome.Sent) << qPrintable(outcome.SendError);
    EXPECT_GE(loads, 2);
    const QList<QJsonObject> got = server.Deliveries();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0]["login"].toString(), "web");
    EXPECT_FALSE(got[0]["fields"]["summary"].toString().contains("web-pass-5"));
    EXPECT_FALSE(ArchivedText(got[0]["file"].toString()).contains("web-pass-5"));
}

TEST_F(SendersTest, HttpsUploadVerifiesTheServersCertificate) {
    TLoopbackServer server(QStringLiteral("http"),
                           {"--tls", FCertificate.Certificate, FCertificate.Key});
    QString caFile;
    FConfigure = [&](TReportOptions& AOptions) {
        AOptions.UploadMode = TUploadSendMode::Http;
        AOptions.UploadTls = true;
        AOptions.UploadUrl = QStringLiteral("http://127.0.0.1/reports/upload");
        AOptions.UploadPort = server.Port();
        AOptions.CaFile = caFile;
    };
    // Unknown to the system's authorities: refused, and kept.
    const TReportOutcome refused = Report(QStringLiteral("first"));
    EXPECT_FALSE(refused.Sent);
    EXPECT_FALSE(refused.KeptFile.isEmpty());
    EXPECT_TRUE(refused.SendError.contains("certificate", Qt::CaseInsensitive))
        << qPrintable(refused.SendError);

    caFile = FCertificate.Certificate;
    const TReportOutcome sent = Report(QStringLiteral("second"));
    EXPECT_TRUE(sent.Sent) << qPrintable(sent.SendError);
    const QList<QJsonObject> got = server.Deliveries();
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0]["tls"].toBool());
    ExpectReportArchive(got[0]["file"].toString());
}

TEST_F(SendersTest, FtpsUploadIntoTheAddressesFolder) {
    TLoopbackServer server(
        QStringLiteral("ftp"),
        {"--tls", FCertificate.Certificate, FCertificate.Key, "--login", "ftpuser", "ftp-pass-4"});
    FConfigure = [&](TReportOptions& AOptions) {
        AOptions.UploadMode = TUploadSendMode::Ftp;
        AOptions.UploadUrl = QStringLiteral("http://127.0.0.1/incoming/reports");
        AOptions.UploadPort = server.Port();
        AOptions.UploadUser = QStringLiteral("ftpuser");
        AOptions.UploadPassword = QStringLiteral("ftp-pass-4");
        AOptions.CaFile = FCertificate.Certificate;
    };
    const TReportOutcome outcome = Report(QStringLiteral("Cannot clear the handheld"));
    EXPECT_TRUE(outcome.Sent) << qPrintable(outcome.SendError);
    // The login went over the encrypted link only.
    const QList<QJsonObject> log = server.Log();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log[0]["kind"].toString(), "ftp-login");
    EXPECT_TRUE(log[0]["tls"].toBool());
    const QList<QJsonObject> got = server.Deliveries();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0]["login"].toString(), "ftpuser");
    EXPECT_TRUE(got[0]["tls"].toBool());
    const QString file = got[0]["file"].toString();
    EXPECT_EQ(QFileInfo(file).path(), QDir(server.Folder()).filePath("ftp-root/incoming/reports"));
    ExpectReportArchive(file);
}

TEST_F(SendersTest, TheUsersMailProgramGetsTheKeptArchiveAttached) {
    const QString folder = FReports.filePath(QStringLiteral("mail"));
    QDir().mkpath(folder);
    const QString program = folder + QStringLiteral("/mail-program");
    WriteTestFile(program, "#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" > \"$0.args.part\"\n"
                           "while [ $# -gt 0 ]; do\n"
                           "  if [ \"$1\" = --attach ]; then cp \"$2\" \"$0.attachment\"; fi\n"
                           "  shift\n"
                           "done\n"
                           "mv \"$0.args.part\" \"$0.args\"\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SetMailProgram(program);
    FConfigure = [&](TReportOptions& AOptions) {
        AOptions.MailMode = TMailSendMode::MailProgram;
        AOptions.MailTo = QStringLiteral("desk@agency.test, -x@agency.test");
    };
    const TReportOutcome outcome = Report(QStringLiteral("Cannot open the inventory"));
    EXPECT_TRUE(outcome.Sent) << qPrintable(outcome.SendError);
    ASSERT_FALSE(outcome.KeptFile.isEmpty()); // the mail program attaches it from there

    QDeadlineTimer deadline(10000);
    while (!QFile::exists(program + ".args") && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    const QStringList args =
        QString::fromUtf8(ReadTestFile(program + ".args")).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(args, (QStringList{"--utf8", "--subject", "Technical support from: varrowby",
                                 "--body", "See the attached report.", "--attach", outcome.KeptFile,
                                 "desk@agency.test"}));
    ExpectReportArchive(program + ".attachment");
}

TEST_F(SendersTest, WithoutAnyWayOfSendingTheReportIsKept) {
    FPresenter.Answer.Send = true;
    const TReportOutcome outcome = Report(QStringLiteral("Nowhere to go"));
    EXPECT_FALSE(outcome.Sent);
    ExpectReportArchive(outcome.KeptFile);
    EXPECT_TRUE(IsReportToSend(outcome.KeptFile));
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    EXPECT_EQ(FDialogs.Shown[0].Text,
              "The error report could not be sent (no way of sending is set up).\nThe report was "
              "kept in " +
                  outcome.KeptFile + ".");
}

TEST_F(SendersTest, WithoutADialogAReportGoesOnlyWhereTheSiteSendsWithoutAsking) {
    TLoopbackServer server(QStringLiteral("http"));
    const struct {
        const char* Name;
        TDialogUse Use;
        bool SendWithoutAsking;
        bool Arrives;
        bool KeptToSend;
    } cases[] = {
        {"dialog switched off, screen there", TDialogUse::Always, false, false, false},
        {"dialog switched off, site sends", TDialogUse::Always, true, true, false},
        {"no screen", TDialogUse::Never, false, false, false},
        {"no screen, site sends", TDialogUse::Never, true, false, true},
    };
    int arrived = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetDialogUse(c.Use);
        FConfigure = [&](TReportOptions& AOptions) {
            AOptions.Dialog = TDialogKind::None;
            AOptions.SendWithoutAsking = c.SendWithoutAsking;
            AOptions.UploadMode = TUploadSendMode::Http;
            AOptions.UploadUrl = QStringLiteral("http://127.0.0.1/reports/upload");
            AOptions.UploadPort = server.Port();
        };
        testing::internal::CaptureStderr();
        const TReportOutcome outcome = Report(QLatin1String(c.Name));
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(outcome.Shown);
        EXPECT_EQ(outcome.Sent, c.Arrives);
        arrived += c.Arrives ? 1 : 0;
        EXPECT_EQ(server.Deliveries(arrived).size(), arrived);
        EXPECT_EQ(outcome.KeptFile.isEmpty(), c.Arrives);
        if (!c.Arrives) {
            EXPECT_EQ(IsReportToSend(outcome.KeptFile), c.KeptToSend);
        }
    }
    EXPECT_EQ(FPresenter.Requests.size(), 0);
}
