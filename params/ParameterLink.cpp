#include "params/ParameterLink.h"

#include <algorithm>
#include <string>
#include <vector>

namespace norvane::params {

std::string exchangeText(std::string_view what, Exchange outcome) {
    switch (outcome) {
        case Exchange::Done:
            return std::string(what) + ": done";
        case Exchange::Failed:
            return std::string(what) +
                   ": failed (no device, a lost transfer, or the firmware never answered)";
        case Exchange::Busy:
            return std::string(what) + ": the device is busy with another action; nothing sent";
    }
    return std::string(what);
}

ParameterLink::ParameterLink(ChipCommands& chip, flash::DeviceGuard& guard)
    : chip_(chip), guard_(guard) {}

Exchange ParameterLink::write(std::uint8_t subCommand, std::span<const std::uint8_t> bytes) {
    flash::DeviceGuard::Hold hold(guard_);
    if (!hold.owns()) {
        return Exchange::Busy;
    }
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    return chip_.mailboxCommand(kParameterCommand, subCommand, 0, data) ? Exchange::Done
                                                                        : Exchange::Failed;
}

Exchange ParameterLink::writeRecord(const ParameterRecord& record) {
    return write(kSubWriteRecord, record);
}

Exchange ParameterLink::readRecord(ParameterRecord& record) {
    flash::DeviceGuard::Hold hold(guard_);
    if (!hold.owns()) {
        return Exchange::Busy;
    }
    ParameterRecord read = record;
    if (!chip_.mailboxCommand(kParameterCommand, kSubReadRecord, 0, read)) {
        return Exchange::Failed;
    }
    record = read;
    return Exchange::Done;
}

Exchange ParameterLink::writeVid(const IdWireForm& bytes) {
    return write(kSubWriteVid, bytes);
}

Exchange ParameterLink::writePid(const IdWireForm& bytes) {
    return write(kSubWritePid, bytes);
}

Exchange ParameterLink::writeString(int which, std::span<const std::uint8_t> packet) {
    flash::DeviceGuard::Hold hold(guard_);
    if (!hold.owns()) {
        return Exchange::Busy;
    }
    const std::uint8_t sub = kSubWriteString.at(static_cast<std::size_t>(which - 1));
    bool ok = true;
    for (auto& chunk : stringChunks(packet)) {
        ok &= chip_.mailboxCommand(kParameterCommand, sub, chunk.argument, chunk.bytes);
        chip_.clock().sleepMs(kChunkPauseMs);
    }
    return ok ? Exchange::Done : Exchange::Failed;
}

void ParameterEditor::change(ParameterRecord& record, const ParameterField& field, unsigned value) {
    setFieldValue(record, field, value);
    if (std::find(changed_.begin(), changed_.end(), &field) == changed_.end()) {
        changed_.push_back(&field);
    }
}

Exchange ParameterEditor::readBack(ParameterRecord& record) {
    const Exchange outcome = link_.readRecord(record);
    if (outcome == Exchange::Done) {
        fromDevice_ = true;
        changed_.clear();
    }
    return outcome;
}

ParameterEditor::SetResult ParameterEditor::set(ParameterRecord& record) {
    SetResult result;
    ParameterRecord toWrite = record;
    if (!fromDevice_) {
        result.readFirst = true;
        ParameterRecord device{};
        result.outcome = link_.readRecord(device);
        if (result.outcome != Exchange::Done) {
            return result;  // nothing written, the page's record as it was
        }
        for (const ParameterField* field : changed_) {
            setFieldValue(device, *field, fieldValue(record, *field));
        }
        toWrite = device;
        record = device;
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
        if (result.outcome == Exchange::Busy) {
            return exchangeText("Set", result.outcome);
        }
        return "Set: the device's parameters could not be read first (no device, a lost "
               "transfer, or the firmware never answered); nothing was written";
    }
    return exchangeText("Set", result.outcome) +
           " (the device's parameters were read first: only the settings changed on this "
           "page were changed)";
}

}  // namespace norvane::params
