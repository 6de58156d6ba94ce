/*
 * Builds and runs the change-password dialog: a message, the read-only user name, an optional
 * old-password box and two new-password boxes. ShowChangePasswordDialog fills the dialog through
 * its setters before exec, and every show starts with empty boxes. OK is handled by btnOKClick,
 * which checks the old password, then that both new entries match, then hands the new password to
 * the access data module's strength check and update. Any failure warns, clears the affected boxes
 * and keeps the dialog open. All server work goes through the global dtmAccess, which Access()
 * requires.
 */
#include "access/dialogs/fmChangePasswordDlg.h"

#include "access/dialogs/DialogParts.h"
#include "access/dmAccess.h"
#include "platform/runtime/Dialogs.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Text.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

// Set only for the lifetime of one ShowChangePasswordDialog call and reset to null by that call's
// guard.
TfrmChangePasswordDlg* frmChangePasswordDlg = nullptr;

namespace {

constexpr int ChangeBorderWidth = 8;
constexpr int BoxWidth = 200;
constexpr int ChangeGap = 6;

// Each panel is a two-column grid with labels in column 0 and boxes in column 1, which takes the
// spare width; the bottom margin spaces the panels apart.
QGridLayout* PanelGrid(QWidget* APanel) {
    auto* grid = new QGridLayout(APanel);
    grid->setContentsMargins(0, 0, 0, ChangeGap);
    grid->setHorizontalSpacing(ChangeGap * 2);
    grid->setVerticalSpacing(ChangeGap);
    grid->setColumnStretch(1, 1);
    return grid;
}

// Password boxes share one fixed width, so the boxes of all panels line up in one column.
QLineEdit* PasswordBox(QWidget* AParent) {
    auto* edit = new QLineEdit(AParent);
    edit->setFixedWidth(BoxWidth);
    SetPasswordBox(edit);
    return edit;
}

void Warn(const QString& AText) {
    Dialogs().MessageDlg(AText, TMsgDlgType::Warning, mbOK);
}

// Every check the dialog makes depends on the global data module; without it the call raises
// instead of dereferencing null.
TdtmAccess& Access() {
    if (!dtmAccess) {
        throw Exception(QStringLiteral("The access data module has not been created"));
    }
    return *dtmAccess;
}

} // namespace

TfrmChangePasswordDlg::TfrmChangePasswordDlg(QWidget* AParent) : TQrnThemeForm<QDialog>(AParent) {
    setWindowTitle(QStringLiteral("Change Password"));
    QVBoxLayout* form = FittedFormLayout(this, ChangeBorderWidth);

    pnlMessage = new QWidget(this);
    pnlMessage->setObjectName(QStringLiteral("pnlMessage"));
    auto* message = new QVBoxLayout(pnlMessage);
    // The message lines up with the labels below it.
    message->setContentsMargins(0, 2, 0, ChangeBorderWidth);
    lblMessage = new QLabel(pnlMessage);
    lblMessage->setWordWrap(true);
    lblMessage->setTextFormat(Qt::PlainText);
    message->addWidget(lblMessage);
    form->addWidget(pnlMessage);

    pnlUserName = new QWidget(this);
    pnlUserName->setObjectName(QStringLiteral("pnlUserName"));
    auto* user = PanelGrid(pnlUserName);
    lblUserName = new QLabel(QStringLiteral("User Name"), pnlUserName);
    edtUserName = new QLineEdit(pnlUserName);
    edtUserName->setFixedWidth(BoxWidth);
    // The name box is read-only and out of the focus chain, so focus and typing start at a
    // password box.
    edtUserName->setReadOnly(true);
    edtUserName->setFocusPolicy(Qt::NoFocus);
    // Coloured as its panel: it shows, it does not ask.
    QPalette panelColoured = edtUserName->palette();
    panelColoured.setColor(QPalette::Base, panelColoured.color(QPalette::Window));
    edtUserName->setPalette(panelColoured);
    user->addWidget(lblUserName, 0, 0);
    user->addWidget(edtUserName, 0, 1);
    form->addWidget(pnlUserName);

    pnlOldPassword = new QWidget(this);
    pnlOldPassword->setObjectName(QStringLiteral("pnlOldPassword"));
    auto* old = PanelGrid(pnlOldPassword);
    lblOldPassword = new QLabel(QStringLiteral("&Old Password"), pnlOldPassword);
    edtOldPassword = PasswordBox(pnlOldPassword);
    edtOldPassword->setObjectName(QStringLiteral("edtOldPassword"));
    lblOldPassword->setBuddy(edtOldPassword);
    old->addWidget(lblOldPassword, 0, 0);
    old->addWidget(edtOldPassword, 0, 1);
    form->addWidget(pnlOldPassword);

    pnlNewPassword = new QWidget(this);
    pnlNewPassword->setObjectName(QStringLiteral("pnlNewPassword"));
    auto* fresh = PanelGrid(pnlNewPassword);
    lblNewPassword = new QLabel(QStringLiteral("&New Password"), pnlNewPassword);
    edtNewPassword = PasswordBox(pnlNewPassword);
    edtNewPassword->setObjectName(QStringLiteral("edtNewPassword"));
    lblNewPassword->setBuddy(edtNewPassword);
    lblConfirmNewPassword = new QLabel(QStringLiteral("&Confirm New Password"), pnlNewPassword);
    edtConfirmNewPassword = PasswordBox(pnlNewPassword);
    edtConfirmNewPassword->setObjectName(QStringLiteral("edtConfirmNewPassword"));
    lblConfirmNewPassword->setBuddy(edtConfirmNewPassword);
    fresh->addWidget(lblNewPassword, 0, 0);
    fresh->addWidget(edtNewPassword, 0, 1);
    fresh->addWidget(lblConfirmNewPassword, 1, 0);
    fresh->addWidget(edtConfirmNewPassword, 1, 1);
    form->addWidget(pnlNewPassword);

    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    auto* buttons = new QHBoxLayout(pnlButtons);
    buttons->setContentsMargins(0, ChangeGap, 0, 0);
    buttons->setSpacing(ChangeGap);
    buttons->addStretch();
    btnOK = new QPushButton(QStringLiteral("OK"), pnlButtons);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), pnlButtons);
    // Both buttons get the same minimum size and sit after the stretch, at the right edge.
    for (QPushButton* button : {btnOK, btnCancel}) {
        button->setMinimumSize(81, 25);
        buttons->addWidget(button);
    }
    form->addWidget(pnlButtons);

    // Tab order runs old, new, confirm, OK, Cancel; when the old-password panel is hidden,
    // ClearPasswords puts focus on the new box instead.
    setTabOrder(edtOldPassword, edtNewPassword);
    setTabOrder(edtNewPassword, edtConfirmNewPassword);
    setTabOrder(edtConfirmNewPassword, btnOK);
    setTabOrder(btnOK, btnCancel);
    // The filter consumes Enter in these boxes, so it moves focus rather than reaching the dialog.
    for (QLineEdit* edit : {edtOldPassword, edtNewPassword, edtConfirmNewPassword}) {
        edit->installEventFilter(this);
    }
    // OK runs the checks and closes only on success; Cancel rejects without touching the server.
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    AfterConstruction();
}

// Resets to no user, no message and a required old password; SetPasswordMessage hides the empty
// message panel.
void TfrmChangePasswordDlg::FormCreate() {
    FUserName.clear();
    SetPasswordMessage(QString());
    SetRequireOldPassword(true);
}

// The boxes of every panel stand in one column, past the widest label; the password boxes keep
// their symbol face and are made as tall as the user name box.
void TfrmChangePasswordDlg::UpdateFormFont() {
    TQrnThemeForm<QDialog>::UpdateFormFont();
    AlignBoxes();
}

// Example: label widths 70, 96, 100 and 140 make every label 140 wide, so every box starts at the
// same x. All four boxes take the largest minimum height, so a password face that needs more room
// raises them together.
void TfrmChangePasswordDlg::AlignBoxes() {
    int labels = 0;
    for (QLabel* label : {lblUserName, lblOldPassword, lblNewPassword, lblConfirmNewPassword}) {
        labels = qMax(labels, label->sizeHint().width());
    }
    for (QLabel* label : {lblUserName, lblOldPassword, lblNewPassword, lblConfirmNewPassword}) {
        label->setFixedWidth(labels);
    }
    int boxHeight = edtUserName->minimumSizeHint().height();
    for (QLineEdit* edit : {edtOldPassword, edtNewPassword, edtConfirmNewPassword}) {
        boxHeight = qMax(boxHeight, edit->minimumSizeHint().height());
    }
    for (QLineEdit* edit : {edtUserName, edtOldPassword, edtNewPassword, edtConfirmNewPassword}) {
        edit->setFixedHeight(boxHeight);
    }
    // The message wraps within the width of the rows below it.
    lblMessage->setFixedWidth(labels + 2 * ChangeGap + BoxWidth);
    // The height is computed only after the width is fixed, because a wrapped label's height
    // depends on it; with labels 140 the width is 140 + 12 + 200 = 352.
    FitMessage();
}

// heightForWidth gives the wrapped text's height at the current width; a negative answer becomes a
// fixed height of 0.
void TfrmChangePasswordDlg::FitMessage() {
    const int height = lblMessage->heightForWidth(lblMessage->width());
    lblMessage->setFixedHeight(qMax(height, 0));
}

// The existence check runs before anything changes, so a failing call leaves the previous name in
// place. The stored and shown name is upper case, and the raised message quotes the upper-case
// form.
void TfrmChangePasswordDlg::SetUserName(const QString& AValue) {
    if (!Access().CheckUserExists(AValue)) {
        throw Exception(QStringLiteral("User ") + QuotedStr(AValue.toUpper()) +
                        QStringLiteral(" does not exist."));
    }
    FUserName = AValue.toUpper();
    edtUserName->setText(FUserName);
}

// Hiding the panel takes the old-password row out of the layout; btnOKClick and ClearPasswords
// read the flag.
void TfrmChangePasswordDlg::SetRequireOldPassword(bool AValue) {
    FRequireOldPassword = AValue;
    pnlOldPassword->setVisible(AValue);
}

// An empty message hides its panel; the label is refitted so its height follows the new text.
void TfrmChangePasswordDlg::SetPasswordMessage(const QString& AValue) {
    FPasswordMessage = AValue;
    lblMessage->setText(AValue);
    FitMessage();
    pnlMessage->setVisible(!AValue.isEmpty());
}

// Runs on every show, so reopening the dialog never shows earlier entries.
void TfrmChangePasswordDlg::showEvent(QShowEvent* AEvent) {
    TQrnThemeForm<QDialog>::showEvent(AEvent);
    FormShow();
}

void TfrmChangePasswordDlg::FormShow() {
    ClearPasswords();
}

// Focus goes to the first visible password box: the old one when it is required, otherwise the new
// one.
void TfrmChangePasswordDlg::ClearPasswords() {
    edtOldPassword->clear();
    edtNewPassword->clear();
    edtConfirmNewPassword->clear();
    if (FRequireOldPassword) {
        edtOldPassword->setFocus();
    } else {
        edtNewPassword->setFocus();
    }
}

// Used after a mismatch or a refused new password; the typed old password stays.
void TfrmChangePasswordDlg::ClearNewPasswords() {
    edtNewPassword->clear();
    edtConfirmNewPassword->clear();
    edtNewPassword->setFocus();
}

// Enter moves from old to new to confirm and then presses OK. Returning true keeps the key from
// also reaching the dialog; other keys and objects go to the base filter.
bool TfrmChangePasswordDlg::eventFilter(QObject* AObject, QEvent* AEvent) {
    if (AEvent->type() == QEvent::KeyPress && IsEnterKey(static_cast<QKeyEvent*>(AEvent))) {
        if (AObject == edtOldPassword) {
            edtNewPassword->setFocus();
            return true;
        }
        if (AObject == edtNewPassword) {
            edtConfirmNewPassword->setFocus();
            return true;
        }
        if (AObject == edtConfirmNewPassword) {
            btnOK->click();
            return true;
        }
    }
    return TQrnThemeForm<QDialog>::eventFilter(AObject, AEvent);
}

// Order matters: the old password is checked first, then the two new entries are compared, and
// only then does the server see the new password. The old-password query is sent on every press,
// but its answer only stops the change when FRequireOldPassword is set.
void TfrmChangePasswordDlg::btnOKClick() {
    TdtmAccess& access = Access();
    if (!access.CheckUserPassWord(FUserName, edtOldPassword->text()) && FRequireOldPassword) {
        Warn(QStringLiteral("The old password is incorrect."));
        ClearPasswords();
        return;
    }
    if (edtNewPassword->text() != edtConfirmNewPassword->text()) {
        Warn(QStringLiteral("The passwords you typed do not match. Type the same \r\npassword in "
                            "both text boxes."));
        ClearNewPasswords();
        return;
    }
    // UpdateUserPassword fills message either from the strength check or with its own update text;
    // success closes the dialog as accepted.
    QString message;
    if (access.UpdateUserPassword(FUserName, edtNewPassword->text(), message)) {
        accept();
        return;
    }
    Warn(message);
    ClearNewPasswords();
}

// With no global module, one is made, installed as dtmAccess and destroyed on return; its
// destructor resets dtmAccess to null because it is the global one. If SetUserName raises for an
// unknown user, the smart pointers still free the dialog and the module.
bool ShowChangePasswordDialog(const QString& AUserName, bool ARequireOldPassword,
                              const QString& APasswordMessage) {
    // Declared first, so that the dialog goes before the module made for it.
    std::unique_ptr<TdtmAccess> madeForTheCall;
    if (!dtmAccess) {
        madeForTheCall = std::make_unique<TdtmAccess>(nullptr);
        dtmAccess = madeForTheCall.get();
    }
    std::unique_ptr<TfrmChangePasswordDlg> dialog(new TfrmChangePasswordDlg());
    frmChangePasswordDlg = dialog.get();
    // Declared after the dialog, so it is destroyed first: the global is cleared before the dialog
    // is deleted, also when an exception leaves the function.
    struct TForget {
        ~TForget() { frmChangePasswordDlg = nullptr; }
    } forget;
    dialog->SetPasswordMessage(APasswordMessage);
    dialog->SetRequireOldPassword(ARequireOldPassword);
    dialog->SetUserName(AUserName);
    const bool changed = dialog->exec() == QDialog::Accepted;
    // Typed passwords are cleared before the dialog is destroyed, whatever the result.
    for (QLineEdit* edit :
         {dialog->edtOldPassword, dialog->edtNewPassword, dialog->edtConfirmNewPassword}) {
        edit->clear();
    }
    return changed;
}
