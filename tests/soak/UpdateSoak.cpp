// SPDX-License-Identifier: MIT
// The update soak: the Start button's whole update, as the window runs it.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/SilentView.h"
#include "flash/StopRequest.h"
#include "flash/UpdateSequence.h"
#include "hold/DeviceClaim.h"
#include "image/FirmwareLoader.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/soak/Soak.h"
#include "tests/soak/SoakDraw.h"

namespace norvane::soak {
namespace {

// A view that shows nothing and, at its Nth message point, delivers the stop signals a person
// at the terminal would send (one or two Ctrl-C).
class StoppingView final : public flash::SilentView {
  public:
    StoppingView(flash::StopRequest& stop, int atPoint, int signals)
        : stop_(stop), atPoint_(atPoint), signals_(signals) {}
    void processMessages() override {
        if (++points_ == atPoint_) {
            for (int i = 0; i < signals_; ++i) {
                (void)stop_.signal();
            }
        }
    }

  private:
    flash::StopRequest& stop_;
    int atPoint_;
    int signals_;
    int points_ = 0;
};

#ifndef _WIN32
// Another program that holds the device's lock for as long as this object lives.
class OtherProgram {
  public:
    explicit OtherProgram(const std::string& key) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) {
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            // only the parent's write end may keep the release pipe open
            ::close(release_[1]);
            ::close(ready[0]);
            platform::DeviceLock::Refusal refusal;
            auto lock =
                platform::DeviceLock::take(key, std::chrono::milliseconds(0), nullptr, refusal);
            const char ok = lock ? 'y' : 'n';
            [[maybe_unused]] auto w = ::write(ready[1], &ok, 1);
            char done = 0;
            [[maybe_unused]] auto r = ::read(release_[0], &done, 1);
            ::_exit(0);
        }
        // the child's ends are its own: a child that dies early reads as end of file
        ::close(release_[0]);
        ::close(ready[1]);
        char ok = 0;
        holding_ = child_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~OtherProgram() {
        ::close(release_[1]);
        if (child_ > 0) {
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    bool holding() const { return holding_; }

  private:
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool holding_ = false;
};
#endif

}  // namespace

void runOneUpdate(std::uint64_t seed, SoakReport& report) {
    std::mt19937_64 rng(seed);
    Setting run = drawSetting(rng, seed);
    const auto bytes = imageOf(rng, run);
    const bool protectedStart = rng() % 2 == 0;  // as the last update left it
    // Drawn apart from the rest, so that a seed's image, part and fault stay what they were:
    // a stop signal at an early message point (often before the erase), and another program
    // that holds the device.
    std::mt19937_64 extra(seed ^ 0x5EED5EEDu);
    const bool stopDrawn = extra() % 4 == 0;
    const int stopAt = 1 + static_cast<int>(extra() % 12);
    const int stopSignals = 1 + static_cast<int>(extra() % 2);
#ifndef _WIN32
    const bool otherProgramDrawn = extra() % 16 == 0;
#else
    const bool otherProgramDrawn = false;
#endif

    // The image goes through a real file and the File button's loader.
    auto image = std::make_unique<FlashImage>();
    FirmwareFiles files;
    std::vector<std::string> broken;
    {
        const ImageFile file(run, bytes);
        const auto loaded = loadFirmwareFile(*image, files, file.path().string());
        if (!loaded.loaded || image->imageLength != run.length ||
            !std::equal(bytes.begin(), bytes.end(), image->bytes.begin())) {
            broken.push_back("the loader did not give the file's image");
        }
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
    if (protectedStart) {
        device.chip().flash().setStatus(device.chip().flash().profile().protectBits);
    }
    RunBound bound(clock);
    BoundedIo io(backend, bound);
    NorvaneUsb usb(io);
    usb.setAccessPath(run.audio ? AccessPath::AudioDriver : AccessPath::IspDriver);
    usb.setMatchString(run.audio ? "vid_2fc6&pid_f080" : "vid_2fc6&pid_6000");
    if (!usb.findDevice()) {
        broken.push_back("the device was not found");
    }
    armFault(run, rng, device, transferEstimate(run.profile, run.length));

    flash::StopRequest stop;
    StoppingView view(stop, stopDrawn ? stopAt : 0, stopSignals);
    flash::FlashState state;
    flash::SequenceFlags flags;
    hold::DeviceGuard guard;
    ChipCommands chip(usb, clock);
    flash::UpdateSequence sequence(chip, view, state, flags, guard, *image);
    sequence.setStopRequest(&stop);
    // The device's lock, as a program that keeps the simulated flash in a file takes it.
    const std::string lockKey = "norvane-soak/" + std::to_string(seed) + "/" +
                                std::to_string(static_cast<long>(
#ifndef _WIN32
                                    ::getpid()
#else
                                    0
#endif
                                        ));
    hold::DeviceClaim claim;
    guard.setProcessClaim([&] { return claim.take(lockKey); }, [&] { claim.give(); });
#ifndef _WIN32
    std::optional<OtherProgram> other;
    if (otherProgramDrawn) {
        other.emplace(lockKey);
        if (!other->holding()) {
            broken.push_back("the other program could not take the lock");
        }
    }
#endif
    const auto current = device.chip().flash().contents();
    const std::vector<std::uint8_t> flashBefore(current.begin(), current.end());
    bound.start();
    const auto transfersBefore = device.transfers();
    const auto click = sequence.onStartClicked();

    // The update ended: within its bound of transfers and virtual time, with its flags,
    // the guard and the channel back at rest.
    if (bound.exceeded()) {
        broken.push_back("the update did not end within its bound of transfers and time");
    }
    // An image without data is refused before anything is sent, whoever holds the device;
    // one with data is refused while another program holds the device, and updated otherwise.
    if (run.noData()) {
        if (click != flash::UpdateSequence::ClickResult::EmptyImage) {
            broken.push_back("an image without data was not refused");
        }
    } else if (otherProgramDrawn) {
        if (click != flash::UpdateSequence::ClickResult::DeviceBusy) {
            broken.push_back("an update ran while another program held the device");
        }
    } else if (click != flash::UpdateSequence::ClickResult::Updated) {
        broken.push_back("an image with data was not updated");
    }
    if (run.noData() || otherProgramDrawn) {
        const auto after = device.chip().flash().contents();
        if (device.transfers() != transfersBefore ||
            !std::equal(after.begin(), after.end(), flashBefore.begin(), flashBefore.end())) {
            broken.push_back("a refused update touched the device");
        }
    }
    if (click == flash::UpdateSequence::ClickResult::Updated &&
        (!flags.updateFinished || flags.updateRunning || guard.busy() || usb.isOpen())) {
        broken.push_back("the update did not end cleanly (flags, guard or channel)");
    }
    // No malformed record reached the drivers.
    if (backend.malformedRecords() != 0) {
        broken.push_back("a malformed record reached the driver: " + backend.lastMalformed());
    }
    // A reported success means the flash holds the image over its length; without a fault
    // in the flash work the update succeeds.
    const bool succeeded =
        click == flash::UpdateSequence::ClickResult::Updated && !flags.updateFailed;
    if (succeeded && !flashHolds(device.chip().flash(), 0, bytes)) {
        broken.push_back("success was reported over a flash that does not hold the image");
    }
    const bool stopped = stop.requested();
    if (succeeded && stopped) {
        broken.push_back("success was reported for an update stopped on request");
    }
    if (!run.noData() && !otherProgramDrawn && run.flashClean() && !stopped && !succeeded) {
        broken.push_back("an update without a fault did not succeed");
    }
    // A stop before the erase keeps the firmware that was there.
    if (sequence.stoppedBeforeErase() &&
        !std::equal(flashBefore.begin(), flashBefore.begin() + 4096,
                    device.chip().flash().contents().begin())) {
        broken.push_back("a stop before the erase did not keep the old firmware");
    }
    // While the device still answers: a failure never leaves the chip in ISP mode, and the
    // flash is write-protected at the end whatever happened.
    releaseFlashFaults(device);
    if (device.plugged()) {
        if (!succeeded && device.chip().ispMode()) {
            broken.push_back("a failed update left the chip in ISP mode");
        }
        // A run that ended before it changed anything leaves the flash as it found it.
        const bool leftAsFound =
            otherProgramDrawn || (sequence.stoppedBeforeErase() && !protectedStart);
        if (!run.noData() && !leftAsFound && !flashProtected(device.chip().flash())) {
            char text[64];
            std::snprintf(text, sizeof text, "the flash was left writable (status 0x%02X)",
                          device.chip().flash().status());
            broken.push_back(text);
        }
    }
    std::string what = run.describe() + (protectedStart ? ", protected flash" : ", writable flash");
    if (stopDrawn) {
        what += ", " + std::to_string(stopSignals) + " stop signal(s) at message point " +
                std::to_string(stopAt);
    }
    if (otherProgramDrawn) {
        what += ", device held by another program";
    }
    recordRun(report, Sequence::Update, seed, what, run.fault != FaultKind::None, succeeded,
              broken);
}

}  // namespace norvane::soak
