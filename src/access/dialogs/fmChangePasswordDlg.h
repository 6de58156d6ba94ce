#pragma once

#include "forms/utThemeSupport.h"

#include <QDialog>
#include <QString>

// Threads: GUI thread only, as all widgets.

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// Sets a new password for a user: optionally after the old one is proven, always by typing the
// new one twice. The checks and the update are the access data module's (the global
// dtmAccess); the dialog stays open until the password is changed or the user cancels.
class TfrmChangePasswordDlg : public TQrnThemeForm<QDialog> {
    Q_OBJECT

public:
    explicit TfrmChangePasswordDlg(QWidget* AParent = nullptr);

    QWidget* pnlMessage;
    QLabel* lblMessage;
    QWidget* pnlUserName;
    QLabel* lblUserName;
    QLineEdit* edtUserName;
    QWidget* pnlOldPassword;
    QLabel* lblOldPassword;
    QLineEdit* edtOldPassword;
    QWidget* pnlNewPassword;
    QLabel* lblNewPassword;
    QLineEdit* edtNewPassword;
    QLabel* lblConfirmNewPassword;
    QLineEdit* edtConfirmNewPassword;
    QWidget* pnlButtons;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    const QString& UserName() const { return FUserName; }
    // Raises "User 'NAME' does not exist." for a name the user tables do not know.
    void SetUserName(const QString& AValue);
    bool RequireOldPassword() const { return FRequireOldPassword; }
    void SetRequireOldPassword(bool AValue);
    // Shown above the boxes; none when empty.
    const QString& PasswordMessage() const { return FPasswordMessage; }
    void SetPasswordMessage(const QString& AValue);

protected:
    void FormCreate() override;
    void UpdateFormFont() override;
    void showEvent(QShowEvent* AEvent) override;
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
    void FormShow();
    void btnOKClick();
    void ClearPasswords();
    void ClearNewPasswords();
    void AlignBoxes();
    void FitMessage();

    QString FUserName;
    bool FRequireOldPassword = true;
    QString FPasswordMessage;
};

// Shows the dialog for AUserName; true when the password was changed. Without a global
// dtmAccess, one is made for the call. Raises when the user does not exist.
bool ShowChangePasswordDialog(const QString& AUserName, bool ARequireOldPassword,
                              const QString& APasswordMessage);

// The dialog while ShowChangePasswordDialog shows it; none otherwise.
extern TfrmChangePasswordDlg* frmChangePasswordDlg;
