#pragma once

#include "platform/rapi/Rapi.h"

#include <QStringList>

// Splits a device path ("\My Documents\Evidence\Items.dat") into its names; 0 or the error code
// to report. "." and ".." are refused rather than resolved, so that no path can reach outside
// the device's root, and so are the characters the device does not allow in a name.
std::uint32_t SplitDevicePath(const char16_t* APath, QStringList& AParts);
