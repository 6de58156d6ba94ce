/*
 * Detects a thread that stops returning to its event loop and reports it with that thread's stack.
 * Start creates a QTimer whose timeout calls Beat on the starting thread, and a watchdog thread
 * running Watch that wakes every interval and asks FreezeDue whether the last beat is older than
 * the time-out. FreezeDue answers true once per stall, and ReportFreeze then takes the watched
 * thread's stack through CaptureThreadStack and hands a TErrorInfo to ReportError.
 * CaptureThreadStack interrupts the target with a real-time signal whose handler fills file-level
 * buffers, so one mutex serializes captures.
 */
#include "platform/reporter/FreezeWatchdog.h"

#include "platform/reporter/ErrorInfo.h"
#include "platform/reporter/Reporter.h"
#include "platform/reporter/StackTrace.h"

#include <QDateTime>
#include <QTimer>

#include <csignal>
#include <execinfo.h>
#include <ucontext.h>

namespace {

// One capture at a time; the handler writes, the requester reads after the flag.
std::mutex GCaptureLock;
// Filled by the signal handler on the interrupted thread; the requester reads it only after
// GCapturedCount becomes non-negative.
void* GCapturedFrames[MaxStackFrames];
// -1 means no answer yet. The handler stores the frame count from backtrace last, which makes the
// frames and the pc visible to the polling requester.
std::atomic<int> GCapturedCount{-1};
// The interrupted instruction's address from the signal context; it stays 0 on architectures other
// than x86-64 and AArch64.
std::atomic<quintptr> GCapturedPc{0};

int CaptureSignal() {
    return SIGRTMIN + 3;
}

// Runs on the target thread. It reads the program counter from the saved machine context, then
// backtraces its own stack, which still holds the handler and signal trampoline frames above the
// interrupted ones.
void OnCaptureSignal(int, siginfo_t*, void* AContext) {
    quintptr pc = 0;
#if defined(__x86_64__)
    pc = quintptr(static_cast<ucontext_t*>(AContext)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    pc = quintptr(static_cast<ucontext_t*>(AContext)->uc_mcontext.pc);
#endif
    GCapturedPc = pc;
    GCapturedCount = ::backtrace(GCapturedFrames, MaxStackFrames);
}

// Monotonic milliseconds, so a change of the wall clock neither fakes nor hides a freeze; also
// used for the capture deadline.
qint64 SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

QList<quintptr> CaptureThreadStack(pthread_t AThread, bool* AExactFirst) {
    // Held for the whole capture because the handler writes into single global buffers; a second
    // caller waits here until the first has its frames.
    std::lock_guard guard(GCaptureLock);
    static std::once_flag installed;
    // Installs the handler once per process; SA_RESTART keeps system calls interrupted on the
    // target thread from failing with EINTR.
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = &OnCaptureSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(CaptureSignal(), &action, nullptr);
        // The unwinder loads on first use; not inside the handler.
        void* warm[4];
        ::backtrace(warm, 4);
    });
    // Reset before signalling, so a count left by an earlier capture is never taken for this one's
    // answer.
    GCapturedCount = -1;
    if (pthread_kill(AThread, CaptureSignal()) != 0) {
        return {};
    }
    // Polls every 2 ms for up to 1000 ms; a thread that never runs the handler in that time yields
    // an empty result.
    const qint64 deadline = SteadyNowMs() + 1000;
    while (GCapturedCount.load() < 0 && SteadyNowMs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const int count = GCapturedCount.load();
    if (count < 0) {
        return {};
    }
    const quintptr pc = GCapturedPc.load();
    int first = -1;
    // Looks for the pc among the backtraced frames; where it is found, the handler frames above it
    // are dropped and the list starts at the interrupted frame.
    for (int i = 0; i < count; ++i) {
        if (quintptr(GCapturedFrames[i]) == pc) {
            first = i;
            break;
        }
    }
    QList<quintptr> frames;
    if (first < 0) {
        // Past the handler and the signal trampoline.
        if (pc) {
            frames << pc;
        }
        // Example: count 10 with the pc absent gives the pc followed by entries 2 to 9; with a
        // count of 2 or less only the pc remains.
        first = count > 2 ? 2 : count;
    }
    for (int i = first; i < count; ++i) {
        frames << quintptr(GCapturedFrames[i]);
    }
    // Exact whenever the pc was read, whether it was found among the frames or put in front of
    // them.
    if (AExactFirst) {
        *AExactFirst = pc != 0;
    }
    return frames;
}

TFreezeWatchdog::TFreezeWatchdog() = default;

TFreezeWatchdog::~TFreezeWatchdog() {
    Stop();
}

void TFreezeWatchdog::Start(std::chrono::milliseconds ATimeout,
                            std::chrono::milliseconds AInterval) {
    // A second Start replaces the running thread and timer; assigning a new std::thread over a
    // joinable one would call std::terminate.
    Stop();
    FTimeout = ATimeout;
    FInterval = AInterval;
    // A last beat of 0 means nothing is watched until the timer first fires on this thread.
    FLastBeat = 0;
    FReported = false;
    FHaveWatched = false;
    // Created without a parent on the calling thread, so its timeouts run Beat on that thread's
    // event loop. The lambda captures this, so Stop deletes the timer before the object goes.
    FTimer = new QTimer;
    // Clamped to at least 1 ms, because an interval of 0 would fire whenever the loop is idle.
    FTimer->setInterval(int(qMax<qint64>(1, FInterval.count())));
    QObject::connect(FTimer, &QTimer::timeout, [this] { Beat(); });
    FTimer->start();
    {
        std::lock_guard guard(FLock);
        // Cleared under the lock before the thread starts, so the flag left by an earlier Stop
        // does not end the new loop at once.
        FStopping = false;
    }
    FThread = std::thread([this] { Watch(); });
}

void TFreezeWatchdog::Stop() {
    // The flag is set under the lock and then notified, so Watch, which checks it while holding
    // the lock, cannot miss the wake-up and sleep a full interval.
    if (FThread.joinable()) {
        {
            std::lock_guard guard(FLock);
            FStopping = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    delete FTimer;
    FTimer = nullptr;
}

void TFreezeWatchdog::Beat() {
    // The first beat fixes which thread CaptureThreadStack will interrupt.
    if (!FHaveWatched) {
        FWatched = pthread_self();
        FHaveWatched = true;
    }
    BeatAt(SteadyNowMs());
}

void TFreezeWatchdog::BeatAt(qint64 ANowMs) {
    FLastBeat = ANowMs;
    // A new beat reopens reporting, so the next stall is reported again.
    FReported = false;
}

bool TFreezeWatchdog::FreezeDue(qint64 ANowMs) {
    const qint64 last = FLastBeat;
    // Example: with a time-out of 60000 ms and the last beat at 100000, a call at 159999 gives
    // false. At 160000 the first call returns true and sets FReported, and later calls give false
    // until BeatAt clears it.
    if (last == 0 || ANowMs - last < FTimeout.count()) {
        return false;
    }
    return !FReported.exchange(true);
}

void TFreezeWatchdog::Watch() {
    std::unique_lock guard(FLock);
    while (!FStopping) {
        // Waits at most one interval, and a notify from Stop ends the wait early; a spurious
        // wake-up only causes an extra check.
        FWake.wait_for(guard, FInterval);
        if (FStopping) {
            break;
        }
        if (FreezeDue(SteadyNowMs())) {
            // The lock is released during the report so Stop can set FStopping meanwhile; the loop
            // then ends once the report returns.
            guard.unlock();
            ReportFreeze();
            guard.lock();
        }
    }
}

void TFreezeWatchdog::ReportFreeze() {
    TErrorInfo info;
    info.Origin = TErrorOrigin::Freeze;
    info.Time = QDateTime::currentDateTime();
    info.ClassName = QStringLiteral("Freeze");
    info.Message = QStringLiteral("The program has not responded for %1 seconds.")
                       .arg(qMax<qint64>(1, FTimeout.count() / 1000));
    // Without a beat there is no thread to interrupt, and the report goes out without a stack.
    if (FHaveWatched) {
        info.RawStack = CaptureThreadStack(FWatched, &info.RawStackExactFirst);
        // value(0) gives 0 when the stack is empty because the thread did not answer.
        info.Address = info.RawStack.value(0);
        info.Module = ModuleOfAddress(info.Address);
    }
    ReportError(std::move(info));
}
