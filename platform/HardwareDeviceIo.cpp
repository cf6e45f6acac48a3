// SPDX-License-Identifier: MIT
#include "platform/HardwareDeviceIo.h"

#if defined(_WIN32)
#include "platform/win32/Win32DeviceIo.h"
#elif defined(NORVANE_HAVE_LIBUSB)
#include "platform/libusb/LibusbDeviceIo.h"
#endif

namespace norvane::platform {

#if !defined(_WIN32) && !defined(NORVANE_HAVE_LIBUSB)
namespace {

// For builds without a USB backend: no interfaces of any class are present.
class NoDeviceIo final : public DeviceIo {
  public:
    // Returns a list that is present but empty, so a caller sees a search that found nothing
    // rather than a missing result.
    std::optional<std::vector<InterfaceEntry>> enumerate(const Guid&) override {
        return std::vector<InterfaceEntry>{};
    }
    // No open succeeds, so this backend hands out no handle and close has nothing to release.
    OpenResult open(const std::string&) override { return IoFailure::DeviceGone; }
    IoResult ioControl(DeviceHandle, std::uint32_t, std::span<const std::uint8_t>,
                       std::span<std::uint8_t>) override {
        return IoFailure::DeviceGone;
    }
    void close(DeviceHandle) override {}
};

}  // namespace
#endif

// The caller owns the new backend, and each call makes another one. The conditions are tested in
// the same order as for the includes above, so Windows wins if both macros are defined.
std::unique_ptr<DeviceIo> makeHardwareDeviceIo() {
#if defined(_WIN32)
    return std::make_unique<Win32DeviceIo>();
#elif defined(NORVANE_HAVE_LIBUSB)
    return std::make_unique<LibusbDeviceIo>();
#else
    return std::make_unique<NoDeviceIo>();
#endif
}

// Keep these branches in step with makeHardwareDeviceIo, or the name will describe another
// backend.
std::string hardwareBackendName() {
#if defined(_WIN32)
    return "Windows SetupAPI and DeviceIoControl";
#elif defined(NORVANE_HAVE_LIBUSB)
    return "libusb-1.0";
#else
    return "none (built without a USB backend)";
#endif
}

}  // namespace norvane::platform
