#include "tests/soak/UpdateSoak.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/SilentView.h"
#include "flash/UpdateSequence.h"
#include "image/FirmwareLoader.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"

namespace norvane::soak {
namespace {

using namespace std::chrono_literals;

constexpr std::array kProfiles = {"c2-256", "c2-32", "ef-256", "bf-aai"};

// No run may take more transfers or more time than this; past it the run counts as hung.
constexpr std::uint64_t kTransferBound = 4'000'000;
constexpr auto kVirtualTimeBound = std::chrono::minutes(30);

enum class FaultKind {
    None,
    LostTransfer,        // one transfer fails
    TwoLostTransfers,    // two in a row fail
    Unplug,              // the device goes away after a transfer
    FlashBusyForAWhile,  // the flash reports busy for some time, then recovers
    SlaveNeverAcks,      // no I2C slave acknowledges (the update does not use the bus)
    SilentMailbox,       // the firmware never answers its mailbox
};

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

// Passes every call to the simulated devices; counts the transfers, switches a timed fault
// on and off at its moments, and refuses everything once a run is past its bound so that a
// sequence that would never end is caught instead of hanging the soak.
class SoakIo : public platform::DeviceIo {
  public:
    SoakIo(platform::DeviceIo& inner, platform::Clock& clock) : inner_(inner), clock_(clock) {}

    std::optional<std::vector<platform::InterfaceEntry>> enumerate(
        const platform::Guid& cls) override {
        return inner_.enumerate(cls);
    }
    std::optional<platform::DeviceHandle> open(const std::string& path) override {
        return inner_.open(path);
    }
    bool ioControl(platform::DeviceHandle handle, std::uint32_t code,
                   std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override {
        ++transfers_;
        if (transfers_ > kTransferBound || clock_.now() - start_ > kVirtualTimeBound) {
            boundExceeded_ = true;
            return false;
        }
        if (busyFault_ && transfers_ == busyFrom_) {
            busyUntil_ = clock_.now() + busyFor_;
            *busyFault_ = true;
        }
        if (busyFault_ && transfers_ > busyFrom_ && clock_.now() >= busyUntil_) {
            *busyFault_ = false;
        }
        return inner_.ioControl(handle, code, input, output);
    }
    void close(platform::DeviceHandle handle) override { inner_.close(handle); }

    void startRun() { start_ = clock_.now(); }
    // The flash reports busy from the Nth transfer on, for `duration` of clock time.
    void busyForAWhile(bool& fault, std::uint64_t from, platform::Clock::Duration duration) {
        busyFault_ = &fault;
        busyFrom_ = from;
        busyFor_ = duration;
    }
    bool boundExceeded() const { return boundExceeded_; }
    std::uint64_t transfers() const { return transfers_; }

  private:
    platform::DeviceIo& inner_;
    platform::Clock& clock_;
    platform::Clock::Duration start_{};
    std::uint64_t transfers_ = 0;
    bool boundExceeded_ = false;
    bool* busyFault_ = nullptr;
    std::uint64_t busyFrom_ = 0;
    platform::Clock::Duration busyFor_{};
    platform::Clock::Duration busyUntil_{};
};

// A random image: runs of random bytes with gaps of 0xFF between them.
std::vector<std::uint8_t> randomImage(std::mt19937_64& rng, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length, 0xFF);
    std::uint32_t at = 0;
    while (at < length) {
        const auto run = static_cast<std::uint32_t>(rng() % 2048 + 1);
        const bool gap = rng() % 4 == 0;
        for (std::uint32_t i = at; i < std::min(length, at + run); ++i) {
            bytes[i] = gap ? 0xFF : static_cast<std::uint8_t>(rng());
        }
        at += run;
    }
    bytes.back() = 0x5A;  // the image ends where the file says
    return bytes;
}

// Hex records of 16 bytes; records that hold only 0xFF are left out (the loader fills gaps).
std::string hexText(const std::vector<std::uint8_t>& bytes) {
    std::ostringstream out;
    char field[16];
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const auto count = static_cast<unsigned>(std::min<std::size_t>(16, bytes.size() - at));
        const bool blank = std::all_of(bytes.begin() + static_cast<long>(at),
                                       bytes.begin() + static_cast<long>(at + count),
                                       [](std::uint8_t b) { return b == 0xFF; });
        if (blank && at + count < bytes.size()) {
            continue;
        }
        unsigned sum = count + (at >> 8) + (at & 0xFF);
        std::snprintf(field, sizeof field, ":%02X%04X00", count, static_cast<unsigned>(at));
        out << field;
        for (unsigned i = 0; i < count; ++i) {
            std::snprintf(field, sizeof field, "%02X", bytes[at + i]);
            out << field;
            sum += bytes[at + i];
        }
        std::snprintf(field, sizeof field, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out << field;
    }
    out << ":00000001FF\r\n";
    return out.str();
}

struct Run {
    std::uint64_t seed;
    std::string profile;
    bool audio;
    std::uint32_t length;
    bool hex;
    FaultKind fault;
    std::uint64_t faultAt = 0;

    std::string describe() const {
        std::ostringstream s;
        s << "seed " << seed << ": " << profile << (audio ? " audio" : " boot") << ", " << length
          << "-byte " << (hex ? "hex" : "binary") << " image, fault " << faultName(fault);
        if (faultAt != 0) {
            s << " at transfer " << faultAt;
        }
        return s.str();
    }
};

// Transfers a clean update of `length` bytes takes at most, roughly: the fault points are
// drawn from this range so that they land on every step, the closing ones included.
std::uint64_t transferEstimate(const std::string& profile, std::uint32_t length) {
    const std::uint64_t chunk = profile == "c2-32" ? 32 : 256;
    const std::uint64_t perChunk = profile == "bf-aai" ? chunk / 2 * 6 : 12;
    return 400 + length / 64 * 10 + length / chunk * perChunk;
}

}  // namespace

void runOneUpdate(std::uint64_t seed, SoakReport& report) {
    std::mt19937_64 rng(seed);
    Run run{.seed = seed,
            .profile = kProfiles[rng() % kProfiles.size()],
            .audio = rng() % 2 == 0,
            .length = static_cast<std::uint32_t>(rng() % 24576 + 1),
            .hex = rng() % 2 == 0,
            .fault = static_cast<FaultKind>(rng() % 7)};
    const auto bytes = randomImage(rng, run.length);

    // The image goes through a real file and the File button's loader.
    const auto dir = std::filesystem::temp_directory_path() / "norvane-soak";
    std::filesystem::create_directories(dir);
    const auto file = dir / (std::to_string(seed) + (run.hex ? ".hex" : ".bin"));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (run.hex) {
            out << hexText(bytes);
        } else {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
    }
    auto image = std::make_unique<FlashImage>();
    FirmwareFiles files;
    const auto loaded = loadFirmwareFile(*image, files, file.string());
    std::filesystem::remove(file);

    std::vector<std::string> broken;
    if (!loaded.loaded || image->imageLength != run.length ||
        !std::equal(bytes.begin(), bytes.end(), image->bytes.begin())) {
        broken.push_back("the loader did not give the file's image");
    }

    platform::VirtualClock clock;
    sim::SimBackend backend(clock);
    auto config = sim::demoDeviceConfig(run.profile,
                                        run.audio ? sim::DeviceMode::Audio : sim::DeviceMode::Boot);
    auto& device = backend.plug(config);
    auto old = device.chip().flash().contents();
    for (std::size_t i = 0; i < 4096; ++i) {
        old[i] = static_cast<std::uint8_t>(i * 13 + 7);
    }
    SoakIo io(backend, clock);
    NorvaneUsb usb(io);
    usb.setAccessPath(run.audio ? AccessPath::AudioDriver : AccessPath::IspDriver);
    usb.setMatchString(run.audio ? "vid_2fc6&pid_f080" : "vid_2fc6&pid_6000");
    if (!usb.findDevice()) {
        broken.push_back("the device was not found");
    }

    const auto base = device.transfers();
    const auto estimate = transferEstimate(run.profile, run.length);
    auto& faults = device.faults();
    switch (run.fault) {
        case FaultKind::None:
            break;
        case FaultKind::LostTransfer:
        case FaultKind::TwoLostTransfers:
            run.faultAt = base + rng() % estimate + 1;
            faults.failTransferAt = run.faultAt;
            faults.failTransferCount = run.fault == FaultKind::LostTransfer ? 1 : 2;
            break;
        case FaultKind::Unplug:
            run.faultAt = base + rng() % estimate + 1;
            faults.unplugAfterTransfers = run.faultAt;
            break;
        case FaultKind::FlashBusyForAWhile:
            run.faultAt = rng() % estimate + 1;
            io.busyForAWhile(faults.flashStuckBusy, run.faultAt,
                             std::chrono::milliseconds(rng() % 3000 + 1));
            break;
        case FaultKind::SlaveNeverAcks:
            faults.i2cNeverAck = true;
            break;
        case FaultKind::SilentMailbox:
            faults.mailboxSilent = true;
            break;
    }
    if (run.fault != FaultKind::None) {
        ++report.faultsInjected;
    }

    flash::SilentView view;
    flash::FlashState state;
    flash::SequenceFlags flags;
    flash::DeviceGuard guard;
    ChipCommands chip(usb, clock);
    flash::UpdateSequence sequence(chip, view, state, flags, guard, *image);
    io.startRun();
    sequence.onStartClicked();

    if (io.boundExceeded()) {
        broken.push_back("the update did not end within its bound of transfers and time");
    }
    if (!flags.updateFinished || flags.updateRunning || guard.busy() || usb.isOpen()) {
        broken.push_back("the update did not end cleanly (flags, guard or channel)");
    }
    if (backend.malformedRecords() != 0) {
        broken.push_back("a malformed record reached the driver: " + backend.lastMalformed());
    }
    const sim::SpiFlash& flash = device.chip().flash();
    const bool succeeded = !flags.updateFailed;
    if (succeeded && !std::equal(bytes.begin(), bytes.end(), flash.contents().begin())) {
        broken.push_back("success was reported over a flash that does not hold the image");
    }
    // The device still answers unless it went away; the checks below need it to.
    faults.flashStuckBusy = false;
    device.chip().flash().setStuckBusy(false);
    if (device.plugged()) {
        if (!succeeded && device.chip().ispMode()) {
            broken.push_back("a failed update left the chip in ISP mode");
        }
        const auto bits = flash.profile().protectBits;
        if ((flash.status() & bits) != bits) {
            char text[64];
            std::snprintf(text, sizeof text, "the flash was left writable (status 0x%02X)",
                          flash.status());
            broken.push_back(text);
        }
    }

    ++report.runs;
    ++(succeeded ? report.successes : report.failures);
    if (!broken.empty()) {
        ++report.violations;
        std::string line = run.describe() + (succeeded ? ", success" : ", failure") + ":";
        for (const auto& b : broken) {
            line += " " + b + ";";
        }
        report.violationLines.push_back(line);
    }
}

SoakReport runUpdateSoak(std::uint64_t firstSeed, std::uint64_t runs) {
    SoakReport report;
    for (std::uint64_t i = 0; i < runs; ++i) {
        runOneUpdate(firstSeed + i, report);
    }
    return report;
}

}  // namespace norvane::soak
