/*
 * Greys and overlays images pixel by pixel. Both routines first convert to a 32-bit RGB format, so
 * each scan-line entry is one QRgb, then compare every pixel against the top-left one.
 */
#include "forms/UImageTools.h"

#include "platform/runtime/Exception.h"

namespace {
// A format whose scan lines hold QRgb values, keeping transparency when either image has it.
QImage::Format PixelFormat(bool AAlpha) {
    return AAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}
} // namespace

QRgb GreyColor(QRgb AColor) {
    // Example: red 100, green 100, blue 103 sum to 558, giving quotient 139 remainder 2; 139 is
    // odd, so the result is 140. The largest sum, 1020, gives exactly 255.
    const int sum = qRed(AColor) + qGreen(AColor) + qBlue(AColor) + 255;
    int value = sum / 4;
    const int remainder = sum % 4;
    if (remainder == 3 || (remainder == 2 && value % 2 == 1)) {
        ++value;
    }
    return qRgba(value, value, value, qAlpha(AColor));
}

bool IsBitmapEmpty(const QImage& ABitmap) {
    return ABitmap.isNull() || ABitmap.width() == 0 || ABitmap.height() == 0;
}

void GreyBitmap(const QImage& ASource, QImage& ADest) {
    // Copying only when the two images differ lets one image serve as both source and destination,
    // greyed in place.
    if (&ADest != &ASource) {
        ADest = ASource;
    }
    if (IsBitmapEmpty(ADest)) {
        return;
    }
    // Alpha is kept when the image has it; otherwise RGB32, where every pixel reads as opaque.
    ADest = ADest.convertToFormat(PixelFormat(ADest.hasAlphaChannel()));
    const QRgb background = ADest.pixel(0, 0);
    for (int y = 0; y < ADest.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(ADest.scanLine(y));
        for (int x = 0; x < ADest.width(); ++x) {
            if (line[x] != background) {
                line[x] = GreyColor(line[x]);
            }
        }
    }
}

void OverlayBitmap(const QImage& ABase, const QImage& AOverlay, QImage* ADest) {
    if (!ADest) {
        return;
    }
    *ADest = ABase;
    if (IsBitmapEmpty(AOverlay)) {
        return;
    }
    if (ABase.size() != AOverlay.size()) {
        throw Exception(QStringLiteral("Image sizes differ"));
    }
    const QImage overlay = AOverlay.convertToFormat(PixelFormat(AOverlay.hasAlphaChannel()));
    *ADest =
        ADest->convertToFormat(PixelFormat(ABase.hasAlphaChannel() || AOverlay.hasAlphaChannel()));
    const QRgb transparent = overlay.pixel(0, 0);
    for (int y = 0; y < overlay.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(overlay.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(ADest->scanLine(y));
        for (int x = 0; x < overlay.width(); ++x) {
            if (from[x] != transparent) {
                to[x] = from[x];
            }
        }
    }
}
