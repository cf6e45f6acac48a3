// SPDX-License-Identifier: MIT
// The station on the simulated bus: devices arriving and leaving on a plan, some failing,
// each updated once per attachment, every reported result true of the device's flash, and the
// live events one JSON object per line.

#include "cli/Station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/UpdateAll.h"
#include "history/History.h"
#include "sim/SimBackend.h"
#include "tests/cli/TestDirectory.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class StationTest : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override { dir = test::freshTestDirectory("norvane-station-test"); }
    void TearDown() override { fs::remove_all(dir); }

    std::string writeBinary(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(7 + i * 3);
        }
        const auto path = (dir / "fw.bin").string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static bool holds(sim::SimDevice& device, const FlashImage& image) {
        const auto flash = device.chip().flash().contents();
        return std::equal(image.bytes.begin(), image.bytes.begin() + image.imageLength,
                          flash.begin());
    }

    // Every line of `file` as JSON; a line that does not parse fails the test.
    static std::vector<json> eventLines(std::FILE* file) {
        std::rewind(file);
        std::vector<json> events;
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
    options.count = 14;
    options.events = &events;
    const auto firmware = writeBinary(20000);
    options.job.firmwareFile = firmware;
    options.job.historyFile = dir / "history.jsonl";
    const int code = runStation(session, firmware, view, out, options);
    const auto lines = eventLines(eventsFile);
    std::fclose(eventsFile);
    std::fclose(progress);

    EXPECT_EQ(code, kExitFailed);  // two devices failed once
    EXPECT_EQ(out.result()["passed"], 12);
    EXPECT_EQ(out.result()["failed"], 2);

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
            results[event["device"].get<std::string>()].push_back(event["success"]);
            EXPECT_EQ(event["result"], event["success"] ? "passed" : "failed");
            EXPECT_EQ(event["failure"].is_null(), event["success"].get<bool>()) << event.dump();
        }
    }
    EXPECT_EQ(started, attachments);
    EXPECT_EQ(attached, attachments);
    EXPECT_EQ(phases, (std::set<std::string>{"erase", "blank check", "program", "verify"}));

    const auto& sims = session.simulatedDevices();
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        const auto port = "1-" + std::to_string(k);
        const auto& outcome = results[port];
        ASSERT_EQ(outcome.size(), static_cast<std::size_t>(attachments[port]));
        // the last result reported is what the device's flash holds now
        EXPECT_EQ(holds(*sims[static_cast<std::size_t>(k) - 1], session.image()), outcome.back());
        const bool faulty = k == 3 || k == 8;
        EXPECT_EQ(outcome.front(), !faulty);
        EXPECT_TRUE(outcome.back());
    }
    // a unit retried after a replug is recorded with its serial and both versions each time
    const auto updates = history::pairUpdates(history::readHistory(dir / "history.jsonl").records);
    for (const char* serial : {"SIM0000003", "SIM0000008"}) {
        SCOPED_TRACE(serial);
        history::HistoryQuery query;
        query.serial = serial;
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
    std::map<std::string, std::string> byPort;
    for (const auto& update :
         history::pairUpdates(history::readHistory(dir / "history.jsonl").records)) {
        byPort[update.text("port")] = update.serial() + " " + history::resultText(update) + " " +
                                      update.started["imageLength"].dump();
    }
    EXPECT_EQ(byPort, (std::map<std::string, std::string>{{"1-1", "SIM0000001 passed 4096"},
                                                          {"1-2", "SIM0000002 failed 4096"}}));
}

}  // namespace
}  // namespace norvane::cli
