#include "forms/Pictures.h"

#include <QString>

namespace {
QImage Load(const QString& AName) {
    return QImage(QStringLiteral(":/forms/") + AName).convertToFormat(QImage::Format_ARGB32);
}

QString GlyphName(TToolbarGlyph AGlyph) {
    switch (AGlyph) {
    case TToolbarGlyph::Import:
        return QStringLiteral("import");
    case TToolbarGlyph::Prepare:
        return QStringLiteral("prepare");
    case TToolbarGlyph::Clear:
        return QStringLiteral("clear");
    case TToolbarGlyph::Refresh:
        return QStringLiteral("refresh");
    }
    return {};
}

QString GlyphFile(TToolbarGlyph AGlyph, bool ADisabled, bool ADouble = false) {
    return QStringLiteral(":/forms/toolbar/") + GlyphName(AGlyph) +
           (ADisabled ? QStringLiteral("-disabled") : QString()) +
           (ADouble ? QStringLiteral("@2x") : QString()) + QStringLiteral(".png");
}
} // namespace

QImage SplashPicture() {
    return Load(QStringLiteral("splash.png"));
}

QImage LoginLogo() {
    return Load(QStringLiteral("login-logo.png"));
}

QImage DevicePicture() {
    return Load(QStringLiteral("device.png"));
}

QImage DeviceMark(TDeviceMark AMark) {
    switch (AMark) {
    case TDeviceMark::Synchronizing:
        return Load(QStringLiteral("mark-synchronizing.png"));
    case TDeviceMark::Ready:
        return Load(QStringLiteral("mark-ready.png"));
    case TDeviceMark::NotInstalled:
        return Load(QStringLiteral("mark-not-installed.png"));
    }
    return {};
}

QImage ToolbarGlyph(TToolbarGlyph AGlyph, bool ADisabled) {
    return QImage(GlyphFile(AGlyph, ADisabled)).convertToFormat(QImage::Format_ARGB32);
}

QIcon ToolbarIcon(TToolbarGlyph AGlyph) {
    QIcon icon;
    for (bool disabled : {false, true}) {
        const QIcon::Mode mode = disabled ? QIcon::Disabled : QIcon::Normal;
        icon.addFile(GlyphFile(AGlyph, disabled), QSize(24, 24), mode);
        icon.addFile(GlyphFile(AGlyph, disabled, true), QSize(48, 48), mode);
    }
    return icon;
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/forms/icon/varrowby-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
