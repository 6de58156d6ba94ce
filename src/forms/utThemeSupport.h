#pragma once

#include <QEvent>
#include <QFont>
#include <QWidget>

#include <vector>

// Threads: GUI thread only.

// Themed base forms. A form is laid out in its design face ("Tahoma" 8 pt) and, once its
// contents exist, moves to the desktop's user-interface font held to 8..9 pt; it follows
// again whenever the application font or the desktop theme changes.
//
// The bases are class templates over the Qt window class, so that a dialog, a plain window
// and a main window all derive from them and stay one object of their own class:
//
//     class TfrmChangePasswordDlg : public TQrnThemeForm<QDialog> { Q_OBJECT ... };
//
// The concrete form's constructor builds its contents and ends with AfterConstruction(),
// which brings the fonts to the desktop's and then runs FormCreate(): handlers see the final
// fonts from the start.

// The desktop's user-interface font: the application font that the platform theme sets (or
// that the program set), with its size held to 8..9 points and every attribute set, so that a
// form given it no longer changes with the application font by itself.
QFont GetSystemMessageFont(qreal ADpi);

// A font's size in points, also for one given in pixels (at ADpi dots per inch).
qreal FontPointSize(const QFont& AFont, qreal ADpi);

// When AFont's face is AOldFont's (letter case ignored), moves it to ANewFont's face and to
// ANewFont's size plus the difference it had to AOldFont. Returns whether it moved.
bool AdjustFont(QFont& AFont, const QFont& AOldFont, const QFont& ANewFont, qreal ADpi);

// Reads the font-valued property at APath of AObject through Qt's property system ("a" or
// "a.b", where "a" holds an object), adjusts it as AdjustFont does and writes it back. A
// missing object, a missing property or one that holds no font is left alone.
void AdjustFontProperty(QObject* AObject, const char* APath, const QFont& AOldFont,
                        const QFont& ANewFont, qreal ADpi);

// Font-valued properties that a class publishes beside its own font, by exact class name.
struct TClassFontRule {
    const char* ClassName;
    std::vector<const char*> Properties;
};
const std::vector<TClassFontRule>& ClassFontRules();

// Classes whose own font is never moved.
const std::vector<const char*>& FixedFontClasses();

// Moves the fonts of AParent's child controls and of the objects it holds, depth first: a
// control with a font of its own in the old face moves (AdjustFont), one in another face keeps
// it, one that takes its parent's font is left to follow; the class rules apply to every
// object. Child windows are forms of their own and are skipped.
void UpdateControlFonts(QWidget* AParent, const QFont& AOldFont, const QFont& ANewFont);

// The window-making step of a start-up form: unless the application's main form is the
// active window, AForm becomes a normal top-level window with a taskbar entry of its own
// (no tool or dialog type, no transient parent). Called before the window is first shown.
void MakeStartupWindow(QWidget* AForm);

// Warns once about a form shown before its constructor ran AfterConstruction().
void WarnNotConstructed(const QWidget* AForm);

template <class TForm>
class TQrnThemeForm : public TForm {
public:
    explicit TQrnThemeForm(QWidget* AParent = nullptr, Qt::WindowFlags AFlags = {})
        : TForm(AParent, AFlags) {}

    void setVisible(bool AVisible) override {
        if (AVisible && !FConstructed) {
            // A form whose constructor forgot the last step still ends in the desktop's font.
            WarnNotConstructed(this);
            AfterConstruction();
        }
        TForm::setVisible(AVisible);
    }

protected:
    // The last step of the concrete form's constructor, once its contents are built: fonts
    // updated, then the form's own creation handler. Runs once.
    void AfterConstruction() {
        if (FConstructed) {
            return;
        }
        FConstructed = true;
        UpdateFormFont();
        FormCreate();
    }

    // The form's creation handler.
    virtual void FormCreate() {}

    virtual void UpdateFormFont() {
        const qreal dpi = this->logicalDpiY();
        const QFont oldFont = this->font();
        const QFont newFont = GetSystemMessageFont(dpi);
        // Controls first: one whose own font sets only some attributes takes the rest from
        // its parent, so its face is read before the form's font changes under it.
        UpdateControlFonts(this, oldFont, newFont);
        this->setFont(newFont);
    }

    virtual void UpdateControlFonts(QWidget* AParent, const QFont& AOldFont,
                                    const QFont& ANewFont) {
        ::UpdateControlFonts(AParent, AOldFont, ANewFont);
    }

    bool event(QEvent* AEvent) override {
        const bool result = TForm::event(AEvent);
        if (FConstructed && (AEvent->type() == QEvent::ApplicationFontChange ||
                             AEvent->type() == QEvent::ThemeChange)) {
            UpdateFormFont();
        }
        return result;
    }

private:
    bool FConstructed = false;
};

// A form shown before the main window exists (splash, login): a taskbar entry of its own.
template <class TForm>
class TQrnStartupForm : public TQrnThemeForm<TForm> {
public:
    using TQrnThemeForm<TForm>::TQrnThemeForm;

    void setVisible(bool AVisible) override {
        if (AVisible && this->isWindow() && !this->testAttribute(Qt::WA_WState_Created)) {
            CreateParams();
        }
        TQrnThemeForm<TForm>::setVisible(AVisible);
    }

protected:
    // Decided when the window is made, as it is about to be shown the first time.
    virtual void CreateParams() { MakeStartupWindow(this); }
};
