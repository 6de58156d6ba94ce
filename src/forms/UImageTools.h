#pragma once

#include <QImage>
#include <QRgb>

// Threads: any thread may call these; they touch nothing but the images given.

// Greying and overlaying of small pictures (the device picture and its state marks). The
// top-left pixel of an image is its background colour: greying leaves pixels of that colour
// alone and overlaying treats them as transparent. Colours compare exactly, alpha included.

// The light grey shade of a colour: (red + green + blue + 255) / 4 rounded to the nearest
// integer, halves to the even neighbour, as red, green and blue; alpha is kept.
QRgb GreyColor(QRgb AColor);

// ADest becomes ASource with every pixel that differs from the top-left one greyed. ASource
// and ADest may be the same image. A null or empty source gives a plain copy.
void GreyBitmap(const QImage& ASource, QImage& ADest);

// ADest becomes ABase with AOverlay drawn over it: overlay pixels of the overlay's top-left
// colour show the base, the others replace it. Nothing happens without a destination; a null
// or empty overlay gives a plain copy of the base. Raises Exception "Image sizes differ" when
// base and overlay differ in size, and ADest then holds the plain copy.
void OverlayBitmap(const QImage& ABase, const QImage& AOverlay, QImage* ADest);

// True for a null image or one of width or height 0.
bool IsBitmapEmpty(const QImage& ABitmap);
