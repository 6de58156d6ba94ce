/*
 * Keeps one process-wide connection manager alive while any initialization is still unmatched by a
 * finalization, and lets each TDccManSink register with it when built and withdraw when destroyed.
 * Each notification from the manager becomes the sink's matching event, called with the sink as
 * sender, and every notification returns 0 whether or not an event is set. A sink built while no
 * manager exists never registers.
 */
#include "device/UActiveSync.h"

#include "platform/dock/DockNotifier.h"
#include "platform/rapi/DeviceRoot.h"

#include <memory>

namespace {

int GActiveSyncUseCount = 0;
std::unique_ptr<TDockNotifier> GDccMan;

} // namespace

void UActiveSync::initialization() {
    if (GActiveSyncUseCount++ == 0) {
        GDccMan = std::make_unique<TDockNotifier>(HandheldDeviceRoot());
    }
}

void UActiveSync::finalization() {
    // An unmatched finalization leaves the count at zero instead of going negative, so a later
    // initialization still creates the manager.
    if (GActiveSyncUseCount > 0 && --GActiveSyncUseCount == 0) {
        GDccMan.reset();
    }
}

IDccMan* UActiveSync::DccMan() {
    return GDccMan.get();
}

TDccManSink::TDccManSink(TComponent* AOwner) : TComponent(AOwner) {
    // A refused registration is not looked at: the sink then simply never hears of docking.
    if (IDccMan* manager = UActiveSync::DccMan()) {
        manager->Advise(this, &FDccContext);
    }
}

TDccManSink::~TDccManSink() {
    BeginDestruction();
    // The manager is looked up again here, so a sink that outlives the last finalization skips
    // Unadvise.
    if (IDccMan* manager = UActiveSync::DccMan()) {
        manager->Unadvise(FDccContext);
    }
}

// Shared by the seven notifications without arguments: an unset event is skipped and the manager
// still gets 0.
qint32 TDccManSink::Raise(const TNotifyEvent& AEvent) {
    if (AEvent) {
        AEvent(this);
    }
    return 0;
}

qint32 TDccManSink::OnLogIpAddr(quint32 AIpAddr) {
    if (FOnLogIpAddr) {
        FOnLogIpAddr(this, AIpAddr);
    }
    return 0;
}

qint32 TDccManSink::OnLogTerminated() {
    return Raise(FOnLogTerminated);
}

qint32 TDccManSink::OnLogActive() {
    return Raise(FOnLogActive);
}

qint32 TDccManSink::OnLogInactive() {
    return Raise(FOnLogInactive);
}

qint32 TDccManSink::OnLogAnswered() {
    return Raise(FOnLogAnswered);
}

qint32 TDccManSink::OnLogListen() {
    return Raise(FOnLogListen);
}

qint32 TDccManSink::OnLogDisconnection() {
    return Raise(FOnLogDisconnection);
}

qint32 TDccManSink::OnLogError() {
    return Raise(FOnLogError);
}
