#pragma once

#include <QString>

// Threads: GUI thread only; the installed implementation is process-wide and unlocked.

// The seam through which the access data module shows the login and change-password dialogs.
// The data module links no window toolkit: the program installs the windowed implementation
// (access/dialogs), tests install one that answers from a script. Without either, the
// headless implementation answers: nobody logs in and no password is changed.

// What the login dialog held when it closed.
struct TLoginDialogAnswer {
    bool Login = false; // the user asked to log in (false: cancelled or closed)
    QString UserName;
    QString Password;
    bool RequestChangePassword = false;
};

class TAccessDialogs {
public:
    virtual ~TAccessDialogs();

    // A fresh login dialog titled "Pellmont Login: " + ACaption, offering the change request
    // when AAllowChangePassword is set; modal.
    virtual TLoginDialogAnswer ShowLoginDialog(const QString& ACaption,
                                               bool AAllowChangePassword) = 0;

    // The change-password dialog for AUserName; true when the password was changed. Raises
    // when the user does not exist.
    virtual bool ShowChangePasswordDialog(const QString& AUserName, bool ARequireOldPassword,
                                          const QString& APasswordMessage) = 0;
};

// Shows nothing: the login is cancelled and no password changes.
class THeadlessAccessDialogs : public TAccessDialogs {
public:
    TLoginDialogAnswer ShowLoginDialog(const QString& ACaption, bool AAllowChangePassword) override;
    bool ShowChangePasswordDialog(const QString& AUserName, bool ARequireOldPassword,
                                  const QString& APasswordMessage) override;
};

// The implementation in force; never null.
TAccessDialogs& AccessDialogs();

// Installs ADialogs (not owned); nullptr goes back to the headless one. Returns the one that
// was in force.
TAccessDialogs* SetAccessDialogs(TAccessDialogs* ADialogs);
