#pragma once

// Threads: GUI thread only, as all widgets.

class QKeyEvent;
class QLineEdit;
class QVBoxLayout;
class QWidget;

// Parts shared by the login and change-password dialogs.

// Gives AForm its design font ("Tahoma" 8 pt, which the themed forms move to the desktop's) and
// a vertical layout with ABorderWidth all round that fits the form to its contents.
QVBoxLayout* FittedFormLayout(QWidget* AForm, int ABorderWidth);

// Return or the keypad's Enter.
bool IsEnterKey(const QKeyEvent* AKey);

// Letters arrive upper-cased however they are typed or pasted; the agency's user names and
// passwords are upper case.
void SetUpperCaseInput(QLineEdit* AEdit);

// A password box: upper-case input, every character shown masked, in the symbol face "Wingdings"
// at 8 points, which the themed forms leave as it is.
void SetPasswordBox(QLineEdit* AEdit);
