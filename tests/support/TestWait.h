#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <functional>

// Runs the event loop until ACondition holds or the deadline passes; never sleeps beyond
// waiting for the next event.
inline bool WaitUntil(const std::function<bool()>& ACondition, int AMilliseconds = 5000) {
    QDeadlineTimer deadline(AMilliseconds);
    while (!ACondition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Delivers what is already posted, without waiting for anything new.
inline void DeliverPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
