// SPDX-License-Identifier: MIT
// The command-line soak: one `norvane-cli --simulate ... flash ...` or `... auto ...` per run,
// parsed and run in process through the command groups the binary runs, on a session built
// from the simulation options as the binary builds it, on a device whose flash was left in
// a drawn state by earlier work.

#include <cstdio>
#include <memory>
#include <sstream>

#include "cli/CommandGroup.h"
#include "cli/FlashBenchCommands.h"
#include "cli/Session.h"
#include "device/ChannelLease.h"
#include "flash/AccessRange.h"
#include "sim/SimBackend.h"
#include "tests/soak/BenchDraw.h"
#include "tests/soak/Soak.h"
#include "tests/soak/SoakDraw.h"

namespace norvane::soak {
namespace {

enum class Command { Erase, Blank, Program, Verify, WriteStatus, Id, Status, WriteEnable, Auto };

// How often each command is drawn: the ones that erase, write and check the flash most.
constexpr Command kCommandTable[] = {
    Command::Auto,   Command::Auto,        Command::Auto,    Command::Erase,   Command::Erase,
    Command::Blank,  Command::Blank,       Command::Program, Command::Program, Command::Verify,
    Command::Verify, Command::WriteStatus, Command::Id,      Command::Status,  Command::WriteEnable,
};

// One drawn command line and what it asks for.
struct CliDraw {
    Command command = Command::Auto;
    std::string line;
    bool noIsp = false;        // flash --no-isp / auto --no-isp
    bool ispBefore = false;    // the chip was left in ISP mode before the command
    bool byLength = false;     // blank --length N instead of FILE
    std::string statusValue;   // write-status V
    bool writeEnable = false;  // write-status --write-enable
    // auto's options
    bool erase = true, blank = true, program = true, verify = true, protect = false;
};

CliDraw drawCommand(std::mt19937_64& rng, const BenchRange& range, const std::string& file,
                    std::uint32_t length) {
    CliDraw d;
    d.command = kCommandTable[rng() % std::size(kCommandTable)];
    d.noIsp = rng() % 5 == 0;
    d.ispBefore = d.noIsp && rng() % 2 == 0;
    std::ostringstream line;
    const std::string start = " --start " + std::to_string(range.startKb);
    const std::string size = " --size " + std::to_string(range.sizeKb);
    if (d.command == Command::Auto) {
        line << "auto " << file;
        const bool reload = rng() % 2 == 0;
        d.erase = rng() % 4 != 0;
        d.blank = rng() % 4 != 0;
        d.program = rng() % 4 != 0;
        d.verify = rng() % 4 != 0;
        d.protect = rng() % 2 == 0;
        const std::pair<bool, const char*> flags[] = {
            {d.noIsp, " --no-isp"},    {!reload, " --no-reload"},     {!d.erase, " --no-erase"},
            {!d.blank, " --no-blank"}, {!d.program, " --no-program"}, {!d.verify, " --no-verify"},
            {d.protect, " --protect"},
        };
        for (const auto& [on, text] : flags) {
            if (on) {
                line << text;
            }
        }
        if (range.assign) {
            line << start << size;
        }
        d.line = line.str();
        return d;
    }
    line << "flash" << (d.noIsp ? " --no-isp" : "");
    switch (d.command) {
        case Command::Erase:
            line << " erase" << (range.assign ? start + size : "");
            break;
        case Command::Blank:
            d.byLength = rng() % 2 == 0;
            line << " blank " << (d.byLength ? "--length " + std::to_string(length) : file)
                 << (range.assign ? start : "");
            break;
        case Command::Program:
            line << " program " << file << (range.assign ? start : "");
            break;
        case Command::Verify:
            line << " verify " << file << (range.assign ? start : "");
            break;
        case Command::WriteStatus: {
            constexpr const char* kValues[] = {"0x00", "0x9C", "0xFF", "0x7F", "0x1C"};
            d.statusValue = kValues[rng() % std::size(kValues)];
            d.writeEnable = rng() % 4 != 0;
            line << " write-status " << d.statusValue << (d.writeEnable ? " --write-enable" : "");
            break;
        }
        case Command::Id:
            line << " id";
            break;
        case Command::Status:
            line << " status";
            break;
        case Command::WriteEnable:
            line << (rng() % 2 == 0 ? " write-enable" : " write-disable");
            break;
        case Command::Auto:
            break;
    }
    d.line = line.str();
    return d;
}

// Transfers the command takes at most, roughly, so that a drawn fault point lands in it.
std::uint64_t commandEstimate(const CliDraw& cmd, const Setting& run, const BenchRange& range) {
    const std::uint64_t blocks = run.length / 64 + 1;
    switch (cmd.command) {
        case Command::Auto:
            return transferEstimate(run.profile, run.length);
        case Command::Erase:
            return range.assign ? 60 + static_cast<std::uint64_t>(range.sizeKb) / 4 * 40 : 400;
        case Command::Blank:
        case Command::Verify:
            return 60 + blocks * 4;
        case Command::Program:
            return transferEstimate(run.profile, run.length) / 2;
        case Command::WriteStatus:
        case Command::Id:
        case Command::Status:
        case Command::WriteEnable:
            return 40;
    }
    return 40;
}

}  // namespace

void runOneCli(std::uint64_t seed, SoakReport& report) {
    std::mt19937_64 rng(seed);
    Setting run = drawSetting(rng, seed);
    const auto bytes = imageOf(rng, run);
    const BenchRange range = drawBenchRange(rng, run.length, profileFlashSize(run.profile));
    const FlashStart start = drawFlashStart(rng);
    const ImageFile file(run, bytes);
    const CliDraw cmd = drawCommand(rng, range, file.path().string(), run.length);

    // --simulate --sim-fast --sim-flash PROFILE --sim-mode audio|boot, with the bound watching
    // every I/O control through the trace hook the binary's --trace uses.
    cli::SimulationOptions sim;
    sim.enabled = true;
    sim.fast = true;
    sim.flashProfile = run.profile;
    sim.mode = run.audio ? "audio" : "boot";
    sim::SimDevice* device = nullptr;
    RunBound* boundSeen = nullptr;
    std::uint64_t malformed = 0;
    cli::Session session(sim, [&](const platform::IoTrace& trace) {
        if (!trace.ok && trace.failure == platform::IoFailure::MalformedRecord) {
            ++malformed;
        }
        if (boundSeen != nullptr && !boundSeen->count() && device != nullptr) {
            // past the bound: every later transfer fails, so the command ends at once
            device->faults().failTransferAt = 1;
            device->faults().failTransferCount = ~std::uint64_t{0};
        }
    });
    device = session.simulatedDevices().front();
    RunBound bound(session.clock());
    std::vector<std::string> broken;

    const auto span = flash::operationSpan(range.assign, range.range, run.length);
    prepareFlash(device->chip().flash(), start, span, bytes, rng);
    if (cmd.ispBefore) {
        // an earlier command left the chip in ISP mode
        auto& usb = session.usb();
        if (session.findDevice()) {
            const ChannelLease channel(usb);
            if (!session.chip().setIspMode(true)) {
                broken.push_back(
                    "the earlier ISP entry did not go through (no fault is armed yet)");
            }
        }
    }
    const sim::SpiFlash& flashChip = device->chip().flash();
    const bool ispBefore = device->chip().ispMode();
    const bool protectedBefore = flashProtected(device->chip().flash());
    const auto writesBefore = device->chip().flash().arrayWrites();
    const auto statusBefore = device->chip().flash().status();

    std::unique_ptr<cli::CommandGroup> group =
        cmd.command == Command::Auto ? cli::makeAutoCommand() : cli::makeFlashBenchCommands();
    CLI::App app;
    group->add(app);
    cli::ConsoleView view({.quiet = true, .assumeYes = true, .interactive = false});
    cli::Reporter out(true);
    cli::CommandContext context{session, view, out};

    armFault(run, rng, *device, commandEstimate(cmd, run, range));
    const auto transfersBefore = device->transfers();
    bound.start();
    boundSeen = &bound;
    int code = -1;
    try {
        app.parse(cmd.line, false);
        code = group->run(context);
    } catch (const std::exception& e) {
        broken.push_back(std::string("the command threw: ") + e.what());
    }
    boundSeen = nullptr;
    const auto& result = out.result();
    const bool succeeded = code == cli::kExitOk;

    // The command ended within its bound of transfers and virtual time.
    if (bound.exceeded()) {
        broken.push_back("the command did not end within its bound of transfers and time");
    }
    // No malformed record reached the drivers.
    if (malformed != 0) {
        broken.push_back("a malformed record reached the driver");
    }
    // The exit code is one of: 0 done, 1 the device operation failed, 2 refused before
    // anything was erased or programmed; never "no device".
    if (code != cli::kExitOk && code != cli::kExitFailed && code != cli::kExitBadInput) {
        broken.push_back("exit code " + std::to_string(code));
    }
    // Refused before the device is looked at: a range the image does not fit in the 24-bit
    // address space, an image without data to program, nothing to check. Refused once the
    // flash's ID gives its size: an image or erase past its end (known only when the chip
    // was in ISP mode and the ID could be read).
    const bool takesImage = cmd.command == Command::Blank || cmd.command == Command::Program ||
                            cmd.command == Command::Verify || cmd.command == Command::Auto;
    const bool programs = cmd.command == Command::Program || cmd.command == Command::Auto;
    const bool inIsp = !cmd.noIsp || cmd.ispBefore;
    const bool erases =
        cmd.command == Command::Erase || (cmd.command == Command::Auto && cmd.erase);
    // a sector erase off the sectors' bounds would take bytes outside the range typed
    const bool offSectors = range.assign && range.offSectors && erases;
    const bool refusedBefore =
        offSectors ||
        (takesImage && ((programs && run.noData()) || run.length == 0 || range.refused));
    const bool autoChecks = cmd.blank || cmd.program || cmd.verify;
    const bool pastFlash =
        (takesImage && range.imagePastFlash && (cmd.command != Command::Auto || autoChecks)) ||
        (range.assign && range.erasePastFlash &&
         (cmd.command == Command::Erase || (cmd.command == Command::Auto && cmd.erase)));
    const bool mustRefuse = refusedBefore || (pastFlash && inIsp && run.flashClean());
    if (mustRefuse && code != cli::kExitBadInput) {
        broken.push_back("a command line to refuse was not refused");
    }
    if (code == cli::kExitBadInput && !refusedBefore && !pastFlash) {
        broken.push_back("exit code 2 for a command line that is valid");
    }
    // A command refused before the device was looked at sends nothing; a refused auto has
    // only looked for the device, and one refused for the flash's end only read its ID: none
    // changed anything: no array write, the same ISP mode and status.
    if (code == cli::kExitBadInput) {
        if (cmd.command != Command::Auto && refusedBefore &&
            device->transfers() != transfersBefore) {
            broken.push_back("a refused command sent transfers");
        }
        if (flashChip.arrayWrites() != writesBefore || device->chip().ispMode() != ispBefore ||
            flashChip.status() != statusBefore) {
            broken.push_back("a refused command changed the device");
        }
    }
    // An exit code of success never comes with a failed step: the result says ok, no
    // failure text was shown, and auto reports no failed step and showed no box.
    if (succeeded) {
        if (!result.value("ok", false)) {
            broken.push_back("exit code 0 with a result that is not ok");
        }
        for (const auto& m : view.messages()) {
            if (m.find("Fail") != std::string::npos) {
                broken.push_back("exit code 0 after the failure text \"" + m + "\"");
            }
        }
        if (cmd.command == Command::Auto &&
            (result.value("failed", true) ||
             !result.value("boxes", nlohmann::json::array()).empty())) {
            broken.push_back("auto exited 0 with a failed step or a box");
        }
    }
    // A check that reports success checked the flash: nothing after the check writes the
    // array (the ISP exit, the protection), so at the end the span is really blank (blank
    // check; auto's blank check when no program follows it) or really holds the image
    // (verify; auto's verify).
    if (succeeded) {
        const bool blankClaim = cmd.command == Command::Blank ||
                                (cmd.command == Command::Auto && cmd.blank && !cmd.program);
        // a program that exits 0 has verified what it wrote
        const bool verifyClaim = cmd.command == Command::Verify ||
                                 cmd.command == Command::Program ||
                                 (cmd.command == Command::Auto && cmd.verify);
        if (blankClaim && !flashBlank(flashChip, span.from, span.to)) {
            broken.push_back("a blank check exited 0 over a flash that is not blank");
        }
        if (verifyClaim && !flashHolds(flashChip, span.from, bytes)) {
            broken.push_back("a verify exited 0 over a flash that differs from the image");
        }
    }
    // An erase that exited 0 erased: the whole chip, or every 4 KiB sector that holds an
    // address of the range (sector erases are sent from the range's start, 4 KiB apart).
    if (succeeded && cmd.command == Command::Erase) {
        const auto size = static_cast<std::uint32_t>(flashChip.contents().size());
        bool erased = true;
        if (!range.assign) {
            erased = flashBlank(flashChip, 0, size);
        } else {
            for (std::uint64_t a = range.range.start;
                 a < std::uint64_t{range.range.start} + range.range.size; a += 4096) {
                const auto sector = static_cast<std::uint32_t>(a % size) & ~0xFFFu;
                erased = erased && flashBlank(flashChip, sector, sector + 4096);
            }
        }
        if (!erased) {
            broken.push_back("an erase exited 0 but the flash is not erased");
        }
    }
    // auto --protect that exits 0 protected the flash.
    if (succeeded && cmd.command == Command::Auto && cmd.protect && !flashProtected(flashChip)) {
        broken.push_back("auto --protect exited 0 but the flash is writable");
    }
    // Without a fault in the flash work, a command the flash can carry out succeeds: in ISP
    // mode, with nothing refused, an erase of a writable flash, a blank check of a blank
    // span, a program of a writable span that is blank or holds the image already, a verify
    // of the image, the single commands, and an auto run that erases what it checks and
    // verifies only what it programmed.
    if (run.flashClean() && inIsp && !refusedBefore && !pastFlash && code != cli::kExitBadInput) {
        bool expected = false;
        const std::uint64_t erasedEnd =
            range.assign ? flash::sectorsErased(range.range).end : ~std::uint64_t{0};
        switch (cmd.command) {
            case Command::Erase:
                expected = !protectedBefore;
                break;
            case Command::Blank:
                expected = start.contents == FlashContents::Blank;
                break;
            case Command::Program:
                expected = !protectedBefore && start.contents != FlashContents::OldData;
                break;
            case Command::Verify:
                expected = start.contents == FlashContents::Image;
                break;
            case Command::WriteStatus:
                // the flash takes a status write only after a write enable
                expected = cmd.writeEnable;
                break;
            case Command::Id:
            case Command::Status:
            case Command::WriteEnable:
                expected = true;
                break;
            case Command::Auto:
                expected = cmd.erase && erasedEnd >= span.to && (!cmd.verify || cmd.program);
                break;
        }
        if (expected && !succeeded) {
            broken.push_back("a command without a fault did not succeed");
        }
    }
    // Only erase, program and auto write the flash array.
    if (cmd.command != Command::Erase && cmd.command != Command::Program &&
        cmd.command != Command::Auto && flashChip.arrayWrites() != writesBefore) {
        broken.push_back("a command that does not write the flash wrote its array");
    }

    // While the device still answers:
    releaseFlashFaults(*device);
    if (device->plugged()) {
        const bool ispNow = device->chip().ispMode();
        // - a command that enters ISP mode itself leaves it when it fails; one run with
        //   --no-isp leaves the chip as it found it;
        if (!cmd.noIsp && !succeeded && ispNow) {
            broken.push_back("a failed command left the chip in ISP mode");
        }
        if (cmd.noIsp && ispNow != ispBefore) {
            broken.push_back("a command with --no-isp changed the chip's ISP mode");
        }
        // - auto --protect, run in ISP mode, ends with the flash protected; write-status of a
        //   value with every block protection bit that exited 0 (with its write enable or
        //   without) left those bits set; one of 00 that exited 0 cleared them;
        // - nothing else changes the protection but auto's "Clear Status register" (erase).
        const bool protectedNow = flashProtected(flashChip);
        const bool inIsp = !cmd.noIsp || ispBefore;
        const auto bits = flashChip.profile().protectBits;
        if (cmd.command == Command::Auto && code != cli::kExitBadInput && cmd.protect && inIsp &&
            !protectedNow) {
            char text[80];
            std::snprintf(text, sizeof text,
                          "auto --protect left the flash writable (status 0x%02X)",
                          flashChip.status());
            broken.push_back(text);
        }
        if (cmd.command == Command::WriteStatus && succeeded) {
            const auto value = static_cast<std::uint8_t>(std::stoul(cmd.statusValue, nullptr, 16));
            if ((value & bits) == bits && !protectedNow) {
                broken.push_back("write-status " + cmd.statusValue +
                                 " exited 0 but the flash is writable");
            }
            if (value == 0 && (flashChip.status() & bits) != 0) {
                broken.push_back("write-status 0x00 exited 0 but the flash is protected");
            }
        }
        const bool mayChangeProtection =
            cmd.command == Command::WriteStatus ||
            (cmd.command == Command::Auto && (cmd.protect || cmd.erase));
        if (!mayChangeProtection && protectedNow != protectedBefore) {
            broken.push_back("the command changed the flash's protection");
        }
    }
    if (session.simulatedDevices().front() != device) {
        broken.push_back("the session changed its device");
    }

    std::string what = run.describe() + ", `" + cmd.line + "`, " + flashStartName(start) +
                       (protectedBefore ? " protected" : " writable") + " flash" +
                       (cmd.ispBefore ? ", chip left in ISP mode before" : "") + ", exit " +
                       std::to_string(code);
    recordRun(report, Sequence::Cli, seed, what, run.fault != FaultKind::None, succeeded, broken);
}

}  // namespace norvane::soak
