#pragma once

// The exchanges of the parameter store over the firmware mailbox: write and read the record,
// write the VID, the PID and the three product strings. Each takes the device guard for its
// whole length and opens and closes the channel through the mailbox command.

#include <cstdint>
#include <span>
#include <string_view>

#include "device/ChipCommands.h"
#include "flash/FlashState.h"
#include "params/ParameterRecord.h"
#include "platform/Clock.h"

namespace norvane::params {

enum class Exchange : std::uint8_t {
    Done,    // every transfer went through and the firmware reported completion
    Failed,  // a transfer failed, there is no device, or the firmware never answered
    Busy,    // another action holds the device: nothing was sent
};

// A status line for the outcome of `what` ("Set", "Read back", "VID", ...).
std::string exchangeText(std::string_view what, Exchange outcome);

class ParameterLink {
  public:
    ParameterLink(ChipCommands& chip, flash::DeviceGuard& guard);

    Exchange writeRecord(const ParameterRecord& record);
    // Replaces `record` only when the exchange succeeded; a failed read leaves it as it was.
    Exchange readRecord(ParameterRecord& record);
    Exchange writeVid(const IdWireForm& bytes);
    Exchange writePid(const IdWireForm& bytes);
    // `which` is 1, 2 or 3. Sends every chunk of the packet, pausing 50 ms after each one,
    // the last included; the outcome is Failed when any chunk failed.
    Exchange writeString(int which, std::span<const std::uint8_t> packet);

  private:
    Exchange write(std::uint8_t subCommand, std::span<const std::uint8_t> bytes);

    ChipCommands& chip_;
    flash::DeviceGuard& guard_;
};

}  // namespace norvane::params
