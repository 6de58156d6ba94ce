/*
 * Adapts the free dialog functions to the TAccessDialogs interface. The leading :: selects the
 * global functions, because inside the class the member names of the same spelling would be found
 * first.
 */
#include "access/dialogs/WidgetAccessDialogs.h"

#include "access/dialogs/fmChangePasswordDlg.h"
#include "access/dialogs/fmLoginDialog.h"

TLoginDialogAnswer TWidgetAccessDialogs::ShowLoginDialog(const QString& ACaption,
                                                         bool AAllowChangePassword) {
    TLoginDialogAnswer answer;
    // The out parameters fill the answer's name, password and change request, and the function's
    // result becomes Login.
    answer.Login = ::ShowLoginDialog(ACaption, AAllowChangePassword, answer.UserName,
                                     answer.Password, answer.RequestChangePassword);
    return answer;
}

bool TWidgetAccessDialogs::ShowChangePasswordDialog(const QString& AUserName,
                                                    bool ARequireOldPassword,
                                                    const QString& APasswordMessage) {
    return ::ShowChangePasswordDialog(AUserName, ARequireOldPassword, APasswordMessage);
}
