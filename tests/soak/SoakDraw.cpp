// SPDX-License-Identifier: MIT
#include "tests/soak/SoakDraw.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/SimBackend.h"
#include "sim/SpiFlash.h"

namespace norvane::soak {

// Draws a run's device, image and fault, writes the image to a file, arms the fault on the
// simulated device and later inspects the flash. runOneUpdate passes one generator through
// drawSetting, imageOf and armFault, so a draw added, dropped or moved in any of them changes what
// a seed replays. armFault counts from the device's current transfer number and therefore runs
// just before the work it is to disturb.
const char* faultName(FaultKind kind) {
    switch (kind) {
        case FaultKind::None:
            return "none";
        case FaultKind::LostTransfer:
            return "lost-transfer";
        case FaultKind::TwoLostTransfers:
            return "two-lost-transfers";
        case FaultKind::Unplug:
            return "unplug";
        case FaultKind::FlashBusyForAWhile:
            return "flash-busy-for-a-while";
        case FaultKind::SlaveNeverAcks:
            return "i2c-nack";
        case FaultKind::SilentMailbox:
            return "mailbox-silent";
    }
    return "?";
}

std::string Setting::describe() const {
    std::ostringstream s;
    s << "seed " << seed << ": " << profile << (audio ? " audio" : " boot") << ", " << length
      << "-byte " << (hex ? "hex" : "binary") << (image == ImageKind::AllErased ? " all-0xFF" : "")
      << " image, fault " << faultName(fault);
    // A timed fault starts at transfer 1 or later, so 0 is free to mean that there is none to
    // print.
    if (faultAt != 0) {
        s << " at transfer " << faultAt;
    }
    return s.str();
}

Setting drawSetting(std::mt19937_64& rng, std::uint64_t seed) {
    Setting s;
    s.seed = seed;
    s.profile = kProfiles[rng() % kProfiles.size()];
    s.audio = rng() % 2 == 0;
    // Gives 1 to 24576, so a Data image has at least one byte, which randomImage needs for
    // bytes.back().
    s.length = static_cast<std::uint32_t>(rng() % 24576 + 1);
    s.hex = rng() % 2 == 0;
    // Empty and AllErased each come up once in 32 draws; the other 30 keep the default, Data.
    switch (rng() % 32) {
        case 0:
            s.image = ImageKind::Empty;
            s.length = 0;
            break;
        case 1:
            s.image = ImageKind::AllErased;
            break;
        default:
            break;
    }
    // The cast needs enumerators numbered from 0 without gaps and kFaultKinds equal to their
    // count; a kind added without raising it is never drawn.
    s.fault = static_cast<FaultKind>(rng() % kFaultKinds);
    return s;
}

std::vector<std::uint8_t> imageOf(std::mt19937_64& rng, const Setting& setting) {
    switch (setting.image) {
        case ImageKind::Data:
            return randomImage(rng, setting.length);
        case ImageKind::Empty:
            return {};
        case ImageKind::AllErased:
            return std::vector<std::uint8_t>(setting.length, 0xFF);
    }
    return {};
}

std::uint32_t profileFlashSize(const std::string& profile) {
    return sim::findFlashProfile(profile)->size;
}

std::vector<std::uint8_t> randomImage(std::mt19937_64& rng, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length, 0xFF);
    std::uint32_t at = 0;
    while (at < length) {
        // A stretch may reach past the end, and the inner loop cuts it off: with length 3000,
        // stretches of 2048 and 1500 fill 0 to 2047 and 2048 to 2999. A gap takes no draw per
        // byte.
        const auto run = static_cast<std::uint32_t>(rng() % 2048 + 1);
        const bool gap = rng() % 4 == 0;
        for (std::uint32_t i = at; i < std::min(length, at + run); ++i) {
            bytes[i] = gap ? 0xFF : static_cast<std::uint8_t>(rng());
        }
        at += run;
    }
    bytes.back() = 0x5A;
    return bytes;
}

std::string hexText(const std::vector<std::uint8_t>& bytes) {
    std::ostringstream out;
    char field[16];
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const auto count = static_cast<unsigned>(std::min<std::size_t>(16, bytes.size() - at));
        const bool blank = std::all_of(bytes.begin() + static_cast<long>(at),
                                       bytes.begin() + static_cast<long>(at + count),
                                       [](std::uint8_t b) { return b == 0xFF; });
        // The last record is written even when blank, so the file still shows the image's length:
        // for 40 bytes of 0xFF the records at 0 and 16 are skipped and the 8 bytes at 32 are
        // written.
        if (blank && at + count < bytes.size()) {
            continue;
        }
        // The checksum covers the count, both address bytes and the data; the record type 00 adds
        // nothing. Addresses have four digits, enough for images up to 64 KiB.
        unsigned sum = count + (at >> 8) + (at & 0xFF);
        std::snprintf(field, sizeof field, ":%02X%04X00", count, static_cast<unsigned>(at));
        out << field;
        for (unsigned i = 0; i < count; ++i) {
            std::snprintf(field, sizeof field, "%02X", bytes[at + i]);
            out << field;
            sum += bytes[at + i];
        }
        // Makes the record's bytes sum to 0 modulo 256: a single 0x5A at address 0 sums to 0x5B
        // and gets A5. The outer mask turns 0x100 into 00.
        std::snprintf(field, sizeof field, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out << field;
    }
    out << ":00000001FF\r\n";
    return out.str();
}

ImageFile::ImageFile(const Setting& setting, const std::vector<std::uint8_t>& bytes) {
    // one directory per process: soaks running side by side use the same seeds
    const auto dir =
        std::filesystem::temp_directory_path() / ("norvane-soak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path_ = dir / (std::to_string(setting.seed) + (setting.hex ? ".hex" : ".bin"));
    // Binary mode keeps the bytes and the "\r\n" of the records as they are. The stream closes
    // when the constructor ends, so the file is complete before path() can be used.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    if (setting.hex) {
        out << hexText(bytes);
    } else {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
}

ImageFile::~ImageFile() {
    // With an error_code, remove reports a failure instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(path_.parent_path(), ignored);  // only once empty
}

std::uint64_t transferEstimate(const std::string& profile, std::uint32_t length) {
    const std::uint64_t chunk = profile == "c2-32" ? 32 : 256;
    const std::uint64_t perChunk = profile == "bf-aai" ? chunk / 2 * 6 : 12;
    // The divisions round down. For 24576 bytes, "c2-256" gives 400 + 3840 + 96 * 12 = 5392 and
    // "bf-aai" 400 + 3840 + 96 * 768 = 77968. Length 0 still gives 400, so armFault never takes a
    // remainder by zero.
    return 400 + length / 64 * 10 + length / chunk * perChunk;
}

void armFault(Setting& setting, std::mt19937_64& rng, sim::SimDevice& device,
              std::uint64_t estimate) {
    // Transfers made before arming, such as those of finding the device, are skipped: with base 10
    // and estimate 400 the fault falls on 11 to 410.
    const auto base = device.transfers();
    auto& faults = device.faults();
    switch (setting.fault) {
        case FaultKind::None:
            break;
        case FaultKind::LostTransfer:
        case FaultKind::TwoLostTransfers:
            setting.faultAt = base + rng() % estimate + 1;
            faults.failTransferAt = setting.faultAt;
            faults.failTransferCount = setting.fault == FaultKind::LostTransfer ? 1 : 2;
            break;
        case FaultKind::Unplug:
            setting.faultAt = base + rng() % estimate + 1;
            faults.unplugAfterTransfers = setting.faultAt;
            break;
        case FaultKind::FlashBusyForAWhile:
            setting.faultAt = base + rng() % estimate + 1;
            faults.flashBusyAtTransfer = setting.faultAt;
            faults.flashBusyFor = std::chrono::milliseconds(rng() % 3000 + 1);
            break;
        // This fault and the silent mailbox are untimed: they draw nothing and leave faultAt at 0.
        case FaultKind::SlaveNeverAcks:
            faults.i2cNeverAck = true;
            break;
        case FaultKind::SilentMailbox:
            faults.mailboxSilent = true;
            break;
    }
}

void releaseFlashFaults(sim::SimDevice& device) {
    // The busy state is cleared both in the device's faults and in the flash itself, and a timed
    // one is disarmed. Failed transfers and an unplug stay as armed.
    device.faults().flashStuckBusy = false;
    device.faults().flashBusyAtTransfer.reset();
    device.chip().flash().setStuckBusy(false);
}

bool flashHolds(const sim::SpiFlash& flash, std::uint32_t at,
                const std::vector<std::uint8_t>& bytes) {
    const auto contents = flash.contents();
    // The sum is taken in 64 bits so that it cannot wrap, and it is checked first because `begin()
    // + at` is valid only within the contents.
    return std::uint64_t{at} + bytes.size() <= contents.size() &&
           std::equal(bytes.begin(), bytes.end(), contents.begin() + at);
}

bool flashBlank(const sim::SpiFlash& flash, std::uint32_t from, std::uint32_t to) {
    const auto contents = flash.contents();
    // Only `to` is checked against the size; the caller must keep `from` at or below it. An empty
    // range counts as blank.
    return to <= contents.size() && std::all_of(contents.begin() + from, contents.begin() + to,
                                                [](std::uint8_t b) { return b == 0xFF; });
}

bool flashProtected(const sim::SpiFlash& flash) {
    const auto bits = flash.profile().protectBits;
    // Comparing with `bits` instead of testing for non-zero makes partial protection fail: with
    // bits 0x1C, a status of 0x0C gives false.
    return (flash.status() & bits) == bits;
}

}  // namespace norvane::soak
