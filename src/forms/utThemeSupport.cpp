/*
 * Moves a form's fonts from its old face to the desktop's user-interface font.
 * GetSystemMessageFont builds the target font, and UpdateControlFonts walks the form's children
 * depth first. Each control's own font moves through AdjustFont, and each font-valued property
 * named in ClassFontRules moves through AdjustFontProperty; classes in FixedFontClasses keep their
 * own font. Sizes are compared through FontPointSize, so fonts given in pixels line up with fonts
 * given in points. MakeStartupWindow separately turns a start-up form into a top-level window of
 * its own before its first show.
 */
#include "forms/utThemeSupport.h"

#include "forms/Application.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>
#include <QVariant>
#include <QWindow>
#include <QtDebug>

#include <algorithm>
#include <cstring>

namespace {
// Bounds in points for the form font; the lower one is also the size FontPointSize falls back to.
constexpr qreal MinFormPoints = 8;
constexpr qreal MaxFormPoints = 9;

// Compares the meta-object's class name, so only a name listed exactly matches.
bool IsFixedFontClass(const QObject* AObject) {
    const char* name = AObject->metaObject()->className();
    const auto& fixed = FixedFontClasses();
    return std::any_of(fixed.begin(), fixed.end(),
                       [name](const char* AClass) { return std::strcmp(AClass, name) == 0; });
}

void ApplyClassFontRules(QObject* AObject, const QFont& AOldFont, const QFont& ANewFont,
                         qreal ADpi) {
    const char* name = AObject->metaObject()->className();
    for (const TClassFontRule& rule : ClassFontRules()) {
        if (std::strcmp(rule.ClassName, name) != 0) {
            continue;
        }
        for (const char* property : rule.Properties) {
            AdjustFontProperty(AObject, property, AOldFont, ANewFont, ADpi);
        }
    }
}

// Objects that are not widgets get only the class rules, and their children are not walked; a
// child window is skipped together with everything below it. Every level compares against the same
// AOldFont, whatever its parent moved to.
void UpdateChildFonts(QWidget* AParent, const QFont& AOldFont, const QFont& ANewFont, qreal ADpi) {
    const QObjectList children = AParent->children();
    for (QObject* child : children) {
        auto* control = qobject_cast<QWidget*>(child);
        if (!control) {
            ApplyClassFontRules(child, AOldFont, ANewFont, ADpi);
            continue;
        }
        if (control->isWindow()) {
            continue;
        }
        // Without a font of its own the control takes its parent's and follows by itself.
        if (control->testAttribute(Qt::WA_SetFont) && !IsFixedFontClass(control)) {
            QFont font = control->font();
            if (AdjustFont(font, AOldFont, ANewFont, ADpi)) {
                control->setFont(font);
            }
        }
        ApplyClassFontRules(control, AOldFont, ANewFont, ADpi);
        UpdateChildFonts(control, AOldFont, ANewFont, ADpi);
    }
}
} // namespace

// Takes the point size when the font has one, otherwise pixels times 72 over the DPI, so 12 px at
// 96 DPI gives 9 pt. With neither size, or no positive DPI, it returns the lower form bound.
qreal FontPointSize(const QFont& AFont, qreal ADpi) {
    if (AFont.pointSizeF() > 0) {
        return AFont.pointSizeF();
    }
    if (AFont.pixelSize() > 0 && ADpi > 0) {
        return AFont.pixelSize() * 72.0 / ADpi;
    }
    return MinFormPoints;
}

QFont GetSystemMessageFont(qreal ADpi) {
    QFont font = QGuiApplication::font();
    // A 10 pt application font gives 9 pt and a 7 pt one gives 8 pt. The full resolve mask marks
    // every attribute as set, so a form given this font stops inheriting application-font changes.
    font.setPointSizeF(std::clamp(FontPointSize(font, ADpi), MinFormPoints, MaxFormPoints));
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

// Only the families and the size move; weight, style and the other attributes stay. A control in
// Tahoma 10 pt, with an old font of Tahoma 8 pt and a new font of 9 pt, has a difference of 2 and
// ends at 11 pt; the size never drops below 1 pt.
bool AdjustFont(QFont& AFont, const QFont& AOldFont, const QFont& ANewFont, qreal ADpi) {
    if (AFont.family().compare(AOldFont.family(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const qreal difference = FontPointSize(AFont, ADpi) - FontPointSize(AOldFont, ADpi);
    AFont.setFamilies(ANewFont.families());
    AFont.setPointSizeF(std::max<qreal>(1, FontPointSize(ANewFont, ADpi) + difference));
    return true;
}

void AdjustFontProperty(QObject* AObject, const char* APath, const QFont& AOldFont,
                        const QFont& ANewFont, qreal ADpi) {
    const QList<QByteArray> names = QByteArray(APath).split('.');
    QObject* holder = AObject;
    // Every name but the last is read as an object-valued property, and a missing one yields null,
    // which ends the walk. For "CalendarAttributes.Font" the holder becomes that object and Font
    // is read from it; a single name leaves AObject as the holder.
    for (qsizetype i = 0; holder && i + 1 < names.size(); ++i) {
        holder = holder->property(names[i].constData()).value<QObject*>();
    }
    if (!holder) {
        return;
    }
    const QByteArray& name = names.last();
    const QVariant value = holder->property(name.constData());
    // Only a value of exactly the QFont type is adjusted; the invalid variant of a missing
    // property fails this test as well.
    if (value.metaType() != QMetaType::fromType<QFont>()) {
        return;
    }
    QFont font = value.value<QFont>();
    if (AdjustFont(font, AOldFont, ANewFont, ADpi)) {
        holder->setProperty(name.constData(), QVariant::fromValue(font));
    }
}

const std::vector<TClassFontRule>& ClassFontRules() {
    // The fonts these classes show beside their own: a calendar drop-down, a video overlay
    // text, a group caption, the labels of a record view, the language texts of a spell
    // checker's dialogs.
    static const std::vector<TClassFontRule> rules = {
        {"TwwDBDateTimePicker", {"CalendarAttributes.Font"}},
        {"TVideoGrabber", {"TextOverlay_Font"}},
        {"TRzDBRadioGroup", {"CaptionFont"}},
        {"TwwRecordViewDialog", {"Font", "LabelFont"}},
        {"TwwRecordViewPanel", {"Font", "LabelFont"}},
        {"TAddictSpell3", {"UILanguageFontControls", "UILanguageFontText"}},
        {"TAddictAutoLiveSpell", {"UILanguageFontControls", "UILanguageFontText"}},
    };
    return rules;
}

const std::vector<const char*>& FixedFontClasses() {
    // Rich text editors carry their fonts in the text itself.
    static const std::vector<const char*> classes = {"TDBRichEdit", "TAddictDBRichEdit"};
    return classes;
}

// The parent's vertical logical DPI converts pixel-sized fonts for the whole walk; a null parent
// does nothing.
void UpdateControlFonts(QWidget* AParent, const QFont& AOldFont, const QFont& ANewFont) {
    if (AParent) {
        UpdateChildFonts(AParent, AOldFont, ANewFont, AParent->logicalDpiY());
    }
}

void MakeStartupWindow(QWidget* AForm) {
    if (!AForm || !AForm->isWindow()) {
        return;
    }
    TApplication* application = Application();
    QWidget* mainForm = application ? application->MainForm() : nullptr;
    if (mainForm && mainForm != AForm && mainForm->isActiveWindow()) {
        // Opened from the working main window: it stays that window's child window.
        return;
    }
    // Dialog, tool and splash windows are transient for another window, and desktops keep
    // those out of the taskbar.
    if (AForm->windowType() != Qt::Window) {
        // Keeps every flag outside the window-type bits and sets the type to a plain window.
        AForm->setWindowFlags((AForm->windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
    }
    AForm->winId(); // makes the window, so its transient parent can be cleared before the show
    if (QWindow* window = AForm->windowHandle()) {
        window->setTransientParent(nullptr);
    }
}

void WarnNotConstructed(const QWidget* AForm) {
    qWarning("%s shown before its constructor called AfterConstruction()",
             AForm->metaObject()->className());
}
