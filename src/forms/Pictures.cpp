/*
 * Reads the program's PNG resources into images and icons. Plain pictures are read at once through
 * ReadPng, with format guessing turned off. Toolbar, clear-button and application icons instead
 * get a TPictureFilesIconEngine, which holds only paths, sizes and modes; it reads a file the
 * first time a pixmap of it is needed and caches it by path in a table that its clones share. Its
 * Best choice of file drives actualSize, pixmap and paint alike, and a look with no file of its
 * own is made by the style from the normal picture.
 */
#include "forms/Pictures.h"

#include <QApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QString>
#include <QStyle>
#include <QStyleOption>

#include <memory>
#include <vector>

namespace {
// Every picture is a PNG. Naming the format is not enough: Qt still loads every image plug-in
// to ask it about the file's contents, unless the reader is told not to guess.
QImage ReadPng(const QString& APath) {
    QImageReader reader(APath, "PNG");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// An icon over picture files, each read when a size of it is first asked for: making the
// program's icons costs nothing at start-up, and a platform that shows no icon reads none.
class TPictureFilesIconEngine : public QIconEngine {
public:
    // One picture file: its resource path, the pixel size it is drawn at, and the icon look it
    // serves.
    struct TFile {
        QString Path;
        QSize Size;
        QIcon::Mode Mode;
    };

    explicit TPictureFilesIconEngine(std::vector<TFile> AFiles)
        : FFiles(std::make_shared<const std::vector<TFile>>(std::move(AFiles))),
          FRead(std::make_shared<QHash<QString, QPixmap>>()) {}

    QSize actualSize(const QSize& ASize, QIcon::Mode AMode, QIcon::State) override {
        const TFile* file = Best(ASize, AMode);
        if (!file) {
            return {};
        }
        // The size only ever shrinks: a bigger file is scaled down to fit, keeping its aspect
        // ratio, so 48x48 asked at 32x20 gives 20x20, while a smaller file keeps its own size.
        return file->Size.width() > ASize.width() || file->Size.height() > ASize.height()
                   ? file->Size.scaled(ASize, Qt::KeepAspectRatio)
                   : file->Size;
    }

    QPixmap pixmap(const QSize& ASize, QIcon::Mode AMode, QIcon::State AState) override {
        const TFile* file = Best(ASize, AMode);
        if (!file) {
            return {};
        }
        QPixmap pixmap = Read(*file);
        const QSize size = actualSize(ASize, AMode, AState);
        // The picture is scaled only when its size differs from actualSize, so a 24x24 request on
        // the 24x24 file returns the cached pixmap untouched.
        if (pixmap.size() != size) {
            pixmap = pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        // When qApp is null, a picture borrowed from another look is returned unchanged.
        if (file->Mode != AMode && AMode != QIcon::Normal && qApp) {
            // No picture of its own for this look: the style makes it, as for any icon.
            QStyleOption option;
            option.palette = QApplication::palette();
            pixmap = QApplication::style()->generatedIconPixmap(AMode, pixmap, &option);
        }
        return pixmap;
    }

    void paint(QPainter* APainter, const QRect& ARect, QIcon::Mode AMode,
               QIcon::State AState) override {
        // Asks for device pixels and marks the result with the ratio. For example, a 24x24
        // rectangle at ratio 2 asks for 48x48, which picks the @2x file, and that file then draws
        // at 24x24 logical size.
        const qreal ratio = APainter->device() ? APainter->device()->devicePixelRatioF() : 1.0;
        QPixmap picture = pixmap(ARect.size() * ratio, AMode, AState);
        picture.setDevicePixelRatio(ratio);
        const QSize drawn = picture.deviceIndependentSize().toSize();
        // Centred in the rectangle, because actualSize may give a smaller or differently shaped
        // picture than the rectangle.
        APainter->drawPixmap(QRect(ARect.topLeft() + QPoint((ARect.width() - drawn.width()) / 2,
                                                            (ARect.height() - drawn.height()) / 2),
                                   drawn),
                             picture);
    }

    QList<QSize> availableSizes(QIcon::Mode AMode, QIcon::State) override {
        QList<QSize> sizes;
        // Lists only files of exactly this mode, unlike Best, which falls back to the normal ones.
        for (const TFile& file : *FFiles) {
            if (file.Mode == AMode) {
                sizes.append(file.Size);
            }
        }
        return sizes;
    }

    // The copy shares FFiles and FRead through the shared pointers, so a picture read through one
    // clone is cached for all of them.
    QIconEngine* clone() const override { return new TPictureFilesIconEngine(*this); }
    QString key() const override { return QStringLiteral("TPictureFilesIconEngine"); }

private:
    // The smallest picture at least as big as asked for, else the biggest; pictures of the
    // look asked for first, then the normal ones.
    const TFile* Best(const QSize& ASize, QIcon::Mode AMode) const {
        // Example with 24 and 48 files: asked 16x16, both fit and the smaller 24 wins; asked
        // 32x32, only 48 fits and wins; asked 64x64, neither fits and the bigger 48 wins.
        for (QIcon::Mode mode : {AMode, QIcon::Normal}) {
            const TFile* best = nullptr;
            for (const TFile& file : *FFiles) {
                if (file.Mode != mode) {
                    continue;
                }
                const bool fits =
                    file.Size.width() >= ASize.width() && file.Size.height() >= ASize.height();
                const bool bestFits = best && best->Size.width() >= ASize.width() &&
                                      best->Size.height() >= ASize.height();
                // Ranking compares widths only; fitting checks both width and height.
                if (!best || (fits && (!bestFits || file.Size.width() < best->Size.width())) ||
                    (!fits && !bestFits && file.Size.width() > best->Size.width())) {
                    best = &file;
                }
            }
            if (best) {
                return best;
            }
        }
        return nullptr;
    }

    QPixmap Read(const TFile& AFile) {
        // A failed read caches a null pixmap as well, so that file is not read again.
        auto found = FRead->constFind(AFile.Path);
        if (found != FRead->constEnd()) {
            return *found;
        }
        QPixmap pixmap = QPixmap::fromImage(ReadPng(AFile.Path));
        FRead->insert(AFile.Path, pixmap);
        return pixmap;
    }

    std::shared_ptr<const std::vector<TFile>> FFiles;
    // Shared with the copies Qt makes of the icon.
    std::shared_ptr<QHash<QString, QPixmap>> FRead;
};

QImage Load(const QString& AName) {
    // Converted to ARGB32, a 32-bit format with alpha, whatever format the PNG file stores.
    return ReadPng(QStringLiteral(":/forms/") + AName).convertToFormat(QImage::Format_ARGB32);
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
    // Reached only for a value outside the enum's four.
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
    return ReadPng(GlyphFile(AGlyph, ADisabled)).convertToFormat(QImage::Format_ARGB32);
}

QIcon ToolbarIcon(TToolbarGlyph AGlyph) {
    std::vector<TPictureFilesIconEngine::TFile> files;
    for (bool disabled : {false, true}) {
        const QIcon::Mode mode = disabled ? QIcon::Disabled : QIcon::Normal;
        // Four files per glyph: normal and disabled, each at 24 and at 48 pixels, with the
        // 48-pixel ones under the @2x name.
        files.push_back({GlyphFile(AGlyph, disabled), QSize(24, 24), mode});
        files.push_back({GlyphFile(AGlyph, disabled, true), QSize(48, 48), mode});
    }
    return QIcon(new TPictureFilesIconEngine(std::move(files)));
}

QIcon ToolbarExtensionIcon(Qt::Orientation AOrientation, bool ARightToLeft) {
    const bool horizontal = AOrientation == Qt::Horizontal;
    // Qt's own pictures, as Qt puts them together, so that any size asked for is the same.
    QIcon icon;
    for (int scale : {1, 2, 4}) {
        // For scale 2, horizontal right-to-left gives "toolbar-ext-h-rtl-16.png" and vertical
        // gives "toolbar-ext-v-10.png".
        const QString name = horizontal
                                 ? QStringLiteral("toolbar-ext-h%1-%2.png")
                                       .arg(ARightToLeft ? QStringLiteral("-rtl") : QString())
                                       .arg(8 * scale)
                                 : QStringLiteral("toolbar-ext-v-%1.png").arg(5 * scale);
        // These three pixmaps are read at once rather than through the lazy engine; QIcon picks
        // among them by size.
        icon.addPixmap(QPixmap::fromImage(
            ReadPng(QStringLiteral(":/qt-project.org/styles/commonstyle/images/") + name)));
    }
    return icon;
}

QIcon LineEditClearIcon() {
    // Read when first shown: the button appears only once a filter has text.
    return QIcon(new TPictureFilesIconEngine(
        {{QStringLiteral(":/qt-project.org/styles/commonstyle/images/cleartext-16.png"),
          QSize(16, 16), QIcon::Normal}}));
}

QIcon ApplicationIcon() {
    std::vector<TPictureFilesIconEngine::TFile> files;
    // Seven square sizes, all in the normal look; any other look comes from the style.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        files.push_back({QStringLiteral(":/forms/icon/varrowby-%1.png").arg(size),
                         QSize(size, size), QIcon::Normal});
    }
    return QIcon(new TPictureFilesIconEngine(std::move(files)));
}
