// The yardstick of the start-up bench: a Qt program that shows one window and ends the moment
// the window has been painted.
#include <QApplication>
#include <QEvent>
#include <QLabel>

#include <cstdlib>

namespace {
class TPainted : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Paint) {
            std::_Exit(0);
        }
        return false;
    }
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("A bare window"));
    window.resize(400, 150);
    window.installEventFilter(new TPainted);
    window.show();
    return QApplication::exec();
}
