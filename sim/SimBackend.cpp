#include "sim/SimBackend.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "device/Protocol.h"
#include "platform/Bytes.h"

namespace norvane::sim {

namespace proto = protocol;

namespace {

// Largest data stage the simulated drivers accept.
constexpr std::size_t kMaxTransfer = 4096;

using platform::le16;
using platform::le32;

bool allZero(std::span<const std::uint8_t> b, std::size_t from, std::size_t to) {
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from),
                       b.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t v) { return v == 0; });
}

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// What a simulated driver makes of one I/O control.
struct Decoded {
    bool probeOnly = false;  // the audio driver's "set supported?" probe: answered by the driver
    ControlSetup setup;
};

// The vendor ISP driver: a 24-byte record, the code chosen by the direction.
std::optional<Decoded> decodeIsp(std::uint32_t code, std::span<const std::uint8_t> in,
                                 std::span<std::uint8_t> out, std::string& why) {
    if (code != proto::kIoctlIspWrite && code != proto::kIoctlIspRead) {
        why = "I/O control code " + hex32(code) + " is not served by the ISP driver";
        return std::nullopt;
    }
    if (in.size() != proto::kIspRecordSize) {
        why = "ISP record of " + std::to_string(in.size()) + " bytes, not 24";
        return std::nullopt;
    }
    if (!allZero(in, 0, 4)) {
        why = "ISP record bytes 0-3 not zero";
        return std::nullopt;
    }
    if (!allZero(in, 12, 24)) {
        why = "ISP record bytes 12-23 not zero";
        return std::nullopt;
    }
    Decoded d;
    d.setup = {in[4], in[5], le16(in, 6), le16(in, 8)};
    const std::uint16_t lengthField = le16(in, 10);
    const bool readCode = code == proto::kIoctlIspRead;
    if (((d.setup.requestType & proto::kDirectionIn) != 0) != readCode) {
        why = "requestType direction does not match the I/O control code";
        return std::nullopt;
    }
    if (lengthField != 0) {
        const bool probe =
            lengthField == proto::kProbeLength && d.setup.requestType == proto::kProbeRequestType &&
            d.setup.request == proto::kProbeRequest && d.setup.value == proto::kProbeValue &&
            d.setup.index == proto::kProbeIndex && out.size() == proto::kProbeLength;
        if (!probe) {
            why = "ISP record length field " + std::to_string(lengthField) +
                  " outside the device-descriptor probe";
            return std::nullopt;
        }
    }
    if (out.size() > kMaxTransfer) {
        why = "data buffer larger than the driver accepts";
        return std::nullopt;
    }
    return d;
}

// The audio driver: kernel-streaming property requests of the vendor property set.
std::optional<Decoded> decodeKs(std::uint32_t code, std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> out, std::string& why) {
    if (code != proto::kIoctlKsProperty) {
        why = "I/O control code " + hex32(code) + " is not served by the audio driver";
        return std::nullopt;
    }
    if (in.size() < proto::kKsPropertyRequestSize) {
        why = "property request of " + std::to_string(in.size()) + " bytes";
        return std::nullopt;
    }
    if (platform::Guid::fromBytes(in.data()) != proto::kVendorPropertySetGuid) {
        why = "property set is not the vendor set";
        return std::nullopt;
    }
    const std::uint32_t id = le32(in, 16);
    const std::uint32_t flags = le32(in, 20);
    if (in.size() == proto::kKsPropertyRequestSize) {
        if (id != 0 || flags != proto::kKsTypeSetSupport || !out.empty()) {
            why = "24-byte property request that is not the set-support probe";
            return std::nullopt;
        }
        Decoded d;
        d.probeOnly = true;
        return d;
    }
    if (in.size() < proto::ksRecordSize(0)) {
        why = "property record of " + std::to_string(in.size()) + " bytes";
        return std::nullopt;
    }
    if (id != proto::kKsPropertyId) {
        why = "property id " + std::to_string(id) + ", not 7";
        return std::nullopt;
    }
    if (flags != proto::kKsTypeGet && flags != proto::kKsTypeSet) {
        why = "property flags " + hex32(flags) + " neither GET nor SET";
        return std::nullopt;
    }
    if (in[24] != proto::kKsMarker) {
        why = "record byte 24 is not 0x20";
        return std::nullopt;
    }
    if (!allZero(in, 30, 36)) {
        why = "record bytes 30-35 not zero";
        return std::nullopt;
    }
    const std::uint32_t length = le32(in, 36);
    if (length > kMaxTransfer) {
        why = "record length " + std::to_string(length) + " larger than the driver accepts";
        return std::nullopt;
    }
    if (in.size() != proto::ksRecordSize(length)) {
        why = "record of " + std::to_string(in.size()) + " bytes for length " +
              std::to_string(length);
        return std::nullopt;
    }
    if (out.size() != length) {
        why = "output buffer of " + std::to_string(out.size()) + " bytes for length " +
              std::to_string(length);
        return std::nullopt;
    }
    if (!std::equal(out.begin(), out.end(), in.begin() + proto::kKsHeaderSize)) {
        why = "record payload differs from the data buffer";
        return std::nullopt;
    }
    if (!allZero(in, proto::kKsHeaderSize + length, in.size())) {
        why = "record padding not zero";
        return std::nullopt;
    }
    Decoded d;
    const bool get = flags == proto::kKsTypeGet;
    d.setup = {get ? proto::kVendorIn : proto::kVendorOut, in[25], le16(in, 26), le16(in, 28)};
    return d;
}

}  // namespace

std::string interfacePathFor(const UsbIdentity& identity, std::uint32_t number) {
    char text[160];
    const unsigned instance = 0x1a2b3c4du + number * 0x01010101u;
    if (identity.mode == DeviceMode::Boot) {
        std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x#5&%08x&0&%u#", identity.vid,
                      identity.pid, instance, static_cast<unsigned>(number));
        return text + lower(proto::kUsbDeviceInterfaceGuid.toString());
    }
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x&mi_00#6&%08x&0&%04u#",
                  identity.vid, identity.pid, instance, static_cast<unsigned>(number));
    return text + lower(proto::kAudioInterfaceGuid.toString()) + "\\global";
}

SimDevice::SimDevice(platform::Clock& clock, const DeviceConfig& config, std::uint32_t number)
    : config_(config),
      faults_(config.faults),
      identity_(config.identity()),
      number_(number),
      chip_(std::make_unique<SimChip>(clock, config_, faults_)),
      path_(interfacePathFor(identity_, number)) {}

SimBackend::SimBackend(platform::Clock& clock) : clock_(clock) {}

SimBackend::~SimBackend() = default;

SimDevice& SimBackend::plug(const DeviceConfig& config) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::make_unique<SimDevice>(
        clock_, config, static_cast<std::uint32_t>(devices_.size() + 1)));
    SimDevice& d = *devices_.back();
    plugLocked(d);
    return d;
}

void SimBackend::plugLocked(SimDevice& d) {
    d.plugged_ = true;
    order_.push_back(&d);
}

void SimBackend::unplugLocked(SimDevice& d) {
    if (!d.plugged_) {
        return;
    }
    d.plugged_ = false;
    ++d.generation_;
    order_.erase(std::remove(order_.begin(), order_.end(), &d), order_.end());
}

void SimBackend::unplug(SimDevice& device) {
    std::lock_guard lock(mutex_);
    unplugLocked(device);
}

void SimBackend::replug(SimDevice& device) {
    replug(device, device.identity());
}

void SimBackend::replug(SimDevice& device, const UsbIdentity& identity) {
    std::lock_guard lock(mutex_);
    unplugLocked(device);
    device.identity_ = identity;
    device.path_ = interfacePathFor(identity, device.number_);
    device.chip_->powerCycle(identity);
    plugLocked(device);
}

std::vector<SimDevice*> SimBackend::devices() {
    std::lock_guard lock(mutex_);
    std::vector<SimDevice*> all;
    for (auto& d : devices_) {
        all.push_back(d.get());
    }
    return all;
}

std::uint64_t SimBackend::malformedRecords() const {
    std::lock_guard lock(mutex_);
    return malformed_;
}

std::string SimBackend::lastMalformed() const {
    std::lock_guard lock(mutex_);
    return lastMalformed_;
}

std::uint64_t SimBackend::transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

std::uint64_t SimBackend::badHandleCalls() const {
    std::lock_guard lock(mutex_);
    return badHandle_;
}

std::size_t SimBackend::openHandleCount() const {
    std::lock_guard lock(mutex_);
    return handles_.size();
}

void SimBackend::setEnumerationFails(bool fails) {
    std::lock_guard lock(mutex_);
    enumerationFails_ = fails;
}

void SimBackend::malformed(std::string why) {
    std::lock_guard lock(mutex_);
    ++malformed_;
    lastMalformed_ = std::move(why);
}

std::optional<std::vector<platform::InterfaceEntry>> SimBackend::enumerate(
    const platform::Guid& interfaceClass) {
    std::lock_guard lock(mutex_);
    if (enumerationFails_) {
        return std::nullopt;
    }
    std::optional<DeviceMode> mode;
    if (interfaceClass == proto::kUsbDeviceInterfaceGuid) {
        mode = DeviceMode::Boot;
    } else if (interfaceClass == proto::kAudioInterfaceGuid) {
        mode = DeviceMode::Audio;
    }
    std::vector<platform::InterfaceEntry> entries;
    if (!mode) {
        return entries;
    }
    for (SimDevice* d : order_) {
        if (d->identity_.mode == *mode) {
            if (d->faults_.pathUnreadable) {
                entries.push_back({std::nullopt});
            } else {
                entries.push_back({d->path_});
            }
        }
    }
    return entries;
}

std::optional<platform::DeviceHandle> SimBackend::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    const std::string wanted = lower(path);  // device paths are not case-sensitive
    for (SimDevice* d : order_) {
        if (lower(d->path_) == wanted) {
            if (d->faults_.openFails) {
                return std::nullopt;
            }
            const platform::DeviceHandle h = nextHandle_;
            nextHandle_ += 4;
            handles_[h] = Handle{d, d->generation_};
            return h;
        }
    }
    return std::nullopt;
}

void SimBackend::close(platform::DeviceHandle handle) {
    std::lock_guard lock(mutex_);
    if (handles_.erase(handle) == 0) {
        ++badHandle_;
    }
}

bool SimBackend::ioControl(platform::DeviceHandle handle, std::uint32_t code,
                           std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    SimDevice* dev = nullptr;
    DeviceMode mode{};
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end() || !it->second.device->plugged_ ||
            it->second.generation != it->second.device->generation_) {
            ++badHandle_;
            return false;
        }
        dev = it->second.device;
        mode = dev->identity_.mode;
    }

    std::string why;
    const auto decoded = mode == DeviceMode::Boot ? decodeIsp(code, input, output, why)
                                                  : decodeKs(code, input, output, why);
    if (!decoded) {
        malformed(std::move(why));
        return false;
    }

    std::uint64_t n = 0;
    {
        std::lock_guard lock(mutex_);
        n = ++dev->transfers_;
        ++transfers_;
    }
    const Faults& f = dev->faults_;
    if (f.busTime.count() > 0) {
        clock_.sleepFor(f.busTime);
    }

    bool ok = false;
    if (f.failTransferAt && n >= *f.failTransferAt && n - *f.failTransferAt < f.failTransferCount) {
        ok = false;  // lost on the bus: the chip never sees it
    } else if (decoded->probeOnly) {
        ok = true;
    } else {
        ok = dev->chip_->controlRequest(decoded->setup, output);
    }

    if (f.unplugAfterTransfers && n == *f.unplugAfterTransfers) {
        std::lock_guard lock(mutex_);
        unplugLocked(*dev);
    }
    return ok;
}

}  // namespace norvane::sim
