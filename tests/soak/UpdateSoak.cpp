// The update soak: the Start button's whole update, as the window runs it.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/SilentView.h"
#include "flash/UpdateSequence.h"
#include "image/FirmwareLoader.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/soak/Soak.h"
#include "tests/soak/SoakDraw.h"

namespace norvane::soak {

void runOneUpdate(std::uint64_t seed, SoakReport& report) {
    std::mt19937_64 rng(seed);
    Setting run = drawSetting(rng, seed);
    const auto bytes = imageOf(rng, run);
    const bool protectedStart = rng() % 2 == 0;  // as the last update left it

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

    flash::SilentView view;
    flash::FlashState state;
    flash::SequenceFlags flags;
    flash::DeviceGuard guard;
    ChipCommands chip(usb, clock);
    flash::UpdateSequence sequence(chip, view, state, flags, guard, *image);
    bound.start();
    const auto transfersBefore = device.transfers();
    const auto click = sequence.onStartClicked();

    // The update ended: within its bound of transfers and virtual time, with its flags,
    // the guard and the channel back at rest.
    if (bound.exceeded()) {
        broken.push_back("the update did not end within its bound of transfers and time");
    }
    // An image without data is refused before anything is sent; one with data is updated.
    if (run.noData()) {
        if (click != flash::UpdateSequence::ClickResult::EmptyImage) {
            broken.push_back("an image without data was not refused");
        }
        if (device.transfers() != transfersBefore) {
            broken.push_back("a refused update sent transfers");
        }
    } else if (click != flash::UpdateSequence::ClickResult::Updated) {
        broken.push_back("an image with data was not updated");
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
    if (!run.noData() && run.flashClean() && !succeeded) {
        broken.push_back("an update without a fault did not succeed");
    }
    // While the device still answers: a failure never leaves the chip in ISP mode, and the
    // flash is write-protected at the end whatever happened.
    releaseFlashFaults(device);
    if (device.plugged()) {
        if (!succeeded && device.chip().ispMode()) {
            broken.push_back("a failed update left the chip in ISP mode");
        }
        if (!run.noData() && !flashProtected(device.chip().flash())) {
            char text[64];
            std::snprintf(text, sizeof text, "the flash was left writable (status 0x%02X)",
                          device.chip().flash().status());
            broken.push_back(text);
        }
    }
    recordRun(report, Sequence::Update, seed,
              run.describe() + (protectedStart ? ", protected flash" : ", writable flash"),
              run.fault != FaultKind::None, succeeded, broken);
}

}  // namespace norvane::soak
