// SPDX-License-Identifier: MIT
#pragma once

// The Windows device backend: the device installation services (SetupAPI) list the present
// interfaces of a class, CreateFileA opens one, DeviceIoControl carries each record to the
// driver behind it, synchronously. Built for Windows only.

#include "platform/DeviceIo.h"

namespace norvane::platform {

class Win32DeviceIo final : public DeviceIo {
  public:
    // SetupDiGetClassDevsA(class, no enumerator, no window, DIGCF_PRESENT |
    // DIGCF_DEVICEINTERFACE), then SetupDiEnumDeviceInterfaces with member index 0, 1, ...
    // until it fails. A member whose detail (its path) cannot be read stays in the list
    // without a path. Each entry's serial number and port are those of the USB device node
    // (the interface's parent for a composite device): the last part of its instance ID
    // unless the system made that up (DeviceInstanceText.h), and its location path. Read
    // from the system's own records at each enumeration: no request reaches the device.
    // std::nullopt when the set cannot be had.
    std::optional<std::vector<InterfaceEntry>> enumerate(const Guid& interfaceClass) override;
    // CreateFileA with read and write access, read and write sharing, open existing, no
    // flags (synchronous I/O).
    // A failure's cause is the calling thread's GetLastError() right after the call.
    OpenResult open(const std::string& path) override;
    // DeviceIoControl with the record as input and the caller's buffer as output, no
    // overlapped structure; the count of bytes returned is not used.
    IoResult ioControl(DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> input,
                       std::span<std::uint8_t> output) override;
    void close(DeviceHandle handle) override;
    // Other programs reach the same device by the same path.
    std::string lockKey(const std::string& path) const override { return path; }
};

// The cause a Windows error code (GetLastError) stands for.
IoFailure failureOfWindowsError(std::uint32_t error);

}  // namespace norvane::platform
