// SPDX-License-Identifier: MIT
#pragma once

// The exchanges of the parameter store over the firmware mailbox: write and read the record,
// write the VID, the PID and the three product strings. Each takes the device guard for its
// whole length and opens and closes the channel through the mailbox command. Each result says
// why an exchange failed: the transfer failure the channel met, or a firmware that never
// answered (TimedOut); without a device, or with the device busy, nothing is sent.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "device/ChipCommands.h"
#include "hold/DeviceGuard.h"
#include "hold/DeviceResult.h"
#include "params/ParameterRecord.h"
#include "platform/Clock.h"

namespace norvane::params {

using hold::DeviceOutcome;
using hold::DeviceResult;

// A status line for the result of `what` ("Set", "Read back", "VID", ...): "what: done", or
// why it failed ("Read back: failed: the chip did not answer in time") or sent nothing.
std::string exchangeText(std::string_view what, const DeviceResult& result);

class ParameterLink {
  public:
    ParameterLink(ChipCommands& chip, hold::DeviceGuard& guard);

    DeviceResult writeRecord(const ParameterRecord& record);
    // Replaces `record` only when the exchange succeeded; a failed read leaves it as it was.
    DeviceResult readRecord(ParameterRecord& record);
    DeviceResult writeVid(const IdWireForm& bytes);
    DeviceResult writePid(const IdWireForm& bytes);
    // `which` is 1, 2 or 3. Sends every chunk of the packet, pausing 50 ms after each one,
    // the last included; the result is a failure when any chunk failed.
    DeviceResult writeString(int which, std::span<const std::uint8_t> packet);

  private:
    DeviceResult write(std::string_view action, std::uint8_t subCommand,
                       std::span<const std::uint8_t> bytes);

    ChipCommands& chip_;
    hold::DeviceGuard& guard_;
};

// The parameter page's record and its rule for Set. The page starts from the start-up record,
// not the device's: a Set of that would zero every bit the page does not show. So until the
// record has come from the device (a Read back, or a Set that read it), Set first reads the
// device's record and writes it with only the fields changed on the page since; every bit
// the page does not show stays as the device had it.
class ParameterEditor {
  public:
    explicit ParameterEditor(ParameterLink& link) : link_(link) {}

    // A control set `field` to `value` in `record` (the page's copy). Nothing is sent.
    void change(ParameterRecord& record, const ParameterField& field, unsigned value);

    // Read back: replaces `record` when the read succeeded (it is then the device's record,
    // with no changes pending); a failed read leaves everything as it was.
    DeviceResult readBack(ParameterRecord& record);

    struct SetResult {
        DeviceResult outcome;
        bool readFirst = false;  // the device's record was read before the write
        bool written = false;    // the write was sent (a failed first read sends none)
    };
    // Set: writes `record`; before the record has come from the device, reads the device's
    // record first, takes the changed fields into it and writes that (and `record` becomes
    // it, so the page can show what was written). A failed or refused first read writes
    // nothing and leaves `record` as it was.
    SetResult set(ParameterRecord& record);

    // The record on the page is the device's (read back or written since a read).
    bool fromDevice() const { return fromDevice_; }

  private:
    ParameterLink& link_;
    bool fromDevice_ = false;
    std::vector<const ParameterField*> changed_;
};

// The status line for a Set.
std::string setText(const ParameterEditor::SetResult& result);

}  // namespace norvane::params
