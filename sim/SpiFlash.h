// SPDX-License-Identifier: MIT
#pragma once

// SPI NOR flash models behind the simulated chip's SPI pass-through.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace norvane::sim {

using Duration = platform::Clock::Duration;

// Busy times of one part, taken from the clock.
struct FlashTiming {
    Duration pageProgram{};
    Duration wordProgram{};  // one AAI word (two bytes)
    Duration sectorErase{};  // 4 KiB
    Duration chipErase{};
    Duration statusWrite{};
    // Busy periods shorter than this end at once. A host cannot send two control transfers
    // within one USB microframe (125 us), so it could never see them; this is what lets an
    // AAI word sequence run without status polls on a virtual clock. 0 makes every busy
    // period observable.
    Duration instantBelow = std::chrono::microseconds(125);
};

// One flash part. Profiles have short neutral names; see flashProfiles().
struct FlashProfile {
    std::string name;
    std::array<std::uint8_t, 3> jedecId{};  // maker, memory type, capacity
    std::uint32_t size = 0;                 // bytes
    std::uint32_t pageSize = 256;           // page program wraps inside a page of this size
    bool pageProgram = true;                // accepts page program (0x02)
    bool aaiProgram = false;                // accepts AAI word program (0xAD)
    std::uint8_t protectBits = 0;           // the BP bits; any of them set protects the whole array
    std::uint8_t writableBits = 0;          // status bits a status write changes
    bool protectAtPowerUp = false;          // BP bits set at every power-up (else non-volatile)
    FlashTiming timing;
};

// The built-in profiles: "c2-256", "c2-32", "ef-256", "bf-aai".
std::span<const FlashProfile> flashProfiles();
// nullptr when there is no profile of that name.
const FlashProfile* findFlashProfile(std::string_view name);

namespace flashstatus {
inline constexpr std::uint8_t kBusy = 0x01;
inline constexpr std::uint8_t kWriteEnable = 0x02;
inline constexpr std::uint8_t kAaiActive = 0x40;  // AAI parts only, read-only
}  // namespace flashstatus

// A serial NOR flash at the byte level of its SPI bus: chip select, one byte out and one
// byte in per exchange. Instructions execute when chip select rises, as on the real parts;
// reads stream while selected. Not thread-safe: the chip calls it under its request lock.
class SpiFlash {
  public:
    SpiFlash(platform::Clock& clock, FlashProfile profile);

    // --- SPI bus side (the chip's pass-through) ---
    void select();
    std::uint8_t exchange(std::uint8_t mosi);
    void deselect();
    bool selected() const { return selected_; }

    // Power cycle: ends a running operation and AAI mode, clears WEL, and sets the BP bits
    // when the profile protects at power-up. Contents stay.
    void powerUp();

    // --- inspection and set-up (tests, persistence) ---
    const FlashProfile& profile() const { return profile_; }
    std::span<const std::uint8_t> contents() const { return array_; }
    // Direct access to the array: bypasses protection, timing and the AND rule.
    std::span<std::uint8_t> contents() { return array_; }
    // The status byte a read-status instruction would return now.
    std::uint8_t status() const;
    // Sets the stored status bits (WEL, BP, ...); busy and AAI state are not settable.
    void setStatus(std::uint8_t value);
    bool busy() const;
    bool isProtected() const { return (status_ & profile_.protectBits) != 0; }
    bool aaiActive() const { return aai_; }

    // Erase and program instructions carried out since power-up of the model; a change of
    // this count tells that the array was written.
    std::uint64_t arrayWrites() const { return arrayWrites_; }
    // Whether [address, address + length) holds only erased bytes (0xFF).
    bool erasedAt(std::size_t address, std::size_t length) const {
        const auto part = std::span<const std::uint8_t>(array_).subspan(
            address, std::min(length, array_.size() - std::min(address, array_.size())));
        return std::all_of(part.begin(), part.end(), [](std::uint8_t b) { return b == 0xFF; });
    }
    // The instruction of the latest transaction (the current one while selected).
    std::uint8_t lastInstruction() const { return opcode_; }

    // Fault, a slow part: the running operation, or else the next one, keeps the flash busy
    // for at least `atLeast` from now (or from its start).
    void slowDown(Duration atLeast);

    // Fault, a worn page: programs into the page (of the profile's page size) holding
    // `address` are carried out but leave its bytes unchanged; nothing for none.
    void setPageNotTaken(std::optional<std::uint32_t> address) { pageNotTaken_ = address; }

    // Fault: reports busy for ever and ignores every instruction but read-status.
    void setStuckBusy(bool stuck) { stuckBusy_ = stuck; }
    bool stuckBusy() const { return stuckBusy_; }

    // Instructions executed (at chip-select rise) and instructions ignored (busy, missing
    // write enable, protected, malformed, unsupported).
    std::uint64_t executedCommands() const { return executed_; }
    std::uint64_t ignoredCommands() const { return ignored_; }
    struct Ignored {
        std::uint8_t opcode = 0;
        std::string reason;
    };
    const std::optional<Ignored>& lastIgnored() const { return lastIgnored_; }

  private:
    void settle();
    void startOperation(Duration d, bool clearsWel);
    void ignore(std::uint8_t opcode, std::string reason);
    void execute();
    std::uint32_t addressOf() const;
    void programByte(std::uint32_t address, std::uint8_t value);

    platform::Clock& clock_;
    FlashProfile profile_;
    std::vector<std::uint8_t> array_;
    std::uint8_t status_ = 0;  // WEL and the non-volatile bits; BUSY and AAI are derived
    bool stuckBusy_ = false;
    std::optional<std::uint32_t> pageNotTaken_;

    // running operation
    bool operating_ = false;
    Duration busyUntil_{};
    bool clearWelWhenDone_ = false;
    Duration slowNext_{};  // the next operation lasts at least this long

    // AAI word programming
    bool aai_ = false;
    std::uint32_t aaiAddress_ = 0;

    // current transaction (chip select low)
    bool selected_ = false;
    bool ignoring_ = false;  // the instruction was refused at its first byte
    std::string pendingIgnoreReason_;
    std::uint8_t opcode_ = 0;
    std::uint32_t count_ = 0;  // bytes exchanged so far in this transaction
    std::array<std::uint8_t, 3> address_{};
    std::uint32_t readAddress_ = 0;
    std::vector<std::uint8_t> pageBuffer_;
    std::vector<bool> pageWritten_;
    std::uint32_t pageColumn_ = 0;
    std::array<std::uint8_t, 2> word_{};
    std::uint8_t newStatus_ = 0;

    std::uint64_t executed_ = 0;
    std::uint64_t arrayWrites_ = 0;
    std::uint64_t ignored_ = 0;
    std::optional<Ignored> lastIgnored_;
};

}  // namespace norvane::sim
