#include "device/UPocketPC.h"

#include "device/URAPI.h"

// What the constructor has made is freed by the members' own destructors when a later step
// fails.
TPocketPC::TPocketPC(TComponent* AOwner)
    : TComponent(AOwner), FWindow([this](TMessage& AMessage) { WndProc(AMessage); }),
      FActiveSyncEvents(std::make_unique<TActiveSyncEvents>(nullptr)) {
    FActiveSyncEvents->SetOnLogActive(
        [this](TComponent* ASender) { ActiveSyncLogActive(ASender); });
    FActiveSyncEvents->SetOnLogDisconnection(
        [this](TComponent* ASender) { ActiveSyncLogDisconnection(ASender); });
}

TPocketPC::~TPocketPC() {
    BeginDestruction();
    DoDisconnect();
    FActiveSyncEvents.reset();
    // The window goes with the members: requests still waiting for it go with it.
}

void TPocketPC::SetConnected(bool AValue) {
    if (AValue == FConnected) {
        return;
    }
    if (AValue) {
        DoConnect();
    } else {
        DoDisconnect();
    }
}

void TPocketPC::WndProc(TMessage& AMessage) {
    switch (AMessage.Msg) {
    case WM_DEVICE_CONNECT:
        DoConnect();
        break;
    case WM_DEVICE_DISCONNECT:
        DoDisconnect();
        break;
    default:
        AMessage.Result = DefWindowProc(Handle(), AMessage.Msg, AMessage.WParam, AMessage.LParam);
        break;
    }
}

void TPocketPC::DoConnect() {
    if (FConnected) {
        return;
    }
    if (RapiConnect(FConnectTimeout) != 0) {
        return;
    }
    FConnected = true;
    if (FOnConnect) {
        FOnConnect(this);
    }
}

void TPocketPC::DoDisconnect() {
    if (!FConnected) {
        return;
    }
    CeRapiUninit();
    FConnected = false;
    if (!IsDestroying() && FOnDisconnect) {
        FOnDisconnect(this);
    }
}

// The notifications arrive inside the connection manager's call; the work is posted.
void TPocketPC::ActiveSyncLogActive(TComponent*) {
    PostMessage(Handle(), WM_DEVICE_CONNECT, 0, 0);
}

void TPocketPC::ActiveSyncLogDisconnection(TComponent*) {
    PostMessage(Handle(), WM_DEVICE_DISCONNECT, 0, 0);
}
