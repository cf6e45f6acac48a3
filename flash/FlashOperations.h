// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "device/ChipCommands.h"
#include "flash/FlashMap.h"
#include "flash/FlashState.h"
#include "flash/FlashView.h"
#include "hold/OperationFailure.h"
#include "platform/HexText.h"

namespace norvane::flash {

// Refused: the flash cannot have erased, because a block is write-protected (the flash
// ignores the erase) or its write enable or erase instruction never went through.
// The block-protect bits every supported part has (BP0 to BP2); the protection counts as
// set when those of the written value read back set.
inline constexpr std::uint8_t kBlockProtectBits = 0x1C;
// Status bit 1, set while the flash accepts a program, erase or status write (WEL).
inline constexpr std::uint8_t kWriteEnableLatch = 0x02;

// How a program makes sure that the flash took its chunks.
enum class ChunkCheck : std::uint8_t {
    // The status is read back after each chunk's write enable, before the chunk: a write
    // enable that did not latch or a protected block fails the chunk at once. For a program
    // that no verify follows.
    EachChunk,
    // No read of its own between the chunks, so the flash gets the device's own stream: the
    // verify that follows (verifyProgrammed) finds a chunk that did not take.
    ByVerify,
};

// RangeRefused: the range reaches past the end of the flash; nothing was sent. Stopped: a stop
// between steps (FlashOperations::setStopBetweenSteps) ended a sector erase after a sector.
enum class [[nodiscard]] EraseOutcome : std::uint8_t{Done, TimedOut, Refused, RangeRefused,
                                                     Stopped};

// The failure's detail when a stop between steps ended the work.
inline constexpr std::string_view kStoppedBetweenStepsText = "stopped on request";

// Texts of the operations.
inline constexpr std::string_view kEraseAllText = "Flash Erase All ";
inline constexpr std::string_view kSectorEraseText = "Flash Sector Erase";
inline constexpr std::string_view kSectorErasePollText = "Flash Sector Erase: 0x ";
inline constexpr std::string_view kStatusRegisterText = "Status Register: 0x";
inline constexpr std::string_view kBlankingAddrText = "Blanking Addr: 0x";
inline constexpr std::string_view kBlankingFailText = "Blanking Fail at 0x";
inline constexpr std::string_view kVerifyingAddrText = "Verifying Addr: 0x";
inline constexpr std::string_view kVerifyingFailText = "Verifying Fail at 0x";
inline constexpr std::string_view kMappingAddrText = "Mapping Addr: 0x";
inline constexpr std::string_view kMappingFailText = "Mapping Fail at 0x";
inline constexpr std::string_view kWaitingForFlashText =
    "Waiting for the flash to finish its last operation";
inline constexpr std::string_view kReadBackFilter = "Binary File|*.bin";
inline constexpr std::string_view kReadBackDefaultExtension = "*.bin";

// Six upper-case hex digits (flash addresses; more only for an address beyond 24 bits) and
// two (status values), by the one hex rule of every layer.
using platform::hex2;
using platform::hex6;

// "Flash Erase All " followed by one more full stop every 20 status reads, none to nine.
std::string eraseAllText(int readNumber);

// The read-back dump: bytes 0 to end - 1 of `image`, sixteen to a line, each as "0x", two
// upper-case hex digits and ", "; every line, a short last one too, ends with a single CR.
void writeReadBackDump(std::ostream& out, std::span<const std::uint8_t> image, std::uint32_t end);

// The work on the SPI flash behind the chip: identify, erase, blank check, program, verify
// and read back, over the half-open address range [start, end). The caller opens the
// channel and enters ISP mode first; nothing here opens or closes anything. Progress and
// failure texts go to the view, which also processes its messages at fixed points.
class FlashOperations {
  public:
    static constexpr std::uint32_t kBlockSize = 64;
    static constexpr std::uint32_t kSectorSize = 4096;
    static constexpr int kBlockAttempts = 3;
    static constexpr int kErasePolls = 1000;
    static constexpr std::uint32_t kErasePollMs = 10;
    static constexpr int kProgramWaitReads = 101;
    static constexpr int kProgramReadyPolls = 10;
    static constexpr int kReadyPolls = 1000;
    static constexpr int kIdAttempts = 3;

    FlashOperations(ChipCommands& chip, FlashView& view, FlashState& state);

    // Reads the JEDEC ID, again while the read fails (up to kIdAttempts reads), and chooses
    // the programming method from what jedecId then holds. False when no read succeeded:
    // the flash is not identified and nothing may be erased or programmed on that choice.
    [[nodiscard]] bool identifyFlash();

    // An erase that the flash cannot have carried out is Refused rather than Done: the
    // status the poll ended on shows a protected block, or a transfer of the write enable or
    // of the erase failed.
    [[nodiscard]] EraseOutcome eraseAll();
    // 4 KiB sector erases at first, first + 4096, ... below first + size; the outcome is
    // that of the last sector's poll, unless a sector was refused (Refused). A range off the
    // sector boundaries names the whole sectors it erases in its step text.
    [[nodiscard]] EraseOutcome eraseSectors(std::uint32_t first, std::uint32_t size);

    [[nodiscard]] bool blankCheck(std::uint32_t start, std::uint32_t end);
    // `image` holds the byte for flash address a at offset a - start. Ranges longer than the
    // image are refused, as is programming before the flash was identified. Returns once the
    // flash has finished the last chunk written. A chunk whose write enable or program
    // instruction did not reach the flash fails with its cause; with ChunkCheck::EachChunk so
    // does one the flash will not take (its write enable did not latch, the status shows a
    // protected block), found by a status read before every chunk.
    [[nodiscard]] bool programFlash(std::span<const std::uint8_t> image, std::uint32_t start,
                                    std::uint32_t end, ChunkCheck check = ChunkCheck::EachChunk);
    [[nodiscard]] bool verifyFlash(std::span<const std::uint8_t> image, std::uint32_t start,
                                   std::uint32_t end);
    // The verify after a program with ChunkCheck::ByVerify. When the flash differs from the
    // image, the status is read once: with a protection bit set the failure says the flash is
    // write-protected (the flash ignored the program), else it names the first differing
    // address, as verifyFlash does.
    [[nodiscard]] bool verifyProgrammed(std::span<const std::uint8_t> image, std::uint32_t start,
                                        std::uint32_t end);
    // Reads [start, end) into the read-back image and writes the dump of 0 to end to the file the
    // view asks for. Refuses an end beyond the read-back image. False when the reading failed or
    // the chosen file could not be written.
    [[nodiscard]] bool readBackFlash(std::uint32_t start, std::uint32_t end);
    // Reads [start, end) for a map of the flash: every block once (a read that fails, up to
    // kBlockAttempts times), each handed to the block observer with `image` as what is
    // expected (`image` holds the byte for address a at a - start; past its end nothing is
    // expected). A difference does not stop it; false only when a block could not be read.
    [[nodiscard]] bool scanFlash(std::span<const std::uint8_t> image, std::uint32_t start,
                                 std::uint32_t end);

    // Sees every block that blank check, verify, read back and scan read, as it arrives
    // (a block read again is seen again); it costs no transfer. Empty for none.
    void setBlockObserver(BlockObserver observer) { observer_ = std::move(observer); }

    // Asked before each sector of a sector erase and each chunk of programming: true ends the
    // work there, after the sector or chunk before it was done (the flash finishes it), as a
    // failure kStoppedBetweenStepsText at the address not done (an erase: Stopped). A chip
    // erase is one step and cannot be cut short. Empty: never stopped.
    void setStopBetweenSteps(std::function<bool()> stop) { stopBetweenSteps_ = std::move(stop); }

    // Building blocks shared with the sequences.

    // After an erase command: sleep, then up to kErasePolls status reads 10 ms apart until
    // the busy bit clears; after every read `show` gets the read number and the status and
    // the view processes its messages.
    [[nodiscard]] EraseOutcome erasePoll(
        const std::function<void(int read, std::uint8_t status)>& show);
    // The outcome of an erase whose poll gave `polled`, ending on `lastStatus`.
    [[nodiscard]] EraseOutcome erasedOrRefused(EraseOutcome polled, bool instructionsSent,
                                               std::uint8_t lastStatus, std::uint64_t mark);
    // Up to kReadyPolls status reads, 10 ms after each busy one (as long as a chip erase may
    // take); no texts, no messages. True when the flash reported ready.
    [[nodiscard]] bool readyPoll();
    // The same poll, giving the status byte the flash reported ready with.
    [[nodiscard]] std::optional<std::uint8_t> readyStatus();
    // Before the flash is read: up to kReadyPolls status reads, 10 ms after each busy one, the
    // window processing its messages meanwhile (a timed-out erase may still be running). False,
    // with the failure recorded, when the flash stayed busy or a status read's transfer failed
    // (nothing read then tells more).
    [[nodiscard]] bool waitUntilReady();
    // Up to kProgramWaitReads status reads, 1 ms after each busy one.
    [[nodiscard]] bool waitForFlash();

    // The size of the flash that answers now, from its JEDEC ID read again (a few tries);
    // nothing when the ID cannot be read or names no size (flashSizeOf).
    [[nodiscard]] std::optional<std::uint32_t> presentFlashSize();

    // Refuses work whose range does not lie inside the flash, before anything is sent: shows
    // `why` as the step text and records it as the failure ("checking the range: ...").
    void refuseRange(std::string why);

    const FlashState& state() const { return state_; }

    // What the latest operation that failed was doing, where and why; reset by clearFailure.
    const std::optional<hold::OperationFailure>& lastFailure() const { return failure_; }
    void clearFailure() {
        failure_.reset();
        lastStatusRead_.reset();
    }
    // The flash's status as a program's chunk check or a verify's protection check last read
    // it (what a "status 0x.." in the failure names); reset by clearFailure.
    std::optional<std::uint8_t> lastStatusRead() const { return lastStatusRead_; }

  private:
    // Records a failure; `transfersBefore` is the channel's failure count when the work began,
    // so a transfer failure met since then becomes the cause.
    void fail(std::string action, std::optional<std::uint32_t> address, std::string detail,
              std::uint64_t transfersBefore);
    std::uint64_t failureMark() const { return chip_.usb().failureCount(); }
    bool deviceGone() const { return chip_.usb().deviceGone(); }

    using BlockJudge = std::function<std::optional<std::uint32_t>(
        std::uint32_t address, std::span<const std::uint8_t> block)>;
    // How a block check names what it does and what a block that fails the judge means.
    using BlockObserve =
        std::function<void(std::uint32_t address, std::span<const std::uint8_t> bytes)>;
    // What is expected in the `n` bytes from `address`.
    using ExpectedBytes =
        std::function<std::span<const std::uint8_t>(std::uint32_t address, std::size_t n)>;
    // Hands blocks to the observer with what `expected` gives; nothing when there is none.
    BlockObserve observeAgainst(const ExpectedBytes& expected);
    struct BlockCheck {
        Phase phase;
        std::string_view progressText;
        std::string_view failText;
        std::string_view mismatchAction;  // "comparing"
        std::string_view mismatchDetail;  // "the flash differs from the image"
        // Hands a block that was read, only its bytes below the end, to the observer.
        BlockObserve observe;
    };
    bool checkBlocks(std::uint32_t start, std::uint32_t end, const BlockCheck& check,
                     const BlockJudge& judge);
    bool programPages(std::span<const std::uint8_t> image, std::uint32_t start, std::uint32_t end,
                      ChunkCheck check);
    bool programAai(std::span<const std::uint8_t> image, std::uint32_t start, std::uint32_t end,
                    ChunkCheck check);
    // After the write enable (`enableSent`: its transfer went through): why the flash will not
    // take a write, or nothing when it will. With ChunkCheck::EachChunk from the status read
    // back (write enable not latched, a protected block); with ByVerify only a lost write
    // enable, and nothing is read.
    std::optional<std::string> writeRefusal(bool enableSent, ChunkCheck check);
    void showChunkAddress(std::uint32_t address, std::uint32_t start, std::uint32_t end);

    ChipCommands& chip_;
    FlashView& view_;
    FlashState& state_;
    bool stopAsked() const { return stopBetweenSteps_ && stopBetweenSteps_(); }
    // Records the stop of programming before `stoppedAt`, if there was one; true when so.
    bool stoppedProgramming(std::optional<std::uint32_t> stoppedAt);

    std::optional<hold::OperationFailure> failure_;
    std::optional<std::uint8_t> lastStatusRead_;
    BlockObserver observer_;
    std::function<bool()> stopBetweenSteps_;
};

}  // namespace norvane::flash
