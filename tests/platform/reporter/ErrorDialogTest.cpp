// An error thrown by a button handler of a real window reaches the reporter through the
// program's application object and shows the error dialog: its boxes, countdown and buttons.
// Against a report receiver on the loopback interface: nothing arrives unless Send was pressed.
#include "platform/reporter/ErrorDialog.h"

#include "LoopbackServer.h"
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
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A small window whose button click and whose Enter in the password box both throw EDatabaseError
// from inside a Qt slot. Message is read when the exception is thrown, so tests change it between
// clicks to make each error distinct.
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
        // A fixed window size, which the screenshot test compares with the image found in the
        // report archive.
        resize(320, 80);
    }

    QLineEdit* Password;
    QPushButton* Post;
    QString Message = QStringLiteral("Cannot post the scans");
};

// Clicks the box where the user would: on its indicator.
void ClickBox(QCheckBox* ABox) {
    // initFrom copies the box's rectangle, state and direction into the option. subElementRect
    // then gives the indicator's rectangle in the box's own coordinates for the current style.
    QStyleOptionButton option;
    option.initFrom(ABox);
    const QRect indicator =
        ABox->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, ABox);
    QTest::mouseClick(ABox, Qt::LeftButton, {}, indicator.center());
}

// Runs AInspect on the error dialog once it shows; counts the dialogs seen.
class TDialogWatcher {
public:
    // The zero-interval timer fires on each pass of the event loop, including the nested loop of a
    // modal dialog, so AInspect runs while the dialog is open and can drive it. The timer stops
    // when the watcher is destroyed, so a test scopes each watcher to the errors it expects.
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

// Fixture: reports go to a temporary folder in archives locked with a known password. The dialog
// is always used, with a 30 s countdown and a reproduce box. Before each test the window is shown,
// with a secret typed into its password box.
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
        // qApp must be the test program's TReportingApplication. Exceptions leaving the window's
        // slots reach the reporter through it.
        InstallErrorReporter(*static_cast<TReportingApplication*>(qApp));
        // Terminate only increments a counter, so a test can press Terminate without ending the
        // test process.
        SetTerminateProgram([this] { ++FTerminated; });
        // Adds one field line to every report. The dialog's contents text and the details view
        // both show it.
        FData = AddCustomDataHandler([](TErrorInfo&, QStringList& ALines) {
            ALines << QStringLiteral("QVUserName=UNKNOWN");
        });
        FWindow.show();
        QApplication::setActiveWindow(&FWindow);
        FWindow.Password->setFocus();
        // This typed text must appear in no report. Tests look for it in the details view and in
        // the kept report.
        QTest::keyClicks(FWindow.Password, QStringLiteral("typed-secret-9"));
    }
    // Undoes SetUp: the handler is removed and the reporter uninstalled before the saved defaults
    // come back.
    void TearDown() override {
        RemoveCustomDataHandler(FData);
        SetTerminateProgram({});
        UninstallErrorReporter();
        ReporterDefaults() = FSaved;
        SetDialogUse(TDialogUse::Auto);
        SetReportFolder(QString());
    }

    // Reports go by HTTP to a receiver on the loopback interface (or to a closed port).
    void UploadTo(int APort) {
        TReportOptions& d = ReporterDefaults();
        // The port is given apart from the URL. With SendKeptReports set, a successful upload also
        // sends reports still waiting. The later-send test sees this as two deliveries.
        d.UploadMode = TUploadSendMode::Http;
        d.UploadUrl = QStringLiteral("http://127.0.0.1/reports/upload");
        d.UploadPort = APort;
        d.SendKeptReports = true;
    }

    static QStringList EntryNames(const QString& APath) {
        QStringList names;
        // Unpacks with the password SetUp gave the archives and returns only the entry names.
        for (const TArchiveEntry& e :
             UnpackArchive(ReadTestFile(APath), QStringLiteral("gui-test-pass"))) {
            names << e.Name;
        }
        return names;
    }

    QString KeptText(QStringList* ANames = nullptr) {
        const QStringList kept = KeptReports();
        // Exactly one kept report is expected. Its report.txt becomes the returned text, and any
        // screenshot.png is decoded into FShot for the size check.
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
    // The inspector walks the first dialog of the run: labels, buttons and countdown, then the
    // details view and the reproduce box. It leaves with Don't send.
    TDialogWatcher watcher([](TErrorDialog& ADialog) {
        EXPECT_TRUE(ADialog.isVisible());
        EXPECT_TRUE(ADialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(ADialog.findChild<QLabel*>("Message")->text(), "Cannot post the scans");
        EXPECT_EQ(ADialog.findChild<QLabel*>("ErrorClass")->text(), "EDatabaseError");
        // Before anything is sent the dialog says that nothing goes without Send, and what a
        // report holds.
        EXPECT_EQ(ADialog.findChild<QLabel*>("Consent")->text(),
                  "A report of this error is kept on this computer. It is sent to support only "
                  "if you press Send report.");
        EXPECT_EQ(ADialog.findChild<QLabel*>("ReportContents")->text(),
                  "The report holds the error and where in the program it happened; the active "
                  "window's title and the control in use; this computer's name and your user "
                  "account; its memory, disks, display and operating system; its network "
                  "addresses; the program's fields QVUserName; what you write below; and a "
                  "picture of the window, only if you tick Attach screenshot. Details shows the "
                  "whole report.");
        EXPECT_EQ(ADialog.SendButton()->text(), "Send report");
        EXPECT_TRUE(ADialog.SendButton()->isVisible());
        EXPECT_FALSE(ADialog.SendButton()->isDefault());
        EXPECT_EQ(ADialog.ScreenshotCheck()->text(), "Attach screenshot");
        EXPECT_TRUE(ADialog.ScreenshotCheck()->isVisible());
        EXPECT_FALSE(ADialog.ScreenshotCheck()->isChecked());
        EXPECT_EQ(ADialog.CountdownLabel()->text(), "This window closes in 30 s.");
        EXPECT_EQ(ADialog.ContinueButton()->text(), "Don't send");
        EXPECT_TRUE(ADialog.ContinueButton()->isDefault());
        EXPECT_FALSE(ADialog.TerminateButton()->isVisible()); // the first error of the run
        EXPECT_FALSE(ADialog.DetailsText()->isVisible());

        // Tick is called directly rather than waited for. One tick takes the countdown from 30 to
        // 29.
        ADialog.Tick();
        EXPECT_EQ(ADialog.CountdownLabel()->text(), "This window closes in 29 s.");
        // Touching the dialog stops the countdown.
        QTest::mouseClick(ADialog.DetailsButton(), Qt::LeftButton);
        EXPECT_FALSE(ADialog.CountingDown());
        EXPECT_EQ(ADialog.CountdownLabel()->text(), "");
        // Once the countdown has stopped, a further Tick leaves SecondsLeft at 29 and the dialog
        // open.
        ADialog.Tick();
        EXPECT_EQ(ADialog.SecondsLeft(), 29);
        EXPECT_TRUE(ADialog.isVisible());

        // The whole report is there to read before anything is sent.
        const QString details = ADialog.DetailsText()->toPlainText();
        EXPECT_TRUE(ADialog.DetailsText()->isVisible());
        EXPECT_EQ(ADialog.DetailsButton()->text(), "<< Details");
        EXPECT_TRUE(details.contains("Cannot post the scans"));
        EXPECT_TRUE(details.contains("QVUserName=UNKNOWN"));
        // The password box's text shows as asterisks, never as the text typed in SetUp.
        EXPECT_TRUE(details.contains("Control text:    ********")) << qPrintable(details);
        EXPECT_FALSE(details.contains("typed-secret-9"));

        QTest::keyClicks(ADialog.ReproduceText(), QStringLiteral("I pressed Post"));
        ClickBox(ADialog.ScreenshotCheck());
        EXPECT_TRUE(ADialog.ScreenshotCheck()->isChecked());
        // The screenshot box is ticked, then Don't send is pressed, so the kept report below must
        // still hold no screenshot.
        QTest::mouseClick(ADialog.ContinueButton(), Qt::LeftButton);
    });
    // Enter in the password box keeps the focus there.
    QTest::keyClick(FWindow.Password, Qt::Key_Return);

    // The dialog was seen once and the error counted once. The terminate hook was never called.
    EXPECT_EQ(watcher.Seen, 1);
    EXPECT_EQ(ErrorsThisRun(), 1);
    EXPECT_EQ(FTerminated, 0);
    EXPECT_TRUE(FWindow.isVisible()); // the program goes on
    QStringList names;
    const QString text = KeptText(&names);
    EXPECT_EQ(names, QStringList{"report.txt"}); // kept back: no screenshot, even ticked
    // A report kept back with Don't send is not marked to be sent.
    EXPECT_FALSE(IsReportToSend(KeptReports().value(0)));
    EXPECT_TRUE(text.contains("What the user was doing\n-----------------------\nI pressed Post"))
        << qPrintable(text);
    EXPECT_TRUE(text.contains("Window class:    TPostingWindow"));
    EXPECT_TRUE(text.contains("Window title:    Evidence Inventory"));
    EXPECT_TRUE(text.contains("Control class:   QLineEdit"));
    EXPECT_FALSE(text.contains("typed-secret-9"));
    EXPECT_TRUE(text.contains("Origin:          raised in an event handler"));
}

// Tries each way of closing the dialog in turn, against one server. Only the two Send cases
// upload. Every other case keeps the report here, unmarked for sending, and only Terminate calls
// the hook.
TEST_F(ErrorDialogTest, NothingArrivesUnlessSendWasPressed) {
    TLoopbackServer server(QStringLiteral("http"));
    UploadTo(server.Port());
    ReporterDefaults().TerminateButtonFromError = 1;
    const struct {
        const char* Name;
        std::function<void(TErrorDialog&)> Act;
        bool Arrives;
        bool Screenshot;
        bool Terminates;
    } cases[] = {
        {"Escape", [](TErrorDialog& D) { QTest::keyClick(&D, Qt::Key_Escape); }, false, false,
         false},
        {"the close button", [](TErrorDialog& D) { D.close(); }, false, false, false},
        {"the countdown",
         [](TErrorDialog& D) {
             for (int i = 0; i < 30; ++i) {
                 D.Tick();
             }
         },
         false, false, false},
        {"Don't send",
         [](TErrorDialog& D) { QTest::mouseClick(D.ContinueButton(), Qt::LeftButton); }, false,
         false, false},
        {"Enter", [](TErrorDialog& D) { QTest::keyClick(&D, Qt::Key_Return); }, false, false,
         false},
        {"Terminate",
         [](TErrorDialog& D) { QTest::mouseClick(D.TerminateButton(), Qt::LeftButton); }, false,
         false, true},
        {"Send, screenshot box left unticked",
         [](TErrorDialog& D) { QTest::mouseClick(D.SendButton(), Qt::LeftButton); }, true, false,
         false},
        {"Send, screenshot box ticked",
         [](TErrorDialog& D) {
             ClickBox(D.ScreenshotCheck());
             QTest::mouseClick(D.SendButton(), Qt::LeftButton);
         },
         true, true, false},
    };
    int arrived = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Counts are taken before each case, because kept reports and terminations build up over
        // the cases.
        const QStringList keptBefore = KeptReports();
        const int terminatedBefore = FTerminated;
        TDialogWatcher watcher([&](TErrorDialog& ADialog) {
            c.Act(ADialog);
            // A dialog left open is a failure. Rejecting it lets the click below return so the
            // loop goes on.
            if (ADialog.isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                ADialog.reject();
            }
        });
        // The case name goes into the message, so no error repeats an earlier one and the uploaded
        // summary can be matched to its case.
        FWindow.Message = QStringLiteral("Cannot post the scans (%1)").arg(c.Name);
        QTest::mouseClick(FWindow.Post, Qt::LeftButton);
        EXPECT_EQ(watcher.Seen, 1);
        EXPECT_EQ(FTerminated - terminatedBefore, c.Terminates ? 1 : 0);
        EXPECT_TRUE(FDialogs.Shown.isEmpty());
        arrived += c.Arrives ? 1 : 0;
        // arrived counts every upload since the first case. The server must hold exactly that
        // many, so a case that should not send shows up as one too many.
        const QList<QJsonObject> got = server.Deliveries(arrived);
        ASSERT_EQ(got.size(), arrived);
        const QStringList kept = KeptReports();
        // A sent report is not kept: the kept list is unchanged, and the archive holds a
        // screenshot only when the box was ticked.
        if (c.Arrives) {
            EXPECT_EQ(kept, keptBefore);
            const QString file = got.last()["file"].toString();
            EXPECT_TRUE(got.last()["fields"]["summary"].toString().contains(c.Name));
            EXPECT_EQ(EntryNames(file).contains("screenshot.png"), c.Screenshot);
        } else {
            // Kept on this computer, and never to be sent.
            ASSERT_EQ(kept.size(), keptBefore.size() + 1);
            EXPECT_TRUE(ReportsToSend().isEmpty());
        }
    }
}

TEST_F(ErrorDialogTest, ALaterSendUploadsOnlyTheReportTheUserLetGo) {
    TLoopbackServer server(QStringLiteral("http"));
    // Listening on port 0 gets a free port. Closing it at once leaves a port where the upload is
    // refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const int closedPort = closed.serverPort();
    closed.close();
    UploadTo(closedPort);
    const auto error = [&](const QString& AMessage, std::function<void(TErrorDialog&)> AAct) {
        TDialogWatcher watcher(std::move(AAct));
        FWindow.Message = AMessage;
        QTest::mouseClick(FWindow.Post, Qt::LeftButton);
        EXPECT_EQ(watcher.Seen, 1);
    };
    const auto send = [](TErrorDialog& D) { QTest::mouseClick(D.SendButton(), Qt::LeftButton); };

    // Let go while the receiver is away: it waits to be sent, and the user is told so.
    error(QStringLiteral("first"), send);
    // Send with no receiver: one message box says the report could not be sent, and the report
    // waits to be sent.
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    EXPECT_TRUE(FDialogs.Shown[0].Text.startsWith("The error report could not be sent (Upload to "))
        << qPrintable(FDialogs.Shown[0].Text);
    const QStringList waiting = ReportsToSend();
    ASSERT_EQ(waiting.size(), 1);
    // Kept back, with the screenshot box ticked and a note typed in.
    error(QStringLiteral("second"), [](TErrorDialog& D) {
        ClickBox(D.ScreenshotCheck());
        QTest::keyClicks(D.ReproduceText(), QStringLiteral("do not send this"));
        QTest::keyClick(&D, Qt::Key_Escape);
    });
    // The countdown runs out on a third.
    error(QStringLiteral("third"), [](TErrorDialog& D) {
        for (int i = 0; i < 30; ++i) {
            D.Tick();
        }
    });
    // Three reports are kept, but only the first is waiting to be sent.
    EXPECT_EQ(KeptReports().size(), 3);
    EXPECT_EQ(ReportsToSend(), waiting);

    UploadTo(server.Port());
    // With a working receiver, sending the fourth also uploads the waiting report. The new one
    // arrives first, then the old one under its send name.
    error(QStringLiteral("fourth"), send);
    const QList<QJsonObject> got = server.Deliveries(2);
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(got[0]["fields"]["summary"].toString().contains("fourth"));
    EXPECT_EQ(QFileInfo(got[1]["file"].toString()).fileName(), ReportSendName(waiting[0]));
    // The two kept back stay on this computer.
    EXPECT_TRUE(ReportsToSend().isEmpty());
    // The uploaded first report is no longer kept. The two kept back remain, and the server logged
    // only the two uploads.
    EXPECT_EQ(KeptReports().size(), 2);
    EXPECT_EQ(server.Log().size(), 2);
}

TEST_F(ErrorDialogTest, ASiteThatSendsWithoutAskingSendsUnlessTheUserDeclines) {
    TLoopbackServer server(QStringLiteral("http"));
    UploadTo(server.Port());
    // With SendWithoutAsking, running out the countdown sends the report, while Don't send keeps
    // it back.
    ReporterDefaults().SendWithoutAsking = true;
    {
        // Each watcher lives in its own block, so its timer stops before the next error is raised.
        TDialogWatcher countdown([](TErrorDialog& ADialog) {
            EXPECT_EQ(ADialog.findChild<QLabel*>("Consent")->text(),
                      "This site sends error reports to support: the report is sent when this "
                      "window closes, unless you press Don't send.");
            EXPECT_FALSE(ADialog.ScreenshotCheck()->isChecked());
            for (int i = 0; i < 30; ++i) {
                ADialog.Tick();
            }
        });
        FWindow.Message = QStringLiteral("first");
        QTest::mouseClick(FWindow.Post, Qt::LeftButton);
        EXPECT_EQ(countdown.Seen, 1);
    }
    const QList<QJsonObject> got = server.Deliveries(1);
    ASSERT_EQ(got.size(), 1);
    // The screenshot box starts unticked here too, so the sent archive holds only report.txt. A
    // sent report is not kept.
    EXPECT_EQ(EntryNames(got[0]["file"].toString()), QStringList{"report.txt"});
    EXPECT_TRUE(KeptReports().isEmpty());
    {
        TDialogWatcher declined(
            [](TErrorDialog& D) { QTest::mouseClick(D.ContinueButton(), Qt::LeftButton); });
        FWindow.Message = QStringLiteral("second");
        QTest::mouseClick(FWindow.Post, Qt::LeftButton);
        EXPECT_EQ(declined.Seen, 1);
    }
    // Still one upload: the declined report is kept and not marked to be sent.
    EXPECT_EQ(server.Log().size(), 1);
    ASSERT_EQ(KeptReports().size(), 1);
    EXPECT_TRUE(ReportsToSend().isEmpty());
}

TEST_F(ErrorDialogTest, ReportsLetGoWithNowhereToSendThemWaitInTheFolder) {
    // There is no UploadTo call, so no way of sending is set up.
    TDialogWatcher watcher([](TErrorDialog& ADialog) {
        ClickBox(ADialog.ScreenshotCheck());
        QTest::mouseClick(ADialog.SendButton(), Qt::LeftButton);
    });
    QTest::mouseClick(FWindow.Post, Qt::LeftButton);
    EXPECT_EQ(watcher.Seen, 1);
    // Nothing is set up to send with: kept, and the user is told where.
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    // Sending with nowhere to send gives a warning naming the folder. The report is kept with its
    // screenshot, marked to send, with a note saying why it was not sent.
    EXPECT_EQ(FDialogs.Shown[0].Type, TMsgDlgType::Warning);
    EXPECT_TRUE(FDialogs.Shown[0].Text.startsWith("The error report could not be sent (no way of "
                                                  "sending is set up).\nThe report was kept in "))
        << qPrintable(FDialogs.Shown[0].Text);
    QStringList names;
    const QString text = KeptText(&names);
    EXPECT_EQ(names, (QStringList{"report.txt", "screenshot.png"}));
    // The screenshot has the posting window's size.
    EXPECT_EQ(FShot.size(), FWindow.size());
    EXPECT_TRUE(IsReportToSend(KeptReports().value(0)));
    EXPECT_TRUE(
        text.contains("Reporter notes\n--------------\nNot sent: no way of sending is set up"))
        << qPrintable(text);
}

TEST_F(ErrorDialogTest, FromTheSecondErrorTerminateIsOfferedAndDuplicatesAreNotShown) {
    // shown counts the dialogs. Only the second must offer Terminate, and it is pressed there; the
    // first is closed with Don't send.
    int shown = 0;
    TDialogWatcher watcher([&](TErrorDialog& ADialog) {
        ++shown;
        EXPECT_EQ(ADialog.TerminateButton()->isVisible(), shown == 2);
        QTest::mouseClick(shown == 2 ? ADialog.TerminateButton() : ADialog.ContinueButton(),
                          Qt::LeftButton);
    });
    QTest::mouseClick(FWindow.Post, Qt::LeftButton);
    QTest::mouseClick(FWindow.Post, Qt::LeftButton); // the same error again: not shown
    // The repeated error showed no second dialog and did not terminate.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(FTerminated, 0);
    // A new message makes the third click a different error. It shows the second dialog, whose
    // Terminate calls the hook once.
    FWindow.Message = QStringLiteral("Cannot read the handheld");
    QTest::mouseClick(FWindow.Post, Qt::LeftButton);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(FTerminated, 1);
}

TEST_F(ErrorDialogTest, TheStandardNotificationReturnsAfterTheDialog) {
    TDialogWatcher watcher([](TErrorDialog& ADialog) {
        EXPECT_EQ(ADialog.findChild<QLabel*>("Message")->text(), "Login failed");
        ADialog.accept();
    });
    // StandardErrorNotify returns only after the dialog is accepted, and the report is kept.
    StandardErrorNotify(std::make_exception_ptr(EDatabaseError("Login failed")));
    EXPECT_EQ(watcher.Seen, 1);
    EXPECT_EQ(KeptReports().size(), 1);
}

TEST_F(ErrorDialogTest, OnTheOffscreenPlatformNoDialogIsShownUnlessAsked) {
    // Under Auto, on the platform these tests run on, no dialog appears. The error goes to stderr
    // with its class, its message and where its report was kept.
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
    // A crash file is written from this error info, so the offer below finds exactly one.
    TErrorInfo crash;
    crash.ClassName = QStringLiteral("std::bad_alloc");
    crash.Message = QStringLiteral("std::bad_alloc");
    crash.Time = QDateTime::currentDateTime();
    WriteCrashFileForError(crash);
    // The crash dialog has no screenshot box, no Terminate button and no countdown. Continue reads
    // Discard, and pressing it deletes the crash file without keeping a report.
    TDialogWatcher watcher([](TErrorDialog& ADialog) {
        EXPECT_EQ(ADialog.ScreenshotCheck(), nullptr);
        EXPECT_EQ(ADialog.TerminateButton(), nullptr);
        EXPECT_EQ(ADialog.CountdownLabel()->text(), "");
        EXPECT_FALSE(ADialog.CountingDown());
        EXPECT_EQ(ADialog.SendButton()->text(), "Send report");
        EXPECT_EQ(ADialog.findChild<QLabel*>("Consent")->text(),
                  "A report of that crash was kept on this computer. It is sent to support only "
                  "if you press Send report; Discard deletes it.");
        EXPECT_EQ(ADialog.ContinueButton()->text(), "Discard");
        QTest::mouseClick(ADialog.ContinueButton(), Qt::LeftButton);
    });
    EXPECT_EQ(OfferEarlierCrashReports(), 1);
    EXPECT_EQ(watcher.Seen, 1);
    EXPECT_TRUE(KeptReports().isEmpty());
    EXPECT_TRUE(PendingCrashFiles(ReportFileAppName()).isEmpty());
}

TEST_F(ErrorDialogTest, AnEarlierCrashClosedWithoutAChoiceIsKeptAndNotSent) {
    TLoopbackServer server(QStringLiteral("http"));
    UploadTo(server.Port());
    TErrorInfo crash;
    crash.ClassName = QStringLiteral("std::bad_alloc");
    crash.Message = QStringLiteral("std::bad_alloc");
    crash.Time = QDateTime::currentDateTime();
    WriteCrashFileForError(crash);
    // Escape on the crash dialog keeps the report, unmarked for sending. Nothing is uploaded, and
    // the crash file is still removed.
    TDialogWatcher watcher(
        [](TErrorDialog& ADialog) { QTest::keyClick(&ADialog, Qt::Key_Escape); });
    EXPECT_EQ(OfferEarlierCrashReports(), 1);
    EXPECT_EQ(watcher.Seen, 1);
    EXPECT_EQ(KeptReports().size(), 1);
    EXPECT_TRUE(ReportsToSend().isEmpty());
    EXPECT_TRUE(server.Log().isEmpty());
    EXPECT_TRUE(PendingCrashFiles(ReportFileAppName()).isEmpty());
}

#include "ErrorDialogTest.moc"
