/*
 * Tests that theme forms take the desktop's font face with their size held between eight and nine
 * points, move each control designed off the design face by the same step, and leave other faces
 * alone. Each test sets the application font through SetSystemFont, then builds a TTestForm. Its
 * constructor lays out controls in the design face and then calls AfterConstruction, after which
 * the test reads the resulting fonts. The fixture saves the application font and restores it after
 * each test, so cases do not leak into one another. The last test checks how a startup form's
 * window type, modality and transient parent depend on whether a main form is active.
 */
#include "forms/Application.h"
#include "forms/utThemeSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

// Widgets and objects of the classes the font rules name, publishing the fonts those classes
// show beside their own.
class TVideoGrabber : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QFont TextOverlay_Font MEMBER TextOverlay_Font)
public:
    using QWidget::QWidget;
    // Published as a Qt property so it can be found and rewritten by name; the class-rules test
    // expects it to move with the form's face.
    QFont TextOverlay_Font;
};

// Holds a font on a separate object, which a picker reaches through its CalendarAttributes
// property.
class TCalendarAttributes : public QObject {
    Q_OBJECT
    Q_PROPERTY(QFont Font MEMBER Font)
public:
    using QObject::QObject;
    QFont Font;
};

class TwwDBDateTimePicker : public QWidget {
    Q_OBJECT
    Q_PROPERTY(TCalendarAttributes* CalendarAttributes MEMBER CalendarAttributes)
public:
    using QWidget::QWidget;
    // May stay null; the class-rules test then expects nothing moved and the pointer still null.
    TCalendarAttributes* CalendarAttributes = nullptr;
};

class TwwRecordViewPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QFont Font MEMBER Font)
    Q_PROPERTY(QFont LabelFont MEMBER LabelFont)
public:
    using QObject::QObject;
    QFont Font;
    // A second published font; the test puts another face here and expects it to stay while Font
    // moves.
    QFont LabelFont;
};

// Publishes no font; the test expects its widget font kept even though it is in the form's face.
class TDBRichEdit : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

namespace {
// Takes a fractional point size so sizes such as 8.5 survive.
QFont Face(const QString& AFamily, qreal APoints) {
    QFont font(AFamily);
    font.setPointSizeF(APoints);
    return font;
}

// A form laid out in the design face, with one control of each kind.
template <class TForm>
class TTestStartupForm : public TQrnStartupForm<TForm> {
public:
    explicit TTestStartupForm(QWidget* AParent) : TQrnStartupForm<TForm>(AParent) {
        // Run from the constructor body, once the base is built, as TTestForm does.
        this->AfterConstruction();
    }
};

template <class TForm>
class TTestForm : public TQrnThemeForm<TForm> {
public:
    // Each control gets its design font before AfterConstruction, so the sizes are in place when
    // they are compared against the form's design face of 8 points.
    TTestForm() {
        this->setFont(Face(QStringLiteral("Tahoma"), 8));
        pnlGroup = new QWidget(this);
        lblFollows = new QLabel(QStringLiteral("follows"), pnlGroup);
        lblLarge = new QLabel(QStringLiteral("large"), pnlGroup);
        lblLarge->setFont(Face(QStringLiteral("Tahoma"), 10));
        lblCapitals = new QLabel(QStringLiteral("capitals"), this);
        // Same family written in capitals; the tests expect it to count as the design face.
        lblCapitals->setFont(Face(QStringLiteral("TAHOMA"), 8));
        lblBold = new QLabel(QStringLiteral("bold"), this);
        // Starts from the label's inherited font so only boldness differs from the form.
        QFont bold = lblBold->font();
        bold.setBold(true);
        lblBold->setFont(bold);
        edtPassword = new QLineEdit(this);
        // A face other than the form's; the tests expect it never to move.
        edtPassword->setFont(Face(QStringLiteral("Wingdings"), 8));
        // Called last, once every control exists with its design font.
        this->AfterConstruction();
    }

    QWidget* pnlGroup;
    QLabel* lblFollows;
    QLabel* lblLarge;
    QLabel* lblCapitals;
    QLabel* lblBold;
    QLineEdit* edtPassword;
    // Copies taken in FormCreate; the first test expects them to hold the adjusted fonts already,
    // so the adjustment must come before this handler runs.
    QFont FontAtCreate;
    QFont LargeAtCreate;

protected:
    void FormCreate() override {
        FontAtCreate = this->font();
        LargeAtCreate = lblLarge->font();
    }
};

// Sets the application font as the platform theme would and lets the windows hear of it:
// Qt posts the change to them.
void SetSystemFont(const QFont& AFont) {
    QApplication::setFont(AFont);
    // Delivering the posted events now makes the forms react before the test reads their fonts.
    QApplication::processEvents();
}

class ThemeForm : public ::testing::Test {
protected:
    void SetUp() override { FSaved = QApplication::font(); }
    // Restores through SetSystemFont so open windows also get the change and the next test starts
    // from the same application font.
    void TearDown() override { SetSystemFont(FSaved); }

private:
    QFont FSaved;
};

// EXPECT rather than ASSERT, so a case reports every wrong font and not just the first; AWhat
// names the control.
void ExpectFont(const QFont& AFont, const QString& AFamily, qreal APoints, const char* AWhat) {
    EXPECT_EQ(AFont.family(), AFamily) << AWhat;
    EXPECT_DOUBLE_EQ(AFont.pointSizeF(), APoints) << AWhat;
}
} // namespace

TEST_F(ThemeForm, FormTakesTheDesktopFaceHeldToEightOrNinePoints) {
    struct TCase {
        qreal SystemPoints;
        qreal FormPoints;
    };
    // The system size is held between 8 and 9: 9 stays 9, 12 falls to 9, 7 rises to 8, and 8.5
    // stays 8.5.
    const TCase cases[] = {{9, 9}, {12, 9}, {7, 8}, {8.5, 8.5}};
    const QString serif = QStringLiteral("DejaVu Serif");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SystemPoints);
        SetSystemFont(Face(serif, c.SystemPoints));
        TTestForm<QDialog> form;
        ExpectFont(form.font(), serif, c.FormPoints, "form");
        // Designed at 10 against the form's 8, the label keeps its two-point lead: with a 12-point
        // system font the form gets 9 and the label 11.
        ExpectFont(form.lblLarge->font(), serif, c.FormPoints + 2, "own face, two points larger");
        ExpectFont(form.lblCapitals->font(), serif, c.FormPoints, "face written in capitals");
        ExpectFont(form.edtPassword->font(), QStringLiteral("Wingdings"), 8, "another face");
        ExpectFont(form.lblBold->font(), serif, c.FormPoints, "bold");
        EXPECT_TRUE(form.lblBold->font().bold());
        // The creation handler already saw the final fonts.
        ExpectFont(form.FontAtCreate, serif, c.FormPoints, "form at creation");
        ExpectFont(form.LargeAtCreate, serif, c.FormPoints + 2, "label at creation");
    }
}

TEST_F(ThemeForm, ControlThatTakesItsParentsFontFollowsThroughItsParent) {
    SetSystemFont(Face(QStringLiteral("DejaVu Serif"), 9));
    TTestForm<QDialog> form;
    // A clear WA_SetFont means the font is inherited, not set; had the adjustment set it on these
    // widgets, the form change below would not reach the label.
    EXPECT_FALSE(form.lblFollows->testAttribute(Qt::WA_SetFont));
    EXPECT_FALSE(form.pnlGroup->testAttribute(Qt::WA_SetFont));
    ExpectFont(form.lblFollows->font(), QStringLiteral("DejaVu Serif"), 9, "follows");

    // Still following: a later change of the form reaches it by itself.
    form.setFont(Face(QStringLiteral("DejaVu Sans Mono"), 8));
    ExpectFont(form.lblFollows->font(), QStringLiteral("DejaVu Sans Mono"), 8, "follows again");
}

TEST_F(ThemeForm, FontAndThemeChangesApplyTheRulesAgainWithoutDrift) {
    SetSystemFont(Face(QStringLiteral("DejaVu Serif"), 9));
    TTestForm<QDialog> form;

    // After creation the form follows system changes: 12 is held to 9 and the large label stays
    // two above, at 11.
    SetSystemFont(Face(QStringLiteral("DejaVu Sans"), 12));
    ExpectFont(form.font(), QStringLiteral("DejaVu Sans"), 9, "form");
    ExpectFont(form.lblLarge->font(), QStringLiteral("DejaVu Sans"), 11, "large");
    ExpectFont(form.lblCapitals->font(), QStringLiteral("DejaVu Sans"), 9, "capitals");
    ExpectFont(form.edtPassword->font(), QStringLiteral("Wingdings"), 8, "another face");
    ExpectFont(form.lblFollows->font(), QStringLiteral("DejaVu Sans"), 9, "follows");

    // 7 rises to 8 and the label to 10, so the two-point lead holds after a second change.
    SetSystemFont(Face(QStringLiteral("DejaVu Sans"), 7));
    ExpectFont(form.font(), QStringLiteral("DejaVu Sans"), 8, "form");
    ExpectFont(form.lblLarge->font(), QStringLiteral("DejaVu Sans"), 10, "large");

    // A theme change with nothing changed leaves every size where it is.
    QEvent themeChange(QEvent::ThemeChange);
    // Sent twice: a second identical event must not move any size again.
    QApplication::sendEvent(&form, &themeChange);
    QApplication::sendEvent(&form, &themeChange);
    ExpectFont(form.font(), QStringLiteral("DejaVu Sans"), 8, "form");
    ExpectFont(form.lblLarge->font(), QStringLiteral("DejaVu Sans"), 10, "large");
}

TEST_F(ThemeForm, PlainWindowAndMainWindowDeriveAlike) {
    SetSystemFont(Face(QStringLiteral("DejaVu Serif"), 12));
    // Both bases hold 12 to 9, just as the dialog form does.
    TTestForm<QWidget> window;
    TTestForm<QMainWindow> mainWindow;
    for (QWidget* form : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&mainWindow)}) {
        ExpectFont(form->font(), QStringLiteral("DejaVu Serif"), 9, "form");
    }
    ExpectFont(window.lblLarge->font(), QStringLiteral("DejaVu Serif"), 11, "window label");
    ExpectFont(mainWindow.lblLarge->font(), QStringLiteral("DejaVu Serif"), 11, "main label");
}

TEST_F(ThemeForm, PixelSizedFontsMoveByTheirSizeInPoints) {
    SetSystemFont(Face(QStringLiteral("DejaVu Serif"), 9));
    const QFont oldFont = Face(QStringLiteral("Tahoma"), 8);
    const QFont newFont = Face(QStringLiteral("DejaVu Serif"), 9);
    QFont heading(QStringLiteral("Tahoma"));
    heading.setPixelSize(24); // 18 points at 96 dots per inch
    // The 24 pixels are taken as 18 points at 96 dots per inch and moved by the face's one-point
    // step (8 to 9), giving 19.
    ASSERT_TRUE(AdjustFont(heading, oldFont, newFont, 96));
    EXPECT_EQ(heading.family(), QStringLiteral("DejaVu Serif"));
    EXPECT_DOUBLE_EQ(heading.pointSizeF(), 19);
}

TEST_F(ThemeForm, ClassRulesMoveTheFontsThatAClassPublishes) {
    const QString serif = QStringLiteral("DejaVu Serif");
    const QString sans = QStringLiteral("DejaVu Sans");
    SetSystemFont(Face(serif, 9));
    TTestForm<QDialog> form;

    // Fonts in the form's face (one written in small letters) and in another face.
    auto* grabber = new TVideoGrabber(form.pnlGroup);
    // The family is written in small letters, yet it still counts as the form's face and moves.
    grabber->TextOverlay_Font = Face(QStringLiteral("dejavu serif"), 11);
    auto* picker = new TwwDBDateTimePicker(&form);
    picker->CalendarAttributes = new TCalendarAttributes(picker);
    picker->CalendarAttributes->Font = Face(serif, 10);
    auto* bare = new TwwDBDateTimePicker(&form); // no calendar attributes: nothing to move
    auto* panel = new TwwRecordViewPanel(&form);
    panel->Font = Face(serif, 9);
    panel->LabelFont = Face(QStringLiteral("Wingdings"), 10);
    auto* rich = new TDBRichEdit(&form);
    rich->setFont(Face(serif, 10));

    // Serif 9 to sans 8 is one point down: overlay 11 becomes 10, calendar 10 becomes 9, record
    // view 9 becomes 8.
    SetSystemFont(Face(sans, 8));
    ExpectFont(grabber->TextOverlay_Font, sans, 10, "overlay text");
    ExpectFont(picker->CalendarAttributes->Font, sans, 9, "calendar");
    ExpectFont(panel->Font, sans, 8, "record view");
    ExpectFont(panel->LabelFont, QStringLiteral("Wingdings"), 10, "record view labels");
    ExpectFont(rich->font(), serif, 10, "rich text keeps its font");
    EXPECT_EQ(bare->CalendarAttributes, nullptr);
}

TEST_F(ThemeForm, StartupFormGetsATaskbarEntryOfItsOwnUnlessTheMainFormIsActive) {
    // Forms are registered through AddForm; none is registered until later, so the first two
    // blocks run with no main form.
    TApplication application;
    QWidget owner;
    {
        // No main form yet: a normal top-level window, transient for nothing.
        TTestStartupForm<QDialog> login(&owner);
        // Built as a dialog; showing it with no active main form turns it into a plain window.
        ASSERT_EQ(login.windowType(), Qt::Dialog);
        login.show();
        EXPECT_EQ(login.windowType(), Qt::Window);
        EXPECT_FALSE(login.windowFlags().testFlag(Qt::Tool));
        ASSERT_NE(login.windowHandle(), nullptr);
        EXPECT_EQ(login.windowHandle()->transientParent(), nullptr);
    }
    {
        // Still a modal dialog when run as one.
        TTestStartupForm<QDialog> login(&owner);
        Qt::WindowModality modality = Qt::NonModal;
        // A zero timer fires once exec's loop is running, so the modality is read while the dialog
        // is live, and accept ends exec.
        QTimer::singleShot(0, &login, [&login, &modality] {
            modality = login.windowModality();
            login.accept();
        });
        EXPECT_EQ(login.exec(), QDialog::Accepted);
        EXPECT_EQ(modality, Qt::ApplicationModal);
        EXPECT_EQ(login.windowType(), Qt::Window);
    }

    auto* mainForm = new QMainWindow();
    application.AddForm(mainForm);
    mainForm->show();
    mainForm->activateWindow();
    // Activation arrives through events, and the bounded loop keeps the test from hanging if it
    // never comes.
    for (int i = 0; i < 10 && !mainForm->isActiveWindow(); ++i) {
        QApplication::processEvents();
    }
    ASSERT_TRUE(mainForm->isActiveWindow());
    // With the main form active, the startup form stays a dialog tied to it.
    TTestStartupForm<QDialog> dialog(mainForm);
    dialog.show();
    EXPECT_EQ(dialog.windowType(), Qt::Dialog);
    ASSERT_NE(dialog.windowHandle(), nullptr);
    EXPECT_EQ(dialog.windowHandle()->transientParent(), mainForm->windowHandle());
}

#include "ThemeFormTest.moc"
