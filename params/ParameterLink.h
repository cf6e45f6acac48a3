#pragma once

// The exchanges of the parameter store over the firmware mailbox: write and read the record,
// write the VID, the PID and the three product strings. Each takes the device guard for its
// whole length and opens and closes the channel through the mailbox command.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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
    Exchange readBack(ParameterRecord& record);

    struct SetResult {
        Exchange outcome = Exchange::Done;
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
