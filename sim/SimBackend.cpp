// SPDX-License-Identifier: MIT
#include "sim/SimBackend.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "device/Protocol.h"
#include "platform/DriverRecords.h"

namespace norvane::sim {

namespace proto = protocol;

namespace {

// Largest data stage the simulated drivers accept.
constexpr std::size_t kMaxTransfer = 4096;

namespace usb = platform::usb;

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// What a simulated driver makes of one I/O control: the records are validated as the
// real drivers validate them; a malformed one fails the call.
std::optional<usb::UsbRequest> decode(DeviceMode mode, std::uint32_t code,
                                      std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                      std::string& why) {
    return usb::decodeIoControl(
        mode == DeviceMode::Boot ? usb::DriverKind::Isp : usb::DriverKind::Audio, code, in, out,
        &why, kMaxTransfer);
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

void SimBackend::powerCycle(SimDevice& device) {
    replug(device, device.config().identity());
}

void SimBackend::replug(SimDevice& device, const UsbIdentity& identity) {
    std::lock_guard lock(mutex_);
    unplugLocked(device);
    device.chip_->powerCycle(identity);
    device.identity_ = device.chip_->identity();  // boot mode after an interrupted update
    device.path_ = interfacePathFor(device.identity_, device.number_);
    plugLocked(device);
}

void SimBackend::setPlugPlan(std::vector<PlugEvent> plan) {
    std::lock_guard lock(mutex_);
    plan_ = std::move(plan);
    planNext_ = 0;
    planStart_ = clock_.now();
    for (const auto& event : plan_) {
        if (event.device >= 1 && static_cast<std::size_t>(event.device) <= devices_.size()) {
            unplugLocked(*devices_[static_cast<std::size_t>(event.device) - 1]);
        }
    }
    applyDuePlugEventsLocked();
}

void SimBackend::applyDuePlugEventsLocked() {
    const auto elapsed = clock_.now() - planStart_;
    while (planNext_ < plan_.size() && plan_[planNext_].at <= elapsed) {
        const auto& event = plan_[planNext_++];
        if (event.device < 1 || static_cast<std::size_t>(event.device) > devices_.size()) {
            continue;
        }
        SimDevice& device = *devices_[static_cast<std::size_t>(event.device) - 1];
        if (!event.attach) {
            unplugLocked(device);
        } else if (!device.plugged_) {
            device.chip_->powerCycle(device.config().identity());
            device.identity_ = device.chip_->identity();
            device.path_ = interfacePathFor(device.identity_, device.number_);
            plugLocked(device);
        }
    }
}

std::optional<std::string> SimDevice::serialNumber() const {
    if (identity_.mode == DeviceMode::Boot || config_.serialNumber.empty()) {
        return std::nullopt;
    }
    return config_.serialNumber;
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
    lastFailure_ = platform::IoFailure::MalformedRecord;
}

std::optional<std::vector<platform::InterfaceEntry>> SimBackend::enumerate(
    const platform::Guid& interfaceClass) {
    std::lock_guard lock(mutex_);
    applyDuePlugEventsLocked();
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
                entries.push_back({});
            } else {
                entries.push_back({d->path_, d->serialNumber(), d->port()});
            }
        }
    }
    return entries;
}

std::optional<platform::DeviceHandle> SimBackend::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    applyDuePlugEventsLocked();
    const std::string wanted = lower(path);  // device paths are not case-sensitive
    for (SimDevice* d : order_) {
        if (lower(d->path_) == wanted) {
            if (d->faults_.openFails) {
                lastFailure_ = platform::IoFailure::AccessDenied;
                return std::nullopt;
            }
            const platform::DeviceHandle h = nextHandle_;
            nextHandle_ += 4;
            handles_[h] = Handle{d, d->generation_};
            return h;
        }
    }
    lastFailure_ = platform::IoFailure::DeviceGone;
    return std::nullopt;
}

platform::IoFailure SimBackend::lastFailure() const {
    std::lock_guard lock(mutex_);
    return lastFailure_;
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
            lastFailure_ = it == handles_.end() ? platform::IoFailure::NotOpen
                                                : platform::IoFailure::DeviceGone;
            return false;
        }
        dev = it->second.device;
        mode = dev->identity_.mode;
    }

    std::string why;
    const auto decoded = decode(mode, code, input, output, why);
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
        clock_.waitPrecisely(f.busTime);
    }

    if (f.flashBusyAtTransfer && n == *f.flashBusyAtTransfer) {
        dev->chip_->slowFlashDown(f.flashBusyFor);
    }
    bool ok = false;
    auto failure = platform::IoFailure::Stall;
    if (f.failTransferAt && n >= *f.failTransferAt && n - *f.failTransferAt < f.failTransferCount) {
        ok = false;  // lost on the bus: the chip never sees it
        failure = platform::IoFailure::Timeout;
    } else if (decoded->kind == usb::UsbRequest::Kind::SetSupportProbe) {
        ok = true;
    } else {
        const auto& u = decoded->setup;
        ok = dev->chip_->controlRequest({u.requestType, u.request, u.value, u.index}, output);
    }

    std::lock_guard lock(mutex_);
    if (!ok) {
        lastFailure_ = failure;
    }
    if (f.unplugAfterTransfers && n == *f.unplugAfterTransfers) {
        unplugLocked(*dev);
    }
    return ok;
}

}  // namespace norvane::sim
