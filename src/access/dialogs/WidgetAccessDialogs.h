#pragma once

#include "access/AccessDialogs.h"

// Threads: GUI thread only, as all widgets.

// The access dialogs on screen: the login dialog and the change-password dialog. The program
// installs one at start (SetAccessDialogs).
class TWidgetAccessDialogs : public TAccessDialogs {
public:
    TLoginDialogAnswer ShowLoginDialog(const QString& ACaption, bool AAllowChangePassword) override;
    bool ShowChangePasswordDialog(const QString& AUserName, bool ARequireOldPassword,
                                  const QString& APasswordMessage) override;
};
