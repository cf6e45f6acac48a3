// SPDX-License-Identifier: MIT
#pragma once

// A shift's summary: the units a station updated and how each one ended, counted by unit (not
// by attempt). The station draws it at its end from what it ran; `history --summary` draws the
// same from the records of one or several stations.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "history/History.h"

namespace norvane::updating {

// One update of one unit, as a summary counts it.
struct Attempt {
    // Who the unit is: its serial (read after the update, else before); else the serial its
    // port last gave, marked as inferred; else its port (unitKeyOf).
    std::string unit;
    std::string port;
    std::string result;  // history::kResultPassed, kResultPassedWithWarnings, kResultFailed,
                         // kResultInterrupted
    // why it did not pass: the failure's text; for a pass with warnings, its warnings; empty
    // when it passed (and when an interrupted update left no word of why)
    std::string cause;
    // time_point{}: not known (a record without a readable time); counted all the same, but
    // in no time span
    std::chrono::system_clock::time_point started{};
    std::optional<std::chrono::system_clock::time_point> ended;  // none: interrupted
};

// "SN123"; "SN123?" for a serial only inferred from the port; "port 1-3" without either
// ("port ?" when the port is not known either).
[[nodiscard]] std::string unitKeyOf(const std::string& serial, const std::string& inferredSerial,
                                    const std::string& port);

// A unit whose last attempt did not pass.
struct UnitNotPassed {
    std::string unit;
    std::string port;
    int attempts = 0;
    std::string lastResult;
    std::string lastCause;
};

// Each unit is counted once, by how its last attempt ended, so the four counts add up to
// `units`.
struct ShiftSummary {
    int units = 0;               // units seen (each counted once, however often attempted)
    int passedFirstTime = 0;     // the first attempt passed, and the last one too
    int passedAfterRetry = 0;    // an earlier attempt did not pass, the last one did
    int passedWithWarnings = 0;  // the last attempt passed with warnings
    int notRecovered = 0;        // the last attempt failed or was interrupted
    int attempts = 0;
    // with warnings or not recovered: one per unit, in the order the units were first seen
    std::vector<UnitNotPassed> notPassed;
    std::optional<std::chrono::system_clock::time_point> firstStart;  // of any attempt
    std::optional<std::chrono::system_clock::time_point> lastEnd;     // of any that ended

    // passedFirstTime / units; 0 without units
    [[nodiscard]] double firstPassYield() const;
    // from firstStart to lastEnd; 0 without either
    [[nodiscard]] std::chrono::seconds duration() const;
    // Every unit seen ended passed (passed with warnings is not passed).
    [[nodiscard]] bool allPassed() const { return passedFirstTime + passedAfterRetry == units; }
};

// Attempts in any order; they are counted in the order of their start.
[[nodiscard]] ShiftSummary summarize(std::vector<Attempt> attempts);

// The attempts the history's updates record, one per update: the unit by its serial (read
// after, else before), else its inferred serial, else its port; the started record's time, the
// finished record's time (none when interrupted); the result (history::resultText); the
// cause from the finished record's "failure" ("text"), or its warnings.
[[nodiscard]] std::vector<Attempt> attemptsOf(const std::vector<history::UpdateEntry>& updates);

}  // namespace norvane::updating
