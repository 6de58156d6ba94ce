#pragma once

#include <QIcon>
#include <QImage>

// Threads: GUI thread only.

// The program's own pictures, drawn as SVG under forms/pictures and rendered into the
// resources at build time.

// The splash picture, 497 x 237; its upper part is light, for the names drawn over it.
QImage SplashPicture();

// The product logo of the login dialog, 133 x 70, on a dark ground.
QImage LoginLogo();

// The handheld scanner, 48 x 48; the top-left pixel is the background colour.
QImage DevicePicture();

// The marks drawn over the device picture for the device states, 48 x 48 each, the top-left
// pixel the transparent colour.
enum class TDeviceMark { Synchronizing, Ready, NotInstalled };
QImage DeviceMark(TDeviceMark AMark);

// The toolbar glyphs, 24 x 24, with their disabled looks.
enum class TToolbarGlyph { Import, Prepare, Clear, Refresh };
QImage ToolbarGlyph(TToolbarGlyph AGlyph, bool ADisabled);
// The glyph as an icon with its normal and disabled looks, also at twice the size for
// high-density screens.
QIcon ToolbarIcon(TToolbarGlyph AGlyph);

// Qt's toolbar overflow arrow and line-edit clear button, read as PNG files (see
// ProgramStyle.h).
QIcon ToolbarExtensionIcon(Qt::Orientation AOrientation, bool ARightToLeft);
QIcon LineEditClearIcon();

// The application's icon in the sizes desktops ask for.
QIcon ApplicationIcon();
