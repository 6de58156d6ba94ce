#include "forms/Pictures.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {
int DrawnPixels(const QImage& AImage) {
    int drawn = 0;
    const QRgb background = AImage.pixel(0, 0);
    for (int y = 0; y < AImage.height(); ++y) {
        for (int x = 0; x < AImage.width(); ++x) {
            drawn += AImage.pixel(x, y) != background;
        }
    }
    return drawn;
}
} // namespace

TEST(Pictures, SizesTheWindowsExpect) {
    EXPECT_EQ(SplashPicture().size(), QSize(497, 237));
    EXPECT_EQ(LoginLogo().size(), QSize(133, 70));
    EXPECT_EQ(DevicePicture().size(), QSize(48, 48));
    for (TDeviceMark mark :
         {TDeviceMark::Synchronizing, TDeviceMark::Ready, TDeviceMark::NotInstalled}) {
        EXPECT_EQ(DeviceMark(mark).size(), QSize(48, 48));
    }
    for (TToolbarGlyph glyph : {TToolbarGlyph::Import, TToolbarGlyph::Prepare, TToolbarGlyph::Clear,
                                TToolbarGlyph::Refresh}) {
        const QImage normal = ToolbarGlyph(glyph, false);
        const QImage disabled = ToolbarGlyph(glyph, true);
        EXPECT_EQ(normal.size(), QSize(24, 24));
        EXPECT_EQ(disabled.size(), QSize(24, 24));
        EXPECT_NE(normal, disabled);
        const QIcon icon = ToolbarIcon(glyph);
        EXPECT_EQ(icon.pixmap(QSize(24, 24), 2.0).size(), QSize(48, 48));
    }
    EXPECT_EQ(ApplicationIcon().availableSizes().size(), 7);
}

// Icons read their pictures when a size is asked for: the nearest picture, made smaller when
// none has the size, never larger than asked.
TEST(Pictures, IconsGiveThePictureNearestTheSizeAskedFor) {
    const QIcon icon = ApplicationIcon();
    const struct {
        int Asked;
        int Given;
    } cases[] = {{16, 16}, {20, 20}, {48, 48}, {100, 100}, {256, 256}, {512, 256}};
    for (const auto& c : cases) {
        const QPixmap pixmap = icon.pixmap(QSize(c.Asked, c.Asked));
        EXPECT_EQ(pixmap.size(), QSize(c.Given, c.Given)) << c.Asked;
        EXPECT_EQ(icon.actualSize(QSize(c.Asked, c.Asked)), QSize(c.Given, c.Given)) << c.Asked;
        EXPECT_GT(DrawnPixels(pixmap.toImage()), 0) << c.Asked;
    }
    // The toolbar's own disabled look, not one made from the normal glyph.
    const QIcon glyph = ToolbarIcon(TToolbarGlyph::Import);
    for (bool disabled : {false, true}) {
        const QIcon::Mode mode = disabled ? QIcon::Disabled : QIcon::Normal;
        EXPECT_EQ(glyph.pixmap(QSize(24, 24), mode).toImage(),
                  QPixmap::fromImage(ToolbarGlyph(TToolbarGlyph::Import, disabled)).toImage())
            << disabled;
    }
    // A look without pictures of its own is made from the normal ones.
    EXPECT_EQ(icon.pixmap(QSize(32, 32), QIcon::Disabled).size(), QSize(32, 32));
}

// The device picture and the marks keep their corner free, so that greying leaves the
// background alone and overlaying shows the device around each mark.
TEST(Pictures, DevicePictureAndMarksHaveATransparentBackgroundCorner) {
    const QImage device = DevicePicture();
    EXPECT_EQ(device.pixel(0, 0), 0u);
    EXPECT_GT(DrawnPixels(device), 48 * 48 / 3);
    for (TDeviceMark mark :
         {TDeviceMark::Synchronizing, TDeviceMark::Ready, TDeviceMark::NotInstalled}) {
        const QImage image = DeviceMark(mark);
        EXPECT_EQ(image.pixel(0, 0), 0u);
        const int drawn = DrawnPixels(image);
        EXPECT_GT(drawn, 100);
        EXPECT_LT(drawn, 48 * 48 / 3);
    }
}
