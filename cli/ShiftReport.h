// SPDX-License-Identifier: MIT
#pragma once

// How the command line shows a shift's summary (updating::ShiftSummary): the one text and the
// one JSON form of every command that prints a summary (`history --summary`).

#include <string>

#include <nlohmann/json.hpp>

#include "updating/ShiftSummary.h"

namespace norvane::cli {

// "Shift summary" and one aligned line per count (units, passed first time, passed after retry,
// passed with warnings, failed, not recovered, attempts), the first-pass yield in percent ("-"
// without units), the duration H:MM:SS with the first start and the last end in UTC; then,
// when any unit did not pass, "Not passed:" and one line per unit (unit, port, attempts, last
// result and cause), every outside field escaped (platform::echo).
[[nodiscard]] std::string shiftSummaryText(const updating::ShiftSummary& summary);

// {"units", "passedFirstTime", "passedAfterRetry", "passedWithWarnings", "notRecovered",
// "attempts", "firstPassYield" (0..1, null without units), "durationSeconds", "firstStart" and
// "lastEnd" (UTC, null when none), "notPassed": [{"unit", "port", "attempts", "lastResult",
// "lastCause"}]}.
[[nodiscard]] nlohmann::json shiftSummaryJson(const updating::ShiftSummary& summary);

}  // namespace norvane::cli
