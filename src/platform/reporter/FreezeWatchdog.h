#pragma once

#include <QList>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

class QTimer;

// Notices the GUI thread not returning to its event loop. A timer on the watched thread beats
// while its event loop turns; a watchdog thread looks at the last beat, and when none came for
// the freeze time-out it takes the watched thread's stack and reports a freeze, once per freeze.
// Nothing is watched before the first beat, so slow start-up work before the event loop runs
// is no freeze.
class TFreezeWatchdog {
public:
    TFreezeWatchdog();
    ~TFreezeWatchdog();
    TFreezeWatchdog(const TFreezeWatchdog&) = delete;
    TFreezeWatchdog& operator=(const TFreezeWatchdog&) = delete;

    // Starts beating on the calling thread (which must run an event loop) and watching it.
    void Start(std::chrono::milliseconds ATimeout,
               std::chrono::milliseconds AInterval = std::chrono::seconds(1));
    void Stop();
    bool Running() const { return FThread.joinable(); }

    // A sign of life of the watched thread; the first one also names the thread.
    void Beat();

    // The decision at ANowMs (steady clock): true once when the last beat is older than the
    // time-out, then not again until the next beat. Tests drive it with times of their own.
    void BeatAt(qint64 ANowMs);
    bool FreezeDue(qint64 ANowMs);

    std::chrono::milliseconds Timeout() const { return FTimeout; }

private:
    void Watch();
    void ReportFreeze();

    std::chrono::milliseconds FTimeout{60000};
    std::chrono::milliseconds FInterval{1000};
    std::atomic<qint64> FLastBeat{0}; // 0: no beat yet
    std::atomic<bool> FReported{false};
    pthread_t FWatched{};
    std::atomic<bool> FHaveWatched{false};
    QTimer* FTimer = nullptr;
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopping = false;
};

// The stack of another thread of this process, innermost first: the thread is interrupted by a
// signal whose handler records it. AExactFirst tells whether the first address is the
// interrupted instruction. Empty when the thread did not answer within a second.
QList<quintptr> CaptureThreadStack(pthread_t AThread, bool* AExactFirst = nullptr);
