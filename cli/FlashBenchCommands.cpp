#include "cli/FlashBenchCommands.h"

#include "cli/FailureReport.h"
#include "cli/NumberOption.h"
#include "cli/Numbers.h"
#include "cli/Signals.h"

#include "flash/AccessRange.h"
#include "flash/AutoSequence.h"
#include "flash/FlashBench.h"
#include "flash/FlashOperations.h"
#include "flash/IspSession.h"
#include "image/FirmwareLoader.h"

namespace norvane::cli {
namespace {

using nlohmann::json;

int refuse(Reporter& out, const std::string& why) {
    out.warn(why);
    out.result()["error"] = why;
    return kExitBadInput;
}

// The flash's 24-bit address space in KB: the most a range's start or size can be.
constexpr auto kAddressSpaceKb = static_cast<std::uint32_t>(flash::kFlashAddressSpace / 1024);
constexpr const char* kIspNotLeftText =
    "the chip did not leave ISP mode (unplug the device and plug it in again)";

void addRangeOptions(CLI::App* command, std::int64_t& startKb, std::int64_t& sizeKb,
                     bool withSize) {
    command
        ->add_option("--start", startKb,
                     "First flash address in KB (as the page's Start Addr field); default 0")
        ->transform(numberIn(0, kAddressSpaceKb));
    if (withSize) {
        command->add_option("--size", sizeKb, "Size of the range in KB; default 32")
            ->transform(numberIn(0, kAddressSpaceKb));
    }
}

class FlashBenchCommands : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        flash_ = app.add_subcommand(
            "flash",
            "The flash bench: single flash commands and operations. Each enters ISP mode "
            "before and leaves it after, unless --no-isp");
        flash_->require_subcommand(1);
        flash_->add_flag("--no-isp", noIsp_, "Do not enter and leave ISP mode around the command");
        id_ = flash_->add_subcommand("id", "Read the flash's JEDEC ID");
        status_ = flash_->add_subcommand("status", "Read the flash status register");
        writeStatus_ = flash_->add_subcommand(
            "write-status", "Write the flash status register (no write enable is sent first)");
        writeStatus_->add_option("V", value_, "Value, decimal or 0x hexadecimal, e.g. 0x9C")
            ->required();
        writeStatus_->add_flag("--write-enable", writeEnableFirst_,
                               "Send write enable first (the flash ignores the write without it)");
        writeEnable_ = flash_->add_subcommand("write-enable", "Send the flash's write enable");
        writeDisable_ = flash_->add_subcommand("write-disable", "Send the flash's write disable");
        erase_ = flash_->add_subcommand(
            "erase",
            "Erase the whole chip, or 4 KB sectors over --start/--size (in KB); fails on a "
            "write-protected flash (write-status 0x00 --write-enable clears the protection)");
        addRangeOptions(erase_, startKb_, sizeKb_, true);
        blank_ = flash_->add_subcommand(
            "blank", "Blank check the length of FILE (or --length bytes) from --start");
        blank_->add_option("FILE", file_, "Firmware file whose length is checked");
        blank_->add_option("--length", length_, "Number of bytes instead of a file's length")
            ->transform(numberIn(0, static_cast<std::uint32_t>(flash::kFlashAddressSpace)));
        addRangeOptions(blank_, startKb_, sizeKb_, false);
        program_ = flash_->add_subcommand(
            "program",
            "Program FILE into the flash from --start (erase it first), then verify it; fails "
            "on a write-protected flash");
        program_->add_option("FILE", file_, "Firmware file")->required();
        addRangeOptions(program_, startKb_, sizeKb_, false);
        verify_ = flash_->add_subcommand("verify", "Compare the flash from --start with FILE");
        verify_->add_option("FILE", file_, "Firmware file")->required();
        addRangeOptions(verify_, startKb_, sizeKb_, false);
    }

    bool chosen() const override { return flash_ != nullptr && flash_->parsed(); }

    int run(CommandContext& context) override {
        Reporter& out = context.out;
        Session& session = context.session;
        std::optional<std::uint8_t> statusValue;
        if (writeStatus_->parsed()) {
            try {
                statusValue = parseByte(value_, "the status value");
            } catch (const std::invalid_argument& e) {
                return refuse(out, std::string(e.what()) + "; nothing was sent");
            }
        }
        const bool assign = erase_->count("--start") + erase_->count("--size") +
                                blank_->count("--start") + program_->count("--start") +
                                verify_->count("--start") >
                            0;
        const auto check = flash::rangeFromKilobytes(startKb_, sizeKb_);
        if (!check.range) {
            return refuse(out, check.error);
        }
        const flash::AccessRange range = *check.range;
        if (blank_->parsed() && file_.empty() == !blank_->count("--length")) {
            return refuse(out, "blank takes either FILE or --length");
        }
        if (!file_.empty() && !loadBenchImage(session.image(), file_, out)) {
            return kExitBadInput;
        }
        const std::uint32_t length = file_.empty() ? length_ : session.image().imageLength;
        // a check over no bytes would succeed without reading anything
        if ((blank_->parsed() || verify_->parsed()) && length == 0) {
            return refuse(out, file_.empty() ? "--length 0: nothing to check"
                                             : "the firmware file holds no data (image length "
                                               "0): nothing to check");
        }
        // programming an image without data writes nothing and would say it did
        if (program_->parsed() && holdsNoData(session.image())) {
            return refuse(out,
                          "the firmware file holds no data (image length 0 or only 0xFF "
                          "bytes): nothing to program");
        }
        if (blank_->parsed() && length > kFlashImageSize && !file_.empty()) {
            return refuse(out, "the image is longer than the flash image buffer");
        }
        const auto prepared = flash::prepareBenchOperation(session.image(), length, assign, range);
        if (!prepared.refusal.empty()) {
            return refuse(out, prepared.refusal);
        }
        // The commands that change the flash stop on a signal only where that is safe; the
        // handlers are in place before the device is named, so that a Ctrl-C from then on
        // gets that answer instead of killing the program.
        std::optional<StopSignals> signals;
        if (erase_->parsed() || program_->parsed() || writeStatus_->parsed()) {
            signals.emplace();
        }
        int noDevice = kExitNoDevice;
        if (!requireReportedDevice(session, out, &noDevice)) {
            return noDevice;
        }
        bool stopped = false;
        const auto mayChangeFlash = [&] {
            stopped = signals && !signals->stop().beginChangingFlash();
            return !stopped;
        };

        flash::DeviceGuard::Hold hold(session.guard());
        auto& chip = session.chip();
        auto& view = context.view;
        flash::FlashOperations ops(chip, view, session.flashState());
        bool ok = true;
        bool rangeRefused = false;
        // the bench's ISP mode around the command, and the channel open throughout
        std::optional<flash::IspSession> isp;
        isp.emplace(
            chip, flash::IspSessionOptions{.switchMode = !noIsp_, .entry = flash::IspEntry::Bench});
        if (isp->entryFailed()) {
            out.warn("the chip refused to enter ISP mode");
            ok = false;
        } else if (erase_->parsed()) {
            if (!mayChangeFlash()) {
                ok = false;
            } else {
                if (const auto sectors = flash::unalignedEraseText(range);
                    assign && !sectors.empty()) {
                    out.result()["sectors"] = sectors;
                    out.line("Sector erase " + sectors);
                }
                const auto outcome =
                    flash::runBenchErase(chip, ops, view, session.flags(), assign, range, !noIsp_);
                ok = outcome == flash::EraseOutcome::Done;
                rangeRefused = outcome == flash::EraseOutcome::RangeRefused;
            }
        } else if (id_->parsed()) {
            const auto read = flash::benchReadChipId(chip, !noIsp_);
            ok = read.ok;
            if (ok) {
                out.result()["jedecId"] = flash::chipIdText(chip.jedecId());
                out.line("Chip ID: " + flash::chipIdText(chip.jedecId()));
            } else {
                // an ID that was not read is not shown as one
                out.result()["error"] = read.text;
                out.warn(read.text);
            }
        } else if (status_->parsed()) {
            const auto failuresBefore = session.usb().failureCount();
            const std::uint8_t status = chip.flashReadStatus();
            // 0xFF also stands for a status that could not be read
            ok = session.usb().failureCount() == failuresBefore;
            out.result()["status"] = "0x" + flash::hex2(status);
            out.line("Status: 0x" + flash::hex2(status) +
                     (ok ? "" : " (not read: a transfer failed)"));
        } else if (writeEnable_->parsed()) {
            ok = chip.flashWriteEnable();
        } else if (writeDisable_->parsed()) {
            ok = chip.flashWriteDisable();
        } else if (writeStatus_->parsed() && !mayChangeFlash()) {
            ok = false;
        } else if (writeStatus_->parsed()) {
            // read back once the flash has finished the write: a value that did not take
            // is a failure
            std::uint8_t readBack = 0;
            const auto written = flash::benchWriteStatus(chip, ops, *statusValue, writeEnableFirst_,
                                                         !noIsp_, readBack);
            ok = written.ok;
            out.result()["written"] = "0x" + flash::hex2(*statusValue);
            if (ok) {
                out.result()["readBack"] = "0x" + flash::hex2(readBack);
            } else {
                out.result()["error"] = written.text;
                out.warn(written.text);
            }
        } else {
            const auto op = blank_->parsed()     ? flash::BenchOperation::BlankCheck
                            : program_->parsed() ? flash::BenchOperation::Program
                                                 : flash::BenchOperation::Verify;
            const std::vector<std::uint8_t>& image = prepared.image;
            const auto span = prepared.span;
            out.result()["from"] = span.from;
            out.result()["to"] = span.to;
            if (op == flash::BenchOperation::Program && !mayChangeFlash()) {
                ok = false;
            } else {
                const auto outcome = flash::runBenchOperation(op, ops, view, image, span, !noIsp_);
                ok = outcome == flash::BenchOutcome::Done;
                rangeRefused = outcome == flash::BenchOutcome::RangeRefused;
            }
            if (ok && op == flash::BenchOperation::Program) {
                // Programming only clears bits: over data that was not erased the flash
                // holds something else. Exit 0 says the flash holds the file.
                ok = ops.verifyFlash(image, span.from, span.to);
                out.result()["verified"] = ok;
            }
        }
        if (isp->leaveNow() == false) {
            out.warn(kIspNotLeftText);
            ok = false;
        }
        isp.reset();  // the channel is closed before the results are reported
        view.finishProgress();
        out.result()["messages"] = view.messages();
        out.result()["ok"] = ok;
        if (rangeRefused) {
            const std::string why = ops.lastFailure() ? ops.lastFailure()->detail
                                                      : std::string("the range does not fit");
            out.result()["error"] = why;
            out.warn(why);
            return kExitBadInput;
        }
        if (stopped) {
            out.result()["stopped"] = true;
            out.warn("stopped on request before the flash was changed; ISP mode was left");
        } else if (!ok && ops.lastFailure()) {
            // what failed, where and why, e.g. "erase: erasing the flash: the flash is
            // write-protected (status 9C)"
            reportFailure(out,
                          "flash " + std::string(flash_->get_subcommands().front()->get_name()),
                          *ops.lastFailure());
        } else if (!ok) {
            out.warn("the flash command failed");
        }
        const auto saved = session.saveSimulatedFlash();
        if (!saved.empty()) {
            out.warn("cannot save the simulated flash: " + saved);
        }
        return ok && saved.empty() ? kExitOk : kExitFailed;
    }

  private:
    CLI::App* flash_ = nullptr;
    CLI::App* id_ = nullptr;
    CLI::App* status_ = nullptr;
    CLI::App* writeStatus_ = nullptr;
    CLI::App* writeEnable_ = nullptr;
    CLI::App* writeDisable_ = nullptr;
    CLI::App* erase_ = nullptr;
    CLI::App* blank_ = nullptr;
    CLI::App* program_ = nullptr;
    CLI::App* verify_ = nullptr;
    bool noIsp_ = false;
    bool writeEnableFirst_ = false;
    std::string value_;
    std::string file_;
    std::uint32_t length_ = 0;
    std::int64_t startKb_ = 0;
    std::int64_t sizeKb_ = 32;
};

class AutoCommand : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        auto_ = app.add_subcommand(
            "auto",
            "The flash bench's Auto sequence: ISP entry, reload, erase, blank check, program, "
            "verify, protection and ISP exit, each switched by an option");
        auto_->add_option("FILE", file_, "Firmware file (.hex, .h00 or .bin)")->required();
        auto_->add_flag("--no-isp", noIsp_, "Do not enter or leave ISP mode");
        auto_->add_flag("--no-reload", noReload_, "Do not reload the file before the run");
        auto_->add_flag("--no-erase", noErase_, "Skip clearing the status register and the erase");
        auto_->add_flag("--no-blank", noBlank_, "Skip the blank check");
        auto_->add_flag("--no-program", noProgram_, "Skip programming");
        auto_->add_flag("--no-verify", noVerify_, "Skip the verification");
        auto_->add_flag("--protect", protect_, "Protect the flash at the end (off by default)");
        auto_
            ->add_option("--start", startKb_,
                         "Assign Range: first address in KB (erase, blank, program, verify)")
            ->transform(numberIn(0, kAddressSpaceKb));
        auto_->add_option("--size", sizeKb_, "Assign Range: size in KB (erase only)")
            ->transform(numberIn(0, kAddressSpaceKb));
    }

    bool chosen() const override { return auto_ != nullptr && auto_->parsed(); }

    int run(CommandContext& context) override {
        Reporter& out = context.out;
        Session& session = context.session;
        flash::AutoOptions options;
        options.ispMode = !noIsp_;
        options.reloadFile = !noReload_;
        options.erase = !noErase_;
        options.blank = !noBlank_;
        options.program = !noProgram_;
        options.verify = !noVerify_;
        options.protect = protect_;
        options.assignRange = auto_->count("--start") + auto_->count("--size") > 0;
        const auto check = flash::rangeFromKilobytes(startKb_, sizeKb_);
        if (!check.range) {
            return refuse(out, check.error);
        }
        options.range = *check.range;
        if (!loadBenchImage(session.image(), file_, out)) {
            return kExitBadInput;
        }
        // erasing for an image without data would leave the device without firmware
        if (holdsNoData(session.image())) {
            return refuse(out,
                          "the firmware file holds no data (image length 0 or only 0xFF "
                          "bytes): nothing to program");
        }
        // Taken before the device is named: a Ctrl-C from the moment the user sees it stops
        // the run before the erase, with its message, instead of killing the program.
        StopSignals signals;
        int noDevice = kExitNoDevice;
        const auto identity = requireReportedDevice(session, out, &noDevice);
        if (!identity) {
            return noDevice;
        }
        std::vector<std::string> messages;
        flash::AccessRange range;
        flash::AutoHooks hooks{
            .deviceFound = [&] { return session.usb().isFound(); },
            .fileReady = [&] { return session.image().imageLength > 0; },
            .reloadFile =
                [&] {
                    FirmwareFiles files;
                    const auto loaded = loadFirmwareFile(session.image(), files, file_);
                    if (!loaded.loaded) {
                        messages.push_back(loaded.message);
                        out.warn(loaded.message);
                    }
                    return loaded.loaded;
                },
            .message =
                [&](std::string_view, std::string_view text) {
                    messages.emplace_back(text);
                    out.warn(std::string(text));
                },
            .setCaption = [](std::string_view) {},
        };
        flash::AutoSequence sequence(session.chip(), context.view, session.flashState(),
                                     session.flags(), session.guard(), session.image(), range,
                                     hooks);
        sequence.setStopRequest(&signals.stop());
        const auto result = sequence.onAutoClicked(options);
        context.view.finishProgress();
        json steps = json::array();
        for (const auto step : sequence.stepsRun()) {
            steps.push_back(std::string(flash::stepName(step)));
        }
        auto& r = out.result();
        r["steps"] = steps;
        r["messages"] = context.view.messages();
        r["boxes"] = messages;
        r["failed"] = session.flags().updateFailed;
        // a stop skips steps: the run did not do what was asked
        const bool stopped = sequence.stopRequested();
        const bool ok = result == flash::AutoSequence::ClickResult::Ran &&
                        !session.flags().updateFailed && !stopped;
        r["ok"] = ok;
        if (stopped) {
            r["stopped"] = true;
            r["flashChanged"] = sequence.flashChanged();
            out.warn(sequence.flashChanged()
                         ? "stopped on request after the flash was changed: the device may hold "
                           "no working firmware"
                         : "stopped on request before the erase: the flash was not changed and "
                           "the device keeps its firmware");
        }
        using Click = flash::AutoSequence::ClickResult;
        if (result == Click::RangeRefused || result == Click::ReloadFailed ||
            result == Click::EmptyImage) {
            // refused before anything was erased or programmed
            std::string why(result == Click::ReloadFailed ? flash::kReloadFailText
                                                          : flash::kAutoEmptyImageText);
            if (result == Click::RangeRefused) {
                why = sequence.failure() ? sequence.failure()->detail : "the range does not fit";
            }
            r["error"] = why;
            out.warn(why);
            return kExitBadInput;
        }
        if (sequence.failure()) {
            reportFailure(out, "auto", *sequence.failure());
        }
        out.line(ok ? "Auto run finished" : "Auto run failed");
        const auto saved = session.saveSimulatedFlash();
        if (!saved.empty()) {
            out.warn("cannot save the simulated flash: " + saved);
        }
        return ok && saved.empty() ? kExitOk : kExitFailed;
    }

  private:
    CLI::App* auto_ = nullptr;
    std::string file_;
    bool noIsp_ = false;
    bool noReload_ = false;
    bool noErase_ = false;
    bool noBlank_ = false;
    bool noProgram_ = false;
    bool noVerify_ = false;
    bool protect_ = false;
    std::int64_t startKb_ = 0;
    std::int64_t sizeKb_ = 32;
};

}  // namespace

std::unique_ptr<CommandGroup> makeFlashBenchCommands() {
    return std::make_unique<FlashBenchCommands>();
}

std::unique_ptr<CommandGroup> makeAutoCommand() {
    return std::make_unique<AutoCommand>();
}

}  // namespace norvane::cli
