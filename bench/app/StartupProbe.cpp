// Linked with the program's own entry into bench_varrowby_to_login: the program starts as a
// user starts it and ends the moment its login dialog has been painted, so the time from
// process start to exit is the time a user waits for the login dialog.
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

class TLoginPainted : public QObject {
protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Paint && AObject->inherits("TfrmLoginDialog")) {
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }
};

void InstallProbe() {
    QCoreApplication::instance()->installEventFilter(new TLoginPainted);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
