#pragma once

#include <QtGlobal>

#include <functional>

// Threads: PostMessage may be called from any thread; a window is made, used and destroyed on the
// thread whose event loop serves it, the GUI thread.

// Hidden windows: objects that receive posted messages on the thread that created them, from
// that thread's event loop. A window handle is a number, never reused, so a message posted to a
// window that is already gone reaches nothing instead of freed memory.

using HWND = quintptr;

inline constexpr quint32 WM_USER = 0x0400;

// A message as its handler receives it; Result is what a sender would get back.
struct TMessage {
    quint32 Msg;
    quint32 WParam;
    qint32 LParam;
    qint32 Result;
};

using TWndMethod = std::function<void(TMessage& AMessage)>;

// Makes a hidden window whose messages go to AMethod; 0 when none could be made. An error that
// AMethod raises goes to HandleUnhandledError (platform/runtime/UnhandledErrors.h), never into
// the event loop. AMethod may pump messages and may destroy its own window.
HWND AllocateHiddenWindow(TWndMethod AMethod);

// Destroys the window; messages still waiting for it are dropped.
void DeallocateHiddenWindow(HWND AWnd);

// How many hidden windows exist, for checks that none is left behind.
int HiddenWindowCount();

// Owns a hidden window for its whole life: made on construction, destroyed with it.
class THiddenWindowOwner {
public:
    explicit THiddenWindowOwner(TWndMethod AMethod)
        : FHandle(AllocateHiddenWindow(std::move(AMethod))) {}
    ~THiddenWindowOwner() { DeallocateHiddenWindow(FHandle); }
    THiddenWindowOwner(const THiddenWindowOwner&) = delete;
    THiddenWindowOwner& operator=(const THiddenWindowOwner&) = delete;

    HWND Handle() const { return FHandle; }

private:
    HWND FHandle;
};

// Queues a message for the window; false when there is no such window.
bool PostMessage(HWND AWnd, quint32 AMsg, quint32 AWParam, qint32 ALParam);

// The default handling of a message no handler wants: nothing, result 0.
qint32 DefWindowProc(HWND AWnd, quint32 AMsg, quint32 AWParam, qint32 ALParam);
