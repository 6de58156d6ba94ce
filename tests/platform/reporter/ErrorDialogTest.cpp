// An error thrown by a button handler of a real window reaches the reporter through the
// program's application object and shows the error dialog: its boxes, countdown and buttons.
#include "platform/reporter/ErrorDialog.h"

#include "platform/reporter/CrashHandler.h"
#include "platform/reporter/ReportArchive.h"
#include "platform/reporter/Reporter.h"
#include "platform/reporter/ReportingApplication.h"
#include "platform/runtime/Exception.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class TPostingWindow : public QWidget {
    Q_OBJECT

public:
    TPostingWindow() {
        setWindowTitle(QStringLiteral("Evidence Inventory"));
        Password = new QLineEdit;
        Password->setEchoMode(QLineEdit::Password);
        Post = new QPushButton(QStringLiteral("Post scans"));
        auto* layout = new QHBoxLayout(this);
        layout->addWidget(Password);
        layout->addWidget(Post);
        connect(Post, &QPushButton::clicked, this, [this] { throw EDatabaseError(Message); });
        connect(Password, &QLineEdit::returnPressed, this,
                [this] { throw EDatabaseError(Message); });
        resize(320, 80);
    }

    QLineEdit* Password;
    QPushButton* Post;
    QString Message = QStringLiteral("Cannot post the scans");
};

// Runs AInspect on the error dialog once it shows; counts the dialogs seen.
class TDialogWatcher {
public:
    explicit TDialogWatcher(std::function<void(TErrorDialog&)> AInspect)
        : FInspect(std::move(AInspect)) {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<TErrorDialog*>(QApplication::activeModalWidget());
            // A new dialog may take the memory of the last one: compare by life, not address.
            if (dialog && dialog != FLast.data()) {
                FLast = dialog;
                ++Seen;
                FInspect(*dialog);
            }
        });
        FTimer.start(0);
    }

    int Seen = 0;

private:
    std::function<void(TErrorDialog&)> FInspect;
    QTimer FTimer;
    QPointer<TErrorDialog> FLast;
};

class ErrorDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetReportFolder(FReports.path());
        SetDialogUse(TDialogUse::Always);
        ResetReporterRun();
        FSaved = ReporterDefaults();
        TReportOptions& d = ReporterDefaults();
        d.AutoCloseSecs = 30;
        d.AskHowToReproduce = true;
        d.ArchivePassword = QStringLiteral("gui-test-pass");
        InstallErrorReporter(*static_cast<TReportingApplication*>(qApp));
        SetTerminateProgram([this] { ++FTerminated; });
        FData = AddCustomDataHandler([](TErrorInfo&, QStringList& ALines) {
            ALines << QStringLiteral("QVUserName=UNKNOWN");
        });
        FWindow.show();
        QApplication::setActiveWindow(&FWindow);
        FWindow.Password->setFocus();
        QTest::keyClicks(FWindow.Password, QStringLiteral("typed-secret-9"));
    }
    void TearDown() override {
        RemoveCustomDataHandler(FData);
        SetTerminateProgram({});
        UninstallErrorReporter();
        ReporterDefaults() = FSaved;
        SetDialogUse(TDialogUse::Auto);
        SetReportFolder(QString());
    }

    QString KeptText(QStringList* ANames = nullptr) {
        const QStringList kept = KeptReports();
        EXPECT_EQ(kept.size(), 1);
        QString text;
        for (const TArchiveEntry& e :
             UnpackArchive(ReadTestFile(kept.value(0)), QStringLiteral("gui-test-pass"))) {
            if (ANames) {
                *ANames << e.Name;
            }
            if (e.Name == QLatin1String("report.txt")) {
                text = QString::fromUtf8(e.Data);
            }
            if (e.Name == QLatin1String("screenshot.png")) {
                FShot = QImage::fromData(e.Data, "PNG");
            }
        }
        return text;
    }

    QTemporaryDir FReports;
    TReportOptions FSaved;
    TScriptedDialogs FDialogs;
    TPostingWindow FWindow;
    THandlerId FData = 0;
    int FTerminated = 0;
    QImage FShot;
};

} // namespace

TEST_F(ErrorDialogTest, AnErrorFromAButtonHandlerShowsTheDialog) {
    TDialogWatcher watcher([](TErrorDialog& ADialog) {
        EXPECT_TRUE(ADialog.isVisible());
        EXPECT_TRUE(ADialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(ADialog.findChild<QLabel*>("Message")->text(), "Cannot post the scans");
        EXPECT_EQ(ADialog.findChild<QLabel*>("ErrorClass")->text(), "EDatabaseError");
        EXPECT_EQ(ADialog.SendCheck()->text(), "Send error report");
        EXPECT_TRUE(ADialog.SendCheck()->isVisible());
        EXPECT_TRUE(ADialog.SendCheck()->isChecked());
        EXPECT_EQ(ADialog.ScreenshotCheck()->text(), "Attach screenshot");
        EXPECT_TRUE(ADialog.ScreenshotCheck()->isVisible());
        EXPECT_TRUE(ADialog.ScreenshotCheck()->isChecked());
        EXPECT_EQ(ADialog.CountdownLabel()->text(), "This window closes in 30 s.");
        EXPECT_EQ(ADialog.ContinueButton()->text(), "Continue");
        EXPECT_TRUE(ADialog.ContinueButton()->isVisible());
        EXPECT_FALSE(ADialog.TerminateButton()->isVisible()); // the first error of the run
        EXPECT_FALSE(ADialog.DetailsText()->isVisible());

        ADialog.Tick();
        EXPECT_EQ(ADialog.CountdownLabel()->text(), "This window closes in 29 s.");
        // Touching the dialog stops the countdown.
        QTest::mouseClick(ADialog.DetailsButton(), Qt::LeftButton);
        EXPECT_FALSE(ADialog.CountingDown());
        EXPECT_EQ(ADialog.CountdownLabel()->text(), "");
        ADialog.Tick();
        EXPECT_EQ(ADialog.SecondsLeft(), 29);
        EXPECT_TRUE(ADialog.isVisible());

        const QString details = ADialog.DetailsText()->toPlainText();
        EXPECT_TRUE(ADialog.DetailsText()->isVisible());
        EXPECT_EQ(ADialog.DetailsButton()->text(), "<< Details");
        EXPECT_TRUE(details.contains("Cannot post the scans"));
        EXPECT_TRUE(details.contains("QVUserName=UNKNOWN"));
        EXPECT_TRUE(details.contains("Control text:    ********")) << qPrintable(details);
        EXPECT_FALSE(details.contains("typed-secret-9"));

        QTest::keyClicks(ADialog.ReproduceText(), QStringLiteral("I pressed Post"));
        ADialog.SendCheck()->setChecked(false);
        EXPECT_FALSE(ADialog.ScreenshotCheck()->isEnabled());
        QTest::mouseClick(ADialog.ContinueButton(), Qt::LeftButton);
    });
    // Enter in the password box keeps the focus there.
    QTest::keyClick(FWindow.Password, Qt::Key_Return);

    EXPECT_EQ(watcher.Seen, 1);
    EXPECT_EQ(ErrorsThisRun(), 1);
    EXPECT_EQ(FTerminated, 0);
    EXPECT_TRUE(FWindow.isVisible()); // the program goes on
    QStringList names;
    const QString text = KeptText(&names);
    EXPECT_EQ(names, QStringList{"report.txt"}); // not sent: no screenshot attached
    EXPECT_TRUE(text.contains("What the user was doing\n-----------------------\nI pressed Post"))
        << qPrintable(text);
    EXPECT_TRUE(text.contains("Window class:    TPostingWindow"));
    EXPECT_TRUE(text.contains("Window title:    Evidence Inventory"));
    EXPECT_TRUE(text.contains("Control class:   QLineEdit"));
    EXPECT_FALSE(text.contains("typed-secret-9"));
    EXPECT_TRUE(text.contains("Origin:          raised in an event handler"));
}

TEST_F(ErrorDialogTest, TheDialogClosesItselfAfterTheCountdownAndKeepsWhatItCannotSend) {
    TDialogWatcher watcher([](TErrorDialog& ADialog) {
        for (int i = 0; i < 30; ++i) {
            ADialog.Tick();
        }
        EXPECT_FALSE(ADialog.isVisible());
    });
    QTest::mouseClick(FWindow.Post, Qt::LeftButton);
    EXPECT_EQ(watcher.Seen, 1);
    // Send stayed ticked, but nothing is set up to send with: kept, and the user is told where.
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    EXPECT_EQ(FDialogs.Shown[0].Type, TMsgDlgType::Warning);
    EXPECT_TRUE(FDialogs.Shown[0].Text.startsWith("The error report could not be sent (no way of "
                                                  "sending is set up).\nThe report was kept in "))
        << qPrintable(FDialogs.Shown[0].Text);
    QStringList names;
    KeptText(&names);
    EXPECT_EQ(names, (QStringList{"report.txt", "screenshot.png"}));
    EXPECT_EQ(FShot.size(), FWindow.size());
}

TEST_F(ErrorDialogTest, FromTheSecondErrorTerminateIsOfferedAndDuplicatesAreNotShown) {
    int shown = 0;
    TDialogWatcher watcher([&](TErrorDialog& ADialog) {
        ++shown;
        EXPECT_EQ(ADialog.TerminateButton()->isVisible(), shown == 2);
        ADialog.SendCheck()->setChecked(false);
        QTest::mouseClick(shown == 2 ? ADialog.TerminateButton() : ADialog.ContinueButton(),
                          Qt::LeftButton);
    });
    QTest::mouseClick(FWindow.Post, Qt::LeftButton);
    QTest::mouseClick(FWindow.Post, Qt::LeftButton); // the same error again: not shown
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(FTerminated, 0);
    FWindow.Message = QStringLiteral("Cannot read the handheld");
    QTest::mouseClick(FWindow.Post, Qt::LeftButton);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(FTerminated, 1);
}

TEST_F(ErrorDialogTest, TheStandardNotificationReturnsAfterTheDialog) {
    TDialogWatcher watcher([](TErrorDialog& ADialog) {
        EXPECT_EQ(ADialog.findChild<QLabel*>("Message")->text(), "Login failed");
        ADialog.SendCheck()->setChecked(false);
        ADialog.accept();
    });
    StandardErrorNotify(std::make_exception_ptr(EDatabaseError("Login failed")));
    EXPECT_EQ(watcher.Seen, 1);
    EXPECT_EQ(KeptReports().size(), 1);
}

TEST_F(ErrorDialogTest, OnTheOffscreenPlatformNoDialogIsShownUnlessAsked) {
    SetDialogUse(TDialogUse::Auto);
    TDialogWatcher watcher([](TErrorDialog& ADialog) { ADialog.reject(); });
    testing::internal::CaptureStderr();
    QTest::mouseClick(FWindow.Post, Qt::LeftButton);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(watcher.Seen, 0);
    EXPECT_NE(err.find("EDatabaseError: Cannot post the scans (report kept in "), std::string::npos)
        << err;
    EXPECT_EQ(KeptReports().size(), 1);
}

TEST_F(ErrorDialogTest, ACrashOfAnEarlierRunIsOfferedToSendOrDiscard) {
    TErrorInfo crash;
    crash.ClassName = QStringLiteral("std::bad_alloc");
    crash.Message = QStringLiteral("std::bad_alloc");
    crash.Time = QDateTime::currentDateTime();
    WriteCrashFileForError(crash);
    TDialogWatcher watcher([](TErrorDialog& ADialog) {
        EXPECT_EQ(ADialog.SendCheck(), nullptr);
        EXPECT_EQ(ADialog.TerminateButton(), nullptr);
        EXPECT_EQ(ADialog.CountdownLabel()->text(), "");
        EXPECT_FALSE(ADialog.CountingDown());
        EXPECT_NE(ADialog.findChild<QPushButton*>("SendReport"), nullptr);
        EXPECT_EQ(ADialog.ContinueButton()->text(), "Discard");
        QTest::mouseClick(ADialog.ContinueButton(), Qt::LeftButton);
    });
    EXPECT_EQ(OfferEarlierCrashReports(), 1);
    EXPECT_EQ(watcher.Seen, 1);
    EXPECT_TRUE(KeptReports().isEmpty());
    EXPECT_TRUE(PendingCrashFiles(ReportFileAppName()).isEmpty());
}

#include "ErrorDialogTest.moc"
