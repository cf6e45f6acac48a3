#pragma once

// The flash bench's single operations and the steps the sequences share: each operation
// between its first and its success text, the Erase action over the access range, and the
// closing steps (protect the flash again, leave ISP mode).

#include <cstdint>
#include <span>
#include <string_view>

#include "device/ChipCommands.h"
#include "flash/AccessRange.h"
#include "flash/FlashOperations.h"
#include "flash/FlashState.h"
#include "flash/FlashView.h"

namespace norvane::flash {

inline constexpr std::string_view kBenchStartProgrammingText = "Start Programming...";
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

// One single-operation button with the channel already open: the first text, the operation
// over [span.from, span.to) (ReadBack: 0 to 32 KiB), and the success text when it succeeded.
// The span is first checked against the flash that answers (its size from the JEDEC ID) and
// refused when it does not fit. Program identifies the flash first when no page size is known
// yet, and fails when it cannot.
BenchOutcome runBenchOperation(BenchOperation operation, FlashOperations& ops, FlashView& view,
                               std::span<const std::uint8_t> image, OperationSpan span);

// The Erase action: the whole chip for "All", else 4 KiB sectors from the range's start while
// below its end. Opens and closes the channel itself. A range whose sectors reach past the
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

}  // namespace norvane::flash
