#pragma once

#include "platform/rapi/MtpDevice.h"

#include <memory>

// MTP devices on USB through libmtp (and libusb under it). libusb sees a device plugged after
// the program started only where udevd runs.
std::unique_ptr<IMtpBus> MakeLibMtpBus();
