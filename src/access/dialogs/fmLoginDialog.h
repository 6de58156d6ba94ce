#pragma once

#include "forms/utThemeSupport.h"

#include <QDialog>
#include <QString>

// Threads: GUI thread only, as all widgets.

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The login dialog: user name, password and, when offered, the wish to change the password
// right after the login. It checks nothing itself; the access data module sends what was typed
// to the login procedure and shows a fresh dialog after a refused attempt. While it shows, the
// program's main window (if any) cannot be used.
class TfrmLoginDialog : public TQrnStartupForm<QDialog> {
    Q_OBJECT

public:
    explicit TfrmLoginDialog(QWidget* AParent = nullptr);
    ~TfrmLoginDialog() override;

    QFrame* pnlLogin;
    QWidget* pnlNameAndPassword;
    QLabel* lblUserName;
    QLineEdit* edtUserName;
    QLabel* lblPassword;
    QLineEdit* edtPassword;
    QFrame* pnlImage;
    QLabel* imgWrenfold;
    QWidget* pnlRequestChangePassword;
    QCheckBox* ckRequestChangePassword;
    QWidget* pnlButtons;
    QPushButton* btnLogin;
    QPushButton* btnCancel;

    bool AllowChangePassword() const { return FAllowChangePassword; }
    // Shows or hides the change request and fits the dialog's height to it.
    void SetAllowChangePassword(bool AValue);
    bool RequestChangePassword() const;

    // True only when the user asked to log in.
    bool xbModalResult = false;

protected:
    void FormCreate() override;
    void UpdateFormFont() override;
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;
    void hideEvent(QHideEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;

private:
    void FormShow();
    void FormActivate();
    void FormClose();
    void btnLoginClick();
    void btnCancelClick();
    void AlignCheckBoxWithEdits();

    bool FAllowChangePassword = false;
};

// Shows a fresh login dialog titled "Pellmont Login: " + ACaption and returns true when the
// user asked to log in. The three outputs hold what the dialog held when it closed, in every
// case.
bool ShowLoginDialog(const QString& ACaption, bool AAllowChangePassword, QString& UserName,
                     QString& Password, bool& RequestChangePassword);

// The login dialog while ShowLoginDialog shows it; none otherwise.
extern TfrmLoginDialog* frmLoginDialog;
