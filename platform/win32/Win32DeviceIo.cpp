// SPDX-License-Identifier: MIT
#include "platform/win32/Win32DeviceIo.h"

#include <windows.h>
// windows.h first: setupapi.h builds on its types.
#include <setupapi.h>
// cfgmgr32.h: the device node tree (parent, instance ID, registry properties).
#include <cfgmgr32.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/win32/DeviceInstanceText.h"

namespace norvane::platform {
namespace {

GUID toWindowsGuid(const Guid& g) {
    GUID w{};
    w.Data1 = g.data1;
    w.Data2 = g.data2;
    w.Data3 = g.data3;
    std::memcpy(w.Data4, g.data4.data(), sizeof w.Data4);
    return w;
}

// Releases a device information set when the search ends, however it ends.
struct InfoSet {
    HDEVINFO set;
    ~InfoSet() { SetupDiDestroyDeviceInfoList(set); }
};

// The path of one member, or nothing when its detail cannot be read. `node` receives the
// device node the interface belongs to.
std::optional<std::string> interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& member,
                                         SP_DEVINFO_DATA& node) {
    DWORD required = 0;
    // The first call has no buffer: it fails and reports the size it needs.
    SetupDiGetDeviceInterfaceDetailA(set, &member, nullptr, 0, &required, &node);
    constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    if (required <= kPathOffset) {
        return std::nullopt;
    }
    // Operator new[] aligns for any fundamental type, as the detail record needs.
    const std::unique_ptr<std::byte[]> buffer(new std::byte[required]());
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &member, detail, required, nullptr, &node)) {
        return std::nullopt;
    }
    const char* path = detail->DevicePath;
    const std::size_t room = required - kPathOffset;
    const std::size_t length = strnlen(path, room);
    if (length == room) {
        return std::nullopt;  // not terminated inside the buffer
    }
    return std::string(path, length);
}

// The instance ID of a device node; empty when it cannot be read.
std::string instanceId(DEVINST node) {
    ULONG length = 0;
    if (CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS || length == 0) {
        return {};
    }
    std::vector<char> text(length + 1, '\0');
    if (CM_Get_Device_IDA(node, text.data(), static_cast<ULONG>(text.size()), 0) != CR_SUCCESS) {
        return {};
    }
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

// A text property of a device node as the bytes the system keeps; empty when it has none.
std::string nodeProperty(DEVINST node, ULONG property) {
    ULONG type = 0;
    ULONG length = 0;
    CM_Get_DevNode_Registry_PropertyA(node, property, &type, nullptr, &length, 0);
    if (length == 0) {
        return {};
    }
    std::vector<char> bytes(length, '\0');
    if (CM_Get_DevNode_Registry_PropertyA(node, property, &type, bytes.data(), &length, 0) !=
        CR_SUCCESS) {
        return {};
    }
    return std::string(bytes.data(), std::min<std::size_t>(length, bytes.size()));
}

// The serial number and port of the USB device an interface belongs to: the interface's own
// node for a single-function device, its parent for one interface of a composite device.
void describeDevice(DEVINST node, InterfaceEntry& entry) {
    std::string id = instanceId(node);
    if (win32::namesCompositeInterface(id)) {
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            return;
        }
        node = parent;
        id = instanceId(node);
    }
    entry.serial = win32::serialOfInstanceId(id);
    entry.port = win32::portOfLocationPaths(nodeProperty(node, CM_DRP_LOCATION_PATHS));
    if (entry.port.empty()) {
        entry.port =
            win32::portOfLocationInformation(nodeProperty(node, CM_DRP_LOCATION_INFORMATION));
    }
}

HANDLE toHandle(DeviceHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

IoFailure failureOfWindowsError(std::uint32_t error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return IoFailure::AccessDenied;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_INVALID_HANDLE:
            return IoFailure::DeviceGone;
        case ERROR_GEN_FAILURE:
            return IoFailure::Stall;
        case ERROR_SEM_TIMEOUT:
        case ERROR_TIMEOUT:
            return IoFailure::Timeout;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_FUNCTION:
        case ERROR_INSUFFICIENT_BUFFER:
            return IoFailure::MalformedRecord;
        default:
            return IoFailure::Failed;
    }
}

std::optional<std::vector<InterfaceEntry>> Win32DeviceIo::enumerate(const Guid& interfaceClass) {
    const GUID cls = toWindowsGuid(interfaceClass);
    const HDEVINFO set =
        SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const InfoSet release{set};
    std::vector<InterfaceEntry> entries;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA member{};
        member.cbSize = sizeof member;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &member)) {
            // ERROR_NO_MORE_ITEMS after the last member. Any other failure would repeat
            // at every index (a bad set or record size): it ends the list as well rather
            // than spinning for ever.
            break;
        }
        SP_DEVINFO_DATA node{};
        node.cbSize = sizeof node;
        InterfaceEntry entry{interfacePath(set, member, node)};
        if (entry.path) {
            describeDevice(node.DevInst, entry);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

OpenResult Win32DeviceIo::open(const std::string& path) {
    const HANDLE h =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // the thread's own last error: another thread's call cannot have changed it
        return failureOfWindowsError(GetLastError());
    }
    return reinterpret_cast<DeviceHandle>(h);
}

IoResult Win32DeviceIo::ioControl(DeviceHandle handle, std::uint32_t code,
                                  std::span<const std::uint8_t> input,
                                  std::span<std::uint8_t> output) {
    constexpr std::size_t kMaxSize = std::numeric_limits<DWORD>::max();
    if (input.size() > kMaxSize || output.size() > kMaxSize) {
        return IoFailure::MalformedRecord;
    }
    DWORD returned = 0;
    // The input record is only read by the driver; the API takes it as a plain pointer.
    void* in = input.empty() ? nullptr : const_cast<std::uint8_t*>(input.data());
    void* out = output.empty() ? nullptr : output.data();
    if (DeviceIoControl(toHandle(handle), code, in, static_cast<DWORD>(input.size()), out,
                        static_cast<DWORD>(output.size()), &returned, nullptr) == FALSE) {
        return failureOfWindowsError(GetLastError());
    }
    return IoResult::success();
}

void Win32DeviceIo::close(DeviceHandle handle) {
    CloseHandle(toHandle(handle));
}

}  // namespace norvane::platform
