// SPDX-License-Identifier: MIT
#pragma once

// The simulated USB audio controller: register banks, vendor requests, ISP mode, the SPI
// pass-through to its flash, the I2C master, and the firmware's mailbox.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/DeviceConfig.h"
#include "sim/I2cBus.h"
#include "sim/SpiFlash.h"

namespace norvane::sim {

// The setup stage of one control transfer as it reaches the chip. On the audio path the
// driver rebuilds requestType from the property flags: 0xC3 for GET, 0x43 for SET.
struct ControlSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
};

// One mailbox command the firmware took (command register 0x90 written, completion due).
struct MailboxEvent {
    std::uint8_t command = 0;
    std::uint8_t subCommand = 0;
    std::uint8_t argument = 0;
    std::array<std::uint8_t, 8> data{};  // registers 0x93..0x9A when the firmware took it
    bool answered = false;               // false for a command the firmware does not know

    friend bool operator==(const MailboxEvent&, const MailboxEvent&) = default;
};

struct RegisterWrite {
    std::uint8_t bank = 0;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;

    friend bool operator==(const RegisterWrite&, const RegisterWrite&) = default;
};

// What the firmware keeps for mailbox command 0x10 (in its EEPROM when one is present).
struct ParameterStore {
    std::array<std::uint8_t, 4> record{};
    std::array<std::uint8_t, 4> vidText{};  // four characters, e.g. "2fc6"
    std::array<std::uint8_t, 4> pidText{};
    // Three string packets (manufacturer, product, serial): byte 0 = length N <= 31,
    // bytes 1..N the characters.
    std::array<std::array<std::uint8_t, 32>, 3> strings{};

    // The text of string packet `which` (0..2).
    std::string text(int which) const;
};

class SimChip {
  public:
    SimChip(platform::Clock& clock, const DeviceConfig& config, Faults& faults);
    SimChip(const SimChip&) = delete;
    SimChip& operator=(const SimChip&) = delete;

    // The request entry point: one control transfer, `data` being its data stage (sent for
    // OUT requests, filled for IN requests). Returns false when the chip stalls the request.
    // Thread-safe: serialised by the chip's mutex.
    bool controlRequest(const ControlSetup& setup, std::span<std::uint8_t> data);

    // Power cycle (unplug and plug): registers, ISP mode, bus and SPI state reset; flash
    // contents kept; the parameter store kept only with an EEPROM. A chip whose update was
    // interrupted (see firmwareIntact) comes back in boot mode whatever `identity` says.
    void powerCycle(const UsbIdentity& identity);
    UsbIdentity identity() const;

    // False from a power cycle that met the flash written in ISP mode without the ISP exit
    // that ends an update, until an ISP session that writes the flash ends with that exit:
    // the ROM then finds no firmware to start and the device enumerates in boot mode only.
    bool firmwareIntact() const;
    void setFirmwareIntact(bool intact);
    // True once after an ISP session that wrote the flash was ended by the ISP exit: the ROM
    // restarts the chip (DeviceConfig::restartAfterUpdate says how the bus sees it).
    [[nodiscard]] bool takeRestart();
    // What firmwareIntact would be after a power cut now.
    bool firmwareSurvivesPowerCut() const;
    // Called (under the chip's lock) when what a power cut would leave changes: false when
    // an ISP session first writes the flash and again each time the host turns from writing
    // the array to reading it (an erase or a programming run has ended); at the exit of such
    // a session, whether the flash now holds firmware. The command line keeps it all in its
    // state file, so a killed run is remembered with the flash it left.
    void setFirmwareJournal(std::function<void(bool intact)> journal);

    // The parts behind the chip, for inspection and set-up. Not locked: use lock() when
    // another thread may be driving the chip.
    SpiFlash& flash() { return flash_; }
    const SpiFlash& flash() const { return flash_; }
    I2cBus& i2c() { return i2c_; }
    [[nodiscard]] std::unique_lock<std::mutex> lock() const {
        return std::unique_lock<std::mutex>(mutex_);
    }

    // --- state (each call locks) ---
    bool ispMode() const;
    std::uint8_t selectedBank() const;
    // Raw register contents, without side effects (bank 14 register 0x10 gives the last
    // control value written, not the status).
    std::uint8_t peekRegister(std::uint8_t bank, std::uint8_t reg) const;
    void pokeRegister(std::uint8_t bank, std::uint8_t reg, std::uint8_t value);
    void setFirmwareVersion(std::uint8_t major, std::uint8_t minor);
    void setStreamStatus(std::array<std::uint8_t, 3> a4a5a6);
    ParameterStore parameterStore() const;
    void setParameterStore(const ParameterStore& store);
    std::vector<MailboxEvent> mailboxLog() const;
    // String packets the firmware refused: a length byte above 31.
    std::uint32_t rejectedStringPackets() const;
    std::vector<std::uint8_t> hidKeys() const;          // key codes of HID commands answered
    std::vector<RegisterWrite> ispSetupWrites() const;  // every bank 13 write, in order
    std::uint64_t stalledRequests() const;
    std::string lastStall() const;
    // The flash's running or next operation lasts at least `duration` (Faults::flashBusyFor).
    void slowFlashDown(platform::Clock::Duration duration);

  private:
    bool stall(std::string reason);
    bool firmwareRunning() const { return identity_.mode == DeviceMode::Audio; }
    void resetRegisters();
    // The version the firmware in the flash carries in its header (kFirmwareHeaderTag), if any.
    std::optional<std::pair<std::uint8_t, std::uint8_t>> versionInFlash() const;
    void runFirmware();
    void executeParameterCommand(MailboxEvent& e);
    void takeStringChunk(std::size_t which, std::uint8_t chunk, const std::uint8_t* data);
    bool vendorRequest(const ControlSetup& s, std::span<std::uint8_t> data);
    bool standardRequest(const ControlSetup& s, std::span<std::uint8_t> data);
    void writeRegister(std::uint8_t reg, std::uint8_t value);
    std::uint8_t readRegister(std::uint8_t reg);
    void i2cWrite(std::uint8_t reg, std::uint8_t value);
    std::uint8_t i2cStatus();
    void finishI2cByte(bool nack);
    void spiStarted();

    platform::Clock& clock_;
    DeviceConfig config_;
    Faults& faults_;
    UsbIdentity identity_;
    mutable std::mutex mutex_;

    SpiFlash flash_;
    I2cBus i2c_;

    std::array<std::array<std::uint8_t, 256>, 16> regs_{};
    std::uint8_t bank_ = 0;
    bool isp_ = false;
    bool firmwareIntact_ = true;
    bool restartDue_ = false;
    bool journalledBroken_ = false;
    std::uint64_t writesJournalled_ = 0;
    std::function<void(bool)> journal_;
    std::uint64_t writesAtIspEntry_ = 0;

    // SPI pass-through
    std::array<std::uint8_t, 256> readBuffer_{};
    std::uint32_t spiNotReadyLeft_ = 0;

    // I2C master
    bool i2cDone_ = false;
    bool i2cNack_ = false;
    bool i2cTxArmed_ = false;
    bool i2cAckNext_ = true;
    std::uint32_t i2cNotDoneLeft_ = 0;

    // firmware
    bool mailboxPending_ = false;
    platform::Clock::Duration mailboxDue_{};
    ParameterStore store_;
    std::vector<MailboxEvent> mailboxLog_;
    // A string packet being reassembled from its chunks; it replaces the kept string once
    // every chunk its length byte calls for has arrived.
    struct PendingString {
        std::array<std::uint8_t, 32> packet{};
        std::uint8_t chunksReceived = 0;  // bit k: chunk k arrived since the last chunk 0
    };
    std::array<PendingString, 3> pendingStrings_{};
    std::uint32_t rejectedStringPackets_ = 0;
    std::vector<std::uint8_t> hidKeys_;

    std::vector<RegisterWrite> ispSetupWrites_;
    std::uint64_t stalls_ = 0;
    std::string lastStall_;
};

}  // namespace norvane::sim
