// SPDX-License-Identifier: MIT
#include "updating/ShiftSummary.h"

#include <algorithm>
#include <map>

namespace norvane::updating {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// Why an update did not pass, as its finished record says it.
std::string causeOf(const history::UpdateEntry& update) {
    // An update without a finished record has nothing to quote, so its cause stays empty.
    if (!update.finished) {
        return {};
    }
    // A failure text takes precedence over warnings. If it is missing or of another type, the
    // search falls through to the warnings instead of throwing.
    const auto failure = update.finished->find("failure");
    if (failure != update.finished->end() && failure->is_object()) {
        const auto text = failure->find("text");
        if (text != failure->end() && text->is_string()) {
            return text->get<std::string>();
        }
    }
    std::string warnings;
    const auto list = update.finished->find("warnings");
    if (list != update.finished->end() && list->is_array()) {
        for (const auto& warning : *list) {
            if (warning.is_string()) {
                // Joins the texts in list order, so "a" and "b" become "a; b"; entries that are
                // not strings are skipped.
                warnings += (warnings.empty() ? "" : "; ") + warning.get<std::string>();
            }
        }
    }
    return warnings;
}

// What summarize() gathers about one unit. firstPassed is fixed by the unit's first attempt; the
// port, result and cause are overwritten by each later one.
struct Unit {
    std::string port;
    int attempts = 0;
    bool firstPassed = false;
    std::string lastResult;
    std::string lastCause;
};

}  // namespace

// Chooses the best identity available. An inferred serial "A7" becomes "A7?", so it is never
// merged with a unit whose serial "A7" was read; with neither serial, port "3" gives "port 3" and
// an empty port "port ?".
std::string unitKeyOf(const std::string& serial, const std::string& inferredSerial,
                      const std::string& port) {
    if (!serial.empty()) {
        return serial;
    }
    if (!inferredSerial.empty()) {
        return inferredSerial + "?";
    }
    return "port " + (port.empty() ? std::string("?") : port);
}

double ShiftSummary::firstPassYield() const {
    // Without units the answer is 0 rather than a division by zero; 8 first-time passes among 10
    // units give 0.8.
    return units == 0 ? 0.0 : static_cast<double>(passedFirstTime) / units;
}

std::chrono::seconds ShiftSummary::duration() const {
    // Missing times, or an end before the start as after a clock change, count as no duration.
    if (!firstStart || !lastEnd || *lastEnd < *firstStart) {
        return std::chrono::seconds(0);
    }
    return std::chrono::duration_cast<std::chrono::seconds>(*lastEnd - *firstStart);
}

ShiftSummary summarize(std::vector<Attempt> attempts) {
    // Attempts with equal start times keep their given order. An unknown start is the epoch, so it
    // sorts ahead of real times and can count as its unit's first attempt.
    std::stable_sort(attempts.begin(), attempts.end(),
                     [](const Attempt& a, const Attempt& b) { return a.started < b.started; });
    ShiftSummary summary;
    // The map sorts by key, so this list is what keeps the report in order of appearance.
    std::vector<std::string> order;  // the units as first seen
    std::map<std::string, Unit> units;
    for (const auto& attempt : attempts) {
        ++summary.attempts;
        // Leaves out unknown starts, which would otherwise stretch the shift back to 1970.
        if (attempt.started != TimePoint{}) {
            summary.firstStart =
                std::min(summary.firstStart.value_or(attempt.started), attempt.started);
        }
        if (attempt.ended) {
            summary.lastEnd = std::max(summary.lastEnd.value_or(*attempt.ended), *attempt.ended);
        }
        // try_emplace leaves an existing entry alone, and isNew marks the unit's first attempt.
        auto [it, isNew] = units.try_emplace(attempt.unit);
        Unit& unit = it->second;
        if (isNew) {
            order.push_back(attempt.unit);
            unit.firstPassed = attempt.result == history::kResultPassed;
        }
        ++unit.attempts;
        unit.port = attempt.port;
        unit.lastResult = attempt.result;
        unit.lastCause = attempt.cause;
    }
    summary.units = static_cast<int>(order.size());
    for (const auto& key : order) {
        const Unit& unit = units.at(key);
        // The last attempt decides: failed then passed counts as after retry, passed then failed
        // as not passed. Passed, failed, passed still counts as first time. Each unit adds to
        // exactly one of the four counters.
        if (unit.lastResult == history::kResultPassed) {
            ++(unit.firstPassed ? summary.passedFirstTime : summary.passedAfterRetry);
            continue;
        }
        // any other end (an unknown result word too) is not a pass
        ++(unit.lastResult == history::kResultPassedWithWarnings ? summary.passedWithWarnings
                                                                 : summary.notRecovered);
        summary.notPassed.push_back(
            {key, unit.port, unit.attempts, unit.lastResult, unit.lastCause});
    }
    return summary;
}

std::vector<Attempt> attemptsOf(const std::vector<history::UpdateEntry>& updates) {
    std::vector<Attempt> attempts;
    attempts.reserve(updates.size());
    for (const auto& update : updates) {
        Attempt attempt;
        attempt.port = update.text("port");
        attempt.unit = unitKeyOf(update.serial(), update.inferredSerial(), attempt.port);
        attempt.result = history::resultText(update);
        if (attempt.result != history::kResultPassed) {
            attempt.cause = causeOf(update);
        }
        // A missing or unreadable time becomes the epoch, the value summarize() treats as unknown.
        attempt.started = history::parseUtcTime(update.text("time")).value_or(TimePoint{});
        if (update.finished) {
            const auto end = update.finished->find("time");
            if (end != update.finished->end() && end->is_string()) {
                attempt.ended = history::parseUtcTime(end->get<std::string>());
            }
        }
        attempts.push_back(std::move(attempt));
    }
    return attempts;
}

}  // namespace norvane::updating
