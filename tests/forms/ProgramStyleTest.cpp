#include "forms/ProgramStyle.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QStyleOption>

#include <gtest/gtest.h>

// The pictures read as PNG files are the ones Qt's style gives, at every size and look a
// button may ask for, in both writing directions.
TEST(ProgramStyle, GivesTheSamePicturesAsTheDesktopStyle) {
    TProgramStyle ours;
    QProxyStyle desktop;
    const QStyle::StandardPixmap icons[] = {QStyle::SP_ToolBarHorizontalExtensionButton,
                                            QStyle::SP_ToolBarVerticalExtensionButton,
                                            QStyle::SP_LineEditClearButton};
    struct TRestore {
        ~TRestore() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
    } restore;
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // Qt's styles take the direction from the option, else from the program.
        QGuiApplication::setLayoutDirection(direction);
        QStyleOption option;
        option.direction = direction;
        for (QStyle::StandardPixmap icon : icons) {
            const QIcon mine = ours.standardIcon(icon, &option);
            const QIcon qts = desktop.standardIcon(icon, &option);
            EXPECT_EQ(ours.standardIcon(icon).pixmap(16).toImage(),
                      desktop.standardIcon(icon).pixmap(16).toImage())
                << icon << " " << direction;
            for (int size : {5, 8, 10, 16, 24, 32, 48}) {
                for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
                    const QImage a = mine.pixmap(QSize(size, size), mode).toImage();
                    const QImage b = qts.pixmap(QSize(size, size), mode).toImage();
                    EXPECT_FALSE(a.isNull()) << icon << " " << size;
                    EXPECT_EQ(a.size(), b.size()) << icon << " " << size << " " << direction;
                    EXPECT_EQ(a.convertToFormat(QImage::Format_ARGB32),
                              b.convertToFormat(QImage::Format_ARGB32))
                        << icon << " " << size << " " << mode << " " << direction;
                }
            }
        }
    }
}

// The style under it is the one named, so that a style the user chose stays; unnamed, the
// desktop's.
TEST(ProgramStyle, WrapsTheStyleItIsGiven) {
    EXPECT_EQ(TProgramStyle(QStringLiteral("Windows")).baseStyle()->name(),
              QStringLiteral("windows"));
    EXPECT_EQ(TProgramStyle(QApplication::style()->name()).baseStyle()->name(),
              QApplication::style()->name());
    EXPECT_EQ(TProgramStyle().baseStyle()->name(), QProxyStyle().baseStyle()->name());
}

// Other pictures and everything else are the desktop style's.
TEST(ProgramStyle, LeavesEverythingElseToTheDesktopStyle) {
    TProgramStyle ours;
    QProxyStyle desktop;
    EXPECT_EQ(ours.standardPalette(), desktop.standardPalette());
    EXPECT_EQ(ours.standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32).toImage(),
              desktop.standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32).toImage());
    EXPECT_EQ(ours.pixelMetric(QStyle::PM_ToolBarExtensionExtent),
              desktop.pixelMetric(QStyle::PM_ToolBarExtensionExtent));
}
