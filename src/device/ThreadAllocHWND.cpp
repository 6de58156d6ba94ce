#include "device/ThreadAllocHWND.h"

#include "platform/runtime/UnhandledErrors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <map>
#include <memory>
#include <mutex>

namespace {

// The message event type is registered once per process, like a window class.
std::mutex GClassLock;
int GMessageEventType = 0;

class TMessageEvent : public QEvent {
public:
    TMessageEvent(quint32 AMsg, quint32 AWParam, qint32 ALParam)
        : QEvent(static_cast<QEvent::Type>(GMessageEventType)), Message{AMsg, AWParam, ALParam, 0} {
    }
    TMessage Message;
};

class THiddenWindow : public QObject {
public:
    THiddenWindow(HWND AHandle, TWndMethod AMethod)
        : FHandle(AHandle), FMethod(std::move(AMethod)) {}

    // A handler may destroy its own window, also from inside a nested dispatch; the window is
    // then freed when the outermost dispatch has returned.
    void Release() {
        FMethod = nullptr;
        QCoreApplication::removePostedEvents(this);
        if (FDepth > 0) {
            FReleased = true;
        } else {
            delete this;
        }
    }

protected:
    bool event(QEvent* AEvent) override {
        if (AEvent->type() != GMessageEventType) {
            return QObject::event(AEvent);
        }
        auto& message = static_cast<TMessageEvent*>(AEvent)->Message;
        if (!FMethod) {
            message.Result = DefWindowProc(FHandle, message.Msg, message.WParam, message.LParam);
            return true;
        }
        {
            const TDispatch dispatch(*this);
            const TWndMethod method = FMethod;
            // Qt's event dispatch cannot carry an exception: the error goes to the program's
            // handler and the loop goes on.
            try {
                method(message);
            } catch (...) {
                HandleUnhandledError(std::current_exception());
            }
        }
        if (FReleased && FDepth == 0) {
            // Not freed under its own event(): the loop frees it once this dispatch is over.
            deleteLater();
        }
        return true;
    }

private:
    class TDispatch {
    public:
        explicit TDispatch(THiddenWindow& AWindow) : FWindow(AWindow) { ++FWindow.FDepth; }
        ~TDispatch() { --FWindow.FDepth; }
        TDispatch(const TDispatch&) = delete;
        TDispatch& operator=(const TDispatch&) = delete;

    private:
        THiddenWindow& FWindow;
    };

    HWND FHandle;
    TWndMethod FMethod;
    int FDepth = 0; // dispatches of this window on the stack
    bool FReleased = false;
};

std::map<HWND, THiddenWindow*> GWindows;
HWND GNextHandle = 1;

bool RegisterWindowClass() {
    std::lock_guard lock(GClassLock);
    if (GMessageEventType == 0) {
        GMessageEventType = QEvent::registerEventType();
    }
    return GMessageEventType > 0;
}

} // namespace

HWND AllocateHiddenWindow(TWndMethod AMethod) {
    if (!RegisterWindowClass()) {
        return 0;
    }
    std::lock_guard lock(GClassLock);
    const HWND handle = GNextHandle++;
    auto window = std::make_unique<THiddenWindow>(handle, std::move(AMethod));
    GWindows.emplace(handle, window.get());
    window.release(); // freed by DeallocateHiddenWindow
    return handle;
}

void DeallocateHiddenWindow(HWND AWnd) {
    THiddenWindow* window = nullptr;
    {
        std::lock_guard lock(GClassLock);
        const auto it = GWindows.find(AWnd);
        if (it == GWindows.end()) {
            return;
        }
        window = it->second;
        GWindows.erase(it);
    }
    window->Release();
}

int HiddenWindowCount() {
    std::lock_guard lock(GClassLock);
    return int(GWindows.size());
}

bool PostMessage(HWND AWnd, quint32 AMsg, quint32 AWParam, qint32 ALParam) {
    std::lock_guard lock(GClassLock);
    const auto it = GWindows.find(AWnd);
    if (it == GWindows.end()) {
        return false;
    }
    QCoreApplication::postEvent(it->second, new TMessageEvent(AMsg, AWParam, ALParam));
    return true;
}

qint32 DefWindowProc(HWND, quint32, quint32, qint32) {
    return 0;
}
