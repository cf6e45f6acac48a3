// SPDX-License-Identifier: MIT
// The shift summary as `history --summary` and the station print it: aligned counts, the yield
// and span, the units that did not pass with their outside text escaped, and its JSON.

#include "cli/ShiftReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "history/History.h"

namespace norvane::cli {
namespace {

using namespace std::chrono_literals;

// Builds shifts by hand as lists of attempts, condenses them with updating::summarize, and
// compares the text and JSON made from the summary with exact expected values. at() places a clock
// time on one fixed UTC day and must be given time text that parses, since it takes the value
// without a check; attempt() uses it to fill one update. The tests share no state. The expected
// counts, yield and duration all follow from the rows, so adding or changing one attempt usually
// changes several expected lines at once.
std::chrono::system_clock::time_point at(const std::string& time) {
    return history::parseUtcTime("2026-12-18T" + time + "Z").value();
}

// An empty `end` leaves `ended` as constructed, which is how the tests describe an update that
// started and was never recorded as finished. `start` has no such case and must always hold a
// time.
updating::Attempt attempt(const std::string& unit, const std::string& port, std::string_view result,
                          const std::string& start, const std::string& end,
                          const std::string& cause = "") {
    updating::Attempt a;
    a.unit = unit;
    a.port = port;
    a.result = std::string(result);
    a.cause = cause;
    a.started = at(start);
    if (!end.empty()) {
        a.ended = at(end);
    }
    return a;
}

TEST(ShiftReport, TheTextIsAlignedAndListsTheUnitsThatDidNotPass) {
    std::vector<updating::Attempt> attempts;
    // ten units that passed first time, one after a retry
    for (int i = 0; i < 10; ++i) {
        // `10 + i` keeps the number at two digits, so the serials run from SIM0000010 to
        // SIM0000019: ten distinct units, none of which is the SIM0000020 used for the retry
        // below.
        attempts.push_back(attempt("SIM00000" + std::to_string(10 + i), "1-" + std::to_string(i),
                                   history::kResultPassed, "09:01:02.250", "09:01:30"));
    }
    // The same unit fails and then passes, so it adds one unit but two attempts, counts as passed
    // after retry, and is absent from the list of units that did not pass. Its cause "x" therefore
    // appears nowhere in the expected text.
    attempts.push_back(
        attempt("SIM0000020", "2-1", history::kResultFailed, "09:01:05", "09:01:40", "x"));
    attempts.push_back(
        attempt("SIM0000020", "2-1", history::kResultPassed, "09:02:00", "09:02:30"));
    // a device reports what it likes, and a cause carries what it met
    attempts.push_back(attempt("EVIL\x1b[2J\nSIM", "2-2", history::kResultFailed, "09:02:01",
                               "09:03:33.900", "update: verify: \x07no\nanswer"));
    attempts.push_back(attempt("SIM0000021?", "2-3", history::kResultInterrupted, "09:03:00", ""));
    attempts.push_back(attempt("port 2-4", "2-4", history::kResultPassedWithWarnings, "09:03:01",
                               "09:03:20", "the flash may be left writable"));
    // Ten first-time passes, the retried unit and three more make 14 units and 15 attempts. The
    // yield is 10 / 14 = 71.4 %. From 09:01:02.250 to 09:03:33.900 is 151.65 s, printed without
    // the fraction as 0:02:31. The unit passed with warnings is listed under "Not passed" yet is
    // not among the two not recovered. The unit column is as wide as the longest name after
    // escaping, 18 characters here.
    const auto text = shiftSummaryText(updating::summarize(attempts));
    EXPECT_EQ(text,
              "Shift summary\n"
              "  units                 14\n"
              "  passed first time     10\n"
              "  passed after retry     1\n"
              "  passed with warnings   1\n"
              "  failed, not recovered  2\n"
              "  attempts              15\n"
              "  first-pass yield      71.4 %\n"
              "  duration              0:02:31  (2026-12-18T09:01:02Z to 2026-12-18T09:03:33Z)\n"
              "Not passed:\n"
              "  EVIL\\x1B[2J\\x0ASIM  port 2-2  1 attempt  failed  update: verify: "
              "\\x07no\\x0Aanswer\n"
              "  SIM0000021?         port 2-3  1 attempt  interrupted\n"
              "  port 2-4            port 2-4  1 attempt  passed with warnings  the flash may be "
              "left writable\n");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
}

TEST(ShiftReport, AnEmptyShiftHasNoYieldAndNoSpan) {
    // With no units there is nothing to divide by, so the yield is a dash and not 0 %. The count
    // column is as wide as its widest number, so it shrinks to one character here.
    EXPECT_EQ(shiftSummaryText(updating::summarize({})),
              "Shift summary\n"
              "  units                 0\n"
              "  passed first time     0\n"
              "  passed after retry    0\n"
              "  passed with warnings  0\n"
              "  failed, not recovered 0\n"
              "  attempts              0\n"
              "  first-pass yield      -\n"
              "  duration              -\n");
    const auto json = shiftSummaryJson(updating::summarize({}));
    // Null keeps "no value" apart from a real zero for the yield and both times, while the
    // duration stays a plain number, 0.
    EXPECT_TRUE(json["firstPassYield"].is_null());
    EXPECT_TRUE(json["firstStart"].is_null());
    EXPECT_TRUE(json["lastEnd"].is_null());
    EXPECT_EQ(json["durationSeconds"], 0);
    // only interrupted updates: a start, and no end to measure to
    const auto cut = shiftSummaryText(
        updating::summarize({attempt("S1", "1-1", history::kResultInterrupted, "10:00:00", "")}));
    EXPECT_NE(cut.find("  duration              -  (started 2026-12-18T10:00:00Z, no update "
                       "ended)\n"),
              std::string::npos)
        << cut;
}

TEST(ShiftReport, TheJsonCarriesTheSameFacts) {
    // S2 fails on two different ports and still counts as one unit, because attempts are grouped
    // by unit and not by port. That gives 2 units, 3 attempts and a yield of 1 / 2. The span runs
    // from the earliest start, 09:00:00, to the latest end, 09:01:20, which is 80 s.
    const auto summary = updating::summarize(
        {attempt("S1", "1-1", history::kResultPassed, "09:00:00", "09:00:30"),
         attempt("S2", "1-2", history::kResultFailed, "09:00:10", "09:00:40.5", "update: x"),
         attempt("S2", "1-3", history::kResultFailed, "09:01:00", "09:01:20", "update: y")});
    const auto json = shiftSummaryJson(summary);
    EXPECT_EQ(json["units"], 2);
    EXPECT_EQ(json["passedFirstTime"], 1);
    EXPECT_EQ(json["passedAfterRetry"], 0);
    EXPECT_EQ(json["passedWithWarnings"], 0);
    EXPECT_EQ(json["notRecovered"], 1);
    EXPECT_EQ(json["attempts"], 3);
    EXPECT_DOUBLE_EQ(json["firstPassYield"].get<double>(), 0.5);
    EXPECT_EQ(json["durationSeconds"], 80);
    EXPECT_EQ(json["firstStart"], "2026-12-18T09:00:00.000Z");
    EXPECT_EQ(json["lastEnd"], "2026-12-18T09:01:20.000Z");
    ASSERT_EQ(json["notPassed"].size(), 1u);
    // the unit as its last attempt left it: the port and cause of that attempt
    EXPECT_EQ(json["notPassed"][0], (nlohmann::json{{"unit", "S2"},
                                                    {"port", "1-3"},
                                                    {"attempts", 2},
                                                    {"lastResult", "failed"},
                                                    {"lastCause", "update: y"}}));
}

}  // namespace
}  // namespace norvane::cli
