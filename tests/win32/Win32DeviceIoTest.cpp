// SPDX-License-Identifier: MIT
// The Windows backend against the system's own services. Run under Wine in CI, where no
// device of either class is present.

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdio>
#include <string>

#include "device/KnownDevices.h"
#include "device/NorvaneUsb.h"
#include "device/Protocol.h"
#include "platform/HardwareDeviceIo.h"
#include "platform/win32/Win32DeviceIo.h"

namespace norvane {
namespace {

namespace proto = protocol;
using platform::Win32DeviceIo;

TEST(Win32DeviceIo, IsTheHardwareBackendOnWindows) {
    const auto io = platform::makeHardwareDeviceIo();
    // The factory returns the general interface, so the cast is what shows which backend is behind
    // it.
    EXPECT_NE(dynamic_cast<Win32DeviceIo*>(io.get()), nullptr);
    EXPECT_EQ(platform::hardwareBackendName(), "Windows SetupAPI and DeviceIoControl");
}

TEST(Win32DeviceIo, ListsBothClassesWithDevicePaths) {
    Win32DeviceIo io;
    for (const auto* cls : {&proto::kUsbDeviceInterfaceGuid, &proto::kAudioInterfaceGuid}) {
        const auto entries = io.enumerate(*cls);
        // An empty list is a good answer where no device is present; a missing one means that the
        // enumeration itself failed.
        ASSERT_TRUE(entries.has_value()) << cls->toString();
        for (const auto& e : *entries) {
            // Whatever is present has a device interface path, or none when unreadable.
            if (e.path) {
                EXPECT_EQ(e.path->rfind("\\\\?\\", 0), 0u) << *e.path;
            }
        }
    }
}

TEST(Win32DeviceIo, TheChannelFindsNoDeviceWhereNoneIsPresent) {
    Win32DeviceIo io;
    NorvaneUsb usb(io);
    EXPECT_FALSE(findFirstDevice(usb).has_value());
    EXPECT_FALSE(usb.isFound());
    // Both access paths are asked in turn, so that neither driver's lookup reports a device that
    // is not there.
    for (AccessPath path : {AccessPath::IspDriver, AccessPath::AudioDriver}) {
        usb.setAccessPath(path);
        usb.setMatchString("vid_2fc6&pid_f080");
        EXPECT_FALSE(usb.checkPresence());
    }
}

TEST(Win32DeviceIo, AnInterfacePathThatIsNotPresentDoesNotOpen) {
    Win32DeviceIo io;
    // The path has the full form of a device interface path, so the open has to fail because the
    // device is absent and not because the name is malformed.
    const std::string path =
        "\\\\?\\usb#vid_2fc6&pid_6000#5&1a2b3c4d&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    const auto opened = io.open(path);
    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.failure(), platform::IoFailure::DeviceGone);
}

TEST(Win32DeviceIo, SystemErrorsMapToTheCausesTheChannelReports) {
    using platform::IoFailure;
    // Two different errors both mean that the device is gone. The last row is an error with no
    // cause of its own, which is reported as the general failure.
    const struct {
        DWORD error;
        IoFailure cause;
    } cases[] = {
        {ERROR_ACCESS_DENIED, IoFailure::AccessDenied},
        {ERROR_FILE_NOT_FOUND, IoFailure::DeviceGone},
        {ERROR_DEVICE_NOT_CONNECTED, IoFailure::DeviceGone},
        {ERROR_GEN_FAILURE, IoFailure::Stall},
        {ERROR_SEM_TIMEOUT, IoFailure::Timeout},
        {ERROR_INVALID_PARAMETER, IoFailure::MalformedRecord},
        {ERROR_NOT_ENOUGH_MEMORY, IoFailure::Failed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::failureOfWindowsError(c.error), c.cause) << c.error;
    }
}

// A handle on something that is not one of the drivers: the I/O control reaches the
// system and fails there, and the failure is reported.
TEST(Win32DeviceIo, AnIoControlTheDriverRefusesFails) {
    char dir[MAX_PATH] = {};
    char file[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
    // With 0 as its number this call picks an unused name and also creates the file, so the open
    // below finds something to open.
    ASSERT_NE(GetTempFileNameA(dir, "nrv", 0, file), 0u);

    Win32DeviceIo io;
    const auto handle = io.open(file);
    ASSERT_TRUE(handle.ok()) << "a plain file opens like a device path";
    std::array<std::uint8_t, proto::kIspRecordSize> record{};
    record[4] = 0xC3;
    record[5] = 0x91;
    std::array<std::uint8_t, 1> data{0x5A};
    // The same record goes to both controls, once with a one-byte buffer and once with an empty
    // one. A plain file's driver knows neither code, so both must come back as errors.
    EXPECT_FALSE(io.ioControl(*handle, proto::kIoctlIspRead, record, data).ok());
    EXPECT_FALSE(io.ioControl(*handle, proto::kIoctlKsProperty, record, {}).ok());
    // Closed before the deletion, because Windows refuses to delete a file while a handle that
    // does not share deletion is open on it.
    io.close(*handle);
    EXPECT_NE(DeleteFileA(file), 0) << "the handle was closed";
}

}  // namespace
}  // namespace norvane
