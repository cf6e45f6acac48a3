// SPDX-License-Identifier: MIT
// A shift's summary by unit, drawn from history records as `history --summary` draws it: who a
// unit is across its attempts, how its last attempt ended, the yield and the shift's span.

#include "updating/ShiftSummary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "history/History.h"

namespace norvane::updating {
namespace {

using nlohmann::json;

// A started record of layout 2 at 2026-12-18T09:MM:SS; empty texts are null, as the recorder
// writes them.
json started(const std::string& id, int minute, int second, const std::string& port,
             const std::string& serial, const std::string& inferred = "") {
    char time[32];
    std::snprintf(time, sizeof time, "2026-12-18T09:%02d:%02d.000Z", minute, second);
    return {{"kind", history::kStartedKind},
            {"schema", history::kSchemaVersion},
            {"id", id},
            {"time", time},
            {"port", port},
            {"serial", serial.empty() ? json(nullptr) : json(serial)},
            {"serialInferred", inferred.empty() ? json(nullptr) : json(inferred)}};
}

struct End {
    std::string result;
    std::string serialAfter;
    std::string failure;  // the failure's text; none when empty
    std::vector<std::string> warnings;
};

json finished(const std::string& id, int minute, int second, const End& end) {
    char time[32];
    std::snprintf(time, sizeof time, "2026-12-18T09:%02d:%02d.500Z", minute, second);
    json failure = nullptr;
    if (!end.failure.empty()) {
        failure = {{"text", end.failure}, {"step", "verify"}, {"action", "comparing"},
                   {"address", 0x40},     {"cause", nullptr}, {"detail", "differs"}};
    }
    return {{"kind", history::kFinishedKind},
            {"schema", history::kSchemaVersion},
            {"id", id},
            {"time", time},
            {"success", end.result == history::kResultPassed},
            {"result", end.result},
            {"failure", failure},
            {"warnings", end.warnings},
            {"serialAfter", end.serialAfter.empty() ? json(nullptr) : json(end.serialAfter)}};
}

const End kPassed{"passed", "", "", {}};

ShiftSummary summaryOf(const std::vector<json>& records) {
    return summarize(attemptsOf(history::pairUpdates(records)));
}

struct Counts {
    int units, passedFirstTime, passedAfterRetry, passedWithWarnings, notRecovered, attempts;
};

Counts countsOf(const ShiftSummary& s) {
    return {s.units,        s.passedFirstTime, s.passedAfterRetry, s.passedWithWarnings,
            s.notRecovered, s.attempts};
}

std::string shown(const Counts& c) {
    return std::to_string(c.units) + " units: " + std::to_string(c.passedFirstTime) + " first, " +
           std::to_string(c.passedAfterRetry) + " retry, " + std::to_string(c.passedWithWarnings) +
           " warnings, " + std::to_string(c.notRecovered) + " not recovered; " +
           std::to_string(c.attempts) + " attempts";
}

struct NotPassed {
    std::string unit, port;
    int attempts;
    std::string lastResult, lastCause;
    bool operator==(const NotPassed&) const = default;
};

std::vector<NotPassed> notPassedOf(const ShiftSummary& s) {
    std::vector<NotPassed> out;
    for (const auto& u : s.notPassed) {
        out.push_back({u.unit, u.port, u.attempts, u.lastResult, u.lastCause});
    }
    return out;
}

const std::string kVerifyFailed = "update: verify: comparing 0x000040: the flash differs";
const std::string kWritable = "the flash may be left writable";

struct ShiftCase {
    const char* name;
    std::vector<json> records;  // in file order
    Counts counts;
    std::vector<NotPassed> notPassed;
};

const std::vector<ShiftCase>& shiftCases() {
    static const std::vector<ShiftCase> cases = {
        {"first pass",
         {started("a", 0, 0, "1-1", "S1"), finished("a", 0, 20, {"passed", "S1", "", {}})},
         {1, 1, 0, 0, 0, 1},
         {}},
        {"retry then pass",
         {started("b1", 1, 0, "1-2", "S2"),
          finished("b1", 1, 20, {"failed", "", kVerifyFailed, {}}),
          started("b2", 2, 0, "1-2", "S2"), finished("b2", 2, 20, {"passed", "S2", "", {}})},
         {1, 0, 1, 0, 0, 2},
         {}},
        {"retry then warnings",
         {started("c1", 3, 0, "1-3", "S3"),
          finished("c1", 3, 20, {"failed", "", kVerifyFailed, {}}),
          started("c2", 4, 0, "1-3", "S3"),
          finished("c2", 4, 20, {"passed with warnings", "S3", "", {kWritable}})},
         {1, 0, 0, 1, 0, 2},
         {{"S3", "1-3", 2, "passed with warnings", kWritable}}},
        // passed once, then updated again and failed: its last word is the failure
        {"passed then failed",
         {started("d1", 5, 0, "1-4", "S4"), finished("d1", 5, 20, kPassed),
          started("d2", 6, 0, "1-4", "S4"),
          finished("d2", 6, 20, {"failed", "", kVerifyFailed, {}})},
         {1, 0, 0, 0, 1, 2},
         {{"S4", "1-4", 2, "failed", kVerifyFailed}}},
        {"failed, not seen again",
         {started("e", 7, 0, "1-5", "S5"), finished("e", 7, 20, {"failed", "", kVerifyFailed, {}})},
         {1, 0, 0, 0, 1, 1},
         {{"S5", "1-5", 1, "failed", kVerifyFailed}}},
        {"interrupted",
         {started("f", 8, 0, "1-6", "S6")},
         {1, 0, 0, 0, 1, 1},
         {{"S6", "1-6", 1, "interrupted", ""}}},
        // failed and left in boot mode; met again without a serial, read after its update
        {"serial before, then serial after",
         {started("g1", 9, 0, "1-7", "S7"),
          finished("g1", 9, 20, {"failed", "", kVerifyFailed, {}}), started("g2", 10, 0, "1-7", ""),
          finished("g2", 10, 20, {"passed", "S7", "", {}})},
         {1, 0, 1, 0, 0, 2},
         {}},
        // an inferred serial is marked as such, and is not the unit's own
        {"inferred serial only",
         {started("h", 11, 0, "1-8", "", "S8")},
         {1, 0, 0, 0, 1, 1},
         {{"S8?", "1-8", 1, "interrupted", ""}}},
        {"no serial: by port",
         {started("i1", 12, 0, "2-1", ""),
          finished("i1", 12, 20, {"failed", "", kVerifyFailed, {}}),
          started("i2", 13, 0, "2-2", ""), finished("i2", 13, 20, kPassed),
          started("i3", 14, 0, "2-1", ""), finished("i3", 14, 20, kPassed)},
         {2, 1, 1, 0, 0, 3},
         {}},
        {"empty", {}, {0, 0, 0, 0, 0, 0}, {}},
    };
    return cases;
}

TEST(ShiftSummary, CountsEachUnitOnceByHowItsLastAttemptEnded) {
    for (const auto& c : shiftCases()) {
        SCOPED_TRACE(c.name);
        const auto summary = summaryOf(c.records);
        EXPECT_EQ(shown(countsOf(summary)), shown(c.counts));
        EXPECT_EQ(notPassedOf(summary), c.notPassed);
        // every unit is in exactly one count, and listed when it did not pass
        EXPECT_EQ(summary.passedFirstTime + summary.passedAfterRetry + summary.passedWithWarnings +
                      summary.notRecovered,
                  summary.units);
        EXPECT_EQ(summary.allPassed(), c.notPassed.empty());
    }
}

// The history gives its updates newest first, and a station's file holds them in the order
// they ended: a summary counts attempts in the order they started, whatever order it is given.
TEST(ShiftSummary, CountsAttemptsInTheOrderTheyStarted) {
    const auto& retry = shiftCases()[1].records;
    auto attempts = attemptsOf(history::pairUpdates(retry));
    ASSERT_EQ(attempts.size(), 2u);
    for (int turn = 0; turn < 2; ++turn) {
        const auto summary = summarize(attempts);
        EXPECT_EQ(summary.passedAfterRetry, 1);
        EXPECT_EQ(summary.passedFirstTime, 0);
        std::swap(attempts[0], attempts[1]);
    }
    // a unit whose retry failed after a pass that started earlier is not recovered
    attempts = attemptsOf(history::pairUpdates(shiftCases()[3].records));
    std::reverse(attempts.begin(), attempts.end());
    EXPECT_EQ(summarize(attempts).notRecovered, 1);
}

TEST(ShiftSummary, AWholeShiftHasItsYieldSpanAndUnitsNotPassedInTheOrderSeen) {
    std::vector<json> shift;
    for (const auto& c : shiftCases()) {
        shift.insert(shift.end(), c.records.begin(), c.records.end());
    }
    const auto summary = summaryOf(shift);
    EXPECT_EQ(shown(countsOf(summary)), shown({10, 2, 3, 1, 4, 15}));
    EXPECT_DOUBLE_EQ(summary.firstPassYield(), 0.2);
    std::vector<std::string> units;
    for (const auto& u : summary.notPassed) {
        units.push_back(u.unit);
    }
    EXPECT_EQ(units, (std::vector<std::string>{"S3", "S4", "S5", "S6", "S8?"}));
    // from the first start (09:00:00.000) to the last end (09:14:20.500); the interrupted
    // update started at 09:11 has no end and does not stretch it
    ASSERT_TRUE(summary.firstStart && summary.lastEnd);
    EXPECT_EQ(history::utcTimeText(*summary.firstStart), "2026-12-18T09:00:00.000Z");
    EXPECT_EQ(history::utcTimeText(*summary.lastEnd), "2026-12-18T09:14:20.500Z");
    EXPECT_EQ(summary.duration(), std::chrono::seconds(14 * 60 + 20));

    const auto none = summaryOf({});
    EXPECT_EQ(none.firstPassYield(), 0.0);
    EXPECT_EQ(none.duration(), std::chrono::seconds(0));
    EXPECT_FALSE(none.firstStart);
    EXPECT_FALSE(none.lastEnd);
    EXPECT_TRUE(none.allPassed());
}

// Two stations' files read together hold the same record twice: it is one attempt.
TEST(ShiftSummary, ARecordReadTwiceIsOneAttempt) {
    auto records = shiftCases()[1].records;
    const auto again = records;
    records.insert(records.end(), again.begin(), again.end());
    EXPECT_EQ(shown(countsOf(summaryOf(records))), shown({1, 0, 1, 0, 0, 2}));
}

TEST(ShiftSummary, AnAttemptCarriesItsUnitTimesResultAndCause) {
    const auto attempts = attemptsOf(
        history::pairUpdates({started("x", 0, 5, "1-9", "", "S9"),
                              finished("x", 1, 7, {"failed", "", kVerifyFailed, {kWritable}})}));
    ASSERT_EQ(attempts.size(), 1u);
    const auto& a = attempts[0];
    EXPECT_EQ(a.unit, "S9?");
    EXPECT_EQ(a.port, "1-9");
    EXPECT_EQ(a.result, "failed");
    EXPECT_EQ(a.cause, kVerifyFailed);  // the failure, before any warning
    EXPECT_EQ(history::utcTimeText(a.started), "2026-12-18T09:00:05.000Z");
    ASSERT_TRUE(a.ended);
    EXPECT_EQ(history::utcTimeText(*a.ended), "2026-12-18T09:01:07.500Z");

    // a record of layout 1: no result, no serial after; its success decides
    const json oldStart = {{"kind", "started"},
                           {"id", "o"},
                           {"time", "2025-01-01T00:00:00.000Z"},
                           {"port", "1-1"},
                           {"serial", "OLD"}};
    const json oldEnd = {
        {"kind", "finished"}, {"id", "o"}, {"time", "2025-01-01T00:00:09.000Z"}, {"success", true}};
    const auto old = attemptsOf(history::pairUpdates({oldStart, oldEnd}));
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].unit, "OLD");
    EXPECT_EQ(old[0].result, "passed");
    EXPECT_EQ(old[0].cause, "");
    EXPECT_EQ(summarize(old).duration(), std::chrono::seconds(9));
}

TEST(ShiftSummary, AUnitIsItsSerialElseItsInferredSerialElseItsPort) {
    EXPECT_EQ(unitKeyOf("S1", "S0", "1-1"), "S1");
    EXPECT_EQ(unitKeyOf("", "S0", "1-1"), "S0?");
    EXPECT_EQ(unitKeyOf("", "", "1-1"), "port 1-1");
    EXPECT_EQ(unitKeyOf("", "", ""), "port ?");
}

}  // namespace
}  // namespace norvane::updating
