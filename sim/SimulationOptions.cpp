// SPDX-License-Identifier: MIT
#include "sim/SimulationOptions.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "platform/Echo.h"
#include "platform/HexText.h"
#include "platform/Numbers.h"
#include "platform/UsageText.h"
#include "sim/SpiFlash.h"

namespace norvane::sim {
namespace {

using platform::echo;

// Reads the simulation's command-line options, checks them and converts them into
// SimulationSettings. One table, kOptions, drives both the parsing and the help text.
// readSimulationArguments matches each argument to a row, whose function checks the value and
// stores it in SimulationOptions. Rules that span several options wait until all arguments are
// read, when checkSimulationOptions builds the settings once as a test. The parsers report bad
// input by throwing std::invalid_argument, which readSimulationArguments turns into an error text.
bool allDecimal(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::pair<std::uint8_t, std::uint8_t> parseVersion(std::string_view text) {
    const auto dot = text.find('.');
    if (dot != std::string_view::npos) {
        const auto major = text.substr(0, dot);
        const auto minor = text.substr(dot + 1);
        // At most three digits each, so stoul cannot overflow, and the test below then refuses 256
        // to 999. "1.2.3" fails because the minor part would be "2.3", which is not all digits.
        if (allDecimal(major) && allDecimal(minor) && major.size() <= 3 && minor.size() <= 3) {
            const auto a = std::stoul(std::string(major));
            const auto b = std::stoul(std::string(minor));
            if (a < 256 && b < 256) {
                return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
            }
        }
    }
    throw std::invalid_argument(
        "firmware version must look like 1.12 (two numbers up to 255), not " + echo(text));
}

// "RATE,STATUS" -> the three stream registers 0xA4, 0xA5 (0) and 0xA6.
std::array<std::uint8_t, 3> parseStream(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        // The message has no subject because the callers put the option name in front of it.
        throw std::invalid_argument("takes RATE,STATUS (e.g. 0x04,0x01), not " + echo(text));
    }
    // "0x04,0x01" gives {0x04, 0, 0x01}.
    return {platform::parseByte(text.substr(0, comma), "the stream rate"), 0,
            platform::parseByte(text.substr(comma + 1), "the stream status")};
}

// Turns a refusal from readNumber into the exception that the table's callers expect; both limits
// are passed on to it.
std::uint32_t numberIn(std::string_view text, std::uint32_t min, std::uint32_t max) {
    const auto reading = platform::readNumber(text, min, max);
    if (!reading.value) {
        throw std::invalid_argument(reading.refusal);
    }
    return *reading.value;
}

std::string profileNames() {
    std::string names;
    for (const auto& p : flashProfiles()) {
        names += (names.empty() ? "" : ", ") + p.name;
    }
    return names;
}

// The rows appear in the help in this order. An empty value name marks a switch, which is called
// with an empty value. The flag before each function is true for the two rows that append to a
// list; for the others, giving the option twice keeps the last value. Each function must check
// before it stores and throw std::invalid_argument on a bad value, since readSimulationArguments
// catches only that type.
const SimulationOption kOptions[] = {
    {"--sim-flash", "PROFILE", "flash part of the simulated chip: c2-256, c2-32, ef-256 or bf-aai",
     std::string(kDefaultFlashProfile), false,
     [](SimulationOptions& o, std::string_view v) {
         // Checked here because simulationSettings copies the name without looking it up.
         if (findFlashProfile(v) == nullptr) {
             throw std::invalid_argument("unknown flash profile '" + echo(v) +
                                         "'; the profiles are " + profileNames());
         }
         o.flashProfile = std::string(v);
     }},
    {"--sim-mode", "MODE",
     "audio: the simulated device runs its firmware; boot: it waits in firmware-update mode",
     std::string(modeName(kDefaultMode)), false,
     [](SimulationOptions& o, std::string_view v) {
         if (v != "audio" && v != "boot") {
             throw std::invalid_argument("must be audio or boot, not '" + echo(v) + "'");
         }
         o.mode = std::string(v);
     }},
    {"--sim-pid", "PID", "audio-mode product of the simulated device: 0xF080, 0xF081 or 0xF082",
     platform::hexNumber(kDefaultAudioPid, 4), false,
     [](SimulationOptions& o, std::string_view v) {
         // Two steps with different messages: 0x10000 is refused by numberIn, while 0xF083 is a
         // valid 16-bit number and is refused by the range test below. The first step also makes
         // the cast to 16 bits lossless.
         const auto pid = numberIn(v, 0, 0xFFFF);
         if (pid < 0xF080 || pid > 0xF082) {
             throw std::invalid_argument("must be 0xF080, 0xF081 or 0xF082, not '" + echo(v) + "'");
         }
         o.pid = static_cast<std::uint16_t>(pid);
     }},
    {"--sim-version", "MAJOR.MINOR",
     "firmware version the simulated device reports, each number 0 to 255",
     versionText(kDefaultFirmwareMajor, kDefaultFirmwareMinor), false,
     [](SimulationOptions& o, std::string_view v) {
         static_cast<void>(parseVersion(v));  // checked here, read again into the settings
         o.firmwareVersion = std::string(v);
     }},
    {"--sim-fault", "FAULT",
     "a fault of the simulated device (repeatable): fail-transfer=N, unplug-after=N, "
     "flash-busy, mailbox-silent, spi-never-ready, i2c-nack; K:FAULT for device K only",
     "", true,
     [](SimulationOptions& o, std::string_view v) {
         // the device number is held to --sim-devices once every option is read
         checkFaults({std::string(v)}, std::numeric_limits<int>::max());
         o.faults.emplace_back(v);
     }},
    {"--sim-state", "FILE",
     "keep the simulated flash in this file between runs (raw image and FILE.state)", "", false,
     [](SimulationOptions& o, std::string_view v) {
         if (v.empty()) {
             throw std::invalid_argument("needs a file name");
         }
         o.stateFile = std::string(v);
     }},
    {"--sim-fast", "", "run the simulation on virtual time: no real waiting", "", false,
     [](SimulationOptions& o, std::string_view) { o.fast = true; }},
    {"--sim-stream", "RATE,STATUS",
     "stream status of the simulated device (registers 0xA4 and 0xA6, e.g. 0x09,0x03)", "", false,
     [](SimulationOptions& o, std::string_view v) {
         static_cast<void>(parseStream(v));  // checked here, read again into the settings
         o.stream = std::string(v);
     }},
    {"--sim-i2c-slave", "ADDR",
     "an I2C slave of the simulated device at this 8-bit address (repeatable; default one at "
     "0x20)",
     "", true,
     [](SimulationOptions& o, std::string_view v) {
         // The result is dropped and the text kept; simulationSettings parses it again. Parsing
         // here ties a bad address to this option in the error.
         static_cast<void>(platform::parseI2cAddress(v));
         o.i2cSlaves.emplace_back(v);
     }},
    {"--sim-eeprom", "",
     "the simulated device has its parameter EEPROM (and keeps parameters over replug)", "", false,
     [](SimulationOptions& o, std::string_view) { o.eeprom = true; }},
    {"--sim-devices", "N", "number of independent devices on the simulated bus, 1 to 64",
     std::to_string(kDefaultDevices), false,
     [](SimulationOptions& o, std::string_view v) {
         o.devices = static_cast<int>(numberIn(v, 1, kMaxSimulatedDevices));
     }},
    {"--sim-plug", "PLAN",
     "devices arriving and leaving on time: SECONDS:+K plugs device K in, SECONDS:-K pulls it "
     "out, e.g. 0:+1,2.5:+2,20:-1 (a device the plan names starts unplugged)",
     "", false,
     [](SimulationOptions& o, std::string_view v) {
         // the device numbers are held to --sim-devices once every option is read
         static_cast<void>(parsePlugPlan(v, kMaxSimulatedDevices));
         o.plugPlan = std::string(v);
     }},
    {"--sim-bus-us", "US", "modelled USB time of one control transfer, in microseconds",
     std::to_string(kDefaultBusMicroseconds), false,
     [](SimulationOptions& o, std::string_view v) {
         o.busMicroseconds = numberIn(v, 0, kMaxBusMicroseconds);
     }},
};

}  // namespace

std::string versionText(std::uint8_t major, std::uint8_t minor) {
    // std::to_string takes the bytes as integers, so 1 and 12 give "1.12", a form that
    // parseVersion reads back.
    return std::to_string(major) + "." + std::to_string(minor);
}

std::span<const SimulationOption> simulationOptionTable() {
    return kOptions;
}

// Compares the whole name, so a caller must cut off "=value" first. The returned pointer refers to
// the static table and stays valid while the program runs.
const SimulationOption* findSimulationOption(std::string_view name) {
    for (const auto& row : kOptions) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

void checkSimulationOptions(const SimulationOptions& options) {
    // Called only for what it throws. The state file rule below is not part of simulationSettings,
    // so a caller that uses that function alone does not get it.
    static_cast<void>(simulationSettings(options));
    if (!options.stateFile.empty() && options.devices > 1) {
        throw std::invalid_argument(
            "--sim-state keeps the flash of one device; it cannot be used with "
            "--sim-devices above 1");
    }
}

SimulationSettings simulationSettings(const SimulationOptions& options) {
    // Mode and device count are checked again although the table rows have checked them, which
    // covers options filled in by other means.
    if (options.mode != "audio" && options.mode != "boot") {
        throw std::invalid_argument("simulated mode must be audio or boot, not " +
                                    echo(options.mode));
    }
    if (options.devices < 1 || options.devices > kMaxSimulatedDevices) {
        throw std::invalid_argument("the simulated bus holds 1 to 64 devices, not " +
                                    std::to_string(options.devices));
    }
    SimulationSettings settings;
    settings.flashProfile = options.flashProfile;
    settings.mode = options.mode == "boot" ? DeviceMode::Boot : DeviceMode::Audio;
    // Copied in boot mode as well; deviceConfigFor uses it only for audio.
    settings.pid = options.pid;
    settings.vid = options.vid;
    settings.busTime = std::chrono::microseconds(options.busMicroseconds);
    settings.eeprom = options.eeprom;
    std::tie(settings.firmwareMajor, settings.firmwareMinor) =
        parseVersion(options.firmwareVersion);
    // With no stream text, streamStatus stays unset and deviceConfigFor leaves the configuration's
    // own value in place.
    if (!options.stream.empty()) {
        try {
            settings.streamStatus = parseStream(options.stream);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string("--sim-stream: ") + e.what());
        }
    }
    for (const auto& text : options.i2cSlaves) {
        settings.i2cSlaves.push_back(platform::parseI2cAddress(text));
    }
    // Here the real device count applies: "3:flash-busy" passes its table row, but is refused when
    // there are only two devices.
    checkFaults(options.faults, options.devices);
    settings.faults = options.faults;
    settings.devices = options.devices;
    if (!options.plugPlan.empty()) {
        // Parsed against the actual number of devices, where the table row allowed up to
        // kMaxSimulatedDevices.
        settings.plugPlan = parsePlugPlan(options.plugPlan, options.devices);
    }
    return settings;
}

// Arguments that are not simulation options go to rest in their original order. The first error
// ends the reading, so when error is set, options and rest may be incomplete.
SimulationArguments readSimulationArguments(const std::vector<std::string>& args) {
    SimulationArguments read;
    std::string firstSimOption;  // a --sim-* option given without --simulate
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the bare option matches. With "=value" attached it is not in the table either and
        // ends up in rest.
        if (arg == kSimulateOption) {
            read.options.enabled = true;
            continue;
        }
        const auto eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const SimulationOption* row = findSimulationOption(name);
        // An unknown name is no error here, even one starting with --sim-; whoever reads rest has
        // to deal with it.
        if (row == nullptr) {
            read.rest.push_back(arg);
            continue;
        }
        std::string value;
        if (row->valueName.empty()) {
            if (eq != std::string::npos) {
                read.error = name + " takes no value";
                return read;
            }
        } else if (eq != std::string::npos) {
            // Split at the first '=', so the value may contain more of them:
            // "--sim-fault=fail-transfer=500" gives the value "fail-transfer=500".
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with dashes. Advancing i keeps the loop from reading it again as an option.
            value = args[++i];
        } else {
            read.error = name + " needs a value (" + std::string(row->valueName) + ")";
            return read;
        }
        if (firstSimOption.empty()) {
            firstSimOption = name;
        }
        try {
            row->apply(read.options, value);
        } catch (const std::invalid_argument& e) {
            read.error = name + ": " + e.what();
            return read;
        }
    }
    // Tested after the loop because --simulate may come after the options that need it. Only the
    // first such option is named.
    if (!firstSimOption.empty() && !read.options.enabled) {
        read.error = firstSimOption + ": needs --simulate";
        return read;
    }
    // The checks across options run only when the simulation is enabled. No option name is put in
    // front, as the fault may lie in a combination.
    if (read.options.enabled) {
        try {
            checkSimulationOptions(read.options);
        } catch (const std::invalid_argument& e) {
            read.error = e.what();
        }
    }
    return read;
}

std::string simulationUsage() {
    const auto entry = platform::usageEntry;
    std::string text = entry(std::string(kSimulateOption),
                             "run against a simulated device instead of the hardware");
    // Built from the same rows the parser uses, so a new row appears in the help without further
    // work.
    for (const auto& row : kOptions) {
        std::string left(row.name);
        if (!row.valueName.empty()) {
            left += " " + std::string(row.valueName);
        }
        std::string help(row.help);
        if (!row.defaultText.empty()) {
            help += " (default " + std::string(row.defaultText) + ")";
        }
        text += entry(left, help);
    }
    return text;
}

}  // namespace norvane::sim
