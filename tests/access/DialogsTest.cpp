// The login and change-password dialogs on the offscreen platform, alone and driven by a login
// against the demo agency server.
#include "access/AccessTestSupport.h"
#include "access/dialogs/WidgetAccessDialogs.h"
#include "access/dialogs/fmChangePasswordDlg.h"
#include "access/dialogs/fmLoginDialog.h"
#include "access/dmAccess.h"
#include "agencydb/AgencyProcedures.h"
#include "forms/Application.h"
#include "platform/runtime/Exception.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs AAction on the first modal dialog of class T once it shows. The check repeats on the
// event loop of the dialog's own exec(), so the action runs while the caller waits in it.
template <class T>
void WhenShown(std::function<void(T*)> AAction) {
    // The timer has no parent and deletes itself with deleteLater after it fires on the dialog. It
    // polls every 5 ms because exec() blocks the caller until the dialog closes.
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, AAction] {
        // The active modal widget must be of class T and visible, so a different modal dialog that
        // shows first is passed over and polling continues.
        T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            // Stopping before the action keeps it from running twice if the action spins a nested
            // event loop, as a nested WhenShown waiting on another dialog's exec() does.
            timer->stop();
            timer->deleteLater();
            AAction(dialog);
        }
    });
    timer->start();
}

void TypeLogin(TfrmLoginDialog* ADialog, const QString& AName, const QString& APassword) {
    // Return in the user-name box moves focus to the password box, and Return there accepts the
    // dialog.
    QTest::keyClicks(ADialog->edtUserName, AName);
    QTest::keyClick(ADialog->edtUserName, Qt::Key_Return);
    QTest::keyClicks(ADialog->edtPassword, APassword);
    QTest::keyClick(ADialog->edtPassword, Qt::Key_Return);
}

struct TLoginResult {
    bool Login;
    QString UserName;
    QString Password;
    bool Request;
};

TLoginResult RunLoginDialog(bool AAllowChangePassword) {
    // Value-initialised so both flags start false if the dialog leaves them unset.
    TLoginResult r{};
    r.Login = ShowLoginDialog(QStringLiteral("Evidence Inventory Tracker"), AAllowChangePassword,
                              r.UserName, r.Password, r.Request);
    return r;
}

// ---- Login dialog ------------------------------------------------------------------------------

TEST(LoginDialog, EnterMovesToThePasswordAndLogsInWithUpperCasedText) {
    // The dialog is gone once it returns: keep the name of the focused control, not a pointer.
    QString focusAfterEnter;
    QString caption;
    // This runs inside the dialog's exec(), and the locals it writes are read after RunLoginDialog
    // returns.
    WhenShown<TfrmLoginDialog>([&](TfrmLoginDialog* ADialog) {
        caption = ADialog->windowTitle();
        EXPECT_EQ(ADialog->focusWidget(), ADialog->edtUserName);
        QTest::keyClicks(ADialog->edtUserName, QStringLiteral("custodian"));
        QTest::keyClick(ADialog->edtUserName, Qt::Key_Return);
        focusAfterEnter = ADialog->focusWidget() ? ADialog->focusWidget()->objectName() : QString();
        QTest::keyClicks(ADialog->edtPassword, QStringLiteral("evidence2024"));
        // Keypad Enter is used here and Key_Return in TypeLogin, so both keys are shown to accept
        // the dialog.
        QTest::keyClick(ADialog->edtPassword, Qt::Key_Enter);
    });
    const TLoginResult r = RunLoginDialog(true);
    // The window title is a fixed prefix followed by the caption passed in.
    EXPECT_EQ(caption, QStringLiteral("Pellmont Login: Evidence Inventory Tracker"));
    EXPECT_TRUE(r.Login);
    // Text typed in lower case comes back upper-cased, for both name and password.
    EXPECT_EQ(r.UserName, QStringLiteral("CUSTODIAN"));
    EXPECT_EQ(r.Password, QStringLiteral("EVIDENCE2024"));
    EXPECT_FALSE(r.Request);
    // The global form pointer is cleared once the dialog has returned.
    EXPECT_EQ(frmLoginDialog, nullptr);
    // The login dialog never moves Enter to another window: focus stayed in the dialog.
    EXPECT_EQ(focusAfterEnter, QStringLiteral("edtPassword"));
}

TEST(LoginDialog, EscapeTheCancelButtonAndClosingReturnFalse) {
    // Four ways out: Escape from either box, the Cancel button, and closing the window. Each must
    // make the call return false.
    const std::function<void(TfrmLoginDialog*)> ways[] = {
        [](TfrmLoginDialog* d) {
            QTest::keyClicks(d->edtUserName, QStringLiteral("a"));
            QTest::keyClick(d->edtUserName, Qt::Key_Escape);
        },
        [](TfrmLoginDialog* d) {
            QTest::keyClicks(d->edtPassword, QStringLiteral("b"));
            QTest::keyClick(d->edtPassword, Qt::Key_Escape);
        },
        [](TfrmLoginDialog* d) {
            QTest::keyClicks(d->edtUserName, QStringLiteral("a"));
            d->btnCancel->click();
        },
        [](TfrmLoginDialog* d) {
            QTest::keyClicks(d->edtUserName, QStringLiteral("a"));
            d->close();
        },
    };
    for (const auto& way : ways) {
        // A new WhenShown is set up for every run, since each timer deletes itself after handling
        // one dialog.
        WhenShown<TfrmLoginDialog>(way);
        const TLoginResult r = RunLoginDialog(true);
        EXPECT_FALSE(r.Login);
        // The outputs hold what the dialog held.
        EXPECT_TRUE(r.UserName == QStringLiteral("A") || r.UserName.isEmpty());
    }
}

TEST(LoginDialog, EnterOnTheCheckBoxLogsInWithTheChangeRequest) {
    WhenShown<TfrmLoginDialog>([](TfrmLoginDialog* d) {
        // Allowing the change request shows the check box. Space ticks it, and Return while the
        // check box has focus still logs in.
        EXPECT_TRUE(d->ckRequestChangePassword->isVisibleTo(d));
        QTest::keyClicks(d->edtUserName, QStringLiteral("officer"));
        d->ckRequestChangePassword->setFocus();
        QTest::keyClick(d->ckRequestChangePassword, Qt::Key_Space);
        QTest::keyClick(d->ckRequestChangePassword, Qt::Key_Return);
    });
    const TLoginResult r = RunLoginDialog(true);
    EXPECT_TRUE(r.Login);
    EXPECT_EQ(r.UserName, QStringLiteral("OFFICER"));
    EXPECT_TRUE(r.Request);
}

TEST(LoginDialog, EmptyBoxesLogInAndTheStoredProcedureDecides) {
    // Clicking Login with both boxes empty is accepted, so the dialog itself checks nothing.
    WhenShown<TfrmLoginDialog>(
        [](TfrmLoginDialog* d) { QTest::mouseClick(d->btnLogin, Qt::LeftButton); });
    // Passing false hides the change request, so Request must come back false.
    const TLoginResult r = RunLoginDialog(false);
    EXPECT_TRUE(r.Login);
    EXPECT_EQ(r.UserName, QString());
    EXPECT_EQ(r.Password, QString());
    EXPECT_FALSE(r.Request);
}

TEST(LoginDialog, EveryCallIsAFreshDialog) {
    // The first dialog logs in. The second must start with empty boxes, which shows that nothing
    // carries over between calls.
    WhenShown<TfrmLoginDialog>([](TfrmLoginDialog* d) { TypeLogin(d, "x", "y"); });
    RunLoginDialog(true);
    WhenShown<TfrmLoginDialog>([](TfrmLoginDialog* d) {
        EXPECT_EQ(d->edtUserName->text(), QString());
        EXPECT_EQ(d->edtPassword->text(), QString());
        d->btnCancel->click();
    });
    RunLoginDialog(true);
}

TEST(LoginDialog, TheChangeRequestPanelSetsTheHeight) {
    // Shown directly rather than through exec(), so sizes can be read once processEvents lets the
    // layout settle.
    TfrmLoginDialog dialog;
    dialog.SetAllowChangePassword(true);
    dialog.show();
    QApplication::processEvents();
    const int offered = dialog.height();
    EXPECT_TRUE(dialog.pnlRequestChangePassword->isVisible());
    dialog.SetAllowChangePassword(false);
    QApplication::processEvents();
    EXPECT_FALSE(dialog.pnlRequestChangePassword->isVisible());
    EXPECT_FALSE(dialog.RequestChangePassword());
    // Hiding the change-request panel shrinks the dialog by exactly that panel's height.
    EXPECT_EQ(offered - dialog.height(), dialog.pnlRequestChangePassword->height());
    EXPECT_GE(dialog.pnlRequestChangePassword->height(), 30);
    // The login frame is only as tall as the name-and-password panel plus one frame line on each
    // edge.
    EXPECT_EQ(dialog.pnlLogin->height(),
              dialog.pnlNameAndPassword->height() + 2 * dialog.pnlLogin->lineWidth());
    // Nothing is cut off: every control gets at least the room it asks for.
    for (QWidget* w :
         {static_cast<QWidget*>(dialog.edtUserName), static_cast<QWidget*>(dialog.edtPassword),
          static_cast<QWidget*>(dialog.lblUserName), static_cast<QWidget*>(dialog.btnLogin),
          static_cast<QWidget*>(dialog.btnCancel)}) {
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << w->metaObject()->className();
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->metaObject()->className();
    }
    EXPECT_GE(dialog.edtUserName->width(), 175);
    EXPECT_EQ(dialog.pnlImage->size(), QSize(133, 70));
}

TEST(LoginDialog, PasswordBoxKeepsItsSymbolFaceAndMasksWhatIsTyped) {
    TfrmLoginDialog dialog;
    // The password box uses a symbol font with password echo, while the user-name box uses a
    // different family.
    EXPECT_EQ(dialog.edtPassword->font().family(), QStringLiteral("Wingdings"));
    EXPECT_EQ(dialog.edtPassword->font().pointSize(), 8);
    EXPECT_EQ(dialog.edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_NE(dialog.edtUserName->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(dialog.edtUserName->height(), dialog.edtPassword->height());
    QTest::keyClicks(dialog.edtPassword, QStringLiteral("ab"));
    // Upper-casing applies to the stored text, while displayText holds two mask characters and no
    // A.
    EXPECT_EQ(dialog.edtPassword->text(), QStringLiteral("AB"));
    EXPECT_EQ(dialog.edtPassword->displayText().size(), 2);
    EXPECT_FALSE(dialog.edtPassword->displayText().contains(QLatin1Char('A')));
}

TEST(LoginDialog, MainWindowIsDisabledWhileTheDialogShows) {
    // With a TApplication and a registered main form, the modal dialog disables that form while it
    // shows and enables it again afterwards.
    TApplication application;
    auto* mainForm = new QWidget();
    application.AddForm(mainForm);
    bool enabledMeanwhile = true;
    WhenShown<TfrmLoginDialog>([&](TfrmLoginDialog* d) {
        enabledMeanwhile = mainForm->isEnabled();
        d->btnCancel->click();
    });
    RunLoginDialog(true);
    EXPECT_FALSE(enabledMeanwhile);
    EXPECT_TRUE(mainForm->isEnabled());
}

// ---- Change-password dialog and the login end to end -------------------------------------------

class DialogsOnServerTest : public AccessServerTest {
protected:
    void SetUp() override {
        // The base SetUp runs first so the server and access unit exist. Then the widget dialogs
        // replace the scripted ones, and the module becomes the global dtmAccess.
        AccessServerTest::SetUp();
        FPrevious = SetAccessDialogs(&FWidgets);
        FModule = NewModule();
        dtmAccess = FModule.get();
    }
    void TearDown() override {
        // The module is destroyed before the dialogs are restored and before the base finalises
        // the access unit.
        FModule.reset();
        SetAccessDialogs(FPrevious);
        AccessServerTest::TearDown();
    }

    void ChangeTo(TfrmChangePasswordDlg* d, const QString& ANew, const QString& AConfirm) {
        // Return after the new password moves focus to the confirm box, and Return there submits.
        QTest::keyClicks(d->edtNewPassword, ANew);
        QTest::keyClick(d->edtNewPassword, Qt::Key_Return);
        QTest::keyClicks(d->edtConfirmNewPassword, AConfirm);
        QTest::keyClick(d->edtConfirmNewPassword, Qt::Key_Return);
    }

    TWidgetAccessDialogs FWidgets;
    TAccessDialogs* FPrevious = nullptr;
    std::unique_ptr<TdtmAccess> FModule;
};

TEST_F(DialogsOnServerTest, DemoUserLogsInTypingThePrintedPasswordInLowerCase) {
    WhenShown<TfrmLoginDialog>([this](TfrmLoginDialog* d) {
        // The printed password typed in lower case still logs in, because the dialog upper-cases
        // what is typed.
        TypeLogin(d, QStringLiteral("custodian"),
                  DemoPassword(QStringLiteral("CUSTODIAN")).toLower());
    });
    EXPECT_EQ(AccessLogin(QStringLiteral("Evidence Inventory Tracker"), true),
              QStringLiteral("CUSTODIAN"));
    // A successful login leaves a 22-character session key on the module.
    EXPECT_EQ(FModule->LoginSessionKey().size(), 22);
    EXPECT_TRUE(FReported->Messages.isEmpty());
}

TEST_F(DialogsOnServerTest, ExpiredUserChangesThePasswordAndLogsInWithTheNewOne) {
    QString message;
    bool oldPasswordShown = true;
    WhenShown<TfrmLoginDialog>([this, &message, &oldPasswordShown](TfrmLoginDialog* d) {
        // Set up inside the login callback, so it waits for the change dialog that the login opens
        // for the expired user.
        WhenShown<TfrmChangePasswordDlg>(
            [this, &message, &oldPasswordShown](TfrmChangePasswordDlg* c) {
                message = c->lblMessage->text();
                oldPasswordShown = c->pnlOldPassword->isVisible();
                EXPECT_EQ(c->edtUserName->text(), QStringLiteral("RECRUIT"));
                EXPECT_EQ(c->focusWidget(), c->edtNewPassword);
                ChangeTo(c, QStringLiteral("summer2025"), QStringLiteral("summer2025"));
            });
        TypeLogin(d, QStringLiteral("recruit"), DemoPassword(QStringLiteral("RECRUIT")));
    });
    EXPECT_EQ(AccessLogin(QStringLiteral("Evidence Inventory Tracker"), true),
              QStringLiteral("RECRUIT"));
    EXPECT_EQ(message, QStringLiteral("Your password has expired and must be changed."));
    // An expired user is not asked for the old password.
    EXPECT_FALSE(oldPasswordShown);
    // FDialogs records message boxes, and a successful change shows none.
    EXPECT_TRUE(FDialogs.Shown.isEmpty());

    WhenShown<TfrmLoginDialog>([](TfrmLoginDialog* d) {
        // Mixed-case typing of the new password logs in too, since it is upper-cased like the
        // rest.
        TypeLogin(d, QStringLiteral("recruit"), QStringLiteral("Summer2025"));
    });
    EXPECT_EQ(AccessLogin(QStringLiteral("Evidence Inventory Tracker"), true),
              QStringLiteral("RECRUIT"));
}

TEST_F(DialogsOnServerTest, ChangeDialogWarnsAndClearsTheRightBoxes) {
    // Wrong old password, then two new ones that differ, then one the strength rule refuses,
    // then a good one.
    QStringList steps;
    // All steps run in one dialog session, and only the last, valid pair closes it.
    WhenShown<TfrmChangePasswordDlg>([&](TfrmChangePasswordDlg* c) {
        EXPECT_TRUE(c->pnlOldPassword->isVisible());
        EXPECT_EQ(c->focusWidget(), c->edtOldPassword);
        QTest::keyClicks(c->edtOldPassword, QStringLiteral("wrong1"));
        QTest::keyClick(c->edtOldPassword, Qt::Key_Return);
        EXPECT_EQ(c->focusWidget(), c->edtNewPassword);
        ChangeTo(c, QStringLiteral("autumn2025"), QStringLiteral("autumn2025"));
        // After a wrong old password, all three boxes are cleared and focus returns to the
        // old-password box, so the entry reads "old: focus:edtOldPassword".
        steps << QStringLiteral("old:%1%2%3 focus:%4")
                     .arg(c->edtOldPassword->text(), c->edtNewPassword->text(),
                          c->edtConfirmNewPassword->text(), c->focusWidget()->objectName());

        QTest::keyClicks(c->edtOldPassword, DemoPassword(QStringLiteral("OFFICER")));
        ChangeTo(c, QStringLiteral("autumn2025"), QStringLiteral("autumn2026"));
        // After a mismatch, the old password stays while both new boxes clear and focus moves to
        // the new-password box.
        steps << QStringLiteral("mismatch:%1|%2%3 focus:%4")
                     .arg(c->edtOldPassword->text().toLower(), c->edtNewPassword->text(),
                          c->edtConfirmNewPassword->text(), c->focusWidget()->objectName());

        ChangeTo(c, QStringLiteral("short1"), QStringLiteral("short1"));
        // A six-character password fails the eight-character rule: both new boxes clear and the
        // dialog stays visible.
        steps << QStringLiteral("weak:%1%2 visible:%3")
                     .arg(c->edtNewPassword->text(), c->edtConfirmNewPassword->text())
                     .arg(int(c->isVisible()));

        ChangeTo(c, QStringLiteral("autumn2025"), QStringLiteral("autumn2025"));
    });
    // The user name is passed in lower case, and the stored password is checked under its
    // upper-cased form.
    EXPECT_TRUE(ShowChangePasswordDialog(QStringLiteral("officer"), true, QString()));
    EXPECT_EQ(steps, QStringList({"old: focus:edtOldPassword",
                                  "mismatch:" + DemoPassword(QStringLiteral("OFFICER")).toLower() +
                                      "| focus:edtNewPassword",
                                  "weak: visible:1"}));
    // Each refused step shows exactly one warning message box with only an OK button.
    ASSERT_EQ(FDialogs.Shown.size(), 3);
    EXPECT_EQ(FDialogs.Shown[0].Text, QStringLiteral("The old password is incorrect."));
    EXPECT_EQ(FDialogs.Shown[1].Text,
              QStringLiteral("The passwords you typed do not match. Type the same \r\npassword in "
                             "both text boxes."));
    EXPECT_EQ(FDialogs.Shown[2].Text, AgencyMessages::TooShort.arg(8));
    for (const auto& shown : FDialogs.Shown) {
        EXPECT_EQ(shown.Type, TMsgDlgType::Warning);
        EXPECT_EQ(shown.Buttons, TMsgDlgButtons(mbOK));
    }
    // The stored password is the upper-cased form of what was typed.
    EXPECT_TRUE(
        FModule->CheckUserPassWord(QStringLiteral("OFFICER"), QStringLiteral("AUTUMN2025")));
}

TEST_F(DialogsOnServerTest, NoRowUpdatedIsReportedAndEscapeCancels) {
    WhenShown<TfrmChangePasswordDlg>([this](TfrmChangePasswordDlg* c) {
        // Deleting the user while the dialog is open makes the password update touch no rows.
        Exec(QStringLiteral("EmpMast"),
             QStringLiteral("DELETE FROM Users WHERE UserName = 'SUPERVISOR'"));
        ChangeTo(c, QStringLiteral("winter2025"), QStringLiteral("winter2025"));
        // The failure leaves the dialog open, and Escape then cancels it so the call returns
        // false.
        EXPECT_TRUE(c->isVisible());
        QTest::keyClick(c->edtNewPassword, Qt::Key_Escape);
    });
    EXPECT_FALSE(ShowChangePasswordDialog(QStringLiteral("SUPERVISOR"), false, QString()));
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    EXPECT_EQ(FDialogs.Shown[0].Text, QStringLiteral("Unable to update password."));

    // The Cancel button also makes the call return false.
    WhenShown<TfrmChangePasswordDlg>([](TfrmChangePasswordDlg* c) { c->btnCancel->click(); });
    EXPECT_FALSE(ShowChangePasswordDialog(QStringLiteral("OFFICER"), false, QString()));
}

TEST_F(DialogsOnServerTest, UnknownUserIsRefusedBeforeTheDialogShows) {
    try {
        // The error names the user upper-cased with the quote doubled, and the dialog is never
        // created.
        ShowChangePasswordDialog(QStringLiteral("o'nobody"), false, QString());
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("User 'O''NOBODY' does not exist."));
    }
    EXPECT_EQ(frmChangePasswordDlg, nullptr);
}

TEST_F(DialogsOnServerTest, WithoutAModuleOneIsMadeForTheCall) {
    // With no module, the call makes a temporary dtmAccess for as long as the dialog shows and
    // clears it afterwards.
    FModule.reset();
    ASSERT_EQ(dtmAccess, nullptr);
    bool moduleMeanwhile = false;
    WhenShown<TfrmChangePasswordDlg>([&](TfrmChangePasswordDlg* c) {
        moduleMeanwhile = dtmAccess != nullptr;
        c->btnCancel->click();
    });
    EXPECT_FALSE(ShowChangePasswordDialog(QStringLiteral("OFFICER"), true, QString()));
    EXPECT_TRUE(moduleMeanwhile);
    EXPECT_EQ(dtmAccess, nullptr);
}

TEST_F(DialogsOnServerTest, TheMessagePanelSetsTheHeight) {
    TfrmChangePasswordDlg dialog;
    dialog.SetUserName(QStringLiteral("officer"));
    // The ampersand shows literally in the label rather than marking a shortcut.
    dialog.SetPasswordMessage(QStringLiteral("Your password has expired & must be changed."));
    dialog.show();
    QApplication::processEvents();
    const int withMessage = dialog.height();
    EXPECT_TRUE(dialog.pnlMessage->isVisible());
    EXPECT_EQ(dialog.lblMessage->text(),
              QStringLiteral("Your password has expired & must be changed."));
    // An empty message hides the message panel, and the dialog shrinks by that panel's height.
    dialog.SetPasswordMessage(QString());
    QApplication::processEvents();
    EXPECT_FALSE(dialog.pnlMessage->isVisible());
    EXPECT_EQ(withMessage - dialog.height(), dialog.pnlMessage->height());
    EXPECT_GT(dialog.pnlMessage->height(), 0);

    const int withOld = dialog.height();
    // Dropping the old-password requirement shrinks the dialog by that panel's height.
    dialog.SetRequireOldPassword(false);
    QApplication::processEvents();
    EXPECT_EQ(withOld - dialog.height(), dialog.pnlOldPassword->height());
    // The user name is upper-cased and shown read-only, and its box never takes focus.
    EXPECT_EQ(dialog.UserName(), QStringLiteral("OFFICER"));
    EXPECT_EQ(dialog.edtUserName->text(), QStringLiteral("OFFICER"));
    EXPECT_TRUE(dialog.edtUserName->isReadOnly());
    EXPECT_EQ(dialog.edtUserName->focusPolicy(), Qt::NoFocus);
}

} // namespace
