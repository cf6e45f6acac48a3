// SPDX-License-Identifier: MIT
#include "cli/ShiftReport.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/Echo.h"
#include "history/History.h"

namespace norvane::cli {

using nlohmann::json;

namespace {

// "2026-12-18T09:01:02Z": a shift is read to the second
std::string secondsText(std::chrono::system_clock::time_point when) {
    // The first 19 characters end at the seconds, so the fraction is cut and not rounded:
    // 09:01:02.987 reads 09:01:02. The cut takes the closing "Z" too, which is why it is put back.
    const std::string text = history::utcTimeText(when);
    return text.substr(0, 19) + "Z";
}

// Hours are neither padded nor carried into days, so long shifts stay readable as hours: 3725 s
// gives 1:02:05 and 360000 s gives 100:00:00.
std::string durationText(std::chrono::seconds duration) {
    const auto total = duration.count();
    char text[64];
    // The casts fix the argument type for %lld, since the count type of std::chrono::seconds
    // differs between platforms. For 3725, 3725 / 60 is 62 and 62 % 60 leaves 2 minutes.
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
    return text;
}

std::string padded(const std::string& text, std::size_t width) {
    // The sizes are unsigned, so the comparison must come before the subtraction: without it a
    // text longer than the width would ask for a huge run of spaces. Such a text is returned
    // unchanged.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace

std::string shiftSummaryText(const updating::ShiftSummary& summary) {
    // One table feeds both loops below, the one that measures and the one that prints. Its order
    // is the order of the lines.
    const std::pair<const char*, int> counts[] = {
        {"units", summary.units},
        {"passed first time", summary.passedFirstTime},
        {"passed after retry", summary.passedAfterRetry},
        {"passed with warnings", summary.passedWithWarnings},
        {"failed, not recovered", summary.notRecovered},
        {"attempts", summary.attempts},
    };
    // The longest label, "failed, not recovered", has 21 characters, so 22 leaves one space before
    // the number. A longer label needs a larger width here.
    constexpr std::size_t kLabelWidth = 22;
    std::size_t digits = 1;
    for (const auto& [label, count] : counts) {
        // Numbers are right-aligned to the widest one: with counts 12 and 3, digits is 2 and the 3
        // gets one space in front. No number is wider than digits, so the subtraction in the next
        // loop cannot wrap.
        digits = std::max(digits, std::to_string(count).size());
    }
    std::string text = "Shift summary\n";
    for (const auto& [label, count] : counts) {
        const std::string number = std::to_string(count);
        text += "  " + padded(label, kLabelWidth) + std::string(digits - number.size(), ' ') +
                number + "\n";
    }
    std::string yield = "-";
    // A yield needs at least one unit; "-" keeps an empty shift from reading as 0 %. A fraction of
    // 0.875 prints as "87.5 %".
    if (summary.units > 0) {
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.1f %%", summary.firstPassYield() * 100.0);
        yield = percent;
    }
    text += "  " + padded("first-pass yield", kLabelWidth) + yield + "\n";
    std::string duration = "-";
    // The duration is worked out only when both ends are known. A start alone is still shown, and
    // without a start the line is just "-".
    if (summary.firstStart && summary.lastEnd) {
        duration = durationText(summary.duration()) + "  (" + secondsText(*summary.firstStart) +
                   " to " + secondsText(*summary.lastEnd) + ")";
    } else if (summary.firstStart) {
        duration = "-  (started " + secondsText(*summary.firstStart) + ", no update ended)";
    }
    text += "  " + padded("duration", kLabelWidth) + duration + "\n";
    // Returning here also guarantees that rows has a first element when its cell count is read for
    // widths.
    if (summary.notPassed.empty()) {
        return text;
    }
    // The cells are all built before anything is printed, because a column's width depends on
    // every row.
    std::vector<std::vector<std::string>> rows;
    for (const auto& unit : summary.notPassed) {
        // The cause shares the last cell with the result, so its length does not widen a column.
        const std::string why = unit.lastCause.empty()
                                    ? std::string()
                                    : "  " + echo(unit.lastCause, kEchoFieldCharacters);
        rows.push_back(
            {echo(unit.unit, kEchoFieldCharacters),
             "port " +
                 (unit.port.empty() ? std::string("?") : echo(unit.port, kEchoFieldCharacters)),
             std::to_string(unit.attempts) + (unit.attempts == 1 ? " attempt" : " attempts"),
             echo(unit.lastResult, kEchoFieldCharacters) + why});
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    text += "Not passed:\n";
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The last cell is not padded, which avoids trailing spaces. The others get their
            // width plus one, and with the leading space of the next cell columns stand two spaces
            // apart.
            line += " " + (i + 1 < row.size() ? padded(row[i], widths[i] + 1) : row[i]);
        }
        text += line + "\n";
    }
    return text;
}

// Unlike the text form, the fields go in without echo, since the JSON writer does its own escaping
// when the value is serialized.
json shiftSummaryJson(const updating::ShiftSummary& summary) {
    json notPassed = json::array();
    for (const auto& unit : summary.notPassed) {
        notPassed.push_back({{"unit", unit.unit},
                             {"port", unit.port},
                             {"attempts", unit.attempts},
                             {"lastResult", unit.lastResult},
                             {"lastCause", unit.lastCause}});
    }
    // A missing time becomes null and not an empty string. Times keep the full utcTimeText form
    // here, while the text form cuts them to seconds.
    const auto time = [](const auto& when) {
        return when ? json(history::utcTimeText(*when)) : json(nullptr);
    };
    return {{"units", summary.units},
            {"passedFirstTime", summary.passedFirstTime},
            {"passedAfterRetry", summary.passedAfterRetry},
            {"passedWithWarnings", summary.passedWithWarnings},
            {"notRecovered", summary.notRecovered},
            {"attempts", summary.attempts},
            {"firstPassYield", summary.units > 0 ? json(summary.firstPassYield()) : json(nullptr)},
            {"durationSeconds", summary.duration().count()},
            {"firstStart", time(summary.firstStart)},
            {"lastEnd", time(summary.lastEnd)},
            {"notPassed", std::move(notPassed)}};
}

}  // namespace norvane::cli
