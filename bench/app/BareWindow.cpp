// The yardstick of the start-up bench: a Qt program that shows one window and ends the moment
// the window is to be painted. With --text it ends once the window has painted its label, so
// that it loads a font as every real window does (the first form never lays out a character).
#include <QApplication>
#include <QEvent>
#include <QLabel>

#include <cstdlib>

namespace {
class TPainted : public QObject {
public:
    explicit TPainted(bool AAfterPaint) : FAfterPaint(AAfterPaint) {}

protected:
    bool eventFilter(QObject*, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Paint) {
            if (!FAfterPaint) {
                std::_Exit(0);
            }
            QMetaObject::invokeMethod(
                qApp, [] { std::_Exit(0); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool FAfterPaint;
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("A bare window"));
    window.resize(400, 150);
    window.installEventFilter(new TPainted(app.arguments().contains(QStringLiteral("--text"))));
    window.show();
    return QApplication::exec();
}
