// SPDX-License-Identifier: MIT
#include "platform/libusb/LibusbDeviceIo.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <limits>

namespace norvane::platform {
namespace {

// Serves the device calls over libusb. Enumerate and open each take a fresh device list, turn it
// into plain descriptions and let the path helpers build or match interface paths from them; open
// then keeps the matched device in a table that ioControl and close look up by handle. The context
// is started by the first enumerate or open. One mutex guards the shared state but is released
// during transfers and serial reads, so a handle must not be closed while an ioControl on it is
// still running.
struct DeviceListDeleter {
    // The 1 also drops the list's reference on each device, so a pointer taken from the list is
    // good only while the list lives.
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, DeviceListDeleter>;

struct ConfigDeleter {
    void operator()(libusb_config_descriptor* config) const {
        libusb_free_config_descriptor(config);
    }
};

// The first audio-class interface of the active configuration, read from the descriptors
// the kernel keeps (no request reaches the device).
std::optional<std::uint8_t> firstAudioInterface(libusb_device* device) {
    libusb_config_descriptor* raw = nullptr;
    // Fails for a device that is not configured, for example, which then counts as having no audio
    // interface.
    if (libusb_get_active_config_descriptor(device, &raw) != LIBUSB_SUCCESS || !raw) {
        return std::nullopt;
    }
    const std::unique_ptr<libusb_config_descriptor, ConfigDeleter> config(raw);
    std::optional<std::uint8_t> first;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = interface.altsetting[a];
            // The class belongs to each alternate setting, so all are looked at. The lowest number
            // wins whatever the descriptor order: audio settings on interfaces 3 and then 1 give
            // 1.
            if (alt.bInterfaceClass == LIBUSB_CLASS_AUDIO &&
                (!first || alt.bInterfaceNumber < *first)) {
                first = alt.bInterfaceNumber;
            }
        }
    }
    return first;
}

usb::UsbDeviceInfo describe(libusb_device* device) {
    usb::UsbDeviceInfo info;
    // Zeroed, so that a failed read leaves the serial index at 0 and no string is asked for later.
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS) {
        info.vid = descriptor.idVendor;
        info.pid = descriptor.idProduct;
    }
    info.bus = libusb_get_bus_number(device);
    info.address = libusb_get_device_address(device);
    std::array<std::uint8_t, 8> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    // A root hub has no port numbers and keeps an empty list, which is how the rest of the code
    // recognizes it. USB allows at most 7 levels, so 8 entries are enough.
    if (depth > 0) {
        info.ports.assign(ports.begin(), ports.begin() + depth);
    }
    info.audioInterface = firstAudioInterface(device);
    info.serialIndex = descriptor.iSerialNumber;
    return info;
}

// The devices attached now, as libusb lists them, with what enumeration needs of each.
struct AttachedDevices {
    // Owns the references behind the pointers in `devices`, so it has to live as long as they are
    // used.
    DeviceList list;
    // In the same order as `infos`: an index into one picks the same device in the other.
    std::vector<libusb_device*> devices;
    std::vector<usb::UsbDeviceInfo> infos;
};

std::optional<AttachedDevices> attachedDevices(libusb_context* context) {
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context, &raw);
    if (count < 0) {
        return std::nullopt;
    }
    AttachedDevices attached{DeviceList(raw), {}, {}};
    for (ssize_t i = 0; i < count; ++i) {
        attached.devices.push_back(raw[i]);
        attached.infos.push_back(describe(raw[i]));
    }
    return attached;
}

// The device's serial number string, read from the device (a GET_DESCRIPTOR request on the
// default pipe, which needs no claim). None when it cannot be opened or does not answer.
std::optional<std::string> readSerial(libusb_device* device, std::uint8_t index) {
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS) {
        return std::nullopt;
    }
    // A string descriptor has at most 255 bytes, 2 of them header and 2 for each character, so the
    // longest text is 126 characters and a terminating zero. The length returned leaves out that
    // zero.
    std::array<unsigned char, 256> text{};
    const int length = libusb_get_string_descriptor_ascii(handle, index, text.data(),
                                                          static_cast<int>(text.size()));
    libusb_close(handle);
    if (length <= 0) {
        return std::nullopt;
    }
    return std::string(text.begin(), text.begin() + length);
}

}  // namespace

// Used for failed opens and failed transfers alike. A pipe error is how libusb reports a control
// request the device stalled; codes without a case here, such as LIBUSB_ERROR_IO, become Failed.
IoFailure failureOfLibusbError(int error) {
    switch (error) {
        case LIBUSB_ERROR_ACCESS:
            return IoFailure::AccessDenied;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return IoFailure::DeviceGone;
        case LIBUSB_ERROR_PIPE:
            return IoFailure::Stall;
        case LIBUSB_ERROR_TIMEOUT:
            return IoFailure::Timeout;
        default:
            return IoFailure::Failed;
    }
}

LibusbDeviceIo::LibusbDeviceIo() : LibusbDeviceIo(Options{}) {}

LibusbDeviceIo::LibusbDeviceIo(Options options) : options_(options) {}

LibusbDeviceIo::~LibusbDeviceIo() {
    // libusb wants its devices closed before the context ends. A context that was never started is
    // skipped below, since libusb_exit would take null to mean its default context.
    for (auto& [handle, open] : handles_) {
        libusb_close(open.device);
    }
    handles_.clear();
    if (context_) {
        libusb_exit(context_);
    }
}

libusb_context* LibusbDeviceIo::started() {
    // Held across the start, so that two first callers cannot each create a context.
    std::lock_guard lock(mutex_);
    if (context_) {
        return context_;
    }
    // Tried again at each use: usbfs may become available later.
    if (libusb_init(&context_) != LIBUSB_SUCCESS) {
        // A failed start must leave null here, or the next call would take the context for a
        // started one.
        context_ = nullptr;
        return nullptr;
    }
    libusb_set_option(context_, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
    return context_;
}

std::uint64_t LibusbDeviceIo::transfersSent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::uint64_t LibusbDeviceIo::transfersFailed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

std::optional<std::vector<InterfaceEntry>> LibusbDeviceIo::enumerate(const Guid& interfaceClass) {
    libusb_context* const context = started();
    if (!context) {
        return std::nullopt;
    }
    auto attached = attachedDevices(context);
    if (!attached) {
        return std::nullopt;
    }
    // Has to come before the infos are moved and sorted, while their indexes still match the
    // devices.
    fillSerials(attached->devices, attached->infos);
    return usb::interfaceEntries(std::move(attached->infos), interfaceClass);
}

// Works in three steps: take the kept serials under the lock, read the unknown ones without it,
// then replace the table with what this listing holds.
void LibusbDeviceIo::fillSerials(std::span<libusb_device* const> devices,
                                 std::span<usb::UsbDeviceInfo> infos) {
    const auto hasSerial = [](const usb::UsbDeviceInfo& info) {
        return !info.ports.empty() && info.serialIndex != 0;  // not a root hub, names a string
    };
    std::vector<std::size_t> unknown;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < infos.size(); ++i) {
            if (!hasSerial(infos[i])) {
                continue;
            }
            // The key includes the bus address, so "1-1.4&7" plugged in again as "1-1.4&8" is read
            // anew. A kept entry without a serial counts as known too: a device that did not
            // answer is not asked again while it stays attached.
            if (const auto known = serials_.find(usb::attachmentText(infos[i]));
                known != serials_.end()) {
                infos[i].serial = known->second;
            } else {
                unknown.push_back(i);
            }
        }
    }
    // Outside the lock: a device slow to answer holds up no other call of the backend.
    for (const std::size_t i : unknown) {
        infos[i].serial = readSerial(devices[i], infos[i].serialIndex);
    }
    std::map<std::string, std::optional<std::string>> kept;
    for (const auto& info : infos) {
        if (hasSerial(info)) {
            kept.emplace(usb::attachmentText(info), info.serial);
        }
    }
    std::lock_guard lock(mutex_);
    serials_ = std::move(kept);  // forget the devices that went away
}

OpenResult LibusbDeviceIo::open(const std::string& path) {
    libusb_context* const context = started();
    if (!context) {
        return IoFailure::Failed;
    }
    // The list lives until this method returns; libusb_open takes its own reference, so the opened
    // device outlasts it.
    const auto attached = attachedDevices(context);
    if (!attached) {
        return IoFailure::Failed;
    }
    const auto match = usb::findInterface(attached->infos, path);
    if (!match) {
        return IoFailure::DeviceGone;  // no attached device has that path now
    }
    libusb_device_handle* device = nullptr;
    if (const int error = libusb_open(attached->devices[match->device], &device);
        error != LIBUSB_SUCCESS) {
        return failureOfLibusbError(error);
    }
    std::lock_guard lock(mutex_);
    // Numbers only count up, so a handle already closed does not come to name a device opened
    // later.
    const DeviceHandle handle = nextHandle_++;
    handles_[handle] = OpenInterface{device, match->kind};
    return handle;
}

IoResult LibusbDeviceIo::ioControl(DeviceHandle handle, std::uint32_t code,
                                   std::span<const std::uint8_t> input,
                                   std::span<std::uint8_t> output) {
    // A copy of the entry, taken under the lock: the libusb handle in it stays open while
    // this handle is in use (only closing this handle closes it).
    const auto open = [&]() -> std::optional<OpenInterface> {
        std::lock_guard lock(mutex_);
        const auto it = handles_.find(handle);
        return it == handles_.end() ? std::nullopt : std::optional(it->second);
    }();
    if (!open) {
        return IoFailure::NotOpen;
    }
    if (open->vanished) {
        return IoFailure::DeviceGone;
    }
    const auto request = usb::decodeIoControl(open->kind, code, input, output);
    if (!request) {
        return IoFailure::MalformedRecord;
    }
    if (request->kind == usb::UsbRequest::Kind::SetSupportProbe) {
        return IoResult::success();  // the audio driver knows its own property set
    }

    const usb::ControlSetup& setup = request->setup;
    std::vector<std::uint8_t> sent;
    // Gives libusb a valid pointer when there are no bytes to carry in either direction.
    std::uint8_t empty = 0;
    unsigned char* data = &empty;
    // A reply goes straight into the caller's buffer, while outgoing bytes are copied because
    // libusb takes a non-const pointer. libusb uses up to setup.length bytes at `data`, so the
    // decoded length has to fit the buffer chosen here.
    if (setup.deviceToHost()) {
        if (!output.empty()) {
            data = output.data();
        }
    } else if (!request->outData.empty()) {
        sent.assign(request->outData.begin(), request->outData.end());
        data = sent.data();
    }
    // libusb takes a timeout of 0 as no limit, so 0 or a negative setting becomes 1 ms.
    const auto timeout = static_cast<unsigned>(std::clamp<std::chrono::milliseconds::rep>(
        options_.transferTimeout.count(), 1, std::numeric_limits<unsigned>::max()));
    {
        std::lock_guard lock(mutex_);
        // Counted before the transfer, so the total can include one that is still running.
        ++sent_;
    }
    const int result =
        libusb_control_transfer(open->device, setup.requestType, setup.request, setup.value,
                                setup.index, data, setup.length, timeout);
    if (result < 0) {
        std::lock_guard lock(mutex_);
        ++failed_;
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            // Looked up again because `open` is only a copy: the mark must reach the table for
            // later calls to see it, and the entry may be gone by now.
            if (const auto it = handles_.find(handle); it != handles_.end()) {
                it->second.vanished = true;
            }
        }
        return failureOfLibusbError(result);
    }
    return IoResult::success();
}

void LibusbDeviceIo::close(DeviceHandle handle) {
    std::lock_guard lock(mutex_);
    // An unknown or already closed handle is ignored, so a second close does not reach libusb.
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
        return;
    }
    libusb_close(it->second.device);
    handles_.erase(it);
}

}  // namespace norvane::platform
