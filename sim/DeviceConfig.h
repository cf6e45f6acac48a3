// SPDX-License-Identifier: MIT
#pragma once

// Configuration and fault switches of one simulated device.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/IspKeys.h"
#include "sim/I2cBus.h"
#include "sim/SpiFlash.h"

namespace norvane::sim {

// Boot mode: the chip's ROM serves the vendor ISP driver (USB device interface class), no
// firmware runs. Audio mode: the firmware runs and the audio driver serves the device.
enum class DeviceMode { Boot, Audio };

// The product id of the chip's ROM in boot mode.
inline constexpr std::uint16_t kBootModePid = 0x6000;

// What a simulated device is when nothing else is asked for: the defaults of both programs'
// --sim-* options (and of their help texts) and of the device the simulate modes start with.
inline constexpr std::string_view kDefaultFlashProfile = "c2-256";
inline constexpr DeviceMode kDefaultMode = DeviceMode::Audio;
inline constexpr std::uint16_t kDefaultVid = 0x2fc6;
inline constexpr std::uint16_t kDefaultAudioPid = 0xf080;
inline constexpr std::uint8_t kDefaultFirmwareMajor = 1;
inline constexpr std::uint8_t kDefaultFirmwareMinor = 12;
// One high-speed microframe per control transfer, so an update takes realistic time.
inline constexpr std::uint32_t kDefaultBusMicroseconds = 125;
inline constexpr int kDefaultDevices = 1;

// "audio" or "boot", as --sim-mode takes it.
constexpr std::string_view modeName(DeviceMode mode) {
    return mode == DeviceMode::Boot ? "boot" : "audio";
}

struct UsbIdentity {
    std::uint16_t vid = kDefaultVid;
    std::uint16_t pid = kDefaultAudioPid;
    DeviceMode mode = kDefaultMode;
};

// The ISP key pairs this build was configured with (the same CMake cache variables as the
// device channel uses). The default of DeviceConfig::ispKeys.
IspKeys defaultIspKeys();

// Faults and run-time switches. Change them through SimDevice::faults() between transfers
// (they are not locked); they are read at the moment they matter.
struct Faults {
    // The driver call of this device's Nth transfer fails (1-based, counted since plug over
    // every well-formed I/O control, probes included; see SimDevice::transfers()), and so do
    // the next failTransferCount - 1. The failed transfers never reach the chip.
    std::optional<std::uint64_t> failTransferAt;
    std::uint64_t failTransferCount = 1;
    // The device unplugs itself right after its Nth transfer (which still succeeds).
    std::optional<std::uint64_t> unplugAfterTransfers;
    // Opening the device's path fails (as with access denied).
    bool openFails = false;
    // The device's interface enumerates without a readable path (it can never match).
    bool pathUnreadable = false;

    bool flashStuckBusy = false;  // the flash reports busy for ever
    // A slow flash: from the device's Nth transfer on (1-based, as failTransferAt), the
    // flash's running operation, or else its next one (erase, program, status write), keeps
    // it busy for at least flashBusyFor of clock time. (A flash that is only being read never
    // turns busy by itself, so the fault starts with an operation.)
    std::optional<std::uint64_t> flashBusyAtTransfer;
    platform::Clock::Duration flashBusyFor{};
    // A worn page: a page program or AAI word into the flash page holding this address is
    // carried out (the flash turns busy, the write enable is used up) but leaves the page's
    // bytes as they were. The flash reports nothing; only reading the page back tells.
    std::optional<std::uint32_t> pageNotTaken;
    bool mailboxSilent = false;  // the firmware never answers mailbox or HID commands
    bool spiNeverReady = false;  // request 0x83 never reports ready
    // 0x83 answers "not ready" this often after each SPI transfer.
    std::uint32_t spiNotReadyPolls = 0;
    bool i2cNeverAck = false;           // no I2C slave acknowledges anything
    bool i2cDoneNeverSet = false;       // the I2C status "done" bit is never set
    std::uint32_t i2cNotDonePolls = 0;  // status reads showing "not done" after each byte

    // Modelled bus time charged on the clock (sleepFor) for every transfer that reaches the
    // device, before the chip acts on it. The default is one high-speed microframe, the
    // least a control transfer takes on a real bus; the tool's flows rely on transfers
    // taking time (a verify read straight after the last page program meets a busy flash on
    // an infinitely fast bus). 0 = a free bus, for benchmarks of the host code.
    platform::Clock::Duration busTime = std::chrono::microseconds(kDefaultBusMicroseconds);
};

// A register that does not keep what the host writes: it always reads `value` (a status
// register the hardware drives, or a bit the chip does not implement).
struct FixedRegister {
    std::uint8_t bank = 0;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
};

// What the chip's ROM does when an ISP session that wrote the flash is ended by the ISP exit:
// it restarts the chip. The device stays on the bus for `leaveAfter` (the host's last requests
// of the session still reach it), is then gone for `restartTime`, and enumerates again on the
// same port: in audio mode, with the firmware's identity, when the flash starts with firmware
// (SimChip::firmwareIntact), else in boot mode. A session that only read the flash leaves the
// device as it is.
struct RestartAfterUpdate {
    platform::Clock::Duration leaveAfter = std::chrono::milliseconds(20);
    platform::Clock::Duration restartTime = std::chrono::milliseconds(800);
};

// The simulated firmware's version is the one its image carries: an image that starts with
// the header "NVFW" followed by the major and the minor number reports that version once it
// runs; any other image reports the version the device was made with
// (DeviceConfig::firmwareMajor, firmwareMinor).
inline constexpr std::string_view kFirmwareHeaderTag = "NVFW";

struct DeviceConfig {
    std::uint16_t vid = kDefaultVid;
    std::uint16_t pid = kDefaultAudioPid;
    DeviceMode mode = kDefaultMode;
    std::string flashProfile = std::string(kDefaultFlashProfile);  // see flashProfiles()
    IspKeys ispKeys = defaultIspKeys();  // what requests 0x84 / 0x85 must carry

    // Firmware-owned bank 0 registers (read 0 in boot mode, where no firmware runs).
    std::uint8_t firmwareMajor = 1;  // 0xAE
    std::uint8_t firmwareMinor = 0;  // 0xAF
    std::array<std::uint8_t, 3> streamStatus{0x01, 0x00,
                                             0x01};  // 0xA4..0xA6: 48 kHz PCM, connected

    // Firmware parameter store (mailbox command 0x10).
    std::array<std::uint8_t, 4> parameters{0xA1, 0x00, 0x00, 0x00};
    bool eepromPresent = false;  // byte 3 bit 7 of the record; the store survives replug
    std::string manufacturer = "Norvane";
    std::string product = "Norvane USB Audio";
    std::string serialNumber = "SIM0000001";
    // Time the firmware takes to complete a mailbox or HID command, on the clock.
    platform::Clock::Duration mailboxDelay = std::chrono::milliseconds(2);

    // Strict by default: SPI pass-through requests (0x80..0x83) stall outside ISP mode.
    bool allowSpiOutsideIsp = false;

    // Slaves on the chip's I2C bus; by default one register-file slave at 0x20.
    std::vector<I2cSlaveConfig> i2cSlaves{I2cSlaveConfig{}};

    // Registers that read a fixed value whatever is written to them.
    std::vector<FixedRegister> fixedRegisters;

    // Replaces the profile's busy times when set.
    std::optional<FlashTiming> flashTiming;

    // Initial fault switches.
    Faults faults{};

    // None: the device stays on the bus when an update leaves ISP mode (as before the chip's
    // restart was modelled; the unit tests of single operations rely on it). The programs'
    // simulated devices restart (demoDeviceConfig).
    std::optional<RestartAfterUpdate> restartAfterUpdate;

    UsbIdentity identity() const { return {vid, pid, mode}; }
    // The identity the device has while its firmware runs: its own in audio mode; made in
    // boot mode, the default audio-mode product of its vendor.
    UsbIdentity audioIdentity() const {
        return mode == DeviceMode::Audio ? identity()
                                         : UsbIdentity{vid, kDefaultAudioPid, DeviceMode::Audio};
    }
};

// The device the window's and the command line's simulate modes start with: the default vendor,
// the default audio-mode product (0x6000 in boot mode), the default firmware version and bus
// time.
DeviceConfig demoDeviceConfig(const std::string& flashProfile, DeviceMode mode);

}  // namespace norvane::sim
