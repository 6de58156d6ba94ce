// A watcher that the package test loads into the installed program with LD_PRELOAD. It changes
// nothing in the program: it notes every top-level window the moment it is shown, one line of
// "<class>\t<title>" (and a message box's text) appended to the file named by
// VARROWBY_WINDOW_PROBE, so the test sees what a user would see without a screen.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QWidget>

namespace {

class TWindowProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Show && AObject->isWidgetType()) {
            const auto* widget = static_cast<const QWidget*>(AObject);
            if (widget->isWindow()) {
                QString line = QString::fromLatin1(widget->metaObject()->className()) +
                               QLatin1Char('\t') + widget->windowTitle();
                // A message box is told by its text.
                if (const auto* box = qobject_cast<const QMessageBox*>(widget)) {
                    line += QLatin1Char('\t') + box->text().simplified();
                }
                Note(line);
            }
        }
        return false;
    }

private:
    static void Note(const QString& ALine) {
        QFile file(qEnvironmentVariable("VARROWBY_WINDOW_PROBE"));
        // One write per line, so a reader never sees half a line.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write((ALine + QLatin1Char('\n')).toUtf8());
        }
    }
};

void InstallWindowProbe() {
    if (!qEnvironmentVariableIsEmpty("VARROWBY_WINDOW_PROBE")) {
        QCoreApplication::instance()->installEventFilter(
            new TWindowProbe(QCoreApplication::instance()));
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallWindowProbe)
