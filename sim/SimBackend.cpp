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

// Plays the system's side of USB access for simulated devices: listing interfaces, opening paths
// and running I/O controls. devices_ owns the devices, while order_ lists those plugged in now.
// Planned events and restarts have no thread of their own; they are applied when a plan is set or
// when a caller enumerates, opens or sends a control. Where both locks are held, the backend's
// mutex is taken before the device's. The Locked methods of the backend need its mutex held on
// entry.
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
    // The device's current mode picks the driver whose rules apply, so a control code is judged
    // differently in boot mode and in audio mode.
    return usb::decodeIoControl(
        mode == DeviceMode::Boot ? usb::DriverKind::Isp : usb::DriverKind::Audio, code, in, out,
        &why, kMaxTransfer);
}

}  // namespace

// The path depends on the mode as well as the number, so a device that changes mode must be
// enumerated again. The instance part keeps devices with equal IDs apart: number 1 gives 1b2c3d4e,
// number 2 gives 1c2d3e4f.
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

// The chip is built from the device's own config_ and faults_, and path_ from identity_, so those
// members must be initialised before the ones that use them. powerOnIdentity_ is kept apart from
// identity_ because a power cycle goes back to it.
SimDevice::SimDevice(platform::Clock& clock, const DeviceConfig& config, std::uint32_t number)
    : config_(config),
      faults_(config.faults),
      number_(number),
      chip_(std::make_unique<SimChip>(clock, config_, faults_)),
      identity_(config.identity()),
      path_(interfacePathFor(identity_, number)),
      powerOnIdentity_(config.identity()) {}

// Returns a copy made under the lock, as a power cycle on another thread may replace the identity.
UsbIdentity SimDevice::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

bool SimDevice::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

std::string SimDevice::interfacePath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

std::uint64_t SimDevice::transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

std::optional<std::string> SimDevice::serialNumber() const {
    std::lock_guard lock(mutex_);
    return serialNumberLocked();
}

// The caller holds the device's mutex. There is no serial number in boot mode, nor when the
// configuration leaves it empty.
std::optional<std::string> SimDevice::serialNumberLocked() const {
    if (identity_.mode == DeviceMode::Boot || config_.serialNumber.empty()) {
        return std::nullopt;
    }
    return config_.serialNumber;
}

SimBackend::SimBackend(platform::Clock& clock) : clock_(clock) {}

SimBackend::~SimBackend() = default;

SimDevice& SimBackend::plug(const DeviceConfig& config) {
    std::lock_guard lock(mutex_);
    // Numbers start at 1 and stay equal to the index in devices_ plus 1; the plug plan finds its
    // devices that way.
    devices_.push_back(std::make_unique<SimDevice>(
        clock_, config, static_cast<std::uint32_t>(devices_.size() + 1)));
    SimDevice& d = *devices_.back();
    plugLocked(d);
    return d;
}

void SimBackend::plugLocked(SimDevice& d) {
    {
        std::lock_guard device(d.mutex_);
        d.plugged_ = true;
    }
    // A device goes to the end of the list, so after a replug it is enumerated last.
    order_.push_back(&d);
}

void SimBackend::unplugLocked(SimDevice& d) {
    {
        std::lock_guard device(d.mutex_);
        // Unplugging twice does nothing, and the generation moves only when a device really
        // leaves.
        if (!d.plugged_) {
            return;
        }
        d.plugged_ = false;
        // Makes handles from before the unplug stale. Once the device is back plugged_ is true
        // again, and only this number tells an old handle from a new one.
        ++d.generation_;
    }
    order_.erase(std::remove(order_.begin(), order_.end(), &d), order_.end());
}

void SimBackend::powerCycleLocked(SimDevice& d, const UsbIdentity& identity) {
    d.restart_.reset();  // a power cycle is a restart of its own
    // The device leaves the bus before its identity and path change, and comes back after, so old
    // handles die even though it is the same object.
    unplugLocked(d);
    {
        std::lock_guard device(d.mutex_);
        // The identity is read back from the chip because the chip may not take the one it was
        // asked for; the path must follow the result.
        d.chip_->powerCycle(identity);
        d.identity_ = d.chip_->identity();  // boot mode after an interrupted update
        d.path_ = interfacePathFor(d.identity_, d.number_);
    }
    plugLocked(d);
}

void SimBackend::unplug(SimDevice& device) {
    std::lock_guard lock(mutex_);
    unplugLocked(device);
}

void SimBackend::replug(SimDevice& device) {
    // Keeps the present identity, where powerCycle() returns to the power-on one. identity() has
    // released the device's lock again before the other overload takes the backend's.
    replug(device, device.identity());
}

void SimBackend::powerCycle(SimDevice& device) {
    std::lock_guard lock(mutex_);
    powerCycleLocked(device, device.powerOnIdentity_);
}

void SimBackend::replug(SimDevice& device, const UsbIdentity& identity) {
    std::lock_guard lock(mutex_);
    powerCycleLocked(device, identity);
}

void SimBackend::setPlugPlan(std::vector<PlugEvent> plan) {
    std::lock_guard lock(mutex_);
    plan_ = std::move(plan);
    planNext_ = 0;
    // The plan's times count from here, on the clock all threads share.
    planStart_ = clock_.sharedNow();
    // Devices named in the plan start unplugged, and numbers with no device are passed over.
    // Events at 0 are then applied before this call returns.
    for (const auto& event : plan_) {
        if (event.device >= 1 && static_cast<std::size_t>(event.device) <= devices_.size()) {
            unplugLocked(*devices_[static_cast<std::size_t>(event.device) - 1]);
        }
    }
    applyDuePlugEventsLocked();
}

void SimBackend::applyDuePlugEventsLocked() {
    // the bus's time, whichever thread looks: a device driven on a time of its own that is
    // ahead of the others does not bring the plan's events forward for them
    const auto elapsed = clock_.sharedNow() - planStart_;
    // Stops at the first event not yet due, so the plan must be in order of time, as parsePlugPlan
    // returns it. planNext_ moves on before the range check, so a skipped event is not looked at
    // again.
    while (planNext_ < plan_.size() && plan_[planNext_].at <= elapsed) {
        const auto& event = plan_[planNext_++];
        if (event.device < 1 || static_cast<std::size_t>(event.device) > devices_.size()) {
            continue;
        }
        SimDevice& device = *devices_[static_cast<std::size_t>(event.device) - 1];
        if (!event.attach) {
            unplugLocked(device);
        } else if (!device.plugged()) {
            // Arriving is a full power cycle with the power-on identity, not just a return to the
            // list. A device already plugged in is left alone.
            powerCycleLocked(device, device.powerOnIdentity_);
        }
    }
    // Runs after the plan's events, so a device the plan has just pulled out is seen as gone and
    // its restart is dropped.
    applyDueRestartsLocked();
}

void SimBackend::applyDueRestartsLocked() {
    for (auto& owned : devices_) {
        SimDevice& d = *owned;
        if (!d.restart_) {
            continue;
        }
        // The thread whose transfer caused the restart goes by its own time, which may be ahead;
        // other threads go by the shared time.
        const auto now =
            std::this_thread::get_id() == d.restart_->by ? clock_.now() : clock_.sharedNow();
        // Before leaving, a device with a pending restart should be plugged in, and after leaving
        // it should not. If either is untrue, something else moved it and the restart is void.
        if (!d.restart_->left && !d.plugged()) {
            d.restart_.reset();  // pulled out before it restarted: it stays out
            continue;
        }
        if (d.restart_->left && d.plugged()) {
            d.restart_.reset();  // plugged in again by hand meanwhile
            continue;
        }
        // Not an else-chain: if time has jumped past backAt, the device leaves and returns in one
        // call, and its old handles still go stale.
        if (!d.restart_->left && now >= d.restart_->leaveAt) {
            unplugLocked(d);
            d.restart_->left = true;
        }
        if (d.restart_->left && now >= d.restart_->backAt) {
            d.restart_.reset();
            // Asks for the audio identity, but the chip may still come up in boot mode. Only a
            // real return to audio becomes the new power-on identity.
            powerCycleLocked(d, d.config().audioIdentity());
            // Locked only now, because powerCycleLocked takes the same mutex itself.
            std::lock_guard device(d.mutex_);
            if (d.identity_.mode == DeviceMode::Audio) {
                d.powerOnIdentity_ = d.identity_;
            }
        }
    }
}

// Includes devices that are unplugged, in the order they were first plugged in.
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

// A handle to a device that has gone still counts until it is closed.
std::size_t SimBackend::openHandleCount() const {
    std::lock_guard lock(mutex_);
    return handles_.size();
}

void SimBackend::setEnumerationFails(bool fails) {
    std::lock_guard lock(mutex_);
    enumerationFails_ = fails;
}

// The path is ignored: one key serves all devices of this backend.
std::string SimBackend::lockKey(const std::string&) const {
    std::lock_guard lock(mutex_);
    return lockKey_;
}

void SimBackend::setLockKey(std::string key) {
    std::lock_guard lock(mutex_);
    lockKey_ = std::move(key);
}

// Takes the backend's mutex itself, so it must be called without it.
void SimBackend::malformed(std::string why) {
    std::lock_guard lock(mutex_);
    ++malformed_;
    lastMalformed_ = std::move(why);
}

std::optional<std::vector<platform::InterfaceEntry>> SimBackend::enumerate(
    const platform::Guid& interfaceClass) {
    std::lock_guard lock(mutex_);
    applyDuePlugEventsLocked();
    // A failed enumeration gives nullopt, while an unknown interface class gives an empty list;
    // callers can tell the two apart.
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
        std::lock_guard device(d->mutex_);
        if (d->identity_.mode == *mode) {
            if (d->faults_.pathUnreadable) {
                // A device whose path can't be read still takes up an entry, with nothing filled
                // in.
                entries.push_back({});
            } else {
                entries.push_back({d->path_, d->serialNumberLocked(), d->port()});
            }
        }
    }
    return entries;
}

platform::OpenResult SimBackend::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    applyDuePlugEventsLocked();
    const std::string wanted = lower(path);  // device paths are not case-sensitive
    for (SimDevice* d : order_) {
        std::lock_guard device(d->mutex_);
        if (lower(d->path_) == wanted) {
            if (d->faults_.openFails) {
                return platform::IoFailure::AccessDenied;
            }
            const platform::DeviceHandle h = nextHandle_;
            // Handle values keep rising instead of being reused, so a closed handle does not come
            // to mean a later device.
            nextHandle_ += 4;
            // Ties the handle to this stay on the bus; ioControl compares the generation on each
            // call.
            handles_[h] = Handle{d, d->generation_};
            return h;
        }
    }
    return platform::IoFailure::DeviceGone;
}

void SimBackend::close(platform::DeviceHandle handle) {
    std::lock_guard lock(mutex_);
    // Closing an unknown or already closed handle is only counted, not reported.
    if (handles_.erase(handle) == 0) {
        ++badHandle_;
    }
}

// Works in three steps: find the handle under the backend's lock, talk to the chip under the
// device's lock, then record the outcome under the backend's lock again. A slow transfer therefore
// doesn't block calls for other devices.
platform::IoResult SimBackend::ioControl(platform::DeviceHandle handle, std::uint32_t code,
                                         std::span<const std::uint8_t> input,
                                         std::span<std::uint8_t> output) {
    Handle open;
    {
        std::lock_guard lock(mutex_);
        applyDuePlugEventsLocked();
        const auto it = handles_.find(handle);
        if (it == handles_.end()) {
            ++badHandle_;
            return platform::IoFailure::NotOpen;
        }
        // Copied, because another thread may close the handle and erase the entry once the lock is
        // gone.
        open = it->second;
    }
    SimDevice* const dev = open.device;
    const Faults& f = dev->faults_;

    std::uint64_t n = 0;
    auto result = platform::IoResult::success();
    bool unplugNow = false;
    {
        // From the handle's check until the chip has answered: no unplug in between.
        std::unique_lock device(dev->mutex_);
        if (!dev->plugged_ || open.generation != dev->generation_) {
            // The device's lock must go before the backend's is taken. enumerate() and open() take
            // them the other way round, and holding both here could deadlock.
            device.unlock();
            std::lock_guard lock(mutex_);
            ++badHandle_;
            return platform::IoFailure::DeviceGone;
        }
        std::string why;
        const auto decoded = decode(dev->identity_.mode, code, input, output, why);
        if (!decoded) {
            device.unlock();
            malformed(std::move(why));
            return platform::IoFailure::MalformedRecord;
        }
        // Counts from 1, and malformed records are not counted. The faults below refer to this
        // number.
        n = ++dev->transfers_;
        if (f.busTime.count() > 0) {
            clock_.waitPrecisely(f.busTime);
        }
        if (f.flashBusyAtTransfer && n == *f.flashBusyAtTransfer) {
            dev->chip_->slowFlashDown(f.flashBusyFor);
        }
        // With failTransferAt 5 and failTransferCount 2, transfers 5 and 6 time out and 7 gets
        // through, since 7 - 5 is not below 2. The first test keeps the unsigned subtraction from
        // wrapping.
        if (f.failTransferAt && n >= *f.failTransferAt &&
            n - *f.failTransferAt < f.failTransferCount) {
            result = platform::IoFailure::Timeout;  // lost on the bus: the chip never sees it
        } else if (decoded->kind != usb::UsbRequest::Kind::SetSupportProbe) {
            // A SetSupportProbe never gets here: it succeeds without reaching the chip, unless the
            // fault above hits it.
            const auto& u = decoded->setup;
            if (!dev->chip_->controlRequest({u.requestType, u.request, u.value, u.index}, output)) {
                result = platform::IoFailure::Stall;
            }
        }
        // Only noted here. The transfer still completes with its own result, and the unplug has to
        // wait because unplugLocked takes the device's mutex itself.
        unplugNow = f.unplugAfterTransfers && n == *f.unplugAfterTransfers;
    }
    // takeRestart() comes first so that it is called even for a device without restartAfterUpdate.
    const bool restarts = dev->chip_->takeRestart() && dev->config_.restartAfterUpdate;

    std::lock_guard lock(mutex_);
    ++transfers_;
    // An unplug wins over a restart, so a device pulled out here does not come back by itself.
    if (unplugNow) {
        unplugLocked(*dev);
    } else if (restarts) {
        const auto& restart = *dev->config_.restartAfterUpdate;
        const auto leaveAt = clock_.now() + restart.leaveAfter;
        // Only schedules; a later call applies it through applyDueRestartsLocked. With leaveAfter
        // 100 ms and restartTime 2 s, a transfer ending at 10 s makes the device leave at 10.1 s
        // and return at 12.1 s.
        dev->restart_ = SimDevice::PendingRestart{.leaveAt = leaveAt,
                                                  .backAt = leaveAt + restart.restartTime,
                                                  .left = false,
                                                  .by = std::this_thread::get_id()};
    }
    return result;
}

}  // namespace norvane::sim
