// SPDX-License-Identifier: MIT
// norvane-cli: find the device, update its firmware, read or verify its flash, from a
// terminal or a script, against real hardware or the simulated chip.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>

#include "cli/CommandGroup.h"
#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/Echo.h"
#include "cli/EngineeringCommands.h"
#include "cli/FirmwareCommands.h"
#include "cli/FlashBenchCommands.h"
#include "cli/HistoryCommands.h"
#include "cli/MapCommand.h"
#include "cli/Numbers.h"
#include "cli/OptionTable.h"
#include "cli/ParamCommands.h"
#include "cli/Session.h"
#include "cli/Signals.h"
#include "cli/Station.h"
#include "device/KnownDevices.h"
#include "history/History.h"
#include "platform/HardwareDeviceIo.h"
#include "platform/HexText.h"
#include "sim/Simulation.h"
#include "sim/SimulationOptions.h"

#ifndef NORVANE_VERSION
#define NORVANE_VERSION "0.0.0"
#endif

namespace {

using namespace norvane;
using namespace norvane::cli;

platform::TracingDeviceIo::Sink makeTraceSink(bool json) {
    return [json](const platform::IoTrace& t) {
        const auto code = platform::hexNumber(t.code, 8);
        const auto path = accessPathOfCode(t.code);
        const auto in = platform::hexBytes(t.input);
        const auto out = platform::hexBytes(t.output);
        if (json) {
            const nlohmann::json line = {{"trace", true}, {"path", path}, {"device", t.devicePath},
                                         {"code", code},  {"in", in},     {"out", out},
                                         {"ok", t.ok}};
            std::printf("%s\n", jsonText(line).c_str());
        } else {
            std::printf("trace %s %s code=%s in=%s out=%s %s\n", path.c_str(), t.devicePath.c_str(),
                        code.c_str(), in.c_str(), out.c_str(), t.ok ? "ok" : "FAILED");
        }
    };
}

// CLI11's messages name the option and repeat the tokens typed: room for both.
constexpr std::size_t kParseErrorCharacters = 240;

// The --sim-* options from the one table both programs read them by.
void addSimulationOptions(CLI::App& app, sim::SimulationOptions& sim) {
    addTableOptions(app, sim::simulationOptionTable(), sim);
}

std::string subcommandList(const CLI::App& app) {
    std::string names;
    for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    return names;
}

// A usage error: the reason on the error output, or under --json one object
// {"ok":false,"error":...,"exitCode":2}, as every other refusal gives it.
int usageError(Reporter& out, const std::string& text) {
    out.result()["ok"] = false;
    out.result()["error"] = text;
    out.warn(text + "\nRun with --help for more information.");
    return out.finish(kExitBadInput);
}

// Whether --json was given, read from the arguments themselves: an error met while parsing
// leaves the flag's variable unset.
bool jsonRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg == "--json") {
            return true;
        }
    }
    return false;
}

// CLI11 reports a word that names no subcommand as a missing subcommand; say what it is.
// Its own messages repeat what was typed: they are bounded like every echo of user text.
int reportParseError(CLI::App& app, const CLI::ParseError& e, Reporter& out) {
    if (e.get_exit_code() == 0) {
        return app.exit(e);  // --help, --version
    }
    const bool noneChosen = app.get_subcommands().empty();
    const auto rest = app.remaining();
    if (noneChosen && !rest.empty() && !rest.front().starts_with("-") &&
        (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr ||
         dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr)) {
        return usageError(out, "unknown subcommand \"" + echo(rest.front()) +
                                   "\"; the subcommands are: " + subcommandList(app));
    }
    // the parser's message may hold a value its check has escaped already: its backslashes stay
    return usageError(out, echo(e.what(), kParseErrorCharacters, platform::Backslash::Keep));
}

// The simulation options are meaningless without --simulate: refuse them rather than
// silently run against real hardware.
void refuseSimOptionsWithoutSimulate(const CLI::App& app, bool simulate) {
    if (simulate) {
        return;
    }
    for (const auto* option : app.get_options()) {
        const std::string name = option->get_name();
        if (name.starts_with("--sim-") && option->count() > 0) {
            throw CLI::ValidationError(name, "needs --simulate");
        }
    }
}

void reportLostOutput() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr,
                     "norvane-cli: some output could not be written (standard output was closed "
                     "or is full)\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    ignoreBrokenPipe();
    CLI::App app{"Firmware update and maintenance of USB audio devices built on the Norvane chip.",
                 "norvane-cli"};
    app.require_subcommand(1);
    // Options are written --name on every system: a file path such as /tmp/firmware.bin is a
    // path on Windows too, not an option (the parser's Windows default reads /name as one)
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("norvane-cli ") + NORVANE_VERSION +
                                          " (hardware backend: " + platform::hardwareBackendName() +
                                          ")");
    app.footer(
        "Exit codes: 0 success, 1 the device operation failed, 2 bad arguments or file,\n"
        "3 no device found, 4 cancelled at the confirmation, 5 an update passed with warnings\n"
        "(verified, but the flash may be left writable or the chip in ISP mode).\n"
        "update, auto, flash erase/program/write-status: Ctrl-C (or SIGTERM, SIGQUIT, SIGHUP)\n"
        "before the erase stops at once and keeps the firmware (exit 1); after the erase began\n"
        "a first one only warns, a second one stops after the current step, still protecting\n"
        "the flash and leaving ISP mode. A device used by another program is waited for a few\n"
        "seconds, then refused (exit 1).\n"
        "Faults for --sim-fault: fail-transfer=N, unplug-after=N, flash-busy, mailbox-silent,\n"
        "spi-never-ready, i2c-nack; K:FAULT for simulated device K only (2:fail-transfer=500).\n"
        "Numbers are decimal or 0x (or 0X) hexadecimal (010 is ten, A1 is refused: write 0xA1);\n"
        "only param vid/pid take four hex digits without 0x, as the window shows them. I2C\n"
        "addresses are the 8-bit write form the window shows (0x20; its read phase uses 0x21).");

    bool json = false;
    bool trace = false;
    SimulationOptions sim;
    std::string deviceSelector;
    app.add_flag("--json", json,
                 "Machine-readable output: one JSON object per result and trace line");
    app.add_option("--device", deviceSelector,
                   "Act on this device: its number in `list`, its port, or a part of its path");
    app.add_flag("--trace", trace, "Print every I/O control sent to the driver, one line each");
    app.add_flag("--simulate", sim.enabled, "Use the simulated chip instead of real hardware");
    std::string historyFile;
    bool noHistory = false;
    auto* historyOption = app.add_option(
        "--history", historyFile,
        "Keep the update history in FILE (default: $XDG_STATE_HOME/norvane/history.jsonl, "
        "~/.local/state/norvane/history.jsonl)");
    app.add_flag("--no-history", noHistory, "Keep no update history")->excludes(historyOption);
    addSimulationOptions(app, sim);

    // Subcommand families defined in their own files, in the order of the help.
    CommandGroups groups;
    groups.push_back(makeFirmwareCommands());
    groups.push_back(makeStationCommands());
    groups.push_back(makeRegisterCommands());
    groups.push_back(makeI2cCommands());
    groups.push_back(makeStatusCommand());
    groups.push_back(makeHidCommand());
    groups.push_back(makeParamCommands());
    groups.push_back(makeFlashBenchCommands());
    groups.push_back(makeAutoCommand());
    groups.push_back(makeMapCommand());
    groups.push_back(makeHistoryCommand());
    for (auto& group : groups) {
        group->add(app);
    }

    Reporter out(jsonRequested(argc, argv));
    try {
        app.parse(argc, argv);
        refuseSimOptionsWithoutSimulate(app, sim.enabled);
    } catch (const CLI::ParseError& e) {
        return reportParseError(app, e, out);
    }
    try {
        checkSimulationOptions(sim);
    } catch (const std::invalid_argument& e) {
        return usageError(out, e.what());
    }
    out = Reporter(json);
    if (historyOption->count() > 0 &&
        historyFile.find_first_not_of(" \t\r\n") == std::string::npos) {
        return usageError(out, "--history was given no file name; name one, or give --no-history");
    }
    setHistorySettings({.file = noHistory ? std::nullopt
                                : historyFile.empty()
                                    ? history::defaultHistoryPath()
                                    : std::optional<std::filesystem::path>(historyFile),
                        .toolVersion = NORVANE_VERSION});
    const bool selectorGiven = app.get_option("--device")->count() > 0;
    CommandGroup* chosen = nullptr;
    for (auto& group : groups) {
        if (group->chosen()) {
            chosen = group.get();
            break;
        }
    }
    if (chosen == nullptr) {
        return usageError(out,
                          "no subcommand was given; the subcommands are: " + subcommandList(app));
    }
    const CommandNeeds needs = chosen->needs();
    // a fifo would block the update on its first record, a directory or device never holds it
    if (const auto& file = historySettings().file; needs.writesHistory && file) {
        if (const std::string refusal = history::historyFileRefusal(*file); !refusal.empty()) {
            out.result()["error"] = refusal;
            out.warn("error: " + refusal);
            return out.finish(kExitBadInput);
        }
    }

    try {
        if (!needs.device) {
            const int code = out.finish(chosen->runWithoutDevice(out));
            reportLostOutput();
            return code;
        }
        Session session(sim, trace ? makeTraceSink(json) : nullptr,
                        [&out](const std::string& text) { out.warn(text); });
        ConsoleView view({.quiet = json,
                          .terminal = isatty(fileno(stderr)) != 0,
                          .assumeYes = needs.assumeYes,
                          .interactive = isatty(fileno(stdin)) != 0});
        if (!needs.refusesDeviceSelector.empty() && selectorGiven) {
            return usageError(out, needs.refusesDeviceSelector);
        }
        if (selectorGiven) {
            const auto selection = selectDevice(presentDevices(session.io()), deviceSelector);
            const std::string text =
                "--device \"" + echo(deviceSelector) + "\": " + selection.message;
            if (selection.error == SelectionError::Blank) {
                return usageError(out, text);
            }
            if (!selection.device && !needs.withoutSelectedDevice) {
                out.result()["error"] = text;
                out.warn("error: " + text);
                return out.finish(selection.error == SelectionError::Ambiguous ? kExitBadInput
                                                                               : kExitNoDevice);
            }
            if (selection.device) {
                session.selectDevicePath(selection.device->path);
            }
        }
        CommandContext context{session, view, out};
        const int code = out.finish(chosen->run(context));
        reportLostOutput();
        return code;
    } catch (const DeviceInUse& e) {
        out.result()["error"] = e.what();
        out.warn(std::string("error: ") + e.what());
        const int code = out.finish(kExitFailed);
        reportLostOutput();
        return code;
    } catch (const std::invalid_argument& e) {
        // a malformed simulation option, read when the session is built
        const int code = usageError(out, e.what());
        reportLostOutput();
        return code;
    } catch (const std::exception& e) {
        out.result()["error"] = e.what();
        out.warn(std::string("error: ") + e.what());
        const int code = out.finish(kExitBadInput);
        reportLostOutput();
        return code;
    }
}
