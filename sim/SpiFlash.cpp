// SPDX-License-Identifier: MIT
#include "sim/SpiFlash.h"

#include <algorithm>

#include "device/Protocol.h"

namespace norvane::sim {

using namespace std::chrono_literals;
namespace spi = protocol::spi;

namespace {

// Models a serial NOR flash one SPI byte at a time. select() opens a transaction, exchange() takes
// the opcode, address and data into buffers and answers reads, and deselect() hands the collected
// instruction to execute(), where the array and status changes that instructions ask for take
// place. Time is not simulated by a thread or timer: an operation only records its end, and later
// calls compare that with the clock through settle(). An instruction that cannot run changes
// neither array nor status; it is counted and its reason kept.
constexpr std::uint8_t kChipEraseAlt = 0x60;  // the other chip-erase code of these parts
constexpr std::uint32_t kSectorSize = 4096;

// The table is a function-local static, built once on first use, so the spans and pointers given
// out by the two lookups below stay valid until the program ends. No entry sets instantBelow, so
// each keeps the 125 us default: the 10 us AAI word ends at once, while the listed page programs,
// erases and status writes show as busy.
const std::vector<FlashProfile>& profileTable() {
    static const std::vector<FlashProfile> table = {
        // 2 Mbit, 256-byte pages, BP0-BP2 non-volatile.
        {.name = "c2-256",
         .jedecId = {0xC2, 0x20, 0x12},
         .size = 256 * 1024,
         .pageSize = 256,
         .pageProgram = true,
         .aaiProgram = false,
         .protectBits = 0x1C,
         .writableBits = 0x9C,
         .protectAtPowerUp = false,
         .timing = {.pageProgram = 1500us,
                    .wordProgram = 0us,
                    .sectorErase = 60ms,
                    .chipErase = 2s,
                    .statusWrite = 10ms}},
        // 2 Mbit, 32-byte pages.
        {.name = "c2-32",
         .jedecId = {0xC2, 0x22, 0x12},
         .size = 256 * 1024,
         .pageSize = 32,
         .pageProgram = true,
         .aaiProgram = false,
         .protectBits = 0x1C,
         .writableBits = 0x9C,
         .protectAtPowerUp = false,
         .timing = {.pageProgram = 1000us,
                    .wordProgram = 0us,
                    .sectorErase = 60ms,
                    .chipErase = 2s,
                    .statusWrite = 10ms}},
        // 8 Mbit, 256-byte pages.
        {.name = "ef-256",
         .jedecId = {0xEF, 0x40, 0x14},
         .size = 1024 * 1024,
         .pageSize = 256,
         .pageProgram = true,
         .aaiProgram = false,
         .protectBits = 0x1C,
         .writableBits = 0xFC,
         .protectAtPowerUp = false,
         .timing = {.pageProgram = 800us,
                    .wordProgram = 0us,
                    .sectorErase = 45ms,
                    .chipErase = 3s,
                    .statusWrite = 15ms}},
        // 16 Mbit, no page program: AAI word programming only; protected at every power-up.
        {.name = "bf-aai",
         .jedecId = {0xBF, 0x25, 0x41},
         .size = 2 * 1024 * 1024,
         .pageSize = 256,
         .pageProgram = false,
         .aaiProgram = true,
         .protectBits = 0x3C,
         .writableBits = 0xBC,
         .protectAtPowerUp = true,
         .timing = {.pageProgram = 0us,
                    .wordProgram = 10us,
                    .sectorErase = 25ms,
                    .chipErase = 4s,
                    .statusWrite = 10ms}},
    };
    return table;
}

}  // namespace

std::span<const FlashProfile> flashProfiles() {
    return profileTable();
}

const FlashProfile* findFlashProfile(std::string_view name) {
    for (const auto& p : profileTable()) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

// The array is sized from profile_, not from the parameter, which has been moved from by then.
// This relies on profile_ being declared before array_ in the class, because members are
// initialised in declaration order.
SpiFlash::SpiFlash(platform::Clock& clock, FlashProfile profile)
    : clock_(clock), profile_(std::move(profile)), array_(profile_.size, 0xFF) {
    // A new part leaves the factory protected.
    status_ = profile_.protectBits;
}

// Applies the end of an operation whose time has passed. The calls that start or carry a
// transaction run it first, so that status_ no longer holds a write enable latch that the finished
// operation should have cleared.
void SpiFlash::settle() {
    if (operating_ && clock_.now() >= busyUntil_) {
        operating_ = false;
        if (clearWelWhenDone_) {
            status_ &= static_cast<std::uint8_t>(~flashstatus::kWriteEnable);
        }
    }
}

bool SpiFlash::busy() const {
    return stuckBusy_ || (operating_ && clock_.now() < busyUntil_);
}

// Being const, this cannot call settle(), so it works out the same result on a copy: an operation
// that is over but not yet settled already reads as WEL clear. BUSY and AAI are added from live
// state.
std::uint8_t SpiFlash::status() const {
    std::uint8_t s = status_;
    if (operating_ && clock_.now() >= busyUntil_ && clearWelWhenDone_) {
        s &= static_cast<std::uint8_t>(~flashstatus::kWriteEnable);
    }
    if (busy()) {
        s |= flashstatus::kBusy;
    }
    if (aai_) {
        s |= flashstatus::kAaiActive;
    }
    return s;
}

// BUSY and AAI are masked out because status() only ever ORs them in; a stored copy would stay set
// after the operation or sequence had ended.
void SpiFlash::setStatus(std::uint8_t value) {
    status_ = value & static_cast<std::uint8_t>(~(flashstatus::kBusy | flashstatus::kAaiActive));
}

// An open transaction is dropped without being executed, as deselect() then finds nothing
// selected. An interrupted erase or program keeps its full effect, since the array changes when
// the operation starts. The injected faults (stuck busy, worn page, pending slow-down) are not
// reset here.
void SpiFlash::powerUp() {
    operating_ = false;
    aai_ = false;
    selected_ = false;
    ignoring_ = false;
    count_ = 0;
    status_ &= static_cast<std::uint8_t>(~flashstatus::kWriteEnable);
    if (profile_.protectAtPowerUp) {
        status_ |= profile_.protectBits;
    }
}

void SpiFlash::slowDown(Duration atLeast) {
    // Settling first keeps an operation that has already ended from being prolonged; the delay
    // then goes to the next one.
    settle();
    if (operating_) {
        busyUntil_ = std::max(busyUntil_, clock_.now() + atLeast);
    } else {
        slowNext_ = atLeast;
    }
}

void SpiFlash::startOperation(Duration d, bool clearsWel) {
    // The pending slow-down is used up by one operation. It is applied before the instantBelow
    // test, so a 10 us AAI word slowed to 1 ms does become visibly busy.
    d = std::max(d, slowNext_);
    slowNext_ = {};
    if (d < profile_.timing.instantBelow) {
        operating_ = false;
        if (clearsWel) {
            status_ &= static_cast<std::uint8_t>(~flashstatus::kWriteEnable);
        }
        return;
    }
    operating_ = true;
    busyUntil_ = clock_.now() + d;
    clearWelWhenDone_ = clearsWel;
}

void SpiFlash::ignore(std::uint8_t opcode, std::string reason) {
    ++ignored_;
    lastIgnored_ = Ignored{opcode, std::move(reason)};
}

std::uint32_t SpiFlash::addressOf() const {
    const std::uint32_t a = (static_cast<std::uint32_t>(address_[0]) << 16) |
                            (static_cast<std::uint32_t>(address_[1]) << 8) | address_[2];
    // Addresses beyond the array wrap round: on a 256 KiB part 0x040010 selects 0x000010.
    return a % profile_.size;
}

void SpiFlash::programByte(std::uint32_t address, std::uint8_t value) {
    const std::uint32_t at = address % profile_.size;
    // Both addresses are reduced to a page number, so any address within the worn page matches.
    // With 256-byte pages, 0x1234 and 0x12FF are both page 0x12.
    const bool worn = pageNotTaken_ &&
                      at / profile_.pageSize == *pageNotTaken_ % profile_.size / profile_.pageSize;
    if (!worn) {
        // For example, programming 0x3C over 0xF0 leaves 0x30; only an erase brings bits back to
        // 1.
        array_[at] &= value;  // programming only clears bits
    }
    ++arrayWrites_;
}

void SpiFlash::select() {
    // A repeated select must not reset count_, or the bytes already sent would be lost and the
    // next one taken for an opcode.
    if (selected_) {
        return;
    }
    settle();
    selected_ = true;
    ignoring_ = false;
    count_ = 0;
}

std::uint8_t SpiFlash::exchange(std::uint8_t mosi) {
    if (!selected_) {
        return 0xFF;
    }
    settle();
    // Position 0 is the opcode, so address bytes are at 1 to 3 and data after an address starts at
    // 4. execute() checks lengths against count_, which includes the opcode.
    const std::uint32_t pos = count_++;
    if (pos == 0) {
        opcode_ = mosi;
        // The decision is made once, on the opcode, and holds until deselect: an instruction begun
        // while busy stays refused even if the flash becomes ready before its last byte.
        // Read-status is exempt so that a host can poll.
        if (busy() && opcode_ != spi::kReadStatus) {
            ignoring_ = true;
            pendingIgnoreReason_ = "busy";
        } else if (aai_ && opcode_ != spi::kAaiWordProgram && opcode_ != spi::kReadStatus &&
                   opcode_ != spi::kWriteDisable) {
            ignoring_ = true;
            pendingIgnoreReason_ = "not accepted during AAI programming";
        } else if (opcode_ == spi::kPageProgram) {
            // Clearing the flags for each new page program means that only columns sent in this
            // transaction are programmed, with none left over from an earlier one.
            pageBuffer_.assign(profile_.pageSize, 0xFF);
            pageWritten_.assign(profile_.pageSize, false);
        }
        return 0xFF;
    }
    if (ignoring_) {
        return 0xFF;
    }
    std::uint8_t miso = 0xFF;
    switch (opcode_) {
        case spi::kReadStatus:
            miso = status();
            break;
        case spi::kReadId:
            if (pos <= 3) {
                miso = profile_.jedecId[pos - 1];
            }
            break;
        case spi::kRead:
            if (pos <= 3) {
                address_[pos - 1] = mosi;
                if (pos == 3) {
                    // Latched once the address is complete, so each later byte streams from here.
                    readAddress_ = addressOf();
                }
            } else {
                miso = array_[readAddress_];
                readAddress_ = (readAddress_ + 1) % profile_.size;  // wraps at the end
            }
            break;
        case spi::kPageProgram:
            if (pos <= 3) {
                address_[pos - 1] = mosi;
                if (pos == 3) {
                    pageColumn_ = addressOf() % profile_.pageSize;
                }
            } else {
                pageBuffer_[pageColumn_] = mosi;  // the latest byte for a column wins
                pageWritten_[pageColumn_] = true;
                // With 32-byte pages and address 0x00001E, data goes to columns 30, 31, then 0 of
                // the same page, not on into the next.
                pageColumn_ = (pageColumn_ + 1) % profile_.pageSize;  // wraps inside the page
            }
            break;
        case spi::kSectorErase:
            if (pos <= 3) {
                address_[pos - 1] = mosi;
            }
            break;
        case spi::kWriteStatus:
            if (pos == 1) {
                newStatus_ = mosi;
            }
            break;
        case spi::kAaiWordProgram:
            if (!aai_) {
                // The first word carries an address: three bytes, then data at positions 4 and 5.
                // Later words have only data, at positions 1 and 2, and go to the address kept in
                // aaiAddress_.
                if (pos <= 3) {
                    address_[pos - 1] = mosi;
                } else if (pos <= 5) {
                    word_[pos - 4] = mosi;
                }
            } else if (pos <= 2) {
                word_[pos - 1] = mosi;
            }
            break;
        default:
            break;
    }
    return miso;
}

void SpiFlash::deselect() {
    if (!selected_) {
        return;
    }
    selected_ = false;
    settle();
    // A select and deselect with no byte between them is no instruction, so it counts neither as
    // executed nor as ignored.
    if (count_ == 0) {
        return;
    }
    if (ignoring_) {
        ignore(opcode_, pendingIgnoreReason_);
        return;
    }
    execute();
}

// Runs the collected instruction. Length and support are checked before write access, so the
// recorded reason names the first obstacle met. Array contents change at once; startOperation()
// only models the time the part stays busy and when WEL drops.
void SpiFlash::execute() {
    const std::uint8_t op = opcode_;
    const bool wel = (status_ & flashstatus::kWriteEnable) != 0;
    auto needsWriteAccess = [&]() -> bool {
        if (!wel) {
            ignore(op, "write enable latch not set");
            return false;
        }
        if (isProtected()) {
            ignore(op, "array protected by the BP bits");
            return false;
        }
        return true;
    };

    switch (op) {
        case spi::kReadStatus:
        case spi::kReadId:
        case spi::kRead:
            ++executed_;
            return;
        case spi::kWriteEnable:
            if (count_ != 1) {
                ignore(op, "wrong length");
                return;
            }
            status_ |= flashstatus::kWriteEnable;
            ++executed_;
            return;
        case spi::kWriteDisable:
            if (count_ != 1) {
                ignore(op, "wrong length");
                return;
            }
            status_ &= static_cast<std::uint8_t>(~flashstatus::kWriteEnable);
            // Each AAI word leaves WEL set, so short of the end of the array, this instruction or
            // a power cycle is what closes a sequence.
            aai_ = false;  // ends AAI word programming
            ++executed_;
            return;
        case spi::kWriteStatus: {
            if (count_ != 2) {
                ignore(op, "wrong length");
                return;
            }
            if (!wel) {
                ignore(op, "write enable latch not set");
                return;
            }
            const std::uint8_t w = profile_.writableBits;
            // Only the writable bits are replaced. With mask 0x9C, writing 0x00 to 0x1E leaves
            // 0x02, the write enable latch, which goes when the operation ends. The BP bits do not
            // block this, so a protected flash can be unprotected.
            status_ = static_cast<std::uint8_t>((status_ & ~w) | (newStatus_ & w));
            startOperation(profile_.timing.statusWrite, true);
            ++executed_;
            return;
        }
        case spi::kChipErase:
        case kChipEraseAlt:
            if (count_ != 1) {
                ignore(op, "wrong length");
                return;
            }
            if (!needsWriteAccess()) {
                return;
            }
            std::fill(array_.begin(), array_.end(), 0xFF);
            ++arrayWrites_;
            startOperation(profile_.timing.chipErase, true);
            ++executed_;
            return;
        case spi::kSectorErase: {
            if (count_ != 4) {
                ignore(op, "wrong length");
                return;
            }
            if (!needsWriteAccess()) {
                return;
            }
            // Any address inside a sector erases all of it: 0x001234 clears 0x001000 to 0x001FFF.
            // A worn page is erased like the others.
            const std::uint32_t base = addressOf() & ~(kSectorSize - 1);
            std::fill_n(array_.begin() + base, std::min(kSectorSize, profile_.size - base), 0xFF);
            ++arrayWrites_;
            startOperation(profile_.timing.sectorErase, true);
            ++executed_;
            return;
        }
        case spi::kPageProgram: {
            if (!profile_.pageProgram) {
                ignore(op, "page program not supported by this part");
                return;
            }
            // Opcode, three address bytes and at least one data byte make five.
            if (count_ < 5) {
                ignore(op, "no data");
                return;
            }
            if (!needsWriteAccess()) {
                return;
            }
            // The mask works only for a page size that is a power of two, as the built-in profiles
            // have.
            const std::uint32_t base = addressOf() & ~(profile_.pageSize - 1);
            for (std::uint32_t j = 0; j < profile_.pageSize; ++j) {
                if (pageWritten_[j]) {
                    programByte(base + j, pageBuffer_[j]);
                }
            }
            startOperation(profile_.timing.pageProgram, true);
            ++executed_;
            return;
        }
        case spi::kAaiWordProgram:
            if (!profile_.aaiProgram) {
                ignore(op, "AAI programming not supported by this part");
                return;
            }
            // Write access is checked for the first word only; later words rely on the open
            // sequence, during which WEL stays set.
            if (!aai_) {
                if (count_ != 6) {
                    ignore(op, "wrong length for the first AAI word");
                    return;
                }
                if (!needsWriteAccess()) {
                    return;
                }
                aaiAddress_ = addressOf() & ~1u;  // A0 is ignored: words are aligned
                aai_ = true;
            } else if (count_ != 3) {
                ignore(op, "wrong length for an AAI word");
                return;
            }
            programByte(aaiAddress_, word_[0]);
            programByte(aaiAddress_ + 1, word_[1]);
            aaiAddress_ += 2;
            if (aaiAddress_ >= profile_.size) {
                // the end of the array ends the sequence
                aai_ = false;
                // Cleared by hand because the operation started below is told to leave WEL alone.
                status_ &= static_cast<std::uint8_t>(~flashstatus::kWriteEnable);
            }
            startOperation(profile_.timing.wordProgram, false);
            ++executed_;
            return;
        default:
            ignore(op, "unknown instruction");
            return;
    }
}

}  // namespace norvane::sim
