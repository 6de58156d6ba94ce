#pragma once

#include <QObject>

#include <functional>

// The application's idle moments: OnIdle runs each time the GUI thread's event loop has handled
// everything that was waiting and is about to wait for more (in nested loops of modal windows
// too). Qt has no idle event; this is the moment the loop would otherwise block, so nothing
// runs on a timer and nothing runs while events keep arriving.
class TApplicationEvents : public QObject {
    Q_OBJECT

public:
    explicit TApplicationEvents(QObject* AParent = nullptr);

    std::function<void()> OnIdle;

private:
    void AboutToBlock();

    bool FInIdle = false;
};
