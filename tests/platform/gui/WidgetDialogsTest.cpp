/*
 * Checks the widget dialogs' timed message window, screen cursor and save-dialog start path.
 * TInspectingDialogs overrides Block so the wait is recorded and not performed. It also overrides
 * the hook that receives the shown window, copying its flags, size, title, label geometry and font
 * line height while the window still exists. The tests compare those copies with the label height
 * rule that TimedMessageLabelHeight exposes. The last test uses the real Block, so it does wait,
 * and it checks that other windows keep repainting during that wait.
 */
#include "platform/gui/WidgetDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {
// Looks at the timed message window instead of waiting.
class TInspectingDialogs : public TWidgetDialogs {
public:
    // Stores the requested wait and returns at once, so ShowTimedMessage does not pause the test;
    // -1 shows that Block was never reached.
    void Block(int AMilliseconds) override { BlockedMs = AMilliseconds; }
    int BlockedMs = -1;
    bool Visible = false;
    Qt::WindowFlags Flags;
    QSize Size;
    QString Title;
    QRect LabelGeometry;
    bool WordWrap = false;
    int LineHeight = 0;

protected:
    // Everything is copied here because the test below expects the window to be hidden once
    // ShowTimedMessage has returned.
    void TimedMessageShown(QWidget* AWindow) override {
        Visible = AWindow->isVisible();
        Flags = AWindow->windowFlags();
        Size = AWindow->size();
        Title = AWindow->windowTitle();
        auto* label = AWindow->findChild<QLabel*>();
        LabelGeometry = label->geometry();
        WordWrap = label->wordWrap();
        // The height of "A" in the window's font is the line unit that the expected label and
        // window sizes are multiplied by.
        LineHeight = QFontMetrics(AWindow->font()).boundingRect(QLatin1Char('A')).height();
    }
};
} // namespace

TEST(TimedMessage, LabelHeightRule) {
    struct TCase {
        int MessageWidth;
        int ClientWidth;
        int Lines;
    };
    // These cases pin the rule: text no wider than the client width gets 3 lines, and wider text
    // gets 3 plus width / client width. For example, 451 > 450 gives 3 + 1 = 4 lines and 1349
    // gives 3 + 2 = 5, while exactly 450 stays at 3. With a 13-pixel line, 900 gives 5 × 13 = 65.
    const TCase cases[] = {
        {100, 450, 3}, {450, 450, 3}, {451, 450, 4}, {900, 450, 5}, {1349, 450, 5}, {1350, 450, 6},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TimedMessageLabelHeight(13, c.MessageWidth, c.ClientWidth), c.Lines * 13)
            << c.MessageWidth;
    }
}

TEST(TimedMessage, WindowIsTopMostWithoutCloseButtonAndWaitsTheSeconds) {
    TInspectingDialogs dialogs;
    dialogs.ShowTimedMessage(QStringLiteral("Invalid Login Attempt"),
                             QStringLiteral("Wrong user name or password."), 5);
    // The 5 seconds reach Block as milliseconds.
    EXPECT_EQ(dialogs.BlockedMs, 5000);
    EXPECT_TRUE(dialogs.Visible);
    EXPECT_TRUE(dialogs.Flags & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialogs.Flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialogs.Flags & Qt::WindowSystemMenuHint);
    EXPECT_EQ(dialogs.Title, QStringLiteral("Invalid Login Attempt"));
    const int h = dialogs.LineHeight;
    // The window is 450 wide, and its height is the label's three lines plus four lines and 22
    // pixels. With h = 16 that gives 48 + 64 + 22 = 134.
    EXPECT_EQ(dialogs.Size, QSize(450, 3 * h + 4 * h + 22));
    // The label is inset 10 pixels on each side, so its width is 450 − 2 × 10 = 430.
    EXPECT_EQ(dialogs.LabelGeometry, QRect(10, 10, 430, 3 * h));
    EXPECT_TRUE(dialogs.WordWrap);
    // The window is gone afterwards.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Passes only if no top-level window with this title is still visible after the call.
        EXPECT_FALSE(w->isVisible() && w->windowTitle() == QLatin1String("Invalid Login Attempt"));
    }
}

TEST(TimedMessage, LongMessagesGetATallerLabel) {
    TInspectingDialogs dialogs;
    // The message is measured in a plain widget's font, which must match the message window's font
    // for the expected line count to hold.
    QWidget probe;
    const QFontMetrics metrics(probe.font());
    QString message;
    // Adds words until the text is at least two client widths, so it falls into the
    // wider-than-the-client branch of the rule.
    while (metrics.horizontalAdvance(message) < 2 * 450) {
        message += QStringLiteral("word ");
    }
    // For example, a width of 905 gives 905 / 450 = 2, so the expected label is 5 lines.
    const int times = metrics.horizontalAdvance(message) / 450;
    // A zero-second message still goes through Block, with 0 ms.
    dialogs.ShowTimedMessage(QStringLiteral("c"), message, 0);
    const int h = dialogs.LineHeight;
    EXPECT_EQ(dialogs.LabelGeometry.height(), (times + 3) * h);
    EXPECT_EQ(dialogs.Size.height(), (times + 3) * h + 4 * h + 22);
    EXPECT_EQ(dialogs.BlockedMs, 0);
}

TEST(WidgetDialogs, CursorGoesBackToTheArrow) {
    TWidgetDialogs dialogs;
    dialogs.SetScreenCursor(TCursor::HourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // A repeated HourGlass must not stack a second override, because a single Default call has to
    // leave no override cursor at all.
    dialogs.SetScreenCursor(TCursor::HourGlass);
    dialogs.SetScreenCursor(TCursor::Default);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// HOME is pointed at a temporary folder so that DocumentsLocation resolves inside it, and it is
// restored at the end. A bare file name is placed in the documents folder, while an absolute path
// comes back unchanged.
TEST(WidgetDialogs, SaveDialogsStartInTheDocumentsFolder) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    QDir(home.path()).mkpath(QStringLiteral("Documents"));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_TRUE(documents.startsWith(home.path()));
    EXPECT_EQ(SaveDialogStartPath(QStringLiteral("Annual 2026-12-13.csv")),
              QDir(documents).filePath(QStringLiteral("Annual 2026-12-13.csv")));
    EXPECT_EQ(SaveDialogStartPath(QStringLiteral("/srv/reports/a.pdf")),
              QStringLiteral("/srv/reports/a.pdf"));
    qputenv("HOME", oldHome);
}

TEST(TimedMessage, TheWaitKeepsTheWindowsPainting) {
    // A sleeping GUI thread left the message black for its seconds.
    TWidgetDialogs dialogs;
    // This uses the real TWidgetDialogs, so the one-second wait actually happens. A 50 ms timer
    // keeps asking this other window to repaint during it.
    QWidget other;
    other.resize(100, 100);
    other.show();
    int paints = 0;
    bool waiting = true;
    struct TPaintWatch : QObject {
        int* Paints = nullptr;
        bool* Waiting = nullptr;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && *Waiting) {
                ++*Paints;
            }
            // Returning false lets every paint through; the filter only counts them.
            return false;
        }
    } watch;
    watch.Paints = &paints;
    watch.Waiting = &waiting;
    other.installEventFilter(&watch);
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &other, [&other] { other.update(); });
    ticker.start(50);
    dialogs.ShowTimedMessage(QStringLiteral("Invalid Login Attempt"), QStringLiteral("No."), 1);
    // Paints after the wait are no longer counted. At least 5 of the roughly 20 requested repaints
    // must have arrived while the message was up.
    waiting = false;
    EXPECT_GE(paints, 5);
}
