// SPDX-License-Identifier: MIT
// One device's update as a job on the simulated bus: who the unit is before and after, the
// outcome's result and firmware state, the history's records, and the status line, which
// never disagree.

#include "updating/UpdateJob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "history/History.h"
#include "sim/SimBackend.h"
#include "tests/cli/TestDirectory.h"
#include "tests/flash/RecordingView.h"
#include "tests/flash/TestImages.h"

namespace norvane::updating {
namespace {

namespace fs = std::filesystem;
using flash::Place;

constexpr std::uint32_t kImageLength = 8192;

// An image whose header says it is firmware 1.13: the simulated firmware reports that
// version once it runs from it.
std::unique_ptr<FlashImage> firmware113() {
    auto image = test::variedImage(kImageLength, 4242);
    const std::uint8_t header[] = {'N', 'V', 'F', 'W', 1, 13};
    std::copy(std::begin(header), std::end(header), image->bytes.begin());
    return image;
}

sim::DeviceConfig unitConfig(sim::DeviceMode mode = sim::DeviceMode::Audio) {
    auto config = sim::demoDeviceConfig("c2-256", mode);  // restarts after an update
    config.serialNumber = "SIM0000006";
    return config;
}

struct JobWorld {
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    sim::SimDevice& device;
    DeviceContext context{backend, clock};
    test::RecordingView view;
    std::unique_ptr<FlashImage> image = firmware113();
    UpdateJob job{context, view, clock, *image};
    fs::path dir = test::freshTestDirectory("norvane-update-job");
    std::vector<ProgressPoint> progress;

    explicit JobWorld(const sim::DeviceConfig& config = unitConfig())
        : device(backend.plug(config)) {
        job.setProgressListener([this](const ProgressPoint& p) { progress.push_back(p); });
    }
    ~JobWorld() { fs::remove_all(dir); }

    JobSettings settings() {
        JobSettings s;
        s.toolVersion = "9.9.9";
        s.firmwareFile = (dir / "fw.bin").string();
        s.historyFile = dir / "history.jsonl";
        return s;
    }
    // The unit as it is on the bus now, the context's channel pointed at it.
    PresentDevice unit() {
        context.usb.selectPath(device.interfacePath());
        EXPECT_TRUE(findFirstDevice(context.usb));
        const auto present = presentDeviceAt(backend, device.interfacePath());
        EXPECT_TRUE(present);
        return present.value_or(PresentDevice{});
    }
    UpdateOutcome update() { return job.run(unit(), settings()); }
    std::vector<history::UpdateEntry> recorded() {
        return history::pairUpdates(history::readHistory(dir / "history.jsonl").records);
    }
    bool flashProtected() {
        const auto bits = device.chip().flash().profile().protectBits;
        return (device.chip().flash().status() & bits) == bits;
    }
};

TEST(UpdateJobTest, APassFollowsTheUnitThroughItsRestartAndRecordsItsSerialAndBothVersions) {
    JobWorld w;
    const auto outcome = w.update();

    EXPECT_EQ(outcome.result, UpdateResult::Passed);
    EXPECT_EQ(outcome.firmwareState, FirmwareState::NewVerified);
    EXPECT_EQ(outcome.before.version, "1.12");
    EXPECT_EQ(outcome.before.mode, "audio");
    ASSERT_TRUE(outcome.after);
    EXPECT_EQ(outcome.after->mode, "audio");
    EXPECT_EQ(outcome.after->version, "1.13");  // the version the flashed image carries
    EXPECT_EQ(outcome.serial(), "SIM0000006");
    EXPECT_EQ(outcome.status, "Firmware update success!");
    EXPECT_EQ(w.view.lastText(Place::statusLine), "Firmware update success!");
    EXPECT_TRUE(w.view.texts(Place::firmwareState).back().empty());  // cleared, nothing said

    const auto updates = w.recorded();
    ASSERT_EQ(updates.size(), 1u);
    const auto& u = updates[0];
    EXPECT_EQ(history::resultText(u), "passed");
    EXPECT_EQ(u.started["versionBefore"], "1.12");
    EXPECT_EQ(u.started["serial"], "SIM0000006");
    EXPECT_EQ(u.started["port"], "1-1");
    EXPECT_EQ(u.started["file"], (w.dir / "fw.bin").string());
    EXPECT_EQ(u.started["imageChecksumValue"], imageChecksum(*w.image));
    EXPECT_EQ((*u.finished)["versionAfter"], "1.13");
    EXPECT_EQ((*u.finished)["serialAfter"], "SIM0000006");
    EXPECT_EQ((*u.finished)["firmwareState"], "new firmware verified");
    EXPECT_EQ(u.started["id"], outcome.recordId);

    // one progress figure, never going back, ending whole
    ASSERT_FALSE(w.progress.empty());
    for (std::size_t i = 1; i < w.progress.size(); ++i) {
        EXPECT_GE(w.progress[i].overallPercent, w.progress[i - 1].overallPercent);
    }
    EXPECT_EQ(w.progress.back().overallPercent, 100);
}

TEST(UpdateJobTest, AUnitLeftInBootModeIsKnownByItsPortUntilItsRecoveryReadsItsSerialAgain) {
    JobWorld w;
    // the first update's unit is pulled out in its blank check, the flash erased: plugged in
    // again, it starts in boot mode, without a serial
    w.view.onText = [&w](Place place, std::string_view text) {
        if (place == Place::statusLine && text == flash::kStartBlankingText) {
            w.device.faults().unplugAfterTransfers = w.device.transfers() + 5;
        }
    };
    const auto failed = w.update();
    w.view.onText = nullptr;
    ASSERT_EQ(failed.result, UpdateResult::Failed);
    EXPECT_EQ(failed.firmwareState, FirmwareState::NoWorkingFirmware);
    EXPECT_EQ(w.view.lastText(Place::firmwareState),
              "The device has no working firmware now. Update it again.");
    EXPECT_FALSE(failed.after);                // gone
    EXPECT_EQ(failed.serial(), "SIM0000006");  // as it was read before

    w.device.faults().unplugAfterTransfers.reset();
    w.backend.powerCycle(w.device);
    w.job.sequence().armForNewUpdate();  // as loading the file again does
    const auto recovered = w.update();
    EXPECT_EQ(recovered.before.mode, "boot");
    EXPECT_FALSE(recovered.before.serial);
    EXPECT_EQ(recovered.serialInferred, "SIM0000006");  // the last record of its port
    EXPECT_EQ(recovered.result, UpdateResult::Passed);
    ASSERT_TRUE(recovered.after);
    EXPECT_EQ(recovered.after->serial, "SIM0000006");
    EXPECT_EQ(recovered.after->version, "1.13");

    // an auditor asking for the unit finds both its failure and its recovery
    history::HistoryQuery query;
    query.serial = "SIM0000006";
    const auto bySerial = history::selectUpdates(w.recorded(), query);
    ASSERT_EQ(bySerial.size(), 2u);
    EXPECT_EQ(history::resultText(bySerial[0]), "passed");
    EXPECT_TRUE(bySerial[0].started["serial"].is_null());  // never recorded as read
    EXPECT_EQ(bySerial[0].inferredSerial(), "SIM0000006");
    EXPECT_EQ(history::resultText(bySerial[1]), "failed");
}

// How a run that did not pass leaves the device, and what is said of it.
TEST(UpdateJobTest, EachWayOfFailingStatesWhatFirmwareTheDeviceHolds) {
    struct Case {
        const char* name;
        std::function<void(JobWorld&, JobSettings&, flash::StopRequest&)> arrange;
        UpdateResult result;
        FirmwareState state;
        const char* statusHas;
        const char* modeAfter;  // as the unit came back
    };
    const Case cases[] = {
        {"a transfer lost while the flash is identified",
         [](JobWorld& w, JobSettings&, flash::StopRequest&) {
             w.device.faults().failTransferAt = 8;
         },
         UpdateResult::Failed, FirmwareState::OldKept, "", "audio"},
        {"a page that does not take",
         [](JobWorld& w, JobSettings&, flash::StopRequest&) {
             w.device.faults().pageNotTaken = 0x1000;
         },
         UpdateResult::Failed, FirmwareState::NoWorkingFirmware, "", "audio"},
        {"the first page does not take: the firmware cannot start",
         [](JobWorld& w, JobSettings&, flash::StopRequest&) { w.device.faults().pageNotTaken = 0; },
         UpdateResult::Failed, FirmwareState::NoWorkingFirmware, "", "boot"},
        {"the simulated flash cannot be kept",
         [](JobWorld&, JobSettings& s, flash::StopRequest&) {
             s.persist = [] { return std::string("disk full"); };
         },
         UpdateResult::Failed, FirmwareState::NoWorkingFirmware, "could not be saved (disk full)",
         "audio"},
        {"a stop before the erase",
         [](JobWorld&, JobSettings& s, flash::StopRequest& stop) {
             static_cast<void>(stop.signal());
             s.stop = &stop;
         },
         UpdateResult::Interrupted, FirmwareState::OldKept, "", "audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobWorld w;
        auto settings = w.settings();
        flash::StopRequest stop;
        c.arrange(w, settings, stop);
        const auto outcome = w.job.run(w.unit(), settings);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.firmwareState, c.state);
        EXPECT_NE(outcome.status, "Firmware update success!");
        EXPECT_NE(outcome.status.find(c.statusHas), std::string::npos) << outcome.status;
        EXPECT_EQ(w.view.lastText(Place::statusLine), outcome.status);
        EXPECT_EQ(w.view.lastText(Place::firmwareState), firmwareStateSentence(c.state));
        ASSERT_TRUE(outcome.after);
        EXPECT_EQ(outcome.after->mode, c.modeAfter);
        // the history says what the outcome says, when the flash was touched at all
        const auto updates = w.recorded();
        if (c.state == FirmwareState::OldKept) {
            EXPECT_TRUE(updates.empty());
        } else {
            ASSERT_EQ(updates.size(), 1u);
            EXPECT_EQ(history::resultText(updates[0]), resultWord(c.result));
            EXPECT_EQ((*updates[0].finished)["firmwareState"], firmwareStateWord(c.state));
        }
    }
}

// A unit pulled out during the last transfers of an update (protecting the flash, leaving ISP
// mode, its restart) is never recorded as a plain pass while its flash is left writable.
TEST(UpdateJobTest, AnUnplugNearTheEndNeverPassesPlainlyWithTheFlashWritable) {
    std::uint64_t transfers = 0;
    {
        JobWorld clean;
        ASSERT_EQ(clean.update().result, UpdateResult::Passed);
        transfers = clean.device.transfers();
    }
    bool metWritable = false;  // the sweep reaches the protection step
    for (std::uint64_t n = transfers - 16; n <= transfers; ++n) {
        SCOPED_TRACE("unplugged after transfer " + std::to_string(n));
        JobWorld w;
        w.device.faults().unplugAfterTransfers = n;
        const auto outcome = w.update();
        if (!w.flashProtected()) {
            metWritable = true;
            EXPECT_NE(outcome.result, UpdateResult::Passed);
        }
        if (outcome.result == UpdateResult::Passed) {
            EXPECT_TRUE(outcome.protectionConfirmed);
            EXPECT_TRUE(outcome.ispModeLeft);
        }
        const auto updates = w.recorded();
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(history::resultText(updates[0]), resultWord(outcome.result));
        EXPECT_EQ(outcome.status == "Firmware update success!", outcome.passed());
    }
    EXPECT_TRUE(metWritable);
}

}  // namespace
}  // namespace norvane::updating
