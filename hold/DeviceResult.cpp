// SPDX-License-Identifier: MIT
#include "hold/DeviceResult.h"

#include <utility>

#include "device/ChannelLease.h"

namespace norvane::hold {

namespace {

// What a failure says when no transfer failed.
std::string detailOf(DeviceOutcome outcome) {
    // The last three outcomes yield an empty text: Done has nothing to explain, and cause() words
    // NoDevice and Busy itself.
    switch (outcome) {
        case DeviceOutcome::NotAcknowledged:
            return "the I2C slave did not acknowledge its address";
        case DeviceOutcome::TimedOut:
            return "the chip did not answer in time";
        case DeviceOutcome::TransferFailed:
            return "a transfer failed";
        case DeviceOutcome::Failed:
            return "the device did not do it";
        case DeviceOutcome::Done:
        case DeviceOutcome::NoDevice:
        case DeviceOutcome::Busy:
            break;
    }
    return {};
}

}  // namespace

DeviceResult DeviceResult::failed(OperationFailure failure) {
    // Worked out before `failure` is moved into the result, since its cause decides between the
    // two outcomes.
    const DeviceOutcome outcome =
        failure.cause ? DeviceOutcome::TransferFailed : DeviceOutcome::Failed;
    return {outcome, std::move(failure)};
}

// Gives the bare reason, without the action or step. NoDevice and Busy have fixed texts, whatever
// `failure` holds.
std::string DeviceResult::cause() const {
    switch (outcome) {
        case DeviceOutcome::Done:
            return {};
        case DeviceOutcome::NoDevice:
            return kActionNoDeviceText;
        case DeviceOutcome::Busy:
            return kActionBusyText;
        case DeviceOutcome::NotAcknowledged:
        case DeviceOutcome::TimedOut:
        case DeviceOutcome::TransferFailed:
        case DeviceOutcome::Failed:
            break;
    }
    // Only the outcome is known here, so its general wording stands in.
    if (!failure) {
        return detailOf(outcome);
    }
    // A transfer's own cause takes precedence over the detail text.
    return failure->cause ? std::string(platform::failureText(*failure->cause)) : failure->detail;
}

// Prefers the failure's full text and falls back to the bare reason, which is how NoDevice and
// Busy get their wording when they carry no failure.
std::string DeviceResult::text() const {
    if (outcome == DeviceOutcome::Done) {
        return {};
    }
    return failure ? failure->text() : cause();
}

std::string_view outcomeName(DeviceOutcome outcome) {
    switch (outcome) {
        case DeviceOutcome::Done:
            return "Done";
        case DeviceOutcome::NoDevice:
            return "NoDevice";
        case DeviceOutcome::Busy:
            return "Busy";
        case DeviceOutcome::NotAcknowledged:
            return "NotAcknowledged";
        case DeviceOutcome::TimedOut:
            return "TimedOut";
        case DeviceOutcome::TransferFailed:
            return "TransferFailed";
        case DeviceOutcome::Failed:
            return "Failed";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "?";
}

DeviceResult resultSince(const NorvaneUsb& usb, std::uint64_t failuresBefore, bool ok,
                         std::string_view action, DeviceOutcome without) {
    // Success wins: transfers that failed along the way are not reported when the action as a
    // whole worked.
    if (ok) {
        return DeviceResult::done();
    }
    OperationFailure failure;
    failure.action = std::string(action);
    // lastFailure() alone could stem from an earlier action, so the count must have moved too.
    // With 3 before and 4 now, the result is TransferFailed with that cause, even if `without` is
    // TimedOut; with 3 still, it is `without` and its general text.
    if (usb.failureCount() != failuresBefore && usb.lastFailure()) {
        failure.cause = usb.lastFailure()->cause;
        return {DeviceOutcome::TransferFailed, std::move(failure)};
    }
    failure.detail = detailOf(without);
    return {without, std::move(failure)};
}

DeviceResult runDeviceAction(NorvaneUsb& usb, DeviceGuard& guard, std::string_view action,
                             const std::function<DeviceOutcome()>& work, ChannelUse channel) {
    // Checked before the guard is tried, so a missing device neither claims the process lock nor
    // triggers the release listener.
    if (!usb.isFound()) {
        return DeviceResult::nothingSent(DeviceOutcome::NoDevice);
    }
    DeviceGuard::Hold hold(guard);
    if (!hold.owns()) {
        return DeviceResult::nothingSent(DeviceOutcome::Busy);
    }
    // Read before the lease opens the channel, so a failure counted while opening belongs to this
    // action.
    const std::uint64_t failuresBefore = usb.failureCount();
    std::optional<ChannelLease> open;  // closed before the guard is released
    if (channel == ChannelUse::HeldOpen) {
        open.emplace(usb);
    }
    const DeviceOutcome outcome = work();
    // The result is built before the lease and the guard are destroyed, so a failure counted while
    // closing the channel does not change it.
    return resultSince(usb, failuresBefore, outcome == DeviceOutcome::Done, action, outcome);
}

}  // namespace norvane::hold
