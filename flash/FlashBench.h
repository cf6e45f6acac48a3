// SPDX-License-Identifier: MIT
#pragma once

// The flash bench's single operations and the steps the sequences share: each operation
// between its first and its success text, the Erase action over the access range, and the
// closing steps (protect the flash again, leave ISP mode).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/ChipCommands.h"
#include "flash/AccessRange.h"
#include "flash/FlashOperations.h"
#include "flash/FlashState.h"
#include "flash/FlashView.h"
#include "image/FlashImage.h"

namespace norvane::flash {

inline constexpr std::string_view kBenchStartProgrammingText = "Start Programming...";
inline constexpr std::string_view kEraseSuccessText = "Erase Flash Success";
// Said by an action that finds another one holding the device: nothing is sent.
inline constexpr std::string_view kDeviceBusyText = "The device is busy with another action";
// The chip refuses the SPI pass-through outside ISP mode.
inline constexpr std::string_view kNotInIspModeText =
    "the chip is not in ISP mode (click Enter ISP first)";
// Heads of the failure lines of the bench's single commands and operations.
inline constexpr std::string_view kChipIdFailText = "Chip ID Fail";
inline constexpr std::string_view kReadStatusFailText = "Read Status Fail";
inline constexpr std::string_view kWriteStatusFailText = "Write Status Fail";
inline constexpr std::string_view kWriteEnableFailText = "Write Enable Fail";
inline constexpr std::string_view kWriteDisableFailText = "Write Disable Fail";
inline constexpr std::string_view kReadFlashText = "Read Flash data back";
inline constexpr std::string_view kReadFlashSuccessText = "Read Flash content Success";
// Read Flash always dumps the first 32 KiB, whatever the range.
inline constexpr std::uint32_t kReadFlashEnd = 32768;

enum class BenchOperation : std::uint8_t { BlankCheck, Program, Verify, ReadBack };

enum class [[nodiscard]] BenchOutcome : std::uint8_t{
    Done,
    Failed,        // the operation's own texts and lastFailure tell why
    RangeRefused,  // the span reaches past the end of the flash: nothing was sent but the ID read
};

// Why a bench command or operation failed, as the page says it: a refusal by the chip (a
// stall) while the page has not put it into ISP mode is kNotInIspModeText, any other transfer
// failure its cause ("device gone"), and a failure without one its `detail`.
std::string benchFailureReason(std::optional<platform::IoFailure> cause, bool ispModeEntered,
                               std::string_view detail);

// One single-operation button with the channel already open: the first text, the operation
// over [span.from, span.to) (ReadBack: 0 to 32 KiB), and the success text when it succeeded.
// The span is first checked against the flash that answers (its size from the JEDEC ID) and
// refused when it does not fit. Before anything else it waits (bounded) until the flash
// reports ready. Program identifies the flash first unless it was identified (a page size is
// known), and fails when it cannot. A failure the operation's own text does not explain (a
// transfer that failed, or one with no address, such as a program) is said with its reason
// (benchFailureReason); `ispModeEntered` tells whether the page entered ISP mode. At the end
// the view learns that the operation ended (FlashView::operationEnded). A blank check or
// verify of an empty span that succeeded says `emptySpanNote` (BenchPreparation) after its
// success text and ": ".
BenchOutcome runBenchOperation(BenchOperation operation, FlashOperations& ops, FlashView& view,
                               std::span<const std::uint8_t> image, OperationSpan span,
                               bool ispModeEntered = true, std::string_view emptySpanNote = {});

// The page's Erase button: the Erase action, then its result as the step text ("Erase Flash
// Success", for a sector erase with the sectors the flash erased: "Erase Flash Success: sectors
// 0x000000..0x000FFF (1 sector of 4 KiB)"; or "Erase Flash Fail" with the reason) and the end
// of the operation for the view.
EraseOutcome runBenchErase(ChipCommands& chip, FlashOperations& ops, FlashView& view,
                           SequenceFlags& flags, bool assignRange, const AccessRange& range,
                           bool ispModeEntered = true);

// The single flash commands, each with the channel open. `text` is what the page shows as the
// step text: empty when the command went through and there is nothing more to say.
struct BenchCommandResult {
    bool ok = false;
    std::string text;
};
// The JEDEC ID into chip.jedecId() (left as it was when the read fails).
[[nodiscard]] BenchCommandResult benchReadChipId(ChipCommands& chip, bool ispModeEntered);
// The status byte into `status` (left as it was when the read fails).
[[nodiscard]] BenchCommandResult benchReadStatus(ChipCommands& chip, bool ispModeEntered,
                                                 std::uint8_t& status);
[[nodiscard]] BenchCommandResult benchWriteEnable(ChipCommands& chip, bool enable,
                                                  bool ispModeEntered);
// Writes the status register (a write enable first only with `writeEnableFirst`), waits until
// the flash has taken it and reads it back into `readBack`: the write failed when the
// block-protect bits (which every supported part has) do not read back as written. A flash
// takes a status write only after a write enable: the text says so when the latch was not set.
[[nodiscard]] BenchCommandResult benchWriteStatus(ChipCommands& chip, FlashOperations& ops,
                                                  std::uint8_t value, bool writeEnableFirst,
                                                  bool ispModeEntered, std::uint8_t& readBack);

// The Erase action: the whole chip for "All", else 4 KiB sectors from the range's start while
// below its end. Takes a lease on the channel of its own. A range whose sectors reach past the
// end of the flash (its size from the JEDEC ID) is refused before anything is erased
// (RangeRefused, with its text). On a timeout, or an erase the flash cannot have carried out
// (write-protected, instructions lost): "Erase Flash Fail" and updateFailed; a successful
// erase leaves updateFailed as it was.
EraseOutcome runEraseAction(ChipCommands& chip, FlashOperations& ops, FlashView& view,
                            SequenceFlags& flags, bool assignRange, const AccessRange& range);

// The status register value that protects the flash: 0x7F on an AAI part, else 0xFF.
std::uint8_t protectionValue(const FlashState& state);

// Writes the protection value so that it is not lost to the state a failed step left behind
// (a busy flash, an AAI sequence cut short, a lost transfer). True once the status reads back
// ready with the protection bits set; a status that cannot be read (0xFF) confirms nothing.
[[nodiscard]] bool protectFlashAgain(ChipCommands& chip, FlashOperations& ops,
                                     const FlashState& state);
// Leaves ISP mode, trying again when the request fails; false when it never went through.
[[nodiscard]] bool leaveIspModeFirmly(ChipCommands& chip);

// The bench's Enter ISP, with the channel open: selects the ISP bank and writes its set-up
// register before the request (the page's toggle and the command line's flash commands both
// enter ISP mode so); true only when every one of those transfers went through.
[[nodiscard]] bool enterBenchIspMode(ChipCommands& chip);

// The JEDEC ID as the bench's Chip ID shows it: "0xC2,  0x20,  0x18,  ".
std::string chipIdText(const JedecId& id);

// What a blank check, program or verify of the bench works on, settled before the device is
// touched. `length` is the number of bytes checked or written (the image's length, or a length
// typed for a blank check).
struct BenchPreparation {
    // Why the operation cannot run (its bytes would reach past the 24-bit address space);
    // empty when it can.
    std::string refusal;
    OperationSpan span;
    // The image's first `length` bytes (at most the image buffer) as they are now: a file loaded
    // while the operation runs does not change what it writes or compares.
    std::vector<std::uint8_t> image;
    // Why the span is empty, said after the success text of a blank check or verify of it
    // (which then checked nothing): kNothingCheckedNoFileText when the span follows the image
    // and no file is loaded, kNothingCheckedEmptyRangeText for an empty typed range; empty
    // when the span holds bytes.
    std::string_view emptySpanNote;
};
inline constexpr std::string_view kNothingCheckedNoFileText =
    "nothing was checked, because no file is loaded";
inline constexpr std::string_view kNothingCheckedEmptyRangeText =
    "nothing was checked, because the range is empty";
BenchPreparation prepareBenchOperation(const FlashImage& image, std::uint32_t length,
                                       bool assignRange, const AccessRange& range);

}  // namespace norvane::flash
