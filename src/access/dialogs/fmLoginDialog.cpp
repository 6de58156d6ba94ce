/*
 * Builds the login dialog and reports what was typed through ShowLoginDialog. The dialog never
 * checks credentials. Login, or Enter in the password box or on the check box, sets xbModalResult
 * and accepts; Cancel or Escape rejects. The caller reads the name, password and change request
 * afterwards. While it shows, the application's main form is disabled, and it is enabled again on
 * hide. UpdateFormFont fixes panel heights from the current font and then reapplies
 * SetAllowChangePassword, so the outer panel matches the rows it shows.
 */
#include "access/dialogs/fmLoginDialog.h"

#include "access/dialogs/DialogParts.h"
#include "forms/Application.h"
#include "forms/Pictures.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

// Set by ShowLoginDialog; the destructor clears it when it points to the dialog being destroyed.
TfrmLoginDialog* frmLoginDialog = nullptr;

namespace {

// Design heights of the three panels in pixels; UpdateFormFont only ever raises them.
constexpr int LoginBorderWidth = 5;
constexpr int NameAndPasswordHeight = 89;
constexpr int RequestChangePasswordHeight = 30;
constexpr int ButtonsHeight = 31;
constexpr int EditWidth = 175;
constexpr int LoginGap = 8;

QPushButton* Button(const QString& ACaption, QWidget* AParent) {
    auto* button = new QPushButton(ACaption, AParent);
    button->setMinimumSize(75, 23);
    return button;
}

} // namespace

// Only the title hint is given with CustomizeWindowHint, so the title bar has no minimize,
// maximize or close buttons.
TfrmLoginDialog::TfrmLoginDialog(QWidget* AParent)
    : TQrnStartupForm<QDialog>(AParent,
                               Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    QVBoxLayout* form = FittedFormLayout(this, LoginBorderWidth);

    pnlLogin = new QFrame(this);
    pnlLogin->setObjectName(QStringLiteral("pnlLogin"));
    pnlLogin->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnlLogin->setLineWidth(1);
    auto* login = new QVBoxLayout(pnlLogin);
    login->setContentsMargins(1, 1, 1, 1);
    login->setSpacing(0);
    form->addWidget(pnlLogin);

    pnlNameAndPassword = new QWidget(pnlLogin);
    pnlNameAndPassword->setObjectName(QStringLiteral("pnlNameAndPassword"));
    auto* grid = new QGridLayout(pnlNameAndPassword);
    grid->setContentsMargins(LoginGap, 0, LoginGap, 0);
    grid->setHorizontalSpacing(LoginGap);
    grid->setVerticalSpacing(LoginGap);
    login->addWidget(pnlNameAndPassword);

    lblUserName = new QLabel(QStringLiteral("&User Name:"), pnlNameAndPassword);
    lblUserName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edtUserName = new QLineEdit(pnlNameAndPassword);
    edtUserName->setObjectName(QStringLiteral("edtUserName"));
    edtUserName->setMinimumWidth(EditWidth);
    SetUpperCaseInput(edtUserName);
    lblUserName->setBuddy(edtUserName);

    lblPassword = new QLabel(QStringLiteral("&Password:"), pnlNameAndPassword);
    lblPassword->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edtPassword = new QLineEdit(pnlNameAndPassword);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setMinimumWidth(EditWidth);
    SetPasswordBox(edtPassword);
    lblPassword->setBuddy(edtPassword);

    // A fixed 133 by 70 black frame holds the logo and spans all four grid rows in column 2.
    pnlImage = new QFrame(pnlNameAndPassword);
    pnlImage->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlImage->setLineWidth(1);
    pnlImage->setFixedSize(133, 70);
    pnlImage->setAutoFillBackground(true);
    QPalette black = pnlImage->palette();
    black.setColor(QPalette::Window, Qt::black);
    pnlImage->setPalette(black);
    auto* image = new QVBoxLayout(pnlImage);
    image->setContentsMargins(1, 1, 1, 1);
    imgWrenfold = new QLabel(pnlImage);
    imgWrenfold->setAlignment(Qt::AlignCenter);
    imgWrenfold->setPixmap(QPixmap::fromImage(LoginLogo()));
    image->addWidget(imgWrenfold);

    grid->addWidget(lblUserName, 1, 0);
    grid->addWidget(edtUserName, 1, 1);
    grid->addWidget(lblPassword, 2, 0);
    grid->addWidget(edtPassword, 2, 1);
    grid->addWidget(pnlImage, 0, 2, 4, 1, Qt::AlignVCenter);
    // Rows 0 and 3 stretch equally, so the two edit rows sit vertically centred beside the logo.
    grid->setRowStretch(0, 1);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(1, 1);

    pnlRequestChangePassword = new QWidget(pnlLogin);
    pnlRequestChangePassword->setObjectName(QStringLiteral("pnlRequestChangePassword"));
    auto* request = new QHBoxLayout(pnlRequestChangePassword);
    request->setContentsMargins(LoginGap, 0, LoginGap, LoginGap);
    ckRequestChangePassword =
        new QCheckBox(QStringLiteral("&Change password after login"), pnlRequestChangePassword);
    request->addWidget(ckRequestChangePassword);
    request->addStretch();
    login->addWidget(pnlRequestChangePassword);

    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    auto* buttons = new QHBoxLayout(pnlButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    buttons->addStretch();
    btnLogin = Button(QStringLiteral("&Login"), pnlButtons);
    btnCancel = Button(QStringLiteral("Cancel"), pnlButtons);
    buttons->addWidget(btnLogin);
    buttons->addWidget(btnCancel);
    form->addWidget(pnlButtons);

    setTabOrder(edtUserName, edtPassword);
    setTabOrder(edtPassword, ckRequestChangePassword);
    setTabOrder(ckRequestChangePassword, btnLogin);
    setTabOrder(btnLogin, btnCancel);
    // The filter handles Enter and Escape in the two boxes and the check box.
    for (QWidget* w : {static_cast<QWidget*>(edtUserName), static_cast<QWidget*>(edtPassword),
                       static_cast<QWidget*>(ckRequestChangePassword)}) {
        w->installEventFilter(this);
    }
    connect(btnLogin, &QPushButton::clicked, this, [this] { btnLoginClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    AfterConstruction();
}

// Clears the global only when it refers to this dialog, so a global pointing at another dialog
// survives.
TfrmLoginDialog::~TfrmLoginDialog() {
    if (frmLoginDialog == this) {
        frmLoginDialog = nullptr;
    }
}

// The change request stays hidden until ShowLoginDialog asks for it.
void TfrmLoginDialog::FormCreate() {
    SetAllowChangePassword(false);
}

// The panels keep their design heights unless the desktop's font needs more room.
void TfrmLoginDialog::UpdateFormFont() {
    TQrnStartupForm<QDialog>::UpdateFormFont();
    // The password box keeps its symbol face; both boxes are made as tall as the taller.
    const int editHeight =
        qMax(edtUserName->minimumSizeHint().height(), edtPassword->minimumSizeHint().height());
    edtUserName->setFixedHeight(editHeight);
    edtPassword->setFixedHeight(editHeight);
    // Example: an edit height of 21 gives 2*21 + 3*8 = 66, so the design 89 stays; an edit height
    // of 35 gives 94 and the panel grows.
    const int nameAndPassword = qMax(NameAndPasswordHeight, 2 * editHeight + 3 * LoginGap);
    pnlNameAndPassword->setFixedHeight(nameAndPassword);
    pnlRequestChangePassword->setFixedHeight(
        qMax(RequestChangePasswordHeight, ckRequestChangePassword->sizeHint().height() + LoginGap));
    // Buttons get 8 pixels beyond their hint: a hint of 23 gives 31, the design height.
    pnlButtons->setFixedHeight(qMax(ButtonsHeight, btnLogin->sizeHint().height() + 8));
    AlignCheckBoxWithEdits();
    // Reapplied because the panel heights just changed and pnlLogin's fixed height is summed from
    // them.
    SetAllowChangePassword(FAllowChangePassword);
}

// The check box stands under the edit boxes, past the labels.
void TfrmLoginDialog::AlignCheckBoxWithEdits() {
    // The left margin equals the grid's margin, the widest label and the grid spacing: with labels
    // 70 it is 8 + 70 + 8 = 86, the x where the boxes start.
    const int labels = qMax(lblUserName->sizeHint().width(), lblPassword->sizeHint().width());
    pnlRequestChangePassword->layout()->setContentsMargins(LoginGap + labels + LoginGap, 0,
                                                           LoginGap, LoginGap);
}

// The outer frame's height is the name panel, plus the request panel when shown, plus the frame
// line on both sides: 89 + 30 + 2 = 121 when allowed, 91 when not. Activating the layout applies
// the new size at once.
void TfrmLoginDialog::SetAllowChangePassword(bool AValue) {
    FAllowChangePassword = AValue;
    pnlRequestChangePassword->setVisible(AValue);
    const int bevel = pnlLogin->lineWidth();
    pnlLogin->setFixedHeight(pnlNameAndPassword->height() +
                             (AValue ? pnlRequestChangePassword->height() : 0) + 2 * bevel);
    if (QLayout* form = layout()) {
        form->activate();
    }
}

// A ticked box counts only while the request is offered.
bool TfrmLoginDialog::RequestChangePassword() const {
    return FAllowChangePassword && ckRequestChangePassword->isChecked();
}

void TfrmLoginDialog::showEvent(QShowEvent* AEvent) {
    TQrnStartupForm<QDialog>::showEvent(AEvent);
    FormShow();
}

// FormClose runs before the base hide, so the main form is enabled again however the dialog
// closes.
void TfrmLoginDialog::hideEvent(QHideEvent* AEvent) {
    FormClose();
    TQrnStartupForm<QDialog>::hideEvent(AEvent);
}

void TfrmLoginDialog::changeEvent(QEvent* AEvent) {
    TQrnStartupForm<QDialog>::changeEvent(AEvent);
    // Only gaining activation triggers the repaint, not losing it.
    if (AEvent->type() == QEvent::ActivationChange && isActiveWindow()) {
        FormActivate();
    }
}

// The main form is disabled unless it is this dialog; xbModalResult is reset so each show starts
// as not accepted.
void TfrmLoginDialog::FormShow() {
    if (TApplication* application = Application()) {
        if (QWidget* mainForm = application->MainForm(); mainForm && mainForm != this) {
            mainForm->setEnabled(false);
        }
    }
    xbModalResult = false;
    edtUserName->setFocus();
}

void TfrmLoginDialog::FormActivate() {
    update();
    repaint();
}

void TfrmLoginDialog::FormClose() {
    if (TApplication* application = Application()) {
        if (QWidget* mainForm = application->MainForm(); mainForm && mainForm != this) {
            mainForm->setEnabled(true);
        }
    }
}

// Enter in the name box moves on; Enter in the password box or on the check box logs in; Escape in
// the password box rejects directly. Each handled key returns true, so the dialog's own key
// handling never sees it.
bool TfrmLoginDialog::eventFilter(QObject* AObject, QEvent* AEvent) {
    if (AEvent->type() != QEvent::KeyPress) {
        return TQrnStartupForm<QDialog>::eventFilter(AObject, AEvent);
    }
    const auto* key = static_cast<QKeyEvent*>(AEvent);
    if (AObject == edtUserName && IsEnterKey(key)) {
        focusNextChild();
        return true;
    }
    if (AObject == edtPassword && IsEnterKey(key)) {
        btnLoginClick();
        return true;
    }
    if (AObject == edtPassword && key->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    if (AObject == ckRequestChangePassword && IsEnterKey(key)) {
        btnLoginClick();
        return true;
    }
    return TQrnStartupForm<QDialog>::eventFilter(AObject, AEvent);
}

// Escape without modifiers goes through the Cancel button so its click handler runs; Escape with
// modifiers gets the base handling.
void TfrmLoginDialog::keyPressEvent(QKeyEvent* AEvent) {
    if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
        btnCancel->click();
        return;
    }
    TQrnStartupForm<QDialog>::keyPressEvent(AEvent);
}

// The flag is set before accept, so it is already true when exec returns.
void TfrmLoginDialog::btnLoginClick() {
    xbModalResult = true;
    accept();
}

void TfrmLoginDialog::btnCancelClick() {
    reject();
}

// The exec result is not used: xbModalResult alone decides the return. The outputs are copied
// before the password box is cleared, and the dialog is freed on return, its destructor clearing
// frmLoginDialog.
bool ShowLoginDialog(const QString& ACaption, bool AAllowChangePassword, QString& UserName,
                     QString& Password, bool& RequestChangePassword) {
    std::unique_ptr<TfrmLoginDialog> dialog(new TfrmLoginDialog());
    frmLoginDialog = dialog.get();
    dialog->setWindowTitle(QStringLiteral("Pellmont Login: ") + ACaption);
    dialog->SetAllowChangePassword(AAllowChangePassword);
    dialog->exec();
    UserName = dialog->edtUserName->text();
    Password = dialog->edtPassword->text();
    RequestChangePassword = dialog->RequestChangePassword();
    dialog->edtPassword->clear();
    return dialog->xbModalResult;
}
