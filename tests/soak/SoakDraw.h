// SPDX-License-Identifier: MIT
#pragma once

// What every soak run draws from its seed, whichever sequence it drives: the device (flash
// profile, driver path), the image (hex or binary, with gaps of 0xFF) and one fault from the
// simulator's set; and the bound past which a run counts as hung.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "tests/support/PassThroughIo.h"

namespace norvane::sim {
class SimDevice;
class SpiFlash;
}  // namespace norvane::sim

namespace norvane::soak {

inline constexpr std::array kProfiles = {"c2-256", "c2-32", "ef-256", "bf-aai"};

// No run may take more transfers or more time than this; past it the run counts as hung.
inline constexpr std::uint64_t kTransferBound = 4'000'000;
inline constexpr auto kVirtualTimeBound = std::chrono::minutes(30);

enum class FaultKind {
    None,
    LostTransfer,        // one transfer fails
    TwoLostTransfers,    // two in a row fail
    Unplug,              // the device goes away after a transfer
    FlashBusyForAWhile,  // a slow flash: an operation keeps it busy for some time
    SlaveNeverAcks,      // no I2C slave acknowledges (no flash work uses the bus)
    SilentMailbox,       // the firmware never answers its mailbox
};
inline constexpr int kFaultKinds = 7;

const char* faultName(FaultKind kind);

// What the image holds: data, or nothing to program (no bytes at all, or only 0xFF), which
// every sequence must refuse before it sends anything.
enum class ImageKind { Data, Empty, AllErased };

// The device, image and fault of one run.
struct Setting {
    std::uint64_t seed = 0;
    std::string profile;
    bool audio = false;
    std::uint32_t length = 0;
    bool hex = false;
    ImageKind image = ImageKind::Data;
    FaultKind fault = FaultKind::None;
    std::uint64_t faultAt = 0;  // the device's transfer the fault starts at (0: none or untimed)

    std::string describe() const;
    // The image holds nothing to program.
    bool noData() const { return image != ImageKind::Data; }
    // No fault that touches the flash work (an I2C or mailbox fault does not).
    bool flashClean() const {
        return fault == FaultKind::None || fault == FaultKind::SlaveNeverAcks ||
               fault == FaultKind::SilentMailbox;
    }
};

// Draws profile, driver path, image length, type and kind, and the kind of fault, in that
// order. Now and then the image holds no data (length 0, or only 0xFF).
Setting drawSetting(std::mt19937_64& rng, std::uint64_t seed);

// The setting's image: randomImage for data, else nothing or only 0xFF.
std::vector<std::uint8_t> imageOf(std::mt19937_64& rng, const Setting& setting);

// The size of the flash of the profile, in bytes.
std::uint32_t profileFlashSize(const std::string& profile);

// A random image: runs of random bytes with gaps of 0xFF between them; the last byte is not
// 0xFF, so the image ends where the file says.
std::vector<std::uint8_t> randomImage(std::mt19937_64& rng, std::uint32_t length);

// Hex records of 16 bytes; records that hold only 0xFF are left out (the loader fills gaps).
std::string hexText(const std::vector<std::uint8_t>& bytes);

// The image written as a file of the setting's type in a directory of this process; removed
// when it goes out of scope.
class ImageFile {
  public:
    ImageFile(const Setting& setting, const std::vector<std::uint8_t>& bytes);
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Transfers a clean update of `length` bytes takes at most, roughly: the fault points are
// drawn from this range so that they land on every step, the closing ones included.
std::uint64_t transferEstimate(const std::string& profile, std::uint32_t length);

// Arms the setting's fault on the device: a timed fault starts at one of the next
// `estimate` transfers of the device. Sets setting.faultAt.
void armFault(Setting& setting, std::mt19937_64& rng, sim::SimDevice& device,
              std::uint64_t estimate);

// Counts a run's transfers and virtual time against the bound.
class RunBound {
  public:
    explicit RunBound(platform::Clock& clock) : clock_(clock) {}
    void start() {
        start_ = clock_.now();
        transfers_ = 0;
    }
    // Counts one transfer; false (and from then on exceeded()) once the run is past its bound.
    bool count() {
        ++transfers_;
        if (transfers_ > kTransferBound || clock_.now() - start_ > kVirtualTimeBound) {
            exceeded_ = true;
        }
        return !exceeded_;
    }
    bool exceeded() const { return exceeded_; }

  private:
    platform::Clock& clock_;
    platform::Clock::Duration start_{};
    std::uint64_t transfers_ = 0;
    bool exceeded_ = false;
};

// Passes every call to the simulated devices and refuses everything once the run is past
// its bound, so that a sequence that would never end is caught instead of hanging the soak.
class BoundedIo : public test::PassThroughIo {
  public:
    BoundedIo(platform::DeviceIo& inner, RunBound& bound) : PassThroughIo(inner), bound_(bound) {}

    platform::IoResult ioControl(platform::DeviceHandle handle, std::uint32_t code,
                                 std::span<const std::uint8_t> input,
                                 std::span<std::uint8_t> output) override {
        if (!bound_.count()) {
            return platform::IoFailure::Timeout;  // the run is past its bound
        }
        return PassThroughIo::ioControl(handle, code, input, output);
    }

  private:
    RunBound& bound_;
};

// What a run ends with besides its sequence's own checks: switches off the flash faults so
// that the flash's state can be read, as a device that still answers would show it.
void releaseFlashFaults(sim::SimDevice& device);

// True when `flash` holds `bytes` from `at` on.
bool flashHolds(const sim::SpiFlash& flash, std::uint32_t at,
                const std::vector<std::uint8_t>& bytes);
// True when `flash` is erased over [from, to).
bool flashBlank(const sim::SpiFlash& flash, std::uint32_t from, std::uint32_t to);
// True when the flash's block protection bits are all set.
bool flashProtected(const sim::SpiFlash& flash);

}  // namespace norvane::soak
