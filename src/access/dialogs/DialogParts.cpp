/*
 * Builds the pieces shared by the dialogs: a form font with a fixed-size vertical layout,
 * Enter-key detection, an upper-casing validator for line edits, and a masked password box built
 * on that validator.
 */
#include "access/dialogs/DialogParts.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QValidator>

namespace {

// Upper-cases each character in place, so the text keeps its length and the cursor its place.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;

    // Changes the text in place and always accepts it. QChar::toUpper maps one character to one,
    // so the length, and with it the cursor position, does not change.
    State validate(QString& AInput, int&) const override {
        for (QChar& c : AInput) {
            c = c.toUpper();
        }
        return Acceptable;
    }
};

} // namespace

QVBoxLayout* FittedFormLayout(QWidget* AForm, int ABorderWidth) {
    QFont designFont(QStringLiteral("Tahoma"));
    designFont.setPointSize(8);
    AForm->setFont(designFont);
    // Made with AForm as parent, so it becomes AForm's layout.
    auto* layout = new QVBoxLayout(AForm);
    layout->setContentsMargins(ABorderWidth, ABorderWidth, ABorderWidth, ABorderWidth);
    layout->setSpacing(0);
    // SetFixedSize keeps the form at its layout's size hint, so it follows its contents and cannot
    // be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return layout;
}

bool IsEnterKey(const QKeyEvent* AKey) {
    return AKey->key() == Qt::Key_Return || AKey->key() == Qt::Key_Enter;
}

void SetUpperCaseInput(QLineEdit* AEdit) {
    // The edit is the validator's parent, so the validator is deleted with the edit.
    AEdit->setValidator(new TUpperCaseValidator(AEdit));
    AEdit->setInputMethodHints(AEdit->inputMethodHints() | Qt::ImhUppercaseOnly);
}

void SetPasswordBox(QLineEdit* AEdit) {
    SetUpperCaseInput(AEdit);
    AEdit->setEchoMode(QLineEdit::Password);
    QFont font(QStringLiteral("Wingdings"));
    font.setPointSize(8);
    AEdit->setFont(font);
}
