// SPDX-License-Identifier: MIT
#include "cli/FlashBenchCommands.h"

#include <functional>
#include <span>
#include <vector>

#include "cli/FailureReport.h"
#include "cli/NumberOption.h"
#include "cli/Numbers.h"
#include "cli/Signals.h"

#include "cli/HistoryCommands.h"
#include "flash/AccessRange.h"
#include "flash/AutoSequence.h"
#include "flash/FlashBench.h"
#include "flash/FlashOperations.h"
#include "flash/IspSession.h"
#include "image/FirmwareLoader.h"

namespace norvane::cli {
namespace {

using nlohmann::json;

int refuseBenchInput(Reporter& out, const std::string& why) {
    out.warn(why);
    out.result()["error"] = why;
    return kExitBadInput;
}

// The flash's 24-bit address space in KB: the most a range's start or size can be.
constexpr auto kAddressSpaceKb = static_cast<std::uint32_t>(flash::kFlashAddressSpace / 1024);
constexpr const char* kIspNotLeftText =
    "the chip did not leave ISP mode (unplug the device and plug it in again)";

// A sector erase over --start/--size (in KB) on the command line: the flash erases whole 4 KB
// sectors, so a range off their bounds would take bytes before its start or leave some of its
// own; refused, naming the sectors that cover it. An empty range erases nothing and is refused
// too. Empty when the range can be erased as typed.
std::string eraseRangeRefusal(std::int64_t startKb, std::int64_t sizeKb) {
    if (sizeKb == 0) {
        return "--size 0: a range of no bytes erases nothing (leave out --start and --size to "
               "erase the whole chip)";
    }
    constexpr std::int64_t kSectorKb = flash::FlashOperations::kSectorSize / 1024;
    if (startKb % kSectorKb == 0 && sizeKb % kSectorKb == 0) {
        return {};
    }
    const flash::AccessRange range{static_cast<std::uint32_t>(startKb) * 1024,
                                   static_cast<std::uint32_t>(sizeKb) * 1024};
    const flash::SectorSpan covering = flash::sectorsCovering(range);
    return "--start " + std::to_string(startKb) + " --size " + std::to_string(sizeKb) +
           " does not start and end on the flash's 4 KB sectors, which it erases whole (the "
           "erase would take bytes outside the range or leave some of it); the sectors that "
           "cover it are " +
           flash::sectorSpanText(covering) + ": --start " + std::to_string(covering.first / 1024) +
           " --size " + std::to_string((covering.end - covering.first) / 1024);
}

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
        for (const Subcommand& row : subcommands()) {
            apps_.push_back(flash_->add_subcommand(row.name, row.help));
            if (row.options != nullptr) {
                (this->*row.options)(*apps_.back());
            }
        }
    }

    bool chosen() const override { return flash_ != nullptr && flash_->parsed(); }

    CommandNeeds needs() const override {
        CommandNeeds needs;
        needs.writesHistory = is(chosenRow(), "program");  // programming is an update
        return needs;
    }

    int run(CommandContext& context) override {
        const Subcommand& row = chosenRow();
        Reporter& out = context.out;
        Session& session = context.session;
        Checked checked;
        if (const int code = validate(row, out, session, checked); code != kExitOk) {
            return code;
        }
        // The commands that change the flash stop on a signal only where that is safe; the
        // handlers are in place before the device is named, so that a Ctrl-C from then on
        // gets that answer instead of killing the program.
        std::optional<StopSignals> signals;
        if (row.changesFlash) {
            signals.emplace();
        }
        int noDevice = kExitNoDevice;
        if (!requireReportedDevice(session, out, &noDevice)) {
            return noDevice;
        }
        Ran ran;
        hold::DeviceGuard::Hold hold(session.guard());
        flash::FlashOperations ops(session.chip(), context.view, session.flashState());
        Bench bench{session, context.view, out, ops, checked, [&] {
                        ran.stopped = signals && !signals->stop().beginChangingFlash();
                        return !ran.stopped;
                    }};
        // a second stop once the flash is at risk ends an erase of sectors after its sector and
        // a program after its chunk (a chip erase is one step: the stop comes after it)
        if (signals) {
            ops.setStopBetweenSteps([&signals] { return signals->stop().requested(); });
        }
        {
            // the bench's ISP mode around the command, and the channel open throughout
            const auto beforeEntry = session.usb().failureCount();
            flash::IspSession isp(
                session.chip(),
                flash::IspSessionOptions{.switchMode = !noIsp_, .entry = flash::IspEntry::Bench});
            if (isp.entryFailed()) {
                ran.result = ispEntryFailure(session.usb(), beforeEntry);
            } else {
                (this->*row.handler)(bench, ran);
                if (signals && signals->stop().requested() && !ran.stopped) {
                    // stopped after the current step: what was said on the signal is done
                    ran.stoppedAfterStep = true;
                    ran.protectionConfirmed = protectAfterStop(session, ops);
                }
            }
            const auto beforeExit = session.usb().failureCount();
            if (isp.leaveNow() == false) {
                ran.ispModeLeft = false;
                ran.result = ispExitFailure(out, session.usb(), beforeExit, std::move(ran.result));
            }
        }  // the channel is closed before the results are reported
        return finish(context, std::string("flash ") + row.name, ops, std::move(ran));
    }

  private:
    // What the validation found: every option checked and converted, the file loaded.
    struct Checked {
        std::optional<std::uint8_t> statusValue;  // write-status
        flash::AccessRange range;
        bool assign = false;  // --start or --size given: the range, not the whole flash
        std::uint32_t length = 0;
        flash::BenchPreparation prepared;  // the image and span an operation works on
    };
    // What a subcommand works with, once the device is held.
    struct Bench {
        Session& session;
        ConsoleView& view;
        Reporter& out;
        flash::FlashOperations& ops;
        const Checked& checked;
        // False once a stop was asked for: the flash must then not be changed.
        std::function<bool()> mayChangeFlash;
    };
    // How a subcommand ended.
    struct Ran {
        hold::DeviceResult result;
        bool rangeRefused = false;  // the range does not fit the flash that answered
        bool stopped = false;       // stopped on request before the flash was changed
        // stopped on request once the flash was being changed: after the current step, with
        // the flash protected again (protectionConfirmed: the status read back says so)
        bool stoppedAfterStep = false;
        bool protectionConfirmed = false;
        bool ispModeLeft = true;  // false: the ISP mode the command entered was not left
    };
    using Handler = void (FlashBenchCommands::*)(Bench&, Ran&);
    using Options = void (FlashBenchCommands::*)(CLI::App&);
    // One subcommand: adding one is one row.
    struct Subcommand {
        const char* name;
        const char* help;
        Options options;  // its own options and arguments, or none
        Handler handler;
        bool changesFlash;  // signals are handled and stop it only before the change
    };
    // In the order of the help text.
    static std::span<const Subcommand> subcommands();

    const Subcommand& chosenRow() const {
        for (std::size_t i = 0; i < apps_.size(); ++i) {
            if (apps_[i]->parsed()) {
                return subcommands()[i];
            }
        }
        return subcommands().front();  // require_subcommand(1) makes one of them parsed
    }
    bool is(const Subcommand& row, std::string_view name) const { return name == row.name; }
    std::size_t optionCount(std::string_view option) const {
        std::size_t count = 0;
        for (const CLI::App* app : apps_) {
            if (app->get_option_no_throw(std::string(option)) != nullptr) {
                count += app->count(std::string(option));
            }
        }
        return count;
    }

    // Every check of what was typed, before the device is looked for: a refusal sends nothing.
    int validate(const Subcommand& row, Reporter& out, Session& session, Checked& checked) {
        if (is(row, "write-status")) {
            try {
                checked.statusValue = parseByte(value_, "the status value");
            } catch (const std::invalid_argument& e) {
                return refuseBenchInput(out, std::string(e.what()) + "; nothing was sent");
            }
        }
        checked.assign = optionCount("--start") + optionCount("--size") > 0;
        const auto check = flash::rangeFromKilobytes(startKb_, sizeKb_);
        if (!check.range) {
            return refuseBenchInput(out, check.error);
        }
        checked.range = *check.range;
        if (is(row, "erase") && checked.assign) {
            if (const std::string refusal = eraseRangeRefusal(startKb_, sizeKb_);
                !refusal.empty()) {
                return refuseBenchInput(out, "flash erase: " + refusal + "; nothing was erased");
            }
        }
        const bool blank = is(row, "blank");
        // a FILE given empty is a file named "", refused as such, never taken for no file
        const bool fileGiven = optionCount("FILE") > 0;
        if (blank && fileGiven == (optionCount("--length") > 0)) {
            return refuseBenchInput(out, "blank takes either FILE or --length");
        }
        // a file that did not arrive whole is programmed only with --force
        const bool loaded =
            !fileGiven ||
            (is(row, "program") ? loadImageToProgram(session.image(), file_, out, force_)
                                : loadBenchImage(session.image(), file_, out));
        if (!loaded) {
            return kExitBadInput;
        }
        checked.length = fileGiven ? session.image().imageLength : length_;
        // a check over no bytes would succeed without reading anything
        if ((blank || is(row, "verify")) && checked.length == 0) {
            return refuseBenchInput(out, fileGiven
                                             ? "the firmware file holds no data (image length 0): "
                                               "nothing to check"
                                             : "--length 0: nothing to check");
        }
        // programming an image without data writes nothing and would say it did
        if (is(row, "program") && holdsNoData(session.image())) {
            return refuseBenchInput(out,
                                    "the firmware file holds no data (image length 0 or only 0xFF "
                                    "bytes): nothing to program");
        }
        if (blank && checked.length > kFlashImageSize && !file_.empty()) {
            return refuseBenchInput(out, "the image is longer than the flash image buffer");
        }
        checked.prepared = flash::prepareBenchOperation(session.image(), checked.length,
                                                        checked.assign, checked.range);
        if (!checked.prepared.refusal.empty()) {
            return refuseBenchInput(out, checked.prepared.refusal);
        }
        return kExitOk;
    }

    // The options of each subcommand.
    void writeStatusOptions(CLI::App& command) {
        command.add_option("V", value_, "Value, decimal or 0x hexadecimal, e.g. 0x9C")->required();
        command.add_flag("--write-enable", writeEnableFirst_,
                         "Send write enable first (the flash ignores the write without it)");
    }
    void eraseOptions(CLI::App& command) { addRangeOptions(&command, startKb_, sizeKb_, true); }
    void blankOptions(CLI::App& command) {
        command.add_option("FILE", file_, "Firmware file whose length is checked");
        command.add_option("--length", length_, "Number of bytes instead of a file's length")
            ->transform(numberIn(0, static_cast<std::uint32_t>(flash::kFlashAddressSpace)));
        addRangeOptions(&command, startKb_, sizeKb_, false);
    }
    void fileOptions(CLI::App& command) {
        command.add_option("FILE", file_, "Firmware file")->required();
        addRangeOptions(&command, startKb_, sizeKb_, false);
    }
    void programOptions(CLI::App& command) {
        fileOptions(command);
        command.add_flag("--force", force_,
                         "Program even a file that did not arrive whole (a hex file without its "
                         "end-of-file record)");
    }

    // A bench command's failure as the page says it ("Write Status Fail: device gone"): a
    // transfer failure when the channel met one since `before`.
    static hold::DeviceResult commandFailure(const NorvaneUsb& usb, std::uint64_t before,
                                             std::string text) {
        hold::OperationFailure failure;
        failure.detail = std::move(text);
        const bool transferFailed = usb.failureCount() != before;
        return {transferFailed ? hold::DeviceOutcome::TransferFailed : hold::DeviceOutcome::Failed,
                std::move(failure)};
    }
    // The failure an operation recorded, or what the channel met when it recorded none.
    static hold::DeviceResult operationFailure(const flash::FlashOperations& ops,
                                               const NorvaneUsb& usb, std::uint64_t before,
                                               std::string_view action) {
        if (ops.lastFailure()) {
            return hold::DeviceResult::failed(*ops.lastFailure());
        }
        return hold::DeviceResult::failed(
            channelFailure(usb, before, std::string(action), "the flash did not do it"));
    }
    static hold::DeviceResult ispEntryFailure(const NorvaneUsb& usb, std::uint64_t before) {
        return hold::DeviceResult::failed(
            channelFailure(usb, before, "entering ISP mode", "the chip refused to enter ISP mode"));
    }
    // A command that went through but left the chip in ISP mode failed; one that failed
    // keeps its own cause, and the warning says the rest.
    static hold::DeviceResult ispExitFailure(Reporter& out, const NorvaneUsb& usb,
                                             std::uint64_t before, hold::DeviceResult result) {
        if (result.ok()) {
            return hold::DeviceResult::failed(
                channelFailure(usb, before, "leaving ISP mode", kIspNotLeftText));
        }
        out.warn(kIspNotLeftText);
        return result;
    }

    // The flash is protected again after a stop, as the update protects it: the protection
    // value depends on the part, so the flash is identified first when it was not.
    static bool protectAfterStop(Session& session, flash::FlashOperations& ops) {
        if (session.flashState().flashPageSize == 0 && !ops.identifyFlash()) {
            return false;  // a flash that gives no ID cannot be told what protects it
        }
        return flash::protectFlashAgain(session.chip(), ops, session.flashState());
    }

    // The subcommands.
    void readId(Bench& b, Ran& ran) {
        auto& chip = b.session.chip();
        const auto before = b.session.usb().failureCount();
        const auto read = flash::benchReadChipId(chip, !noIsp_);
        if (!read.ok) {
            // an ID that was not read is not shown as one
            ran.result = commandFailure(b.session.usb(), before, read.text);
            return;
        }
        b.out.result()["jedecId"] = flash::chipIdText(chip.jedecId());
        b.out.line("Chip ID: " + flash::chipIdText(chip.jedecId()));
    }

    void readStatus(Bench& b, Ran& ran) {
        const auto before = b.session.usb().failureCount();
        const std::uint8_t status = b.session.chip().flashReadStatus();
        // 0xFF also stands for a status that could not be read: a transfer failed then
        const bool read = b.session.usb().failureCount() == before;
        ran.result = hold::resultSince(b.session.usb(), before, read, "reading the status register",
                                       hold::DeviceOutcome::TransferFailed);
        b.out.result()["status"] = "0x" + flash::hex2(status);
        b.out.line("Status: 0x" + flash::hex2(status) +
                   (ran.result.ok() ? "" : " (not read: " + ran.result.cause() + ")"));
    }

    void writeEnable(Bench& b, Ran& ran) { setWriteEnable(b, ran, true); }
    void writeDisable(Bench& b, Ran& ran) { setWriteEnable(b, ran, false); }
    void setWriteEnable(Bench& b, Ran& ran, bool enable) {
        const auto before = b.session.usb().failureCount();
        const auto sent = flash::benchWriteEnable(b.session.chip(), enable, !noIsp_);
        if (!sent.ok) {
            ran.result = commandFailure(b.session.usb(), before, sent.text);
        }
    }

    void writeStatus(Bench& b, Ran& ran) {
        if (!b.mayChangeFlash()) {
            return;
        }
        // read back once the flash has finished the write: a value that did not take is a
        // failure
        const std::uint8_t value = *b.checked.statusValue;
        const auto before = b.session.usb().failureCount();
        std::uint8_t readBack = 0;
        const auto written = flash::benchWriteStatus(b.session.chip(), b.ops, value,
                                                     writeEnableFirst_, !noIsp_, readBack);
        b.out.result()["written"] = "0x" + flash::hex2(value);
        if (!written.ok) {
            ran.result = commandFailure(b.session.usb(), before, written.text);
            return;
        }
        b.out.result()["readBack"] = "0x" + flash::hex2(readBack);
    }

    void erase(Bench& b, Ran& ran) {
        auto& session = b.session;
        if (!b.mayChangeFlash()) {
            return;
        }
        // a range off the sectors' bounds was refused: the flash erases the range as typed
        const flash::AccessRange& range = b.checked.range;
        if (b.checked.assign) {
            b.out.result()["sectors"] = flash::erasedSectorsText(range);
        }
        const auto before = session.usb().failureCount();
        const auto outcome = flash::runBenchErase(session.chip(), b.ops, b.view, session.flags(),
                                                  b.checked.assign, range, !noIsp_);
        ran.rangeRefused = outcome == flash::EraseOutcome::RangeRefused;
        if (outcome != flash::EraseOutcome::Done && !ran.rangeRefused) {
            ran.result = operationFailure(b.ops, session.usb(), before, "erasing the flash");
        }
    }

    void blankCheck(Bench& b, Ran& ran) { operate(b, ran, flash::BenchOperation::BlankCheck); }
    void program(Bench& b, Ran& ran) { operate(b, ran, flash::BenchOperation::Program); }
    void verify(Bench& b, Ran& ran) { operate(b, ran, flash::BenchOperation::Verify); }
    void operate(Bench& b, Ran& ran, flash::BenchOperation op) {
        const Checked& c = b.checked;
        const std::vector<std::uint8_t>& image = c.prepared.image;
        const auto span = c.prepared.span;
        b.out.result()["from"] = span.from;
        b.out.result()["to"] = span.to;
        const bool programming = op == flash::BenchOperation::Program;
        if (programming && !b.mayChangeFlash()) {
            return;
        }
        const auto before = b.session.usb().failureCount();
        // programming is an update of the flash: the history hears of it before it begins
        std::unique_ptr<updating::UpdateRecorder> journal;
        if (programming && historySettings().file) {
            journal = makeHistoryJournal(historySettings(), journalDeviceOf(b.session), file_,
                                         b.session.image(),
                                         [&b](const std::string& text) { b.out.warn(text); });
        }
        if (journal) {
            journal->started(
                {.jedecId = b.session.chip().jedecId(), .imageLength = span.to - span.from});
        }
        const auto outcome = flash::runBenchOperation(op, b.ops, b.view, image, span, !noIsp_);
        if (outcome == flash::BenchOutcome::RangeRefused) {
            ran.rangeRefused = true;
        } else if (outcome != flash::BenchOutcome::Done) {
            ran.result = operationFailure(b.ops, b.session.usb(), before, "the operation");
        } else if (programming) {
            // Programming only clears bits: over data that was not erased the flash holds
            // something else. Exit 0 says the flash holds the file.
            const bool verified = b.ops.verifyFlash(image, span.from, span.to);
            b.out.result()["verified"] = verified;
            if (!verified) {
                ran.result = operationFailure(b.ops, b.session.usb(), before, "verifying");
            }
        }
        if (journal) {
            // the bench's program writes no protection; its bracket leaves ISP mode
            journal->finished({.success = outcome == flash::BenchOutcome::Done && ran.result.ok(),
                               .failure = ran.rangeRefused
                                              ? std::optional<hold::OperationFailure>(
                                                    hold::OperationFailure::plain(
                                                        "the range does not fit the flash"))
                                              : ran.result.failure,
                               .protectionConfirmed = false,
                               .ispModeLeft = !noIsp_ && outcome == flash::BenchOutcome::Done});
            if (!journal->warnings().empty()) {
                b.out.result()["historyWarnings"] = journal->warnings();
            }
        }
    }

    // Says how the command ended and gives its exit code.
    int finish(CommandContext& context, const std::string& command,
               const flash::FlashOperations& ops, Ran ran) {
        Reporter& out = context.out;
        context.view.finishProgress();
        out.result()["messages"] = context.view.messages();
        out.result()["ok"] =
            ran.result.ok() && !ran.rangeRefused && !ran.stopped && !ran.stoppedAfterStep;
        if (ran.rangeRefused) {
            const std::string why = ops.lastFailure() ? ops.lastFailure()->detail
                                                      : std::string("the range does not fit");
            out.result()["error"] = why;
            out.warn(why);
            return kExitBadInput;
        }
        int code = kExitOk;
        if (ran.stopped) {
            out.result()["stopped"] = true;
            out.warn("stopped on request before the flash was changed; ISP mode was left");
            code = kExitFailed;
        } else if (ran.stoppedAfterStep) {
            out.result()["stopped"] = true;
            out.result()["protectionConfirmed"] = ran.protectionConfirmed;
            // the step's own failure ("erasing the flash 0x001000: stopped on request"), or
            // none when the step it stopped after was the last (a chip erase)
            if (!ran.result.ok()) {
                (void)reportResult(out, command, ran.result);  // the exit code is 1 either way
            }
            out.warn(std::string("stopped on request after the current step: ") +
                     (ran.protectionConfirmed
                          ? "the flash was protected"
                          : "the flash's protection could not be confirmed (it may be writable)") +
                     (noIsp_            ? ""
                      : ran.ispModeLeft ? " and ISP mode left"
                                        : ", but ISP mode was not left") +
                     "; the flash holds only what was done before the stop");
            code = kExitFailed;
        } else {
            // what failed, where and why, e.g. "flash erase: erasing the flash: the flash is
            // write-protected (status 9C)"
            code = reportResult(out, command, ran.result);
        }
        const auto saved = context.session.saveSimulatedFlash();
        if (!saved.empty()) {
            out.warn("cannot save the simulated flash: " + saved);
            return code == kExitOk ? kExitFailed : code;
        }
        return code;
    }

    CLI::App* flash_ = nullptr;
    std::vector<CLI::App*> apps_;  // by row of subcommands()
    bool noIsp_ = false;
    bool writeEnableFirst_ = false;
    bool force_ = false;
    std::string value_;
    std::string file_;
    std::uint32_t length_ = 0;
    std::int64_t startKb_ = 0;
    std::int64_t sizeKb_ = 32;
};

std::span<const FlashBenchCommands::Subcommand> FlashBenchCommands::subcommands() {
    static const Subcommand rows[] = {
        {"id", "Read the flash's JEDEC ID", nullptr, &FlashBenchCommands::readId, false},
        {"status", "Read the flash status register", nullptr, &FlashBenchCommands::readStatus,
         false},
        {"write-status", "Write the flash status register (no write enable is sent first)",
         &FlashBenchCommands::writeStatusOptions, &FlashBenchCommands::writeStatus, true},
        {"write-enable", "Send the flash's write enable", nullptr, &FlashBenchCommands::writeEnable,
         false},
        {"write-disable", "Send the flash's write disable", nullptr,
         &FlashBenchCommands::writeDisable, false},
        {"erase",
         "Erase the whole chip, or the 4 KB sectors of --start/--size (in KB, multiples of 4: "
         "a range off the sectors is refused); fails on a write-protected flash (write-status "
         "0x00 --write-enable clears the protection)",
         &FlashBenchCommands::eraseOptions, &FlashBenchCommands::erase, true},
        {"blank", "Blank check the length of FILE (or --length bytes) from --start",
         &FlashBenchCommands::blankOptions, &FlashBenchCommands::blankCheck, false},
        {"program",
         "Program FILE into the flash from --start (erase it first), then verify it; fails on a "
         "write-protected flash",
         &FlashBenchCommands::programOptions, &FlashBenchCommands::program, true},
        {"verify", "Compare the flash from --start with FILE", &FlashBenchCommands::fileOptions,
         &FlashBenchCommands::verify, false},
    };
    return rows;
}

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
        auto_->add_flag("--force", force_,
                        "Run even with a file that did not arrive whole (a hex file without its "
                        "end-of-file record)");
        auto_
            ->add_option("--start", startKb_,
                         "Assign Range: first address in KB (erase, blank, program, verify)")
            ->transform(numberIn(0, kAddressSpaceKb));
        auto_->add_option("--size", sizeKb_, "Assign Range: size in KB (erase only)")
            ->transform(numberIn(0, kAddressSpaceKb));
    }

    bool chosen() const override { return auto_ != nullptr && auto_->parsed(); }

    CommandNeeds needs() const override {
        CommandNeeds needs;
        needs.writesHistory = !noErase_ || !noProgram_;  // a run that changes the flash
        return needs;
    }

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
            return refuseBenchInput(out, check.error);
        }
        options.range = *check.range;
        if (options.assignRange && options.erase) {
            if (const std::string refusal = eraseRangeRefusal(startKb_, sizeKb_);
                !refusal.empty()) {
                return refuseBenchInput(out, "auto: " + refusal + "; nothing was sent");
            }
        }
        // a file that did not arrive whole is run only with --force
        if (!loadImageToProgram(session.image(), file_, out, force_)) {
            return kExitBadInput;
        }
        // erasing for an image without data would leave the device without firmware
        if (holdsNoData(session.image())) {
            return refuseBenchInput(out,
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
                    // the file may have changed since it was checked: the run stops before
                    // the erase
                    return loaded.loaded && !refusedAsNotWhole(loaded.warnings, force_, out);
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
        const auto journal =
            historySettings().file
                ? makeHistoryJournal(historySettings(), journalDeviceOf(session), file_,
                                     session.image(),
                                     [&out](const std::string& text) { out.warn(text); })
                : nullptr;
        sequence.setJournal(journal.get());
        const auto result = sequence.onAutoClicked(options);
        context.view.finishProgress();
        if (journal && !journal->warnings().empty()) {
            out.result()["historyWarnings"] = journal->warnings();
        }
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
    bool force_ = false;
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
