// SPDX-License-Identifier: MIT
#include "flash/FlashOperations.h"

#include "platform/OutputFile.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "flash/AccessRange.h"

namespace norvane::flash {
namespace {

constexpr std::uint8_t kBusyBit = 0x01;
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint8_t kNeverRead = 0x5A;
constexpr std::array<std::uint8_t, 64> kBlankBlock = [] {
    std::array<std::uint8_t, 64> block{};
    block.fill(0xFF);
    return block;
}();
constexpr std::size_t kMaxChunk = 256;
constexpr std::uint32_t kDumpBytesPerLine = 16;

bool busy(std::uint8_t status) {
    return (status & kBusyBit) != 0;
}

std::string concat(std::string_view head, std::string_view tail) {
    std::string text(head);
    text += tail;
    return text;
}

}  // namespace

std::string eraseAllText(int readNumber) {
    return concat(kEraseAllText,
                  std::string(static_cast<std::size_t>((readNumber / 20) % 10), '.'));
}

void writeReadBackDump(std::ostream& out, std::span<const std::uint8_t> image, std::uint32_t end) {
    const std::size_t last = std::min<std::size_t>(end, image.size());
    std::string line;
    for (std::size_t lineStart = 0; lineStart < last; lineStart += kDumpBytesPerLine) {
        line.clear();
        const std::size_t lineEnd = std::min<std::size_t>(lineStart + kDumpBytesPerLine, last);
        for (std::size_t a = lineStart; a < lineEnd; ++a) {
            line += "0x";
            line += hex2(image[a]);
            line += ", ";
        }
        line += '\r';
        out << line;
    }
}

FlashOperations::FlashOperations(ChipCommands& chip, FlashView& view, FlashState& state)
    : chip_(chip), view_(view), state_(state) {}

void FlashOperations::fail(std::string action, std::optional<std::uint32_t> address,
                           std::string detail, std::uint64_t transfersBefore) {
    hold::OperationFailure failure;
    failure.action = std::move(action);
    failure.address = address;
    failure.detail = std::move(detail);
    const auto& met = chip_.usb().lastFailure();
    if (met && failureMark() != transfersBefore) {
        failure.cause = met->cause;
    } else if (deviceGone()) {
        failure.cause = platform::IoFailure::DeviceGone;  // gone before this work began
    }
    failure_ = std::move(failure);
}

bool FlashOperations::identifyFlash() {
    auto mark = failureMark();
    bool identified = false;
    // A lost read would choose the method (and the protection value) from a stale ID: read
    // again a few times before giving up.
    for (int attempt = 0; attempt < kIdAttempts && !identified && !deviceGone(); ++attempt) {
        mark = failureMark();
        identified = chip_.flashReadId();
    }
    // A failed ID read leaves jedecId as it was: the protection value is chosen from whatever
    // it holds, but no page size is guessed from it, so nothing is programmed on that guess.
    const JedecId& id = chip_.jedecId();
    state_.flashPageSize = (id[0] == 0xC2 && id[1] == 0x22) ? 32 : 256;
    state_.flashAaiMode = id[0] == 0xBF;
    if (!identified) {
        state_.flashPageSize = 0;
        fail("reading the flash ID", std::nullopt, "the chip never delivered it", mark);
    }
    return identified;
}

EraseOutcome FlashOperations::erasePoll(
    const std::function<void(int read, std::uint8_t status)>& show) {
    auto mark = failureMark();  // before the last status read: its failure is the cause
    chip_.clock().sleepMs(kErasePollMs);
    // bounded poll: a flash that stays busy (or a chip that never answers) ends it, and a
    // device that is gone ends it at once
    for (int read = 0; read < kErasePolls && !deviceGone(); ++read) {
        mark = failureMark();
        const std::uint8_t status = chip_.flashReadStatus();
        show(read, status);
        view_.processMessages();
        if (!busy(status)) {
            return EraseOutcome::Done;
        }
        chip_.clock().sleepMs(kErasePollMs);
    }
    fail("erasing the flash", std::nullopt, "the flash stayed busy", mark);
    return EraseOutcome::TimedOut;
}

std::optional<std::uint8_t> FlashOperations::readyStatus() {
    for (int read = 0; read < kReadyPolls && !deviceGone(); ++read) {
        const std::uint8_t status = chip_.flashReadStatus();
        if (!busy(status)) {
            return status;
        }
        chip_.clock().sleepMs(kErasePollMs);
    }
    return std::nullopt;
}

bool FlashOperations::waitUntilReady() {
    for (int read = 0; read < kReadyPolls && !deviceGone(); ++read) {
        const auto mark = failureMark();
        const std::uint8_t status = chip_.flashReadStatus();
        if (failureMark() != mark) {
            fail("reading the flash status", std::nullopt, "the chip never delivered it", mark);
            return false;
        }
        if (!busy(status)) {
            return true;
        }
        if (read == 0) {
            view_.showText(Place::stepText, kWaitingForFlashText);
        }
        view_.processMessages();
        chip_.clock().sleepMs(kErasePollMs);
    }
    fail("waiting for the flash", std::nullopt,
         deviceGone() ? "the chip never delivered it" : "the flash stayed busy", failureMark());
    return false;
}

bool FlashOperations::readyPoll() {
    return readyStatus().has_value();
}

EraseOutcome FlashOperations::erasedOrRefused(EraseOutcome polled, bool instructionsSent,
                                              std::uint8_t lastStatus, std::uint64_t mark) {
    if (polled != EraseOutcome::Done) {
        return polled;
    }
    // A flash that ignored the erase is idle at once: the poll alone would call it erased.
    if (!instructionsSent) {
        fail("erasing the flash", std::nullopt, "the erase instruction did not reach the flash",
             mark);
        return EraseOutcome::Refused;
    }
    if ((lastStatus & kBlockProtectBits) != 0) {
        fail("erasing the flash", std::nullopt,
             "the flash is write-protected (status 0x" + hex2(lastStatus) + ")", failureMark());
        return EraseOutcome::Refused;
    }
    return EraseOutcome::Done;
}

EraseOutcome FlashOperations::eraseAll() {
    view_.showText(Place::stepText, kEraseAllText);
    const auto mark = failureMark();
    const bool enabled = chip_.flashWriteEnable();
    const bool sent = chip_.flashChipErase() && enabled;
    std::uint8_t lastStatus = 0;
    const auto polled = erasePoll([this, &lastStatus](int read, std::uint8_t status) {
        lastStatus = status;
        view_.showText(Place::stepText, eraseAllText(read));
        view_.showText(Place::statusRegister, concat(kStatusRegisterText, hex2(status)));
        view_.progress(Phase::Erase, static_cast<std::uint64_t>(read) + 1, 0);
    });
    return erasedOrRefused(polled, sent, lastStatus, mark);
}

EraseOutcome FlashOperations::eraseSectors(std::uint32_t first, std::uint32_t size) {
    // a range off the sector boundaries erases whole sectors: say which
    const std::string sectors = unalignedEraseText(AccessRange{first, size});
    view_.showText(Place::stepText, sectors.empty() ? std::string(kSectorEraseText)
                                                    : concat(kSectorEraseText, ": " + sectors));
    EraseOutcome outcome = EraseOutcome::Done;
    bool refused = false;  // a sector that was not erased stays not erased
    const std::uint64_t limit = std::uint64_t{first} + size;
    for (std::uint64_t a = first; a < limit; a += kSectorSize) {
        const auto address = static_cast<std::uint32_t>(a);
        if (stopAsked()) {
            fail("erasing the flash", address, std::string(kStoppedBetweenStepsText),
                 failureMark());
            return EraseOutcome::Stopped;
        }
        const auto mark = failureMark();
        const bool enabled = chip_.flashWriteEnable();
        // sent as given, not rounded to a sector boundary
        const bool sent = chip_.flashSectorErase(address) && enabled;
        std::uint8_t lastStatus = 0;
        const auto polled = erasePoll([&](int, std::uint8_t status) {
            lastStatus = status;
            view_.showText(Place::stepText, concat(kSectorErasePollText, hex6(address)));
            view_.showText(Place::statusRegister, concat(kStatusRegisterText, hex2(status)));
            view_.progress(Phase::Erase, a - first, size);
        });
        outcome = erasedOrRefused(polled, sent, lastStatus, mark);
        refused = refused || outcome == EraseOutcome::Refused;
    }
    if (!refused && outcome == EraseOutcome::Done && size > 0) {
        view_.progress(Phase::Erase, size, size);  // the last sector is done too
    }
    return refused ? EraseOutcome::Refused : outcome;
}

bool FlashOperations::checkBlocks(std::uint32_t start, std::uint32_t end, const BlockCheck& check,
                                  const BlockJudge& judge) {
    auto mark = failureMark();  // before the last read: its failure is the cause
    std::array<std::uint8_t, kBlockSize> block{};
    const std::uint64_t total = end > start ? end - start : 0;
    int failures = 0;         // attempts in a row at the current block
    bool readFailed = false;  // the current attempt's read failed (rather than the judge)
    std::uint64_t a = start;
    while (a < end) {
        const auto address = static_cast<std::uint32_t>(a);
        std::uint32_t failAddress = address;
        block.fill(0);
        readFailed = false;
        mark = failureMark();
        if (chip_.flashRead(address, block)) {
            if (check.observe) {
                const auto below = std::min<std::uint64_t>(kBlockSize, end - a);
                check.observe(address, std::span<const std::uint8_t>(block).first(below));
            }
            if (const auto bad = judge(address, block)) {
                ++failures;
                failAddress = *bad;
            } else {
                failures = 0;
            }
            view_.showText(Place::addressProgress, concat(check.progressText, hex6(address)));
            view_.progress(check.phase, std::min<std::uint64_t>(a + kBlockSize, end) - start,
                           total);
            view_.processMessages();
        } else {
            ++failures;
            readFailed = true;
            // nothing more will come from a device that is gone
            failures = deviceGone() ? kBlockAttempts : failures;
        }
        if (failures >= kBlockAttempts) {
            view_.showText(Place::stepText, concat(check.failText, hex6(failAddress)));
            if (readFailed) {
                fail("reading", failAddress, "the chip never delivered the bytes", mark);
            } else {
                // the bytes came, and they are wrong: no transfer failure is the cause
                fail(std::string(check.mismatchAction), failAddress,
                     std::string(check.mismatchDetail), failureMark());
            }
            return false;
        }
        if (failures == 0) {
            a += kBlockSize;
        }
    }
    return true;
}

bool FlashOperations::blankCheck(std::uint32_t start, std::uint32_t end) {
    return checkBlocks(start, end,
                       {Phase::BlankCheck, kBlankingAddrText, kBlankingFailText, "checking",
                        "not blank", observeAgainst([](std::uint32_t, std::size_t n) {
                            return std::span<const std::uint8_t>(kBlankBlock).first(n);
                        })},
                       [end](std::uint32_t address,
                             std::span<const std::uint8_t> block) -> std::optional<std::uint32_t> {
                           // only the bytes below end count; a block may reach past it
                           for (std::uint64_t i = 0; i < block.size() && address + i < end; ++i) {
                               if (block[i] != kErased) {
                                   return static_cast<std::uint32_t>(address + i);
                               }
                           }
                           return std::nullopt;
                       });
}

bool FlashOperations::verifyFlash(std::span<const std::uint8_t> image, std::uint32_t start,
                                  std::uint32_t end) {
    if (end > start && end - start > image.size()) {
        // no image bytes for the whole range
        fail("comparing", std::nullopt, "the range is longer than the image", failureMark());
        return false;
    }
    return checkBlocks(
        start, end,
        {Phase::Verify, kVerifyingAddrText, kVerifyingFailText, "comparing",
         "the flash differs from the image",
         observeAgainst([image, start](std::uint32_t address, std::size_t n) {
             return image.subspan(address - start, n);
         })},
        [image, start, end](std::uint32_t address,
                            std::span<const std::uint8_t> block) -> std::optional<std::uint32_t> {
            for (std::uint64_t i = 0; i < block.size() && address + i < end; ++i) {
                if (block[i] != image[address + i - start]) {
                    return static_cast<std::uint32_t>(address + i);
                }
            }
            return std::nullopt;
        });
}

bool FlashOperations::verifyProgrammed(std::span<const std::uint8_t> image, std::uint32_t start,
                                       std::uint32_t end) {
    if (verifyFlash(image, start, end)) {
        return true;
    }
    // Only bytes that came and differ tell of a program that did not take; a read that was
    // lost says nothing about the flash.
    if (!failure_ || failure_->action != "comparing" || !failure_->address || failure_->cause) {
        return false;
    }
    // A flash that ignored the program because it is write-protected is idle and erased
    // where the image has data: its status tells that, one read.
    const auto mark = failureMark();
    const std::uint8_t status = chip_.flashReadStatus();
    if (failureMark() == mark) {
        lastStatusRead_ = status;
    }
    if (failureMark() != mark || busy(status) || (status & kBlockProtectBits) == 0) {
        return false;  // the first differing address stands
    }
    failure_->detail = "the flash is write-protected (status 0x" + hex2(status) + ")";
    view_.showText(Place::statusRegister, concat(kStatusRegisterText, hex2(status)));
    view_.showText(Place::stepText,
                   concat(kVerifyingFailText, hex6(*failure_->address) + ": " + failure_->detail));
    return false;
}

FlashOperations::BlockObserve FlashOperations::observeAgainst(const ExpectedBytes& expected) {
    if (!observer_) {
        return nullptr;
    }
    return [this, expected](std::uint32_t address, std::span<const std::uint8_t> bytes) {
        observer_(address, bytes, expected(address, bytes.size()));
    };
}

bool FlashOperations::scanFlash(std::span<const std::uint8_t> image, std::uint32_t start,
                                std::uint32_t end) {
    BlockObserve observe;
    if (observer_) {
        observe = [this, image, start](std::uint32_t address, std::span<const std::uint8_t> bytes) {
            // the image's bytes are expected as far as it reaches; past it, nothing
            const std::uint64_t offset = address - start;
            const auto compared = static_cast<std::size_t>(
                offset < image.size() ? std::min<std::uint64_t>(bytes.size(), image.size() - offset)
                                      : 0);
            if (compared > 0) {
                observer_(address, bytes.first(compared), image.subspan(offset, compared));
            }
            if (compared < bytes.size()) {
                observer_(address + static_cast<std::uint32_t>(compared), bytes.subspan(compared),
                          {});
            }
        };
    }
    return checkBlocks(start, end,
                       {Phase::ReadBack, kMappingAddrText, kMappingFailText, "reading",
                        "a second read gave other bytes", observe},
                       [](std::uint32_t, std::span<const std::uint8_t>) {
                           return std::optional<std::uint32_t>();  // every block counts as read
                       });
}

void FlashOperations::refuseRange(std::string why) {
    view_.showText(Place::stepText, why);
    hold::OperationFailure failure;
    failure.action = "checking the range";
    failure.detail = std::move(why);
    failure_ = std::move(failure);
}

std::optional<std::uint32_t> FlashOperations::presentFlashSize() {
    for (int attempt = 0; attempt < kIdAttempts && !deviceGone(); ++attempt) {
        if (chip_.flashReadId()) {
            return flashSizeOf(chip_.jedecId());
        }
    }
    return std::nullopt;  // a stale ID in jedecId says nothing about the flash that is there
}

std::optional<std::string> FlashOperations::writeRefusal(bool enableSent, ChunkCheck check) {
    if (!enableSent) {
        return "the write enable did not reach the flash";
    }
    if (check == ChunkCheck::ByVerify) {
        return std::nullopt;  // the verify that follows finds a chunk that did not take
    }
    // A flash that ignores a program stays idle: only its status tells that it will.
    const std::uint8_t status = chip_.flashReadStatus();
    lastStatusRead_ = status;
    if (busy(status) || (status & kWriteEnableLatch) == 0 || (status & kBlockProtectBits) != 0) {
        // the status a refusal names is the one the page's status label shows
        view_.showText(Place::statusRegister, concat(kStatusRegisterText, hex2(status)));
    }
    if (busy(status)) {
        return std::string("the flash status could not be read");
    }
    if ((status & kWriteEnableLatch) == 0) {
        return std::string("write enable did not latch");
    }
    if ((status & kBlockProtectBits) != 0) {
        return "the flash is write-protected (status 0x" + hex2(status) + ")";
    }
    return std::nullopt;
}

bool FlashOperations::waitForFlash() {
    for (int read = 0; read < kProgramWaitReads && !deviceGone(); ++read) {
        if (!busy(chip_.flashReadStatus())) {
            return true;
        }
        chip_.clock().sleepMs(1);
    }
    return false;
}

namespace {

struct Chunk {
    std::array<std::uint8_t, kMaxChunk> bytes;
    std::span<const std::uint8_t> data;

    bool empty() const {
        return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == kErased; });
    }
};

// `size` image bytes from `offset`; bytes past the image read as erased flash.
Chunk chunkAt(std::span<const std::uint8_t> image, std::uint64_t offset, std::size_t size) {
    Chunk chunk;
    chunk.bytes.fill(kErased);
    if (offset < image.size()) {
        const auto available = std::min<std::uint64_t>(size, image.size() - offset);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), available,
                    chunk.bytes.begin());
    }
    chunk.data = std::span<const std::uint8_t>(chunk.bytes.data(), size);
    return chunk;
}

}  // namespace

void FlashOperations::showChunkAddress(std::uint32_t address, std::uint32_t start,
                                       std::uint32_t end) {
    view_.showText(Place::addressProgress, concat("0x", hex6(address)));
    view_.progress(Phase::Program, address - start, end - start);
}

bool FlashOperations::programFlash(std::span<const std::uint8_t> image, std::uint32_t start,
                                   std::uint32_t end, ChunkCheck check) {
    const std::size_t size = state_.flashPageSize;
    // Before the flash was identified there is no chunk size: refuse rather than loop.
    if (size == 0 || size > kMaxChunk || (state_.flashAaiMode && size % 2 != 0)) {
        fail("programming", std::nullopt, "the flash was not identified", failureMark());
        return false;
    }
    if (end > start && end - start > image.size()) {
        fail("programming", std::nullopt, "the range is longer than the image", failureMark());
        return false;
    }
    const bool ok = state_.flashAaiMode ? programAai(image, start, end, check)
                                        : programPages(image, start, end, check);
    if (ok && end > start) {
        view_.progress(Phase::Program, end - start, end - start);
    }
    return ok;
}

bool FlashOperations::programPages(std::span<const std::uint8_t> image, std::uint32_t start,
                                   std::uint32_t end, ChunkCheck check) {
    const std::size_t size = state_.flashPageSize;
    auto mark = failureMark();  // before the last wait for the flash: its failure is the cause
    bool wrote = false;
    std::uint32_t lastAddress = start;
    std::optional<std::uint32_t> stoppedAt;
    for (std::uint64_t a = start; a < end; a += size) {
        const auto address = static_cast<std::uint32_t>(a);
        if (stopAsked()) {
            stoppedAt = address;
            break;
        }
        const Chunk chunk = chunkAt(image, a - start, size);
        if (chunk.empty()) {
            continue;  // erased flash already holds it
        }
        mark = failureMark();
        const bool ready = waitForFlash();
        const bool enableSent = chip_.flashWriteEnable();
        showChunkAddress(address, start, end);
        view_.processMessages();
        if (!ready) {
            fail("programming", address, "the flash stayed busy", mark);
            return false;
        }
        if (const auto refusal = writeRefusal(enableSent, check)) {
            fail("programming", address, *refusal, mark);
            return false;
        }
        if (!chip_.flashPageProgram(address, chunk.data)) {
            fail("programming", address, "the page program did not reach the flash", mark);
            return false;
        }
        wrote = true;
        lastAddress = address;
        for (int poll = 0; poll < kProgramReadyPolls && !deviceGone(); ++poll) {
            chip_.clock().sleepMs(1);
            if (chip_.spiReady()) {
                break;
            }
        }
    }
    // The last page may still be programming: what follows must not meet a busy flash.
    mark = failureMark();
    if (wrote && !waitForFlash()) {
        fail("programming", lastAddress, "the flash stayed busy", mark);
        return false;
    }
    return !stoppedProgramming(stoppedAt);
}

bool FlashOperations::stoppedProgramming(std::optional<std::uint32_t> stoppedAt) {
    if (stoppedAt) {
        fail("programming", *stoppedAt, std::string(kStoppedBetweenStepsText), failureMark());
    }
    return stoppedAt.has_value();
}

bool FlashOperations::programAai(std::span<const std::uint8_t> image, std::uint32_t start,
                                 std::uint32_t end, ChunkCheck check) {
    const std::size_t size = state_.flashPageSize;
    auto mark = failureMark();  // before the last wait for the flash: its failure is the cause
    const bool ready = waitForFlash();
    bool wrote = false;
    std::uint32_t lastAddress = start;
    std::optional<std::uint32_t> stoppedAt;
    for (std::uint64_t a = start; a < end; a += size) {
        const auto address = static_cast<std::uint32_t>(a);
        if (stopAsked()) {
            stoppedAt = address;
            break;
        }
        showChunkAddress(address, start, end);
        view_.processMessages();
        if (ready) {
            mark = failureMark();
        }
        const bool enableSent = chip_.flashWriteEnable();
        const Chunk chunk = chunkAt(image, a - start, size);
        if (chunk.empty()) {
            continue;
        }
        if (!ready) {
            fail("programming", address, "the flash stayed busy", mark);
            return false;
        }
        if (const auto refusal = writeRefusal(enableSent, check)) {
            fail("programming", address, *refusal, mark);
            return false;
        }
        const bool wordsSent = chip_.flashAaiProgram(address, chunk.data);
        // ends the auto-address-increment sequence; without it the flash ignores all else
        const bool ended = chip_.flashWriteDisable();
        if (!wordsSent) {
            fail("programming", address, "a word program did not reach the flash", mark);
            return false;
        }
        if (!ended) {
            fail("programming", address, "the write disable that ends the chunk was lost", mark);
            return false;
        }
        wrote = true;
        lastAddress = address;
    }
    if (ready) {
        mark = failureMark();
    }
    if (!ready || (wrote && !waitForFlash())) {
        fail("programming", lastAddress, "the flash stayed busy", mark);
        return false;
    }
    return !stoppedProgramming(stoppedAt);
}

bool FlashOperations::readBackFlash(std::uint32_t start, std::uint32_t end) {
    auto& readBack = state_.readBackImage;
    if (end > kReadBackImageSize) {
        // the dump runs from 0 to end, all of it inside the read-back image
        fail("reading", std::nullopt, "the range ends beyond the read-back image", failureMark());
        return false;
    }
    if (readBack.size() < kReadBackImageSize) {
        readBack.resize(kReadBackImageSize, 0);
    }
    if (start < end) {
        std::fill(readBack.begin() + start, readBack.begin() + end, kNeverRead);
    }

    const bool readOk = checkBlocks(
        start, end,
        {Phase::ReadBack, kVerifyingAddrText, kVerifyingFailText, "reading",
         "a second read gave other bytes", observeAgainst([](std::uint32_t, std::size_t) {
             return std::span<const std::uint8_t>();
         })},
        [this, &readBack](std::uint32_t address,
                          std::span<const std::uint8_t> block) -> std::optional<std::uint32_t> {
            const auto kept = std::min<std::size_t>(block.size(), readBack.size() - address);
            std::copy_n(block.begin(), kept, readBack.begin() + address);
            // a second read of the same block must give the same bytes
            std::array<std::uint8_t, kBlockSize> again{};
            if (!chip_.flashRead(address, again)) {
                return address;  // not read twice: the block is not confirmed
            }
            for (std::size_t i = 0; i < again.size(); ++i) {
                if (again[i] != block[i]) {
                    return static_cast<std::uint32_t>(address + i);
                }
            }
            return std::nullopt;
        });

    const auto path = view_.askSavePath(kReadBackFilter, kReadBackDefaultExtension);
    if (!path) {
        return readOk;
    }
    // written whole, and only to a regular file or a new path (platform/OutputFile.h)
    std::ostringstream dump;
    writeReadBackDump(dump, readBack, end);
    const std::string text = dump.str();
    if (const std::string refused = platform::writeOutputFile(*path, text); !refused.empty()) {
        if (readOk) {
            fail("writing " + *path, std::nullopt, refused, failureMark());
        }
        return false;
    }
    return readOk;
}

}  // namespace norvane::flash
