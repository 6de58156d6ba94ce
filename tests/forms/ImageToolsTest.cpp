/*
 * Tests the image helpers: GreyColor on single colours, GreyBitmap and OverlayBitmap on small
 * pictures, and IsBitmapEmpty. Picture gives a 4 x 3 image whose top-left pixel, like most of the
 * others, is the background colour that greying must leave alone. SamePixels compares pixel
 * values, so images of different formats can still count as equal.
 */
#include "forms/UImageTools.h"
#include "platform/runtime/Exception.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {
const QRgb Background = qRgb(255, 0, 255);

// A 4 x 3 picture on the background colour with a few coloured pixels.
QImage Picture() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Background);
    image.setPixel(1, 0, qRgb(0, 0, 0));
    image.setPixel(2, 1, qRgb(255, 255, 255));
    image.setPixel(3, 2, qRgb(10, 20, 30));
    return image;
}

// Same size and the same colour in every pixel, whatever the formats.
bool SamePixels(const QImage& AFirst, const QImage& ASecond) {
    // Sizes are compared first so the loops never read outside either image; two null images count
    // as equal.
    if (AFirst.size() != ASecond.size()) {
        return false;
    }
    for (int y = 0; y < AFirst.height(); ++y) {
        for (int x = 0; x < AFirst.width(); ++x) {
            if (AFirst.pixel(x, y) != ASecond.pixel(x, y)) {
                return false;
            }
        }
    }
    return true;
}

QImage Filled(int AWidth, int AHeight, QRgb AColor) {
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    image.fill(AColor);
    return image;
}
} // namespace

TEST(ImageTools, GreyColorRoundsHalvesToEven) {
    struct TCase {
        QRgb Colour;
        int Grey;
    };
    const TCase cases[] = {
        {qRgb(0, 0, 0), 64},      {qRgb(255, 255, 255), 255}, {qRgb(255, 0, 0), 128},
        {qRgb(1, 1, 0), 64},      {qRgb(0, 0, 2), 64},        {qRgb(0, 255, 4), 128},
        {qRgb(0, 251, 0), 126},   {qRgb(0, 0, 252), 127},     {qRgb(100, 100, 63), 130},
        {qRgb(47, 96, 187), 146},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(GreyColor(c.Colour), qRgb(c.Grey, c.Grey, c.Grey)) << std::hex << c.Colour;
    }
    // The alpha channel passes through unchanged.
    EXPECT_EQ(qAlpha(GreyColor(qRgba(0, 0, 0, 40))), 40);
}

TEST(ImageTools, GreyBitmapGreysEveryPixelButTheBackground) {
    const QImage source = Picture();
    QImage grey;
    GreyBitmap(source, grey);
    ASSERT_EQ(grey.size(), source.size());
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            // Pixels equal to the background keep it; every other pixel must match GreyColor of
            // its own colour.
            const QRgb expected =
                source.pixel(x, y) == Background ? Background : GreyColor(source.pixel(x, y));
            EXPECT_EQ(grey.pixel(x, y), expected) << x << "," << y;
        }
    }
    EXPECT_EQ(grey.pixel(1, 0), qRgb(64, 64, 64));

    // In place, as the main window calls it.
    QImage same = Picture();
    // Using the same image as source and destination must give the same result as separate images.
    GreyBitmap(same, same);
    EXPECT_TRUE(SamePixels(same, grey));

    const QImage plain = Filled(5, 5, qRgb(3, 4, 5));
    // An image of one colour comes back unchanged, so the colour left alone is taken from the
    // image itself, not fixed.
    GreyBitmap(plain, grey);
    EXPECT_TRUE(SamePixels(grey, plain));

    // A null source gives a null result and replaces what grey held before.
    GreyBitmap(QImage(), grey);
    EXPECT_TRUE(grey.isNull());
}

TEST(ImageTools, OverlayDrawsEveryPixelButItsTopLeftColour) {
    const QImage base = Picture();
    QImage overlay = Filled(4, 3, qRgba(0, 0, 0, 0));
    overlay.setPixel(0, 2, qRgba(0, 200, 0, 255));
    overlay.setPixel(1, 0, qRgba(200, 0, 0, 255));
    overlay.setPixel(2, 2, qRgba(0, 0, 200, 128));
    QImage dest;
    // The overlay's top-left pixel is zero, so its zero pixels show the base, while each other
    // pixel, the half-transparent one included, replaces the base pixel as it is, with no
    // blending.
    OverlayBitmap(base, overlay, &dest);
    for (int y = 0; y < base.height(); ++y) {
        for (int x = 0; x < base.width(); ++x) {
            const QRgb expected = overlay.pixel(x, y) != 0 ? overlay.pixel(x, y) : base.pixel(x, y);
            EXPECT_EQ(dest.pixel(x, y), expected) << x << "," << y;
        }
    }

    // Every pixel of a one-colour overlay equals its top-left pixel, so the result is the base.
    OverlayBitmap(base, Filled(4, 3, qRgb(9, 9, 9)), &dest);
    EXPECT_TRUE(SamePixels(dest, base));
}

TEST(ImageTools, OverlayWithoutOverlayOrDestinationAndOfAnotherSize) {
    const QImage base = Picture();
    QImage dest;
    // A null or zero-sized overlay leaves a copy of the base, and a null destination is accepted
    // even when the sizes differ.
    OverlayBitmap(base, QImage(), &dest);
    EXPECT_TRUE(SamePixels(dest, base));
    OverlayBitmap(base, QImage(0, 0, QImage::Format_ARGB32), &dest);
    EXPECT_TRUE(SamePixels(dest, base));
    EXPECT_NO_THROW(OverlayBitmap(base, Filled(2, 2, qRgb(1, 1, 1)), nullptr));

    dest = QImage();
    try {
        // When the sizes differ the call throws, but the destination already holds the base, as
        // the check after the catch shows.
        OverlayBitmap(base, Filled(4, 4, qRgb(1, 1, 1)), &dest);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Image sizes differ"));
    }
    EXPECT_TRUE(SamePixels(dest, base));
}

TEST(ImageTools, IsBitmapEmpty) {
    EXPECT_TRUE(IsBitmapEmpty(QImage()));
    // An image with either dimension zero counts as empty.
    EXPECT_TRUE(IsBitmapEmpty(QImage(0, 5, QImage::Format_RGB32)));
    EXPECT_TRUE(IsBitmapEmpty(QImage(5, 0, QImage::Format_RGB32)));
    EXPECT_FALSE(IsBitmapEmpty(QImage(1, 1, QImage::Format_RGB32)));
}
