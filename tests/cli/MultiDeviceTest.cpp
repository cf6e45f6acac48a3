// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/HistoryCommands.h"
#include "cli/Session.h"
#include "cli/UpdateAll.h"
#include "device/KnownDevices.h"
#include "flash/StopRequest.h"
#include "history/History.h"
#include "sim/SimBackend.h"
#include "tests/cli/TestDirectory.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

// Checks how one device is chosen among several and how updateAllDevices handles them side by
// side. Most selection tests use the fixed list built here, two audio devices whose paths begin
// alike and one boot device, and need no session. The fixture's tests open a Session with
// simulated devices, where faults have to be set before the Session is built and a path selected
// before the update runs. Afterwards they look at each chip's flash as well as the report, so a
// reported success is checked against the bytes really written.
std::vector<PresentDevice> threeDevices() {
    const auto audio = allIdentities()[0];
    const auto boot = allIdentities()[3];
    return {{1, audio, R"(\\?\usb#vid_2fc6&pid_f080&mi_00#6&1b2c3d4e&0&0001#{guid}\global)", "A1",
             "1-1"},
            {2, audio, R"(\\?\usb#vid_2fc6&pid_f080&mi_00#6&1c2d3e4f&0&0002#{guid}\global)", "A2",
             "1-2"},
            {3, boot, R"(\\?\usb#vid_2fc6&pid_6000#5&1d2e3f50&0&3#{guid})", std::nullopt, "1-3"}};
}

TEST(DeviceSelection, ChoosesByIndexOrUniquePathPart) {
    struct Case {
        std::string selector;
        int index;  // 0: no device chosen
        SelectionError error;
    };
    const std::vector<Case> cases = {
        {"1", 1, SelectionError::None},
        {"3", 3, SelectionError::None},
        {"0", 0, SelectionError::NoMatch},
        {"4", 0, SelectionError::NoMatch},
        {"&0002#", 2, SelectionError::None},
        {"PID_6000", 3, SelectionError::None},  // paths compare without case
        {"pid_f080", 0, SelectionError::Ambiguous},
        {"vid_1234", 0, SelectionError::NoMatch},
        // a port, whole: the device on it
        {"1-2", 2, SelectionError::None},
        {"1-", 0, SelectionError::NoMatch},
        // a part of the path is whole where it meets a word: f08 is no part of pid_f080
        {"f08", 0, SelectionError::NoMatch},
        {"F080&MI_00", 0, SelectionError::Ambiguous},
        // an empty selector is in every path: it must choose nothing, not the last device
        {"", 0, SelectionError::Blank},
        {"  \t", 0, SelectionError::Blank},
    };
    const auto devices = threeDevices();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const auto chosen = selectDevice(devices, c.selector);
        EXPECT_EQ(chosen.error, c.error);
        if (c.index == 0) {
            EXPECT_FALSE(chosen.device.has_value());
            // A refusal has to name the candidates, whatever the reason for it, so that the user
            // can pick one from the message.
            EXPECT_NE(chosen.message.find("candidates"), std::string::npos) << chosen.message;
        } else {
            ASSERT_TRUE(chosen.device.has_value());
            EXPECT_EQ(chosen.device->index, c.index);
            // Indexes count from 1 and the list is in index order, so index 2 is at position 1.
            EXPECT_EQ(chosen.device->path, devices[static_cast<std::size_t>(c.index) - 1].path);
        }
    }
}

// Ports as Linux names them: 1-1 is not the start of 1-10, and a hub's port names the devices
// behind it; Windows location paths go on past a '#'.
TEST(DeviceSelection, APortIsMatchedWholeOrAsTheHubADeviceIsBehind) {
    // One column at a time decides. Where the path is "p" only the port can match, and where the
    // port is 2-3 only the path can. Selector 1-1 names port 1-1.4, since a dot leads on to a
    // device behind the hub, but not 1-10, where a digit makes it another port.
    const struct {
        std::string selector;
        std::string port;
        std::string path;
        bool names;
    } cases[] = {
        {"1-1", "1-1", "p", true},
        {"1-1", "1-10", "p", false},
        {"1-1", "1-16", "p", false},
        {"1-1", "1-1.4", "p", true},
        {"1-1.4", "1-1", "p", false},
        {"1-1", "11-1", "p", false},
        {"1-1", "2-3", R"(\\?\usb#vid_2fc6&pid_f080#1-10&3#{g})", false},
        {"1-1", "2-3", R"(\\?\usb#vid_2fc6&pid_f080#1-1.4&3#{g})", true},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(4)",
         "p", true},
        {"  ", "1-1", "p", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectorNamesDevice(c.selector, c.port, c.path), c.names)
            << c.selector << " / " << c.port << " / " << c.path;
    }
}

TEST(DeviceSelection, BlankSelectorSaysThatNoDeviceIsPresentWhenNoneIs) {
    const auto chosen = selectDevice({}, "");
    // Both reasons apply here, a blank selector and an empty list. The error stays Blank and only
    // the message tells of the missing device.
    EXPECT_EQ(chosen.error, SelectionError::Blank);
    EXPECT_NE(chosen.message.find("no device is present"), std::string::npos) << chosen.message;
}

TEST(DeviceSelection, AmbiguousMessageNamesOnlyTheMatchingDevices) {
    // f080 is in the paths of devices 1 and 2 only, so the boot device must not be offered.
    const auto chosen = selectDevice(threeDevices(), "f080");
    EXPECT_NE(chosen.message.find("&0001#"), std::string::npos);
    EXPECT_NE(chosen.message.find("&0002#"), std::string::npos);
    EXPECT_EQ(chosen.message.find("pid_6000"), std::string::npos);
}

class MultiDeviceTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override { dir = test::freshTestDirectory("norvane-multi-test"); }
    void TearDown() override { fs::remove_all(dir); }

    static SimulationOptions simulated(int devices) {
        SimulationOptions sim;
        sim.enabled = true;
        sim.fast = true;
        // No modelled bus time by default; the test that compares times sets its own.
        sim.busMicroseconds = 0;
        sim.devices = devices;
        return sim;
    }

    std::string writeBinary(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // The cast keeps the low byte, so the pattern repeats after 256 bytes and does contain
            // 0xFF: i = 204 gives 1023, which is 0xFF. The first byte is 3, so an erased flash
            // still never compares equal to the file.
            bytes[i] = static_cast<char>(3 + i * 5);
        }
        // The name is fixed, so a second call in the same test overwrites the first file.
        const auto path = (dir / "fw.bin").string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Compares only the first imageLength bytes and ignores what follows them. An empty image
    // would match any flash, so the session must have loaded one before its image is passed here.
    static bool holds(sim::SimDevice& device, const FlashImage& image) {
        const auto flash = device.chip().flash().contents();
        return std::equal(image.bytes.begin(), image.bytes.begin() + image.imageLength,
                          flash.begin());
    }
    // Looks at the first length bytes only; length must not exceed the size of the flash.
    static bool blank(sim::SimDevice& device, std::size_t length) {
        const auto flash = device.chip().flash().contents();
        return std::all_of(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(length),
                           [](std::uint8_t b) { return b == 0xFF; });
    }
};

TEST_F(MultiDeviceTest, SelectedPathUpdatesThatDeviceOnly) {
    Session session(simulated(3), nullptr);
    const auto devices = presentDevices(session.io());
    ASSERT_EQ(devices.size(), 3u);
    // Has to come before updateDevice, which takes no device of its own and works on the one the
    // session has selected.
    session.selectDevicePath(devices[1].path);
    ConsoleView view({.quiet = true, .assumeYes = true});
    Reporter out(true);
    ASSERT_EQ(updateDevice(session, writeBinary(4096), view, out), kExitOk);
    EXPECT_EQ(out.result()["device"]["path"], devices[1].path);

    const auto& sims = session.simulatedDevices();
    EXPECT_TRUE(holds(*sims[1], session.image()));
    // The neighbours on both sides are checked, so an update that went to the wrong position would
    // show.
    EXPECT_TRUE(blank(*sims[0], 4096));
    EXPECT_TRUE(blank(*sims[2], 4096));
}

TEST_F(MultiDeviceTest, SelectedPathThatIsGoneFindsNoDevice) {
    Session session(simulated(2), nullptr);
    // Has the form of a real path but belongs to neither device. The session must find nothing
    // rather than fall back to one of the two that are present.
    session.selectDevicePath(R"(\\?\usb#vid_2fc6&pid_f080&mi_00#6&00000000&0&0009#x)");
    EXPECT_FALSE(session.findDevice().has_value());
}

// Every device of `update --all` has its update in the history, under its own port and
// serial, with the result its flash shows.
TEST_F(MultiDeviceTest, UpdateAllRecordsEachDevicesUpdateInTheHistory) {
    // Hides the fixture's dir inside this test, so the history gets a directory of its own while
    // writeBinary still writes to the fixture's.
    const fs::path dir = test::freshTestDirectory("norvane-update-all-history");
    // The settings outlive this test, so they are saved here and put back once the update is done.
    // Otherwise later updates in the same process would go on using this test's file.
    const HistorySettings before = historySettings();
    setHistorySettings({.file = dir / "history.jsonl", .toolVersion = "test"});
    auto sim = simulated(3);
    // The number before the colon picks the device, counted from 1, so only the second one fails.
    sim.faults = {"2:flash-busy"};
    Session session(sim, nullptr);
    ConsoleView view({.quiet = true, .assumeYes = true});
    Reporter out(true);
    // Takes the progress output away from the test's own; a file from tmpfile is removed when it
    // is closed.
    std::FILE* progress = std::tmpfile();
    ASSERT_NE(progress, nullptr);
    const int code = updateAllDevices(session, writeBinary(8192), view, out,
                                      {.progress = progress, .update = {}});
    std::fclose(progress);
    setHistorySettings(before);
    EXPECT_EQ(code, kExitFailed);

    const auto read = history::readHistory(dir / "history.jsonl");
    EXPECT_TRUE(read.warnings.empty());
    const auto updates = history::pairUpdates(read.records);
    // A start and its finish are paired into one entry, so three devices give three, the failed
    // one included.
    ASSERT_EQ(updates.size(), 3u);
    const auto& sims = session.simulatedDevices();
    for (auto* device : sims) {
        SCOPED_TRACE(device->port());
        // Looked up by port and not by position: the devices are updated beside each other, so the
        // order of the records is not relied on.
        const auto entry = std::find_if(updates.begin(), updates.end(), [&](const auto& u) {
            return u.started["port"] == device->port();
        });
        ASSERT_NE(entry, updates.end());
        EXPECT_EQ(entry->started["serial"], device->config().serialNumber);
        // the version the device reported before its update
        EXPECT_EQ(entry->started["versionBefore"],
                  std::to_string(device->config().firmwareMajor) + "." +
                      std::to_string(device->config().firmwareMinor));
        // Must stop the test on failure, because the next line dereferences finished, which an
        // interrupted update does not have.
        ASSERT_FALSE(entry->interrupted());
        // The recorded success is compared with the flash itself, so the history can neither claim
        // a failed update nor deny a completed one.
        EXPECT_EQ((*entry->finished)["success"].get<bool>(), holds(*device, session.image()));
    }
    fs::remove_all(dir);
}

TEST_F(MultiDeviceTest, UpdateAllKeepsOtherDevicesGoingWhenOneFails) {
    auto sim = simulated(4);
    // Two different failures: device 2 disappears after 300 transfers, while device 4 stays
    // present and reports busy.
    sim.faults = {"2:unplug-after=300", "4:flash-busy"};
    Session session(sim, nullptr);
    ConsoleView view({.quiet = true, .assumeYes = true});
    Reporter out(true);
    std::FILE* progress = std::tmpfile();
    ASSERT_NE(progress, nullptr);
    const int code = updateAllDevices(session, writeBinary(20000), view, out,
                                      {.progress = progress, .update = {}});
    std::fclose(progress);

    EXPECT_EQ(code, kExitFailed);
    const auto& results = out.result()["devices"];
    ASSERT_EQ(results.size(), 4u);
    // Counted from 0 here, so the faults on devices 2 and 4 are the false entries at 1 and 3.
    const std::vector<bool> expected = {true, false, true, false};
    const auto& sims = session.simulatedDevices();
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i]["index"], i + 1);
        EXPECT_EQ(results[i]["path"], sims[i]->interfacePath());
        EXPECT_EQ(results[i]["success"], expected[i]);
        // A success in the report has to agree with the chip: the healthy devices hold the whole
        // image, the failed ones do not.
        EXPECT_EQ(holds(*sims[i], session.image()), expected[i]);
    }
    EXPECT_EQ(results[0]["status"], "Firmware update success!");
    EXPECT_EQ(out.result()["success"], false);
    // every device carries what `update` reports for one: what failed, where and why
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[i].contains("protectionConfirmed"));
        EXPECT_TRUE(results[i].contains("ispModeLeft"));
        ASSERT_TRUE(results[i]["deviceWarnings"].is_array());
        // Failure is null exactly for the devices that passed.
        EXPECT_EQ(results[i]["failure"].is_null(), expected[i]) << results[i].dump();
        EXPECT_EQ(results[i]["result"], expected[i] ? "passed" : "failed");
    }
    EXPECT_TRUE(results[0]["protectionConfirmed"]);
    EXPECT_TRUE(results[0]["deviceWarnings"].empty());
    EXPECT_EQ(results[1]["failure"]["cause"], "device gone") << results[1].dump();
    EXPECT_EQ(results[1]["status"], "Erase Flash Fail");  // where its update ended
    EXPECT_EQ(results[1]["firmwareState"], "no working firmware");
    const auto erase = results[3]["failure"]["text"].get<std::string>();
    // A search backwards from position 0 can only match at 0, so this asks whether the text starts
    // with "update: ".
    EXPECT_EQ(erase.rfind("update: ", 0), 0u) << erase;
    EXPECT_NE(erase.find("erasing"), std::string::npos) << erase;
}

TEST_F(MultiDeviceTest, UpdateAllStoppedBeforeTheEraseSaysTheFirmwareWasKept) {
    Session session(simulated(2), nullptr);
    for (auto* device : session.simulatedDevices()) {
        auto contents = device->chip().flash().contents();
        std::fill(contents.begin(), contents.begin() + 4096, 0x42);  // the firmware there now
    }
    ConsoleView view({.quiet = true, .assumeYes = true});
    Reporter out(true);
    std::FILE* progress = std::tmpfile();
    ASSERT_NE(progress, nullptr);
    flash::StopRequest stop;
    // The stop is requested before the update begins, when no flash is being changed, hence
    // StoppedSafely. One request serves both devices through the pointer in the options, so it has
    // to live until updateAllDevices returns.
    ASSERT_EQ(stop.signal(), flash::StopRequest::Effect::StoppedSafely);
    EXPECT_EQ(updateAllDevices(session, writeBinary(4096), view, out,
                               {.progress = progress, .update = {.stop = &stop}}),
              kExitFailed);
    std::fclose(progress);
    const auto& results = out.result()["devices"];
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_NE(r["status"], "Firmware update success!") << r.dump();
        EXPECT_EQ(r["result"], "interrupted");
        EXPECT_EQ(r["firmwareState"], "old firmware kept");
        EXPECT_EQ(r["firmwareKept"], true);
        EXPECT_EQ(r["success"], false);
        EXPECT_NE(r["failure"]["text"].get<std::string>().find("stopped on request"),
                  std::string::npos);
        EXPECT_EQ(r["ispModeLeft"], true);
    }
    for (auto* device : session.simulatedDevices()) {
        // Byte 100 tells the outcomes apart: erased it would be 0xFF, with the new file 0xF7 (3 +
        // 500 = 503, low byte 247), and 0x42 is what was there before.
        EXPECT_EQ(device->chip().flash().contents()[100], 0x42);  // nothing was erased
    }
}

TEST_F(MultiDeviceTest, UpdateAllSucceedsOnlyWhenEveryDeviceDoes) {
    Session session(simulated(3), nullptr);
    ConsoleView view({.quiet = true, .assumeYes = true});
    Reporter out(true);
    std::FILE* progress = std::tmpfile();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(updateAllDevices(session, writeBinary(8192), view, out,
                               {.progress = progress, .update = {}}),
              kExitOk);
    std::fclose(progress);
    for (auto* device : session.simulatedDevices()) {
        EXPECT_TRUE(holds(*device, session.image()));
    }
}

// On virtual time each device's update takes its own time: the seconds reported for a device
// are those it takes alone, however many others are updated beside it.
TEST_F(MultiDeviceTest, EachDevicesTimeIsItsOwnHoweverManyRunBesideIt) {
    std::vector<double> alone;
    // The single device has to come first: its time is the measure for the run with four.
    for (const int devices : {1, 4}) {
        SCOPED_TRACE(devices);
        auto sim = simulated(devices);
        sim.busMicroseconds = 125;  // every transfer takes its modelled time
        Session session(sim, nullptr);
        ConsoleView view({.quiet = true, .assumeYes = true});
        Reporter out(true);
        std::FILE* progress = std::tmpfile();
        ASSERT_NE(progress, nullptr);
        // long enough for the updates to overlap in real time
        ASSERT_EQ(updateAllDevices(session, writeBinary(65536), view, out,
                                   {.progress = progress, .update = {}}),
                  kExitOk);
        std::fclose(progress);
        const auto& results = out.result()["devices"];
        ASSERT_EQ(results.size(), static_cast<std::size_t>(devices));
        // First pass: keep the lone device's seconds and skip the comparison, which has nothing to
        // compare with yet.
        if (alone.empty()) {
            alone.push_back(results[0]["seconds"].get<double>());
            EXPECT_GT(alone[0], 0.1);  // a real update's worth of waits
            continue;
        }
        for (const auto& r : results) {
            // Equality up to rounding is possible because the time is modelled, not measured; on a
            // real clock the runs would differ a little each time.
            EXPECT_DOUBLE_EQ(r["seconds"].get<double>(), alone[0]) << r.dump();
        }
        // the devices ran side by side: the bus is as far as one update, not four
        EXPECT_LT(std::chrono::duration<double>(session.clock().now()).count(), 2 * alone[0]);
    }
}

TEST_F(MultiDeviceTest, UpdateAllCancelledAtTheConfirmationSendsNothing) {
    Session session(simulated(2), nullptr);
    // Without assumeYes the update needs a confirmation, and a view that is not interactive cannot
    // get one, so the run ends as cancelled.
    ConsoleView view({.quiet = true, .assumeYes = false, .interactive = false});
    Reporter out(true);
    EXPECT_EQ(updateAllDevices(session, writeBinary(4096), view, out, UpdateAllOptions{}),
              kExitCancelled);
    for (auto* device : session.simulatedDevices()) {
        // The simulated flash starts out as 0xFF, so a programmed image would show here.
        EXPECT_TRUE(blank(*device, 4096));
    }
}

TEST_F(MultiDeviceTest, FaultForADeviceThatIsNotThereIsRefused) {
    // With two devices the valid numbers are 1 and 2: 3 is past the end, 0 is below the first and
    // x is no number. The Session constructor itself throws, so a mistyped fault cannot pass as a
    // run without faults.
    for (const std::string fault : {"3:flash-busy", "0:flash-busy", "x:flash-busy"}) {
        SCOPED_TRACE(fault);
        auto sim = simulated(2);
        sim.faults = {fault};
        EXPECT_THROW(Session(sim, nullptr), std::invalid_argument);
    }
}

}  // namespace
}  // namespace norvane::cli
