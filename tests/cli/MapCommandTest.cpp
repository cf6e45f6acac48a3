// SPDX-License-Identifier: MIT
// `map` and the map of a failed `verify` against the simulated chip, parsed as the command
// line parses them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Commands.h"
#include "cli/MapCommand.h"
#include "sim/SimBackend.h"
#include "tests/cli/GroupRun.h"
#include "tests/cli/TestDirectory.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the map command and verifyDevice inside the test process against simulated chips and checks
// the JSON result sector by sector. firmware() writes a file and keeps its bytes in image, and
// holdImage() copies those bytes into a device's flash, so firmware() has to be called first. A
// test then changes single bytes in the flash to get differences at known addresses. Where traffic
// matters, the device's transfers() count is read before or after a command.
constexpr std::uint32_t kSector = 4096;

class MapCommandTest : public ::testing::Test {
  protected:
    fs::path dir;
    std::string image;  // the bytes of the firmware file

    void SetUp() override { dir = test::freshTestDirectory("norvane-map-cli"); }
    void TearDown() override { fs::remove_all(dir); }

    static SimulationOptions fastSim(const std::string& profile = "c2-256", int devices = 1) {
        SimulationOptions sim;
        sim.enabled = true;
        sim.fast = true;
        sim.flashProfile = profile;
        sim.busMicroseconds = 0;
        sim.devices = devices;
        return sim;
    }

    // A firmware file of `size` bytes, none of them 0xFF.
    std::string firmware(std::size_t size) {
        image.assign(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // The remainder is 0 to 254, so file data can never look like erased flash. The
            // pattern repeats after 51 bytes: i = 50 gives 253, i = 51 gives 258 % 255 = 3.
            image[i] = static_cast<char>((3 + i * 5) % 0xFF);
        }
        const auto path = (dir / "fw.bin").string();
        // The stream is a temporary: it is closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << image;
        return path;
    }

    // The firmware file's bytes written straight into a simulated device's flash.
    void holdImage(sim::SimDevice& device) {
        // Writes through to the chip without a command on the bus. The image starts at address 0
        // and must not be longer than the flash; bytes past its end stay as they were.
        std::copy(image.begin(), image.end(), device.chip().flash().contents().begin());
    }

    static GroupRun map(Session& session, const std::string& line) {
        return runGroup(makeMapCommand(), session, "map " + line);
    }

    // The result must hold a map with that sector, since indexing a const json does not create
    // what is absent. Tests that expect a complete map check the exit code first.
    static std::string state(const json& result, std::size_t sector) {
        return result["map"]["sectors"][sector]["state"].get<std::string>();
    }
};

TEST_F(MapCommandTest, FileMapShowsTheChangedSectorAndEqualEverywhereElse) {
    // 20580 bytes: five full sectors and 100 bytes in a sixth, which still counts as a sector of
    // the map.
    const auto path = firmware(5 * kSector + 100);
    Session session(fastSim(), nullptr);
    auto& device = *session.simulatedDevices()[0];
    holdImage(device);
    auto flash = device.chip().flash().contents();
    // Flipping a bit is sure to change the byte, whatever the image holds there. The two changes
    // are in one sector, so one sector differs with two differing bytes, and the first difference
    // is reported as the flash address 12295, not as offset 7.
    flash[3 * kSector + 7] ^= 0x01;
    flash[3 * kSector + 900] ^= 0x80;

    const auto r = map(session, path);
    ASSERT_EQ(r.code, kExitOk) << r.result.dump();
    const auto& m = r.result["map"];
    ASSERT_EQ(m["sectors"].size(), 6u);
    for (const std::size_t s : {0u, 1u, 2u, 4u, 5u}) {
        EXPECT_EQ(state(r.result, s), "equal") << s;
    }
    EXPECT_EQ(m["sectors"][3]["state"], "different");
    EXPECT_EQ(m["sectors"][3]["index"], 3);
    EXPECT_EQ(m["sectors"][3]["address"], 3 * kSector);
    EXPECT_EQ(m["sectors"][3]["differing"], 2);
    EXPECT_EQ(m["sectors"][3]["firstDifference"], 3 * kSector + 7);
    EXPECT_TRUE(m["sectors"][0]["firstDifference"].is_null());
    EXPECT_EQ(m["counts"]["different"], 1);
    EXPECT_EQ(m["differing"], 2);
}

TEST_F(MapCommandTest, AllReadsTheWholeFlashByItsJedecSize) {
    const struct {
        const char* profile;
        std::uint32_t size;
    } cases[] = {{"c2-256", 256 * 1024}, {"ef-256", 1024 * 1024}, {"bf-aai", 2 * 1024 * 1024}};
    // 4106 bytes fill sector 0 and the first 10 bytes of sector 1, so sector 2 is the first one
    // the file does not reach.
    const auto path = firmware(kSector + 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        Session session(fastSim(c.profile), nullptr);
        auto& device = *session.simulatedDevices()[0];
        holdImage(device);
        // For c2-256 this is address 262143 in sector 63. A map that took the flash for smaller
        // than it is would miss it.
        device.chip().flash().contents()[c.size - 1] = 0x00;  // data in the last sector

        // without a file only blank or not is known
        const auto plain = map(session, "");
        ASSERT_EQ(plain.code, kExitOk) << plain.result.dump();
        EXPECT_EQ(plain.result["size"], c.size);
        ASSERT_EQ(plain.result["map"]["sectors"].size(), c.size / kSector);
        EXPECT_EQ(state(plain.result, 0), "holds data");
        EXPECT_EQ(state(plain.result, 2), "blank");
        EXPECT_EQ(state(plain.result, c.size / kSector - 1), "holds data");

        // with one, its bytes are compared and past its end nothing is expected
        const auto all = map(session, path + " --all");
        ASSERT_EQ(all.code, kExitOk);
        EXPECT_EQ(state(all.result, 0), "equal");
        EXPECT_EQ(state(all.result, 1), "equal");  // the file's last 10 bytes, then blank
        EXPECT_EQ(state(all.result, 2), "blank");
        EXPECT_EQ(state(all.result, c.size / kSector - 1), "holds data");
    }
}

TEST_F(MapCommandTest, ADeviceLostMidWayFailsWithItsLineAndLeavesTheRestNotRead) {
    const auto path = firmware(8 * kSector);
    auto sim = fastSim();
    Session probe(sim, nullptr);
    holdImage(*probe.simulatedDevices()[0]);
    // A complete run on a healthy device comes first, to learn how many transfers a map takes. The
    // unplug point is then set at three quarters of that, 300 for a count of 400, so it stays
    // mid-way even if the command's traffic changes.
    ASSERT_EQ(map(probe, path).code, kExitOk);
    const auto whole = probe.simulatedDevices()[0]->transfers();

    sim.faults = {"unplug-after=" + std::to_string(whole * 3 / 4)};
    Session session(sim, nullptr);
    holdImage(*session.simulatedDevices()[0]);
    const auto r = map(session, path);
    EXPECT_EQ(r.code, kExitFailed);
    ASSERT_TRUE(r.result.contains("failure")) << r.result.dump();
    EXPECT_EQ(r.result["failure"]["cause"], "device gone");
    // Only the start of the text is compared, because the address depends on where the cut falls.
    EXPECT_TRUE(r.result["failure"]["text"].get<std::string>().starts_with("map: reading 0x"));
    EXPECT_EQ(state(r.result, 0), "equal");
    EXPECT_EQ(state(r.result, 7), "not read");
}

TEST_F(MapCommandTest, AFileWithoutDataIsRefusedBeforeTheDeviceIsTouched) {
    const auto empty = (dir / "empty.bin").string();
    std::ofstream(empty, std::ios::binary).flush();
    Session session(fastSim(), nullptr);
    // Compared with a count taken just before the command, not with zero, so transfers made while
    // the session was set up do not matter.
    const auto before = session.simulatedDevices()[0]->transfers();
    const auto r = map(session, empty);
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_EQ(session.simulatedDevices()[0]->transfers(), before);
}

TEST_F(MapCommandTest, TheSelectedDeviceIsMapped) {
    Session session(fastSim("c2-256", 2), nullptr);
    const auto devices = presentDevices(session.io());
    ASSERT_EQ(devices.size(), 2u);
    // Only the second device gets data. If the first were mapped instead, its sector 0 would be
    // blank.
    session.simulatedDevices()[1]->chip().flash().contents()[0] = 0x00;
    session.selectDevicePath(devices[1].path);
    const auto r = map(session, "--all");
    ASSERT_EQ(r.code, kExitOk);
    EXPECT_EQ(r.result["device"]["path"], devices[1].path);
    EXPECT_EQ(state(r.result, 0), "holds data");
}

TEST_F(MapCommandTest, AFailedVerifyCarriesTheMapOfWhatItRead) {
    const auto path = firmware(4 * kSector);
    Session session(fastSim(), nullptr);
    auto& device = *session.simulatedDevices()[0];
    holdImage(device);
    // Inverts the byte at address 8197. The same operation further down inverts it again and so
    // restores the image for the verify that has to succeed.
    device.chip().flash().contents()[2 * kSector + 5] ^= 0xFF;
    ConsoleView view({.quiet = true, .assumeYes = true, .interactive = false});
    Reporter out(true);
    EXPECT_EQ(verifyDevice(session, path, view, out), kExitFailed);
    const auto& r = out.result();
    ASSERT_TRUE(r.contains("map")) << r.dump();
    EXPECT_EQ(state(r, 0), "equal");
    EXPECT_EQ(state(r, 1), "equal");
    EXPECT_EQ(state(r, 2), "different");
    EXPECT_EQ(r["map"]["sectors"][2]["firstDifference"], 2 * kSector + 5);
    EXPECT_EQ(state(r, 3), "not read");  // the verify ends at the difference

    // a verify that succeeds, or fails for another reason, carries none
    device.chip().flash().contents()[2 * kSector + 5] ^= 0xFF;
    // A new Reporter is needed, because the first one still holds the map of the failed run.
    Reporter good(true);
    EXPECT_EQ(verifyDevice(session, path, view, good), kExitOk);
    EXPECT_FALSE(good.result().contains("map"));
}

}  // namespace
}  // namespace norvane::cli
