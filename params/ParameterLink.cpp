// SPDX-License-Identifier: MIT
#include "params/ParameterLink.h"

#include <algorithm>
#include <string>
#include <vector>

namespace norvane::params {

// Carries out the parameter exchanges and decides which record a Set may write. Each ParameterLink
// method hands its mailbox work to runDeviceAction as a lambda and returns the DeviceResult.
// ParameterEditor builds on readRecord and writeRecord: fromDevice_ tells whether the page's
// record is based on the device's, and changed_ lists the fields to carry over when it is not.
// exchangeText and setText turn the results into status lines.
std::string exchangeText(std::string_view what, const DeviceResult& result) {
    switch (result.outcome) {
        case DeviceOutcome::Done:
            return std::string(what) + ": done";
        case DeviceOutcome::NoDevice:
        case DeviceOutcome::Busy:
            return std::string(what) + ": " + result.cause() + "; nothing sent";
        case DeviceOutcome::NotAcknowledged:
        case DeviceOutcome::TimedOut:
        case DeviceOutcome::TransferFailed:
        case DeviceOutcome::Failed:
            break;
    }
    return std::string(what) + ": failed: " + result.cause();
}

ParameterLink::ParameterLink(ChipCommands& chip, hold::DeviceGuard& guard)
    : chip_(chip), guard_(guard) {}

namespace {

// The mailbox command opens and closes the channel itself; what fails without a failed
// transfer is a firmware that never reported completion.
DeviceOutcome mailboxOutcome(bool ok) {
    return ok ? DeviceOutcome::Done : DeviceOutcome::TimedOut;
}

}  // namespace

DeviceResult ParameterLink::write(std::string_view action, std::uint8_t subCommand,
                                  std::span<const std::uint8_t> bytes) {
    return hold::runDeviceAction(
        chip_.usb(), guard_, action,
        [&] {
            std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
            return mailboxOutcome(chip_.mailboxCommand(kParameterCommand, subCommand, 0, data));
        },
        hold::ChannelUse::ByCommands);
}

DeviceResult ParameterLink::writeRecord(const ParameterRecord& record) {
    return write("writing the parameter record", kSubWriteRecord, record);
}

DeviceResult ParameterLink::readRecord(ParameterRecord& record) {
    return hold::runDeviceAction(
        chip_.usb(), guard_, "reading the parameter record",
        [&] {
            // The exchange works on a local copy, which replaces the caller's record only after
            // success.
            ParameterRecord read = record;
            if (!chip_.mailboxCommand(kParameterCommand, kSubReadRecord, 0, read)) {
                return mailboxOutcome(false);
            }
            record = read;
            return DeviceOutcome::Done;
        },
        hold::ChannelUse::ByCommands);
}

DeviceResult ParameterLink::writeVid(const IdWireForm& bytes) {
    return write("writing the VID", kSubWriteVid, bytes);
}

DeviceResult ParameterLink::writePid(const IdWireForm& bytes) {
    return write("writing the PID", kSubWritePid, bytes);
}

DeviceResult ParameterLink::writeString(int which, std::span<const std::uint8_t> packet) {
    // Evaluated before the guard is requested; a number outside the table makes at() throw,
    // including 0, which wraps to a huge index.
    const std::uint8_t sub = kSubWriteString.at(static_cast<std::size_t>(which - 1));
    return hold::runDeviceAction(
        chip_.usb(), guard_, "writing string " + std::to_string(which),
        [&] {
            bool ok = true;
            for (auto& chunk : stringChunks(packet)) {
                // &= still runs the command after an earlier chunk has failed, and one failure
                // keeps ok false to the end.
                ok &= chip_.mailboxCommand(kParameterCommand, sub, chunk.argument, chunk.bytes);
                chip_.clock().sleepMs(kChunkPauseMs);
            }
            return mailboxOutcome(ok);
        },
        hold::ChannelUse::ByCommands);
}

void ParameterEditor::change(ParameterRecord& record, const ParameterField& field, unsigned value) {
    setFieldValue(record, field, value);
    // Fields are compared by address and stored as pointers, so the field must outlive the editor,
    // as entries of the parameterFields() table do. The value is not stored: set() takes the
    // latest one from the record.
    if (std::find(changed_.begin(), changed_.end(), &field) == changed_.end()) {
        changed_.push_back(&field);
    }
}

DeviceResult ParameterEditor::readBack(ParameterRecord& record) {
    DeviceResult result = link_.readRecord(record);
    if (result.ok()) {
        fromDevice_ = true;
        // The record just read has replaced the page's edits, so none are left to carry over.
        changed_.clear();
    }
    return result;
}

ParameterEditor::SetResult ParameterEditor::set(ParameterRecord& record) {
    SetResult result;
    ParameterRecord toWrite = record;
    // Nothing resets fromDevice_, so after one successful read later Sets write the page's record
    // directly.
    if (!fromDevice_) {
        result.readFirst = true;
        ParameterRecord device{};
        result.outcome = link_.readRecord(device);
        if (!result.outcome.ok()) {
            // changed_ is kept, so the next Set reads again and still applies the pending edits.
            return result;  // nothing written, the page's record as it was
        }
        for (const ParameterField* field : changed_) {
            // Copies single fields, leaving the device's other bits alone: with mclk changed to
            // value 2, a device byte 0 of 0x81 becomes 0xA1.
            setFieldValue(device, *field, fieldValue(record, *field));
        }
        toWrite = device;
        record = device;
        // Set before the write: even if that fails, the page's record already holds the device's
        // bits and the edits, so a further Set can send it as it is.
        fromDevice_ = true;
        changed_.clear();
    }
    result.written = true;
    result.outcome = link_.writeRecord(toWrite);
    return result;
}

std::string setText(const ParameterEditor::SetResult& result) {
    if (!result.readFirst) {
        return exchangeText("Set", result.outcome);
    }
    if (!result.written) {
        // These outcomes mean the read itself was refused, and exchangeText already says that
        // nothing was sent.
        if (result.outcome == DeviceOutcome::Busy || result.outcome == DeviceOutcome::NoDevice) {
            return exchangeText("Set", result.outcome);
        }
        return "Set: the device's parameters could not be read first (" + result.outcome.cause() +
               "); nothing was written";
    }
    return exchangeText("Set", result.outcome) +
           " (the device's parameters were read first: only the settings changed on this "
           "page were changed)";
}

}  // namespace norvane::params
