/*
 * Tests the splash window TfrmSplash: what it shows from the program's version block and from
 * names set on ApplicationInfo, how PrimaryStepIt words its caption and moves the bar, and how
 * InitializeObjects creates a list of objects behind it. The test objects call NoteSplash from
 * their constructors, which appends to GSeen the caption, progress and screen cursor of that
 * moment, so the order and state of creation can be checked afterwards. Each test runs between
 * QvApplicationInfo initialization and finalization and starts with GSeen cleared.
 */
#include "forms/QvApplicationInfo.h"
#include "forms/fmSplash.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/VersionBlock.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace {
TfrmSplash* ShownSplash() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Only a visible splash counts, so a hidden one reads as none.
        if (auto* splash = qobject_cast<TfrmSplash*>(w); splash && splash->isVisible()) {
            return splash;
        }
    }
    return nullptr;
}

// What the splash showed while each object was made.
struct TSeen {
    QString Caption;
    int Progress;
    TCursor Cursor;
};
QList<TSeen> GSeen;

void NoteSplash() {
    TfrmSplash* splash = ShownSplash();
    // With no shown splash the caption is empty and progress is -1, which marks an object made
    // without a splash.
    GSeen.append({splash ? splash->lblPrimaryCaption->text() : QString(),
                  splash ? splash->pbarPrimary->value() : -1, Dialogs().ScreenCursor()});
}

class TFirstObject : public QObject {
public:
    TFirstObject() { NoteSplash(); }
};

class TSecondObject : public QObject {
public:
    TSecondObject() { NoteSplash(); }
};

class TFailingObject : public QObject {
public:
    TFailingObject() {
        NoteSplash();
        // Because it throws after noting, this object appears in GSeen but its pointer is never
        // set.
        throw Exception(QStringLiteral("cannot connect"));
    }
};

class TFormObject : public QWidget {
public:
    TFormObject() { NoteSplash(); }
};

class SplashTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvApplicationInfo::initialization();
        GSeen.clear();
    }
    void TearDown() override { QvApplicationInfo::finalization(); }
};
} // namespace

TEST_F(SplashTest, ShowsTheProgramFilesNamesAndVersionHiddenUntilTheFirstStep) {
    TfrmSplash splash;
    EXPECT_EQ(splash.size(), QSize(531, 310));
    EXPECT_EQ(splash.windowTitle(), QStringLiteral("Initializing..."));
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(splash.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(splash.lblMODULE_NAME->palette().color(QPalette::WindowText), QColor(47, 96, 187));
    EXPECT_EQ(splash.imageWrenfold->pixmap().size(), QSize(497, 237));

    const TVersionInfo version = ProgramVersionBlock();
    ASSERT_FALSE(version.FileVersion.isEmpty());
    EXPECT_EQ(splash.FileName(), ProgramFilePath());
    EXPECT_EQ(splash.ModuleName(), version.ProductName);
    EXPECT_EQ(splash.lblMODULE_NAME->text(), version.ProductName);
    EXPECT_EQ(splash.ProgramGroup(), version.FileDescription);
    EXPECT_EQ(splash.lblPROGRAM_GROUP->text(), version.FileDescription);
    EXPECT_EQ(splash.lblVERSION_NO->text(), QStringLiteral("Version ") + version.FileVersion);
    EXPECT_EQ(splash.MaxSteps(), 10);
    EXPECT_EQ(splash.pbarPrimary->value(), 0);
    // The labels, caption and bar stay hidden until the first step, although their texts are
    // already set.
    for (QWidget* hidden :
         {static_cast<QWidget*>(splash.lblPROGRAM_GROUP),
          static_cast<QWidget*>(splash.lblMODULE_NAME), static_cast<QWidget*>(splash.lblVERSION_NO),
          static_cast<QWidget*>(splash.lblPrimaryCaption),
          static_cast<QWidget*>(splash.pbarPrimary)}) {
        EXPECT_TRUE(hidden->isHidden());
    }

    splash.show();
    // The first step reveals the labels; the window is shown first so that isVisible can be true.
    splash.PrimaryStepIt(3, QStringLiteral("Access Tables"));
    EXPECT_TRUE(splash.lblPROGRAM_GROUP->isVisible());
    EXPECT_TRUE(splash.lblMODULE_NAME->isVisible());
    EXPECT_TRUE(splash.lblVERSION_NO->isVisible());
}

TEST_F(SplashTest, NamesGivenByTheProgramComeFirst) {
    // These names come before the version block: the long group name fills lblMODULE_NAME and the
    // long name fills lblPROGRAM_GROUP.
    ApplicationInfo()->SetLongGroupName(QStringLiteral("Property & Evidence"));
    ApplicationInfo()->SetLongName(QStringLiteral("Evidence Inventory Tracker"));
    TfrmSplash splash;
    EXPECT_EQ(splash.lblMODULE_NAME->text(), QStringLiteral("Property & Evidence"));
    EXPECT_EQ(splash.lblPROGRAM_GROUP->text(), QStringLiteral("Evidence Inventory Tracker"));

    // A file without a version block leaves the version empty.
    splash.SetFileName(QStringLiteral("/nonexistent/program"));
    // A file without a version block empties only the version number, and the names set on
    // ApplicationInfo stay.
    EXPECT_EQ(splash.lblVERSION_NO->text(), QStringLiteral("Version "));
    EXPECT_EQ(splash.lblMODULE_NAME->text(), QStringLiteral("Property & Evidence"));
}

TEST_F(SplashTest, StepsCaptionTrimmedAndProgressCutOff) {
    struct TCase {
        int Max;
        QString Caption;
        QString Shown;
        int Progress;
    };
    // Steps add up on one splash and progress is step * 100 / Max, truncated: 1 * 100 / 7 = 14, 2
    // * 100 / 7 = 28, 3 * 100 / 7 = 42. With Max 3, step four gives 133 and step five 166, both
    // cut to 100, and Max 0 also shows 100. Each caption is trimmed and put in brackets.
    const QList<TCase> cases = {
        {7, QStringLiteral("  Access Tables "), QStringLiteral("Initializing [Access Tables]..."),
         14},
        {7, QStringLiteral("Inventory Tables\t"),
         QStringLiteral("Initializing [Inventory Tables]..."), 28},
        {7, QStringLiteral("Main & Form"), QStringLiteral("Initializing [Main & Form]..."), 42},
        {3, QStringLiteral("Last"), QStringLiteral("Initializing [Last]..."), 100},
        {3, QStringLiteral("Beyond"), QStringLiteral("Initializing [Beyond]..."), 100},
        {0, QStringLiteral(""), QStringLiteral("Initializing []..."), 100},
    };
    TfrmSplash splash;
    for (const TCase& c : cases) {
        splash.PrimaryStepIt(c.Max, c.Caption);
        EXPECT_EQ(splash.lblPrimaryCaption->text(), c.Shown);
        EXPECT_EQ(splash.pbarPrimary->value(), c.Progress) << c.Shown.toStdString();
    }

    TfrmSplash withDefault;
    withDefault.PrimaryStepIt(QStringLiteral("One"));
    // Without a maximum, one step gives 1 * 100 / 10 = 10, matching the MaxSteps of 10.
    EXPECT_EQ(withDefault.pbarPrimary->value(), 10);
}

TEST_F(SplashTest, InitializeObjectsCreatesInOrderBehindTheSplash) {
    TScriptedDialogs dialogs;
    TApplication application;
    TFirstObject* first = nullptr;
    TSecondObject* second = nullptr;
    TFormObject* form = nullptr;
    // The item whose last flag is true becomes the application's main form, and captions are
    // trimmed as PrimaryStepIt trims them.
    TfrmSplash::InitializeObjects(
        {TQvCreationItem(&first, ClassOf<TFirstObject>, QStringLiteral("First"), false),
         TQvCreationItem(&form, ClassOf<TFormObject>, QStringLiteral("Form"), true),
         TQvCreationItem(&second, ClassOf<TSecondObject>, QStringLiteral(" Second "), false)},
        true);

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(application.MainForm(), form);
    ASSERT_EQ(GSeen.size(), 3);
    // Four steps for three objects: the last one fills the bar.
    EXPECT_EQ(GSeen[0].Caption, QStringLiteral("Initializing [First]..."));
    // With four steps the values are 1 * 100 / 4 = 25 while the first object is made, then 50 and
    // 75.
    EXPECT_EQ(GSeen[0].Progress, 25);
    EXPECT_EQ(GSeen[1].Progress, 50);
    EXPECT_EQ(GSeen[2].Caption, QStringLiteral("Initializing [Second]..."));
    EXPECT_EQ(GSeen[2].Progress, 75);
    for (const TSeen& seen : GSeen) {
        // The hourglass cursor is on during every creation; once the call returns it is back to
        // Default and the splash is gone.
        EXPECT_EQ(seen.Cursor, TCursor::HourGlass);
    }
    EXPECT_EQ(ShownSplash(), nullptr);
    EXPECT_EQ(dialogs.ScreenCursor(), TCursor::Default);

    // Without the splash nothing is shown.
    GSeen.clear();
    TSecondObject* quiet = nullptr;
    // With false no splash appears and the cursor stays Default, yet the object is still created.
    TfrmSplash::InitializeObjects(
        {TQvCreationItem(&quiet, ClassOf<TSecondObject>, QStringLiteral("Quiet"), false)}, false);
    ASSERT_EQ(GSeen.size(), 1);
    EXPECT_EQ(GSeen[0].Progress, -1);
    EXPECT_EQ(GSeen[0].Cursor, TCursor::Default);
    EXPECT_NE(quiet, nullptr);
}

TEST_F(SplashTest, InitializeObjectsStopsAtAFailureAndCleansUp) {
    TScriptedDialogs dialogs;
    TApplication application;
    TFirstObject* first = nullptr;
    TFailingObject* failing = nullptr;
    TSecondObject* second = nullptr;
    // The failing constructor's Exception passes out of InitializeObjects.
    EXPECT_THROW(
        TfrmSplash::InitializeObjects(
            {TQvCreationItem(&first, ClassOf<TFirstObject>, QStringLiteral("First"), false),
             TQvCreationItem(&failing, ClassOf<TFailingObject>, QStringLiteral("Failing"), false),
             TQvCreationItem(&second, ClassOf<TSecondObject>, QStringLiteral("Second"), false)},
            true),
        Exception);
    // Objects made before the failure remain, the failing one and every later one stay null, and
    // only two constructors ran.
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(failing, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(GSeen.size(), 2);
    EXPECT_EQ(ShownSplash(), nullptr);
    EXPECT_EQ(dialogs.ScreenCursor(), TCursor::Default);
    // No splash remains among the top-level widgets, not even a hidden one.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<TfrmSplash*>(w), nullptr);
    }
}
