// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "platform/DeviceIo.h"

namespace norvane::platform {

// The device backend of the platform the program was built for: libusb on Linux, SetupAPI
// and DeviceIoControl on Windows. A build with neither gets a backend whose enumeration is
// always empty and which opens nothing.
std::unique_ptr<DeviceIo> makeHardwareDeviceIo();

// What makeHardwareDeviceIo returns, in words, e.g. "libusb-1.0".
std::string hardwareBackendName();

}  // namespace norvane::platform
