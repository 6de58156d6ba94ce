#pragma once

#include "platform/dock/DccMan.h"
#include "platform/runtime/Component.h"

#include <functional>

// Threads: GUI thread only: the connection manager calls its sinks on the thread that registered
// them.

using TNotifyEvent = std::function<void(TComponent* ASender)>;
using TLogIpAddrEvent = std::function<void(TComponent* ASender, quint32 AIpAddr)>;

namespace UActiveSync {
// Use-counted: the first call creates the process-wide connection manager, the last
// finalization releases it.
void initialization();
void finalization();
// The connection manager; null outside initialization and finalization.
IDccMan* DccMan();
} // namespace UActiveSync

// Registers itself with the connection manager for its whole life and turns each of the eight
// notifications into an event. The interface methods carry the notifications' names, so the
// event properties are read with Get...: GetOnLogActive() and SetOnLogActive().
class TDccManSink : public TComponent, public IDccManSink {
public:
    explicit TDccManSink(TComponent* AOwner = nullptr);
    ~TDccManSink() override;

    quint32 DccContext() const { return FDccContext; }

    qint32 OnLogIpAddr(quint32 AIpAddr) override;
    qint32 OnLogTerminated() override;
    qint32 OnLogActive() override;
    qint32 OnLogInactive() override;
    qint32 OnLogAnswered() override;
    qint32 OnLogListen() override;
    qint32 OnLogDisconnection() override;
    qint32 OnLogError() override;

    const TLogIpAddrEvent& GetOnLogIpAddr() const { return FOnLogIpAddr; }
    void SetOnLogIpAddr(TLogIpAddrEvent AValue) { FOnLogIpAddr = std::move(AValue); }
    const TNotifyEvent& GetOnLogTerminated() const { return FOnLogTerminated; }
    void SetOnLogTerminated(TNotifyEvent AValue) { FOnLogTerminated = std::move(AValue); }
    const TNotifyEvent& GetOnLogActive() const { return FOnLogActive; }
    void SetOnLogActive(TNotifyEvent AValue) { FOnLogActive = std::move(AValue); }
    const TNotifyEvent& GetOnLogInactive() const { return FOnLogInactive; }
    void SetOnLogInactive(TNotifyEvent AValue) { FOnLogInactive = std::move(AValue); }
    const TNotifyEvent& GetOnLogAnswered() const { return FOnLogAnswered; }
    void SetOnLogAnswered(TNotifyEvent AValue) { FOnLogAnswered = std::move(AValue); }
    const TNotifyEvent& GetOnLogListen() const { return FOnLogListen; }
    void SetOnLogListen(TNotifyEvent AValue) { FOnLogListen = std::move(AValue); }
    const TNotifyEvent& GetOnLogDisconnection() const { return FOnLogDisconnection; }
    void SetOnLogDisconnection(TNotifyEvent AValue) { FOnLogDisconnection = std::move(AValue); }
    const TNotifyEvent& GetOnLogError() const { return FOnLogError; }
    void SetOnLogError(TNotifyEvent AValue) { FOnLogError = std::move(AValue); }

private:
    qint32 Raise(const TNotifyEvent& AEvent);

    quint32 FDccContext = 0;
    TLogIpAddrEvent FOnLogIpAddr;
    TNotifyEvent FOnLogActive;
    TNotifyEvent FOnLogInactive;
    TNotifyEvent FOnLogAnswered;
    TNotifyEvent FOnLogError;
    TNotifyEvent FOnLogTerminated;
    TNotifyEvent FOnLogDisconnection;
    TNotifyEvent FOnLogListen;
};

class TActiveSyncEvents : public TDccManSink {
public:
    using TDccManSink::TDccManSink;
};
