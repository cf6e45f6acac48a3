#include "params/ParameterLink.h"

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

}  // namespace norvane::params
