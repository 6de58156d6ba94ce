#pragma once

#include "device/ThreadAllocHWND.h"
#include "device/UActiveSync.h"
#include "platform/runtime/Component.h"

#include <memory>

// Threads: GUI thread only; only the requests a notification posts cross the event loop.

inline constexpr quint32 WM_DEVICE_CONNECT = WM_USER + 13;
inline constexpr quint32 WM_DEVICE_DISCONNECT = WM_USER + 14;

// The device component: knows whether a handheld is connected and tells when that changes.
// Docking notifications only post a request to its hidden window; the connect or disconnect
// runs later from the event loop, and each runs only when the state calls for it. The RAPI
// connection lives exactly as long as the Connected state.
class TPocketPC : public TComponent {
public:
    explicit TPocketPC(TComponent* AOwner = nullptr);
    ~TPocketPC() override;

    bool Connected() const { return FConnected; }
    void SetConnected(bool AValue);

    // Raised after a connect, with Connected already true.
    const TNotifyEvent& OnConnect() const { return FOnConnect; }
    void SetOnConnect(TNotifyEvent AValue) { FOnConnect = std::move(AValue); }
    // Raised after a disconnect, with Connected already false; never during destruction.
    const TNotifyEvent& OnDisconnect() const { return FOnDisconnect; }
    void SetOnDisconnect(TNotifyEvent AValue) { FOnDisconnect = std::move(AValue); }

    // Milliseconds a connect waits for the device to answer.
    quint32 ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(quint32 AValue) { FConnectTimeout = AValue; }

    HWND Handle() const { return FWindow.Handle(); }

private:
    void WndProc(TMessage& AMessage);
    void DoConnect();
    void DoDisconnect();
    void ActiveSyncLogActive(TComponent* ASender);
    void ActiveSyncLogDisconnection(TComponent* ASender);

    // The window goes last, after the sink that posts to it.
    THiddenWindowOwner FWindow;
    std::unique_ptr<TActiveSyncEvents> FActiveSyncEvents;
    bool FConnected = false;
    TNotifyEvent FOnDisconnect;
    TNotifyEvent FOnConnect;
    quint32 FConnectTimeout = 300;
};
