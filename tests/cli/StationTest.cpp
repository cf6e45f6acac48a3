// SPDX-License-Identifier: MIT
// The station on the simulated bus: devices arriving and leaving on a plan, some failing,
// each updated once per attachment, every reported result true of the device's flash, and the
// live events one JSON object per line.

#include "cli/Station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/UpdateAll.h"
#include "history/History.h"
#include "history/Sha256.h"
#include "sim/SimBackend.h"
#include "tests/cli/TestDirectory.h"
#include "updating/ShiftSummary.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the station and the update-all command against simulated devices, then compares what was
// reported with the events, the recorded history and the bytes in each device's flash. The base
// fixture supplies a fresh directory, a firmware file and readers for events and flash;
// StationShiftTest adds runShift(), which performs one whole station run and gathers its output.
// Plug plans are comma-separated entries of seconds, then + or - and a device number, and device K
// sits on port 1-K. The history file is kept between runs inside one test, so tests that loop over
// cases delete it first when they count records.
class StationTest : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override { dir = test::freshTestDirectory("norvane-station-test"); }
    void TearDown() override { fs::remove_all(dir); }

    // Byte i is (7 + 3 * i) mod 256, so the file begins 7, 10, 13 and wraps to 0 at i = 83.
    // Neighbouring bytes differ, which lets a shifted or partly written image show up in holds().
    // Each call overwrites the same fw.bin. The stream is a temporary, so the file is closed
    // before the path is returned.
    std::string writeBinary(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(7 + i * 3);
        }
        const auto path = (dir / "fw.bin").string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Compares just the first imageLength bytes, from the start of the flash, and says nothing
    // about what lies after them. std::equal takes no end for the second range, so the flash must
    // be at least as long as the image.
    static bool holds(sim::SimDevice& device, const FlashImage& image) {
        const auto flash = device.chip().flash().contents();
        return std::equal(image.bytes.begin(), image.bytes.begin() + image.imageLength,
                          flash.begin());
    }

    // Every line of `file` as JSON; a line that does not parse fails the test.
    static std::vector<json> eventLines(std::FILE* file) {
        // The stream was just written, and C requires a repositioning call between writing and
        // reading; this one also goes back to the first event.
        std::rewind(file);
        std::vector<json> events;
        // fgets returns at most 8191 characters, so a longer event would arrive in pieces, and its
        // first piece would fail the newline check below.
        char buffer[8192];
        while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
            const std::string line(buffer);
            EXPECT_TRUE(line.ends_with("\n")) << line;
            try {
                events.push_back(json::parse(line));
            } catch (const json::parse_error& e) {
                ADD_FAILURE() << "not one JSON object: " << line;
            }
        }
        return events;
    }
};

TEST_F(StationTest, TwelveDevicesComingAndGoingAreEachUpdatedOncePerAttachment) {
    // Device K arrives at 2K s and leaves a minute later; devices 3 and 8 fail their first
    // update, are pulled out and plugged in again, and then pass.
    std::string plan;
    std::map<std::string, int> attachments;  // by port
    // Device 3, for example, gets 6:+3 and 66:-3 here, then 76:+3 and 206:-3 from the loop below.
    // The entries are grouped by device and not sorted by time: 76:+3 stands after 84:-12 in the
    // finished string.
    for (int k = 1; k <= 12; ++k) {
        const int at = 2 * k;
        plan += (plan.empty() ? "" : ",") + std::to_string(at) + ":+" + std::to_string(k) + "," +
                std::to_string(at + 60) + ":-" + std::to_string(k);
        attachments["1-" + std::to_string(k)] = 1;
    }
    for (const int k : {3, 8}) {
        plan += "," + std::to_string(2 * k + 70) + ":+" + std::to_string(k) + "," +
                std::to_string(2 * k + 200) + ":-" + std::to_string(k);
        attachments["1-" + std::to_string(k)] = 2;
    }
    SimulationOptions sim;
    sim.enabled = true;
    sim.fast = true;
    sim.busMicroseconds = 0;
    sim.devices = 12;
    sim.plugPlan = plan;
    sim.faults = {"3:fail-transfer=25", "8:fail-transfer=25"};  // lost in the erase
    Session session(sim, nullptr);

    std::FILE* eventsFile = std::tmpfile();
    std::FILE* progress = std::tmpfile();
    ASSERT_NE(eventsFile, nullptr);
    ASSERT_NE(progress, nullptr);
    EventWriter events(eventsFile);
    ConsoleView view({.quiet = true, .assumeYes = true});
    Reporter out(true);
    StationOptions options;
    options.progress = progress;
    options.choices.count = 12;  // units: the two that fail are retried before it ends
    options.events = &events;
    const auto firmware = writeBinary(20000);
    options.job.firmwareFile = firmware;
    options.job.historyFile = dir / "history.jsonl";
    const int code = runStation(session, firmware, view, out, options);
    // Events are read before the file is closed, because a file from tmpfile is deleted on
    // closing.
    const auto lines = eventLines(eventsFile);
    std::fclose(eventsFile);
    std::fclose(progress);

    EXPECT_EQ(code, kExitOk);  // two units failed once, and every unit ended passed
    EXPECT_EQ(out.result()["passed"], 12);
    EXPECT_EQ(out.result()["failed"], 0);
    EXPECT_EQ(out.result()["summary"]["passedAfterRetry"], 2);

    // `started`, `attached` and `results` are all keyed by port text such as "1-3", so they can be
    // compared directly with `attachments`. That works because the loop also checks that an
    // event's device equals its port. `phases` is a set, so many progress events of one phase
    // count once.
    std::map<std::string, int> started;
    std::map<std::string, int> attached;
    std::map<std::string, std::vector<bool>> results;  // by port, in order
    std::set<std::string> phases;
    for (const auto& event : lines) {
        ASSERT_TRUE(event.contains("event")) << event.dump();
        const auto name = event["event"].get<std::string>();
        if (name == "attached") {
            ++attached[event["port"].get<std::string>()];
            EXPECT_EQ(event["device"], event["port"]);
        } else if (name == "update started") {
            ++started[event["device"].get<std::string>()];
            EXPECT_TRUE(event["serial"].is_string()) << event.dump();
        } else if (name == "progress") {
            phases.insert(event["phase"].get<std::string>());
            const int percent = event["percent"];
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 100);
            // null only while a whole-chip erase counts status reads
            EXPECT_TRUE(event["address"].is_number_unsigned() ||
                        (event["address"].is_null() && event["phase"] == "erase"))
                << event.dump();
        } else if (name == "update finished") {
            // The three ways an event tells its outcome must agree: the success flag, the result
            // word, and a failure that is null exactly when the update succeeded.
            results[event["device"].get<std::string>()].push_back(event["success"]);
            EXPECT_EQ(event["result"], event["success"] ? "passed" : "failed");
            EXPECT_EQ(event["failure"].is_null(), event["success"].get<bool>()) << event.dump();
        }
    }
    // Equality of the whole maps catches both a missed and a repeated update. Devices 3 and 8 must
    // each have exactly two and the other ten exactly one, 14 in total.
    EXPECT_EQ(started, attachments);
    EXPECT_EQ(attached, attachments);
    EXPECT_EQ(phases, (std::set<std::string>{"erase", "blank check", "program", "verify"}));

    // Simulated devices are indexed from 0 and ports from 1, so port 1-k belongs to element k - 1.
    const auto& sims = session.simulatedDevices();
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        const auto port = "1-" + std::to_string(k);
        const auto& outcome = results[port];
        ASSERT_EQ(outcome.size(), static_cast<std::size_t>(attachments[port]));
        // the last result reported is what the device's flash holds now
        EXPECT_EQ(holds(*sims[static_cast<std::size_t>(k) - 1], session.image()), outcome.back());
        const bool faulty = k == 3 || k == 8;
        // Devices 3 and 8 must fail first and the rest must pass first. With one result per
        // attachment, asserted above, front and back are the same entry for a device that was
        // attached once.
        EXPECT_EQ(outcome.front(), !faulty);
        EXPECT_TRUE(outcome.back());
    }
    // a unit retried after a replug is recorded with its serial and both versions each time
    const auto updates = history::pairUpdates(history::readHistory(dir / "history.jsonl").records);
    for (const char* serial : {"SIM0000003", "SIM0000008"}) {
        SCOPED_TRACE(serial);
        history::HistoryQuery query;
        query.serial = serial;
        // Selected updates come newest first: index 1 is the failed first attempt and index 0 the
        // pass after the replug.
        const auto unit = history::selectUpdates(updates, query);
        ASSERT_EQ(unit.size(), 2u);
        EXPECT_EQ(history::resultText(unit[1]), "failed");
        EXPECT_EQ(history::resultText(unit[0]), "passed");
        for (const auto& update : unit) {
            EXPECT_EQ(update.started["versionBefore"], "1.12");
            EXPECT_EQ((*update.finished)["versionAfter"], "1.12") << update.finished->dump();
            EXPECT_EQ(update.serial(), serial);
        }
    }
}

// Each worker's job writes its own device into the history: its port, its serial and how its
// update ended.
TEST_F(StationTest, EachWorkersJobRecordsItsOwnDevice) {
    SimulationOptions sim;
    sim.enabled = true;
    sim.fast = true;
    sim.busMicroseconds = 0;
    sim.devices = 2;
    // Only device 2 has a fault, so one run has to yield one pass and one failure. A worker that
    // recorded the other's port, serial or result would show up as a wrong pair.
    sim.faults = {"2:flash-busy"};
    Session session(sim, nullptr);
    UpdateAllOptions options;
    options.progress = std::tmpfile();
    ASSERT_NE(options.progress, nullptr);
    const auto firmware = writeBinary(4096);
    options.job.firmwareFile = firmware;
    options.job.historyFile = dir / "history.jsonl";
    ConsoleView view({.quiet = true, .assumeYes = true});
    Reporter out(true);
    EXPECT_EQ(updateAllDevices(session, firmware, view, out, options), kExitFailed);
    std::fclose(options.progress);
    // Serial, result and image length are packed into one string per port, such as "SIM0000001
    // passed 4096", so a single map comparison covers them all and also notices a missing or extra
    // port.
    std::map<std::string, std::string> byPort;
    for (const auto& update :
         history::pairUpdates(history::readHistory(dir / "history.jsonl").records)) {
        byPort[update.text("port")] = update.serial() + " " + history::resultText(update) + " " +
                                      update.started["imageLength"].dump();
    }
    EXPECT_EQ(byPort, (std::map<std::string, std::string>{{"1-1", "SIM0000001 passed 4096"},
                                                          {"1-2", "SIM0000002 failed 4096"}}));
}

// A station run on the simulated bus, everything it printed kept.
struct ShiftRun {
    // Starts at -1 so that a run that never stored its exit code is not mistaken for a real
    // result.
    int code = -1;
    json result;
    std::string lines;  // stdout's lines are in the result; the progress stream here
    std::vector<json> events;
};

class StationShiftTest : public StationTest {
  protected:
    // `options` is taken by value because the function points it at its own event writer and
    // progress file, both gone once it returns; the caller's copy is left untouched.
    ShiftRun runShift(int devices, const std::string& plan, const std::vector<std::string>& faults,
                      StationOptions options, const std::string& firmware) {
        SimulationOptions sim;
        sim.enabled = true;
        sim.fast = true;
        sim.busMicroseconds = 0;
        sim.devices = devices;
        sim.plugPlan = plan;
        sim.faults = faults;
        // The session is kept in the fixture and not in a local, so a test can still look at the
        // devices' flash after the run. Each call replaces it, which makes devices from an earlier
        // run invalid.
        session = std::make_unique<Session>(sim, nullptr);
        std::FILE* eventsFile = std::tmpfile();
        std::FILE* progress = std::tmpfile();
        // Google Test's ASSERT macros return without a value, so they cannot be used in a function
        // that returns a ShiftRun.
        EXPECT_NE(eventsFile, nullptr);
        EXPECT_NE(progress, nullptr);
        EventWriter events(eventsFile);
        ConsoleView view({.quiet = true, .assumeYes = true});
        Reporter out(true);
        options.progress = progress;
        options.events = &events;
        // File name and digest are filled in together, and only when the test has not chosen its
        // own firmware file.
        if (options.job.firmwareFile.empty()) {
            options.job.firmwareFile = firmware;
            options.job.fileSha256 = history::fileSha256(firmware);
        }
        // A test can name another history file, as the one with an unwritable path does.
        // recorded() reads the default path alone, so it does not see records sent elsewhere.
        if (!options.job.historyFile) {
            options.job.historyFile = dir / "history.jsonl";
        }
        ShiftRun run;
        run.code = runStation(*session, firmware, view, out, options);
        run.result = out.result();
        run.events = eventLines(eventsFile);
        std::rewind(progress);
        char buffer[4096];
        // Pieces are simply joined, so a progress line longer than the buffer still comes out
        // whole.
        while (std::fgets(buffer, sizeof buffer, progress) != nullptr) {
            run.lines += buffer;
        }
        std::fclose(eventsFile);
        std::fclose(progress);
        return run;
    }
    // The events are const here, and looking up a missing key in a const json object is undefined
    // behaviour, so each event must have an "event" member.
    static int eventCount(const ShiftRun& run, const std::string& name) {
        return static_cast<int>(std::count_if(run.events.begin(), run.events.end(),
                                              [&](const json& e) { return e["event"] == name; }));
    }
    // Start and finish records are paired first, so the size of the result counts updates and not
    // lines in the file.
    std::vector<history::UpdateEntry> recorded() {
        return history::pairUpdates(history::readHistory(dir / "history.jsonl").records);
    }

    std::unique_ptr<Session> session;
};

// No fixed time tells a replug from a re-enumeration: a unit pulled out during its update and
// put back at once is retried, one put back after its pass is not flashed again.
TEST_F(StationShiftTest, AUnitPutBackSoonIsRetriedAfterAFailureAndAlreadyUpdatedAfterAPass) {
    // The last four fields are the values expected from the run, `count` being also the number of
    // units after which the station ends.
    struct Case {
        const char* name;
        int devices;
        const char* plan;
        int count;
        int attempts;
        int passedAfterRetry;
        int alreadyUpdated;
    };
    const auto firmware = writeBinary(20000);
    for (const Case& c : {
             // pulled out in its erase, back 3 s later
             Case{"pulled mid-update", 1, "0:+1,0.5:-1,3.5:+1,12:-1", 1, 2, 1, 0},
             // pulled after its pass, back a second later; a second unit keeps the shift open
             Case{"put back after its pass", 2, "0:+1,5:-1,6:+1,12:-1,20:+2", 2, 2, 0, 1},
         }) {
        SCOPED_TRACE(c.name);
        // Both cases write to the same history path. Left in place, the first case's two records
        // would be added to the second's, and the check on recorded() would see four instead of
        // two.
        fs::remove(dir / "history.jsonl");
        StationOptions options;
        options.choices.count = c.count;
        const auto run = runShift(c.devices, c.plan, {}, options, firmware);
        EXPECT_EQ(run.code, kExitOk) << run.result.dump();
        const auto& summary = run.result["summary"];
        EXPECT_EQ(summary["units"], c.count);
        EXPECT_EQ(summary["attempts"], c.attempts);
        EXPECT_EQ(summary["passedAfterRetry"], c.passedAfterRetry);
        // In the second case device 1 comes back at 6 s after passing. It gives one "already
        // updated" event and no new attempt, so two units still make two attempts.
        EXPECT_EQ(eventCount(run, "already updated"), c.alreadyUpdated);
        EXPECT_EQ(recorded().size(), static_cast<std::size_t>(c.attempts));
        for (const auto& sim : session->simulatedDevices()) {
            EXPECT_TRUE(holds(*sim, session->image()));
        }
    }
}

// The line's shift: 16 units in batches of four, two of them failing their first update and
// replugged at once; every unit counted once, the exit 0 because every unit ended passed, and
// the history's summary the same as the station's.
TEST_F(StationShiftTest, SixteenUnitsInBatchesOfFourWithTwoFirstAttemptFaults) {
    // Batches start every 30 s and stay for 20 s: devices 1 to 4 from 0 to 20, devices 13 to 16
    // from 90 to 110.
    std::string plan;
    for (int k = 1; k <= 16; ++k) {
        const int batch = (k - 1) / 4;
        plan += (plan.empty() ? "" : ",") + std::to_string(30 * batch) + ":+" + std::to_string(k) +
                "," + std::to_string(30 * batch + 20) + ":-" + std::to_string(k);
    }
    // Device 2 returns from 22 to 28 s and device 7, in batch (7 - 1) / 4 = 1, from 52 to 58 s.
    // Each retry thus falls in the gap before the next batch arrives.
    for (const int k : {2, 7}) {
        const int batch = (k - 1) / 4;
        plan += "," + std::to_string(30 * batch + 22) + ":+" + std::to_string(k) + "," +
                std::to_string(30 * batch + 28) + ":-" + std::to_string(k);
    }
    StationOptions options;
    options.choices.count = 16;
    options.choices.operatorName = "Ann";
    options.choices.stationId = "line-3";
    const auto run = runShift(16, plan, {"2:fail-transfer=25", "7:fail-transfer=25"}, options,
                              writeBinary(20000));
    EXPECT_EQ(run.code, kExitOk) << run.result.dump();
    const auto& summary = run.result["summary"];
    EXPECT_EQ(summary["units"], 16);
    EXPECT_EQ(summary["passedFirstTime"], 14);
    EXPECT_EQ(summary["passedAfterRetry"], 2);
    EXPECT_EQ(summary["notRecovered"], 0);
    // Sixteen first attempts plus one retry each for devices 2 and 7 make 18, while the unit count
    // stays at 16.
    EXPECT_EQ(summary["attempts"], 18);

    const auto updates = recorded();
    ASSERT_EQ(updates.size(), 18u);
    for (const auto& update : updates) {
        EXPECT_EQ(update.text("operator"), "Ann");
        EXPECT_EQ(update.text("stationId"), "line-3");
    }
    // The same summarize function is fed from the recorded file instead of the live run, so a
    // result or unit name lost on its way into the history would change these counts.
    const auto fromHistory = updating::summarize(updating::attemptsOf(updates));
    EXPECT_EQ(fromHistory.units, 16);
    EXPECT_EQ(fromHistory.passedFirstTime, 14);
    EXPECT_EQ(fromHistory.passedAfterRetry, 2);
    EXPECT_TRUE(fromHistory.allPassed());
}

TEST_F(StationShiftTest, AUnitPastItsAttemptsIsSetAsideAndTheShiftFails) {
    // The plan plugs the unit in three times, at 0, 6 and 13 s, one more than maxAttempts allows.
    // The unit still counts towards `count` once it is given up, so the station can end although
    // nothing passed.
    StationOptions options;
    options.choices.count = 1;
    options.choices.maxAttempts = 2;
    // fails every time it is plugged in
    const auto run = runShift(1, "0:+1,5:-1,6:+1,12:-1,13:+1,20:-1", {"1:flash-busy"}, options,
                              writeBinary(4096));
    EXPECT_EQ(run.code, kExitFailed);
    EXPECT_EQ(run.result["summary"]["attempts"], 2);  // the third plug-in flashes nothing
    EXPECT_EQ(run.result["summary"]["notRecovered"], 1);
    EXPECT_EQ(recorded().size(), 2u);
}

TEST_F(StationShiftTest, TheVersionReadBackIsCheckedAgainstTheExpectedOne) {
    const auto firmware = writeBinary(4096);
    for (const std::string expected : {"1.12", "1.13"}) {
        SCOPED_TRACE(expected);
        fs::remove(dir / "history.jsonl");
        StationOptions options;
        options.choices.count = 1;
        // With a single attempt allowed, the run with the wrong version ends after its first
        // failure and leaves exactly one update to inspect.
        options.choices.maxAttempts = 1;
        options.choices.expectVersion = expected;
        const auto run = runShift(1, "", {}, options, firmware);  // the device reports 1.12
        const bool matches = expected == "1.12";
        EXPECT_EQ(run.code, matches ? kExitOk : kExitFailed);
        const auto updates = recorded();
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(history::resultText(updates[0]), matches ? "passed" : "failed");
        if (!matches) {
            // A version mismatch is found after writing and verifying, so the record says two
            // things: the update failed, and the flash holds the new firmware. Reading `finished`
            // relies on the update having ended, because it is empty for an interrupted one.
            const auto cause = (*updates[0].finished)["failure"]["text"].get<std::string>();
            EXPECT_NE(cause.find("the version read back is 1.12, not the expected 1.13"),
                      std::string::npos)
                << cause;
            // the firmware itself was written and verified
            EXPECT_EQ((*updates[0].finished)["firmwareState"], "new firmware verified");
        }
    }
}

TEST_F(StationShiftTest, OnlyAnAllowedFileIsFlashed) {
    const auto firmware = writeBinary(4096);
    std::string digest = history::fileSha256(firmware);
    std::string upper = digest;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string other = digest;
    // Changes one hex digit, to '1' if it was '0' and to '0' otherwise, so the result always
    // differs from the real digest while keeping its length and form.
    other[0] = other[0] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::vector<std::string> allowed;
        int code;
    };
    // One matching entry in the list is enough, wherever it stands; with no match the station
    // refuses the file.
    for (const Case& c : {Case{"another file's digest", {other}, kExitBadInput},
                          Case{"one of two", {other, digest}, kExitOk}}) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "history.jsonl");
        StationOptions options;
        options.choices.count = 1;
        options.choices.allowedSha256 = c.allowed;
        const auto run = runShift(1, "", {}, options, firmware);
        EXPECT_EQ(run.code, c.code) << run.result.dump();
        const bool flashed = c.code == kExitOk;
        // The refusal has to come before any device is touched: no update starts and no record is
        // written. The error must quote the digest of the file that was offered.
        EXPECT_EQ(eventCount(run, "update started"), flashed ? 1 : 0);
        if (flashed) {
            EXPECT_TRUE(holds(*session->simulatedDevices()[0], session->image()));
        }
        EXPECT_EQ(recorded().size(), flashed ? 1u : 0u);
        if (!flashed) {
            EXPECT_NE(run.result["error"].get<std::string>().find(digest), std::string::npos);
        }
    }
}

TEST_F(StationShiftTest, AHistoryThatCannotBeWrittenStopsTheStationWhenItIsRequired) {
    const auto firmware = writeBinary(4096);
    // An ordinary file stands where the history's path needs a directory, so opening the history
    // fails on every platform without changing permissions.
    std::ofstream(dir / "not-a-folder") << "x";
    for (const bool required : {false, true}) {
        SCOPED_TRACE(required);
        StationOptions options;
        options.choices.count = 2;
        options.choices.requireHistory = required;
        options.job.historyFile = dir / "not-a-folder" / "history.jsonl";
        // the second unit comes once the first has long ended
        const auto run = runShift(2, "0:+1,30:+2", {}, options, firmware);
        // Records go missing in both cases, and the option only decides what follows. When history
        // is not required, both units are flashed and the exit is 0. When it is, the first unit's
        // lost record stops the station, the unit arriving at 30 s is never flashed, and the run
        // fails.
        EXPECT_GT(run.result["historyRecordsMissing"].get<int>(), 0);
        EXPECT_EQ(run.result["summary"]["attempts"], required ? 1 : 2);
        EXPECT_EQ(run.code, required ? kExitFailed : kExitOk) << run.result.dump();
        EXPECT_EQ(run.result["success"], !required);
    }
}

}  // namespace
}  // namespace norvane::cli
