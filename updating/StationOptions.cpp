// SPDX-License-Identifier: MIT
#include "updating/StationOptions.h"

#include <array>
#include <stdexcept>

#include "device/FirmwareVersion.h"
#include "history/History.h"
#include "platform/Numbers.h"
#include "platform/UsageText.h"

namespace norvane::updating {
namespace {

// Holds the station's options as one table and reads arguments against it. Each row carries its
// name, help text and a function that checks a value and stores it in StationChoices, so lookup,
// parsing and usage text all follow the same rows. readStationArguments() finds the row, works out
// the value, calls the row's function and turns an exception from it into an error text. Arguments
// that match no row are handed back untouched.
bool isSha256Text(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Folding A to F is enough, since the caller has already checked for hexadecimal digits: "AB09"
// becomes "ab09".
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// A name recorded in every record: something to read, not nothing.
std::string nameValue(std::string_view value) {
    if (value.empty()) {
        throw std::invalid_argument("must not be empty");
    }
    return std::string(value);
}

// The size must match the rows: with fewer rows than stated, the array would end in blank entries
// with a null `apply`. The lambdas capture nothing, which lets them convert to plain function
// pointers.
constexpr std::array<StationOption, 9> kOptions = {{
    {"--count", "N", "end once N units have ended (passed, or set aside after --max-attempts)",
     false,
     [](StationChoices& c, std::string_view v) {
         // The range starts at 1 because 0 in StationChoices stands for no count given.
         c.count = static_cast<int>(platform::parseNumber(v, 1, 1000000, "the number of units"));
     }},
    {"--max-attempts", "N", "set a unit aside after N failed updates in the shift", false,
     [](StationChoices& c, std::string_view v) {
         c.maxAttempts = static_cast<int>(platform::parseNumber(v, 1, 1000, "the attempts"));
     }},
    {"--reflash", "",
     "update again a unit that passed and is plugged in again (else it is reported as already "
     "updated)",
     false, [](StationChoices& c, std::string_view) { c.reflash = true; }},
    {"--expect-version", "X.Y",
     "fail a unit whose firmware version read back after its update is not X.Y", false,
     [](StationChoices& c, std::string_view v) {
         const auto version = parseFirmwareVersion(v);
         if (!version) {
             throw std::invalid_argument("give the version as X.Y, two numbers of 0 to 255");
         }
         c.expectVersion = version->text();
     }},
    {"--allow-sha256", "HEX",
     "start only with a firmware file of this SHA-256, as the history records it (repeatable)",
     true,
     [](StationChoices& c, std::string_view v) {
         if (!isSha256Text(v)) {
             throw std::invalid_argument("give the SHA-256 as 64 hexadecimal digits");
         }
         // Adds to the list, where the other rows overwrite, so repeating the option allows
         // several files.
         c.allowedSha256.push_back(lowerCase(v));
     }},
    {"--require-history", "", "take no new units once a history record cannot be written", false,
     [](StationChoices& c, std::string_view) { c.requireHistory = true; }},
    {"--operator", "NAME", "who runs the station, for every record", false,
     [](StationChoices& c, std::string_view v) { c.operatorName = nameValue(v); }},
    {"--station-id", "NAME", "which station this is, for every record (default: the host name)",
     false, [](StationChoices& c, std::string_view v) { c.stationId = nameValue(v); }},
    {"--no-bell", "", "no bell when a unit fails", false,
     [](StationChoices& c, std::string_view) { c.noBell = true; }},
}};

}  // namespace

// The span views a constant with static lifetime, so it stays valid for the whole run.
std::span<const StationOption> stationOptionTable() {
    return kOptions;
}

// Matches the whole name exactly, with no abbreviations, and returns null for an unknown one.
const StationOption* findStationOption(std::string_view name) {
    for (const auto& row : kOptions) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// Stops at the first error. Choices read before it stay set, so a caller has to check `error`
// before using them.
StationArguments readStationArguments(const std::vector<std::string>& args) {
    StationArguments read;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto eq = arg.find('=');
        // Cuts at the first "=", so "--station-id=a=b" gives the value "a=b". Without one, substr
        // takes the whole argument.
        const std::string name = arg.substr(0, eq);
        const StationOption* row = findStationOption(name);
        if (row == nullptr) {
            read.rest.push_back(arg);
            continue;
        }
        std::string value;
        if (row->valueName.empty()) {
            // Even "--reflash=" with nothing after it is refused.
            if (eq != std::string::npos) {
                read.error = name + " takes no value";
                return read;
            }
        } else if (eq != std::string::npos) {
            // The value may be empty, as in "--operator=", which nameValue() then refuses.
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // Moving i on keeps the value from being read as an argument of its own.
            value = args[++i];
        } else {
            read.error = name + " needs a value (" + std::string(row->valueName) + ")";
            return read;
        }
        try {
            row->apply(read.choices, value);
        } catch (const std::invalid_argument& e) {
            read.error = name + ": " + e.what();
            return read;
        }
    }
    return read;
}

std::string stationUsage() {
    std::string text;
    for (const auto& row : kOptions) {
        std::string left(row.name);
        if (!row.valueName.empty()) {
            left += " " + std::string(row.valueName);
        }
        text += platform::usageEntry(left, row.help);
    }
    return text;
}

// An empty id can only mean that the option was not given, as nameValue() refuses an empty one.
std::string stationIdOf(const StationChoices& choices) {
    return choices.stationId.empty() ? history::hostName() : choices.stationId;
}

}  // namespace norvane::updating
