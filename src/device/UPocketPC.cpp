#include "device/UPocketPC.h"

#include "device/URAPI.h"

TPocketPC::TPocketPC(TComponent* AOwner) : TComponent(AOwner) {
    FConnected = false;
    FHandle = AllocateHiddenWindow([this](TMessage& AMessage) { WndProc(AMessage); });
    FActiveSyncEvents = new TActiveSyncEvents(nullptr);
    FActiveSyncEvents->SetOnLogActive(
        [this](TComponent* ASender) { ActiveSyncLogActive(ASender); });
    FActiveSyncEvents->SetOnLogDisconnection(
        [this](TComponent* ASender) { ActiveSyncLogDisconnection(ASender); });
    FConnectTimeout = 300;
}

TPocketPC::~TPocketPC() {
    BeginDestruction();
    DoDisconnect();
    delete FActiveSyncEvents;
    FActiveSyncEvents = nullptr;
    // Requests still waiting for the window go with it.
    DeallocateHiddenWindow(FHandle);
    FHandle = 0;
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
        AMessage.Result = DefWindowProc(FHandle, AMessage.Msg, AMessage.WParam, AMessage.LParam);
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
    PostMessage(FHandle, WM_DEVICE_CONNECT, 0, 0);
}

void TPocketPC::ActiveSyncLogDisconnection(TComponent*) {
    PostMessage(FHandle, WM_DEVICE_DISCONNECT, 0, 0);
}
