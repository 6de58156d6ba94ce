// Renders the program's SVG pictures into PNG files at build time.
//
//   varrowby_render_pictures <svg>|<png>|<width>|<height>|<look> ...
//
// look: "normal"; "disabled", the toolbar's disabled look (grey, lighter, fainter);
// "background", a picture whose top-left pixel must be the transparent background.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

#include <cstdio>

namespace {
// Squeezes the grey level into 128..238, so black becomes 128 and white 238, and cuts alpha to two
// thirds, so 255 becomes 170.
QRgb DisabledLook(QRgb APixel) {
    const int grey = qGray(APixel);
    const int value = 128 + grey * 110 / 255;
    return qRgba(value, value, value, qAlpha(APixel) * 2 / 3);
}

bool Render(const QString& AJob) {
    const QStringList parts = AJob.split(QLatin1Char('|'));
    if (parts.size() != 5) {
        std::fprintf(stderr, "render-pictures: bad job %s\n", qPrintable(AJob));
        return false;
    }
    const QString& look = parts[4];
    QSvgRenderer renderer(parts[0]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render-pictures: cannot read %s\n", qPrintable(parts[0]));
        return false;
    }
    QImage image(parts[2].toInt(), parts[3].toInt(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(image.rect()));
    painter.end();
    // The image is painted premultiplied and then converted to straight ARGB32, so each pixel read
    // below holds plain colour and alpha for qGray, qAlpha and the zero tests.
    image = image.convertToFormat(QImage::Format_ARGB32);

    if (look == QLatin1String("disabled")) {
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A pixel whose value is zero stays zero; every other pixel takes the disabled
                // look.
                line[x] = line[x] ? DisabledLook(line[x]) : 0;
            }
        }
    } else if (look == QLatin1String("background") && image.pixel(0, 0) != 0) {
        std::fprintf(stderr, "render-pictures: %s draws on its top-left pixel\n",
                     qPrintable(parts[0]));
        return false;
    }
    if (!image.save(parts[1], "PNG")) {
        std::fprintf(stderr, "render-pictures: cannot write %s\n", qPrintable(parts[1]));
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv) {
    // This is set before the application object is built, because the platform is chosen then;
    // offscreen lets rendering run with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Each argument after the program name is one job. The first job that fails ends the run with
    // status 1, and an empty list ends it with status 0.
    const QStringList jobs = app.arguments().mid(1);
    for (const QString& job : jobs) {
        if (!Render(job)) {
            return 1;
        }
    }
    return 0;
}
