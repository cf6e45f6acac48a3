// SPDX-License-Identifier: MIT
// The Auto soak: the flash bench's Auto sequence with random options, driven through the core
// as the bench page drives it (the window's hooks, a Stop click while the run processes
// messages, the user's own "Enter ISP" before a run without ISP Mode).

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/AutoSequence.h"
#include "flash/FlashBench.h"
#include "flash/IspSession.h"
#include "flash/SilentView.h"
#include "flash/UpdateSequence.h"
#include "image/FirmwareLoader.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/soak/BenchDraw.h"
#include "tests/soak/Soak.h"
#include "tests/soak/SoakDraw.h"
#include "updating/DeviceContext.h"

namespace norvane::soak {
namespace {

using flash::AutoSequence;

// The bench page's labels as far as the soak needs them: the step texts in order (without
// the erase's poll texts), a check at the moment a text is shown, and the click that arrives
// while the run lets messages through.
class BenchView final : public flash::SilentView {
  public:
    std::function<void(std::string_view)> onText;
    std::function<void()> onMessages;
    std::vector<std::string> texts;

    void showText(flash::Place place, std::string_view text) override {
        if (place != flash::Place::stepText || text.starts_with("Flash ")) {
            return;
        }
        texts.emplace_back(text);
        if (onText) {
            onText(text);
        }
    }
    void processMessages() override {
        if (onMessages) {
            onMessages();
        }
    }

    bool shown(std::string_view text) const {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    bool anyFailText() const {
        return std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
            return t.find("Fail") != std::string::npos;
        });
    }
};

std::string optionsText(const flash::AutoOptions& o) {
    std::ostringstream s;
    s << "options";
    const std::pair<bool, const char*> boxes[] = {
        {o.ispMode, "isp"},     {o.reloadFile, "reload"}, {o.erase, "erase"},
        {o.blank, "blank"},     {o.program, "program"},   {o.verify, "verify"},
        {o.protect, "protect"},
    };
    for (const auto& [on, name] : boxes) {
        if (on) {
            s << " " << name;
        }
    }
    if (o.assignRange) {
        s << " range " << o.range.start / 1024 << "+" << o.range.size / 1024 << " KB";
    }
    return s.str();
}

}  // namespace

void runOneAuto(std::uint64_t seed, SoakReport& report) {
    std::mt19937_64 rng(seed);
    Setting run = drawSetting(rng, seed);
    const auto bytes = imageOf(rng, run);

    flash::AutoOptions options;
    options.ispMode = rng() % 4 != 0;
    options.reloadFile = rng() % 2 == 0;
    options.erase = rng() % 4 != 0;
    options.blank = rng() % 4 != 0;
    options.program = rng() % 4 != 0;
    options.verify = rng() % 4 != 0;
    options.protect = rng() % 2 == 0;
    const BenchRange range = drawBenchRange(rng, run.length, profileFlashSize(run.profile));
    options.assignRange = range.assign;
    options.range = range.range;
    // "Enter ISP" clicked on the bench before a run that does not enter ISP mode itself
    const bool userIsp = !options.ispMode && rng() % 2 == 0;
    // a click on "Stop" at the Nth time the run lets messages through (0: none)
    const std::uint64_t stopAt = rng() % 6 == 0 ? rng() % 40 + 1 : 0;
    const FlashStart start = drawFlashStart(rng);

    std::vector<std::string> broken;
    platform::VirtualClock clock;
    sim::SimBackend backend(clock);
    auto& device = backend.plug(sim::demoDeviceConfig(
        run.profile, run.audio ? sim::DeviceMode::Audio : sim::DeviceMode::Boot));
    const auto span = flash::operationSpan(options.assignRange, options.range, run.length);
    prepareFlash(device.chip().flash(), start, span, bytes, rng);

    RunBound bound(clock);
    BoundedIo io(backend, bound);
    updating::DeviceContext context(io, clock);
    // the device monitor found the device
    context.usb.setAccessPath(run.audio ? AccessPath::AudioDriver : AccessPath::IspDriver);
    context.usb.setMatchString(run.audio ? "vid_2fc6&pid_f080" : "vid_2fc6&pid_6000");
    if (!context.usb.findDevice()) {
        broken.push_back("the device was not found");
    }
    if (userIsp) {
        const ChannelLease channel(context.usb);
        const bool entered = flash::enterBenchIspMode(context.chip);
        if (!entered) {
            broken.push_back("the user's Enter ISP did not go through (no fault is armed yet)");
        }
    }
    const bool ispBefore = device.chip().ispMode();
    const bool protectedBefore = flashProtected(device.chip().flash());
    const auto writesBefore = device.chip().flash().arrayWrites();

    // The File button loaded the image; "Reload File" reads the named file again.
    const ImageFile file(run, bytes);
    auto image = std::make_unique<FlashImage>();
    FirmwareFiles files;
    loadFirmwareFile(*image, files, file.path().string());
    std::vector<std::string> boxes;
    flash::AccessRange pageRange;  // flashRangeStart, flashRangeSize as start-up sets them
    BenchView view;
    flash::AutoHooks hooks{
        .deviceFound = [&] { return context.usb.isFound(); },
        .fileReady = [&] { return files.fileLoaded || !files.comboText.empty(); },
        .reloadFile = [&] { return readProgramFile(*image, files).loaded; },
        .message = [&](std::string_view, std::string_view text) { boxes.emplace_back(text); },
        .setCaption = [](std::string_view) {},
    };
    AutoSequence sequence(context.chip, view, context.flashState, context.flags, context.guard,
                          *image, pageRange, hooks);

    // A check that reports success checked the flash: at the moment the success text is
    // shown, the span really is blank (blank check) or really holds the image (verify).
    const sim::SpiFlash& flashChip = device.chip().flash();
    view.onText = [&](std::string_view text) {
        if (text == flash::kBlankingSuccessText && !flashBlank(flashChip, span.from, span.to)) {
            broken.push_back("the blank check reported success over a flash that is not blank");
        }
        if (text == flash::kVerifyingSuccessText && !flashHolds(flashChip, span.from, bytes)) {
            broken.push_back("the verify reported success over a flash that differs");
        }
    };
    std::uint64_t messages = 0;
    std::optional<std::size_t> stepsAtStop;  // rows begun when Stop was clicked
    view.onMessages = [&] {
        if (++messages == stopAt) {
            stepsAtStop = sequence.stepsRun().size();
            // the button reads "Stop"
            if (sequence.onAutoClicked(options) != AutoSequence::ClickResult::StopRequested) {
                broken.push_back("a click during the run was not taken as Stop");
            }
        }
    };

    armFault(run, rng, device, transferEstimate(run.profile, run.length));
    const auto transfersBefore = device.transfers();
    bound.start();
    const auto result = sequence.onAutoClicked(options);
    const bool stopped = sequence.stopRequested();
    const bool succeeded =
        result == AutoSequence::ClickResult::Ran && !context.flags.updateFailed && !stopped;

    // The run ended: within its bound, with its flags, the guard and the channel at rest.
    if (bound.exceeded()) {
        broken.push_back("the run did not end within its bound of transfers and time");
    }
    if (sequence.running() || context.flags.updateRunning || context.guard.busy() ||
        context.usb.isOpen()) {
        broken.push_back("the run did not end cleanly (flags, guard or channel)");
    }
    // No malformed record reached the drivers.
    if (backend.malformedRecords() != 0) {
        broken.push_back("a malformed record reached the driver: " + backend.lastMalformed());
    }
    // The device and the file were there: the run was not refused for want of them.
    if (result == AutoSequence::ClickResult::NoDevice ||
        result == AutoSequence::ClickResult::NoFile ||
        result == AutoSequence::ClickResult::DeviceBusy) {
        broken.push_back("the run was refused with the device and the file present");
    }
    // An image without data is refused before anything is sent.
    if (run.noData() != (result == AutoSequence::ClickResult::EmptyImage)) {
        broken.push_back(run.noData() ? "an image without data was not refused"
                                      : "an image with data was refused as empty");
    }
    if (result == AutoSequence::ClickResult::ReloadFailed) {
        broken.push_back("the file was there but did not reload");
    }
    if (result == AutoSequence::ClickResult::EmptyImage && device.transfers() != transfersBefore) {
        broken.push_back("a run refused for its image sent transfers");
    }
    // A range the image does not fit (the address space, or the flash once identified), or
    // whose erase runs past the flash, is refused before anything is erased; one that fits
    // is not. A run the flash was not identified in cannot know the flash's end.
    const bool operations = options.blank || options.program || options.verify;
    const bool pastFlash = (operations && range.imagePastFlash) ||
                           (options.erase && options.assignRange && range.erasePastFlash);
    const bool identified = context.chip.jedecId() != JedecId{};  // read in this run only
    if (!run.noData()) {
        const bool refused = result == AutoSequence::ClickResult::RangeRefused;
        if (range.refused && !refused) {
            broken.push_back("a range the image does not fit was not refused");
        }
        if (pastFlash && identified && !refused) {
            broken.push_back("a range past the end of the flash was not refused");
        }
        if (refused && !range.refused && !pastFlash) {
            broken.push_back("a range that fits was refused");
        }
        if (refused && device.chip().flash().arrayWrites() != writesBefore) {
            broken.push_back("a refused run wrote the flash array");
        }
    }
    if (result == AutoSequence::ClickResult::RangeRefused && range.refused &&
        device.transfers() != transfersBefore) {
        broken.push_back("a refused run sent transfers");
    }
    // Without a fault in the flash work or a stop, a run in ISP mode that erases what it
    // checks and verifies only what it programmed succeeds.
    const std::uint64_t erasedEnd =
        options.assignRange ? flash::sectorsErased(options.range).end : ~std::uint64_t{0};
    const bool expectSuccess = run.flashClean() && !run.noData() && stopAt == 0 &&
                               (options.ispMode || userIsp) && !range.refused && !pastFlash &&
                               options.erase && erasedEnd >= span.to &&
                               (!options.verify || options.program);
    if (expectSuccess && !succeeded) {
        broken.push_back("a run without a fault did not succeed");
    }
    // A result of success never comes with a failed step: every operation that ran showed
    // its success text and no failure text was shown.
    if (succeeded) {
        const std::pair<AutoSequence::Step, std::string_view> checks[] = {
            {AutoSequence::Step::BlankCheck, flash::kBlankingSuccessText},
            {AutoSequence::Step::Program, flash::kProgrammingSuccessText},
            {AutoSequence::Step::Verify, flash::kVerifyingSuccessText},
        };
        for (const auto& [step, text] : checks) {
            const auto& steps = sequence.stepsRun();
            if (std::find(steps.begin(), steps.end(), step) != steps.end() && !view.shown(text)) {
                broken.push_back("success was reported though the " +
                                 std::string(flash::stepName(step)) + " step failed");
            }
        }
        if (view.anyFailText()) {
            broken.push_back("success was reported after a failure text");
        }
    }
    // A Stop click skips every operation (clear status, erase, blank check, program, verify)
    // not yet begun; the rows that change no flash contents still run.
    if (stepsAtStop) {
        using S = AutoSequence::Step;
        const auto& steps = sequence.stepsRun();
        for (auto i = *stepsAtStop; i < steps.size(); ++i) {
            if (steps[i] == S::ClearStatus || steps[i] == S::Erase || steps[i] == S::BlankCheck ||
                steps[i] == S::Program || steps[i] == S::Verify) {
                broken.push_back("the " + std::string(flash::stepName(steps[i])) +
                                 " step began after Stop was clicked");
            }
        }
    }
    // Without Erase and Program nothing may write the flash array.
    if (!options.erase && !options.program && device.chip().flash().arrayWrites() != writesBefore) {
        broken.push_back("a run without erase or program wrote the flash array");
    }

    // While the device still answers:
    releaseFlashFaults(device);
    if (device.plugged()) {
        const bool ispNow = device.chip().ispMode();
        // - with ISP Mode checked a failed run leaves ISP mode; without it the run never
        //   touches ISP mode, so the chip ends as the user left it before the run;
        if (options.ispMode && !succeeded && ispNow) {
            broken.push_back("a failed run left the chip in ISP mode");
        }
        if (!options.ispMode && ispNow != ispBefore) {
            broken.push_back("a run without ISP Mode changed the chip's ISP mode");
        }
        // - with Flash Protect checked the flash ends protected, when the chip was in ISP mode
        //   for the run (ISP Mode checked, or entered by the user): outside ISP mode the SPI
        //   pass-through is refused, so nothing can unprotect the flash either;
        // - without Flash Protect, only "Clear Status register" (Erase checked) changes the
        //   protection, so without Erase it ends as it began.
        const bool protectedNow = flashProtected(device.chip().flash());
        const bool ranInIsp = options.ispMode || userIsp;
        if (result == AutoSequence::ClickResult::Ran && options.protect && ranInIsp &&
            !protectedNow) {
            char text[80];
            std::snprintf(text, sizeof text,
                          "Flash Protect was asked for but the flash was left writable (0x%02X)",
                          device.chip().flash().status());
            broken.push_back(text);
        }
        if (result == AutoSequence::ClickResult::Ran && !ranInIsp &&
            protectedNow != protectedBefore) {
            broken.push_back("a run outside ISP mode changed the flash's protection");
        }
        if (!options.protect && !options.erase && protectedNow != protectedBefore) {
            broken.push_back("a run without Erase or Flash Protect changed the flash's protection");
        }
    }

    std::string what = run.describe() + ", " + optionsText(options) + ", " + flashStartName(start) +
                       (protectedBefore ? " protected" : " writable") + " flash";
    if (userIsp) {
        what += ", ISP entered by the user";
    }
    if (stopAt != 0) {
        what += ", Stop clicked at message " + std::to_string(stopAt);
    }
    recordRun(report, Sequence::Auto, seed, what, run.fault != FaultKind::None, succeeded, broken);
}

}  // namespace norvane::soak
