// SPDX-License-Identifier: MIT
// The journal factory the command line hands to runs of several devices: each journal writes
// its own device's port, serial, path and mode, with the file's digest and the image's checksum.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/HistoryCommands.h"
#include "device/KnownDevices.h"
#include "history/History.h"
#include "history/Sha256.h"
#include "image/FlashImage.h"
#include "tests/cli/TestDirectory.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

// Checks that one journal factory, built from a single file, image and history setting, can serve
// several devices without mixing their records. A helper builds each device from the first known
// identity with the wanted access path; if none matches, the identity stays default. The main test
// then runs started and finished on one journal per device, reads the shared history file back,
// pairs the records into updates and compares them with the inputs. A second test covers settings
// that name no history file.
PresentDevice deviceAt(AccessPath mode, std::string port, std::optional<std::string> serial,
                       std::string path) {
    PresentDevice device;
    for (const auto& identity : allIdentities()) {
        if (identity.path == mode) {
            device.identity = identity;
            break;
        }
    }
    device.port = std::move(port);
    device.serial = std::move(serial);
    device.path = std::move(path);
    return device;
}

TEST(HistoryJournalFactoryTest, EachJournalWritesItsOwnDevice) {
    const fs::path dir = test::freshTestDirectory("norvane-journal-factory");
    const std::string firmware = (dir / "fw.bin").string();
    const std::string bytes = "firmware bytes \x01\x02\x03";
    // The temporary stream is closed at the end of this statement, so all 18 bytes are on disk
    // before the factory is given the path.
    std::ofstream(firmware, std::ios::binary) << bytes;
    FlashImage image;
    fillImage(image, 0xFF);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        image.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    // Only the 18 copied bytes count as the image's length; the 0xFF fill behind them does not.
    image.imageLength = static_cast<std::uint32_t>(bytes.size());
    const HistorySettings settings{.file = dir / "history.jsonl", .toolVersion = "1.2.3"};

    const auto factory = historyJournalFactory(settings, firmware, image, nullptr);
    ASSERT_TRUE(factory);
    const auto devices = {
        deviceAt(AccessPath::AudioDriver, "1-3", "SER3", "sim://audio/3"),
        deviceAt(AccessPath::IspDriver, "1-5", std::nullopt, "sim://boot/5"),
    };
    for (const auto& device : devices) {
        // Each journal is destroyed at the end of its pass, so none is still open when the history
        // is read.
        auto journal = factory(device);
        ASSERT_TRUE(journal);
        journal->started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = image.imageLength});
        journal->finished({.success = true,
                           .failure = std::nullopt,
                           .protectionConfirmed = true,
                           .ispModeLeft = true});
    }

    const auto read = history::readHistory(*settings.file);
    ASSERT_TRUE(read.warnings.empty());
    const auto updates = history::pairUpdates(read.records);
    // Fatal on a mismatch, because the checks below index both entries.
    ASSERT_EQ(updates.size(), 2u);
    // Hashed from the bytes in memory, so the expected digest does not depend on reading the file
    // back.
    const std::string digest =
        history::sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // newest first: the second device's update is the first
    EXPECT_EQ(updates[0].started["port"], "1-5");
    EXPECT_TRUE(updates[0].started["serial"].is_null());
    EXPECT_EQ(updates[0].started["path"], "sim://boot/5");
    EXPECT_EQ(updates[0].started["modeBefore"], "boot");
    EXPECT_EQ(updates[1].started["port"], "1-3");
    EXPECT_EQ(updates[1].started["serial"], "SER3");
    EXPECT_EQ(updates[1].started["path"], "sim://audio/3");
    EXPECT_EQ(updates[1].started["modeBefore"], "audio");
    for (const auto& update : updates) {
        EXPECT_EQ(update.started["fileSha256"], digest);
        EXPECT_EQ(update.started["imageChecksum"], checksumText(imageChecksum(image)));
        EXPECT_EQ(update.started["toolVersion"], "1.2.3");
        EXPECT_EQ(history::resultText(update), "passed");
    }
    // Both journals come from the same factory, so an id made once per factory would fail here.
    EXPECT_NE(updates[0].started["id"], updates[1].started["id"]);
    fs::remove_all(dir);
}

// Without a file the result tests false, so a caller has to check the factory before calling it.
TEST(HistoryJournalFactoryTest, WithoutAHistoryThereIsNoFactory) {
    FlashImage image;
    EXPECT_FALSE(historyJournalFactory({.file = std::nullopt, .toolVersion = "1.0"}, "fw.bin",
                                       image, nullptr));
}

}  // namespace
}  // namespace norvane::cli
