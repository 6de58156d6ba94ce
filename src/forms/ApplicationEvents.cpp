#include "forms/ApplicationEvents.h"

#include "platform/runtime/UnhandledErrors.h"

#include <QAbstractEventDispatcher>
#include <QThread>

TApplicationEvents::TApplicationEvents(QObject* AParent) : QObject(AParent) {
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &TApplicationEvents::AboutToBlock);
    }
}

void TApplicationEvents::AboutToBlock() {
    // A handler that opens a modal window would reach its own idle moments: not again inside.
    if (FInIdle || !OnIdle) {
        return;
    }
    FInIdle = true;
    // The signal comes from inside the event dispatcher, which an error must not unwind.
    try {
        OnIdle();
    } catch (...) {
        HandleUnhandledError(std::current_exception());
    }
    FInIdle = false;
}
