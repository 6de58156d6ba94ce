#pragma once

// Two entry points beyond the Remote API, exported by both provider libraries, through which the
// docking notifier tells the provider which handheld it has docked. The desktop's binding does
// not know them; the notifier looks them up in the same library (dlopen of one path gives the
// one copy already loaded).

#define VARROWBY_HANDHELD_EXPORT __attribute__((visibility("default")))

extern "C" {
// The handheld to serve from the next connection on, by its key (Handheld.h: "mtp:1:4",
// "storage:/media/x/Quillet", "folder:/path", "none"); null when no notifier speaks any more, so
// that the provider decides by itself. 1 when the handheld is ready to be served (an MTP device
// is opened here), 0 when not (yet).
VARROWBY_HANDHELD_EXPORT int VarrowbyRapiUseHandheld(const char* AKey);
// 1 when the USB device at ABus/AAddress speaks MTP.
VARROWBY_HANDHELD_EXPORT int VarrowbyRapiIsMtpDevice(int ABus, int AAddress);
}

using TVarrowbyRapiUseHandheldProc = int (*)(const char*);
using TVarrowbyRapiIsMtpDeviceProc = int (*)(int, int);
inline constexpr char VarrowbyRapiUseHandheldName[] = "VarrowbyRapiUseHandheld";
inline constexpr char VarrowbyRapiIsMtpDeviceName[] = "VarrowbyRapiIsMtpDevice";
