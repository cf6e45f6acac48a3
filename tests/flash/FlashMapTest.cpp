// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/FlashMap.h"
#include "flash/FlashOperations.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/flash/RecordingView.h"

namespace norvane::flash {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each record() call takes an address, the bytes read there and the bytes expected there; an empty
// expectation means nothing was expected. The state comes from that pair, so the same blank bytes
// make sector 2 Blank and sector 3 Different.
TEST(FlashMap, EachSectorTakesTheStateOfWhatWasReadInIt) {
    FlashMap map(6 * FlashMap::kSectorSize);
    const Bytes image(FlashMap::kSectorSize, 0x42);
    const Bytes blank(FlashMap::kSectorSize, 0xFF);
    Bytes changed = image;
    changed[100] = 0x40;
    changed[4000] = 0x00;

    map.record(0 * FlashMap::kSectorSize, image, image);    // equal
    map.record(1 * FlashMap::kSectorSize, changed, image);  // two bytes differ
    map.record(2 * FlashMap::kSectorSize, blank, blank);    // blank where blank is expected
    map.record(3 * FlashMap::kSectorSize, blank, image);    // blank where the image should be
    map.record(4 * FlashMap::kSectorSize, image, {});       // read back: holds data

    EXPECT_EQ(map.sector(0).state, SectorState::Equal);
    EXPECT_EQ(map.sector(1).state, SectorState::Different);
    EXPECT_EQ(map.sector(1).differing, 2u);
    EXPECT_EQ(map.sector(1).firstDifference, FlashMap::kSectorSize + 100);
    EXPECT_EQ(map.sector(2).state, SectorState::Blank);
    EXPECT_EQ(map.sector(3).state, SectorState::Different);
    EXPECT_EQ(map.sector(3).differing, FlashMap::kSectorSize);
    EXPECT_EQ(map.sector(4).state, SectorState::Data);
    EXPECT_EQ(map.sector(4).differing, 0u);
    EXPECT_EQ(map.sector(5).state, SectorState::NotRead);
    EXPECT_EQ(map.differingBytes(), 2u + FlashMap::kSectorSize);
}

// The block starts at 4064 and ends at 4127, so each sector gets 32 of its bytes, and the one
// wrong byte, at 4064, belongs to sector 0 alone. The second read must replace what the first
// left: adding up would show 64 bytes read and a difference that is no longer there.
TEST(FlashMap, BlocksAcrossSectorBoundariesAndRereadsAreCountedOnce) {
    FlashMap map(2 * FlashMap::kSectorSize);
    const Bytes image(64, 0x11);
    Bytes wrong = image;
    wrong[0] = 0x10;
    // a 64-byte block straddling the boundary, read wrong, then read again right
    map.record(FlashMap::kSectorSize - 32, wrong, image);
    EXPECT_EQ(map.sector(0).state, SectorState::Different);
    EXPECT_EQ(map.sector(1).state, SectorState::Equal);
    EXPECT_EQ(map.sector(0).bytesRead, 32u);
    map.record(FlashMap::kSectorSize - 32, image, image);
    EXPECT_EQ(map.sector(0).state, SectorState::Equal);
    EXPECT_EQ(map.sector(0).bytesRead, 32u);
    EXPECT_FALSE(map.sector(0).firstDifference);
}

// The first block has 64 of its 128 bytes inside the one sector, and only those count. The second
// starts ten bytes past the end and must leave the map as it is.
TEST(FlashMap, BytesPastTheEndAreIgnored) {
    FlashMap map(FlashMap::kSectorSize);
    const Bytes image(128, 0x00);
    map.record(FlashMap::kSectorSize - 64, image, image);
    map.record(FlashMap::kSectorSize + 10, image, image);
    EXPECT_EQ(map.sector(0).bytesRead, 64u);
    EXPECT_EQ(map.sectorCount(), 1u);
}

// One row covers 16 sectors, 0x10000 bytes. Sector 33 is row 2, column 1, so its row is labelled
// 0x020000 and its X follows a blank for sector 32, which was not read. Rows 0x010000 and 0x030000
// have no sector read and are missing from the grid.
TEST(FlashMap, GridShowsOneSymbolPerSectorAndLeavesOutRowsNotRead) {
    FlashMap map(64 * FlashMap::kSectorSize);  // four rows of 16
    const Bytes image(FlashMap::kSectorSize, 0x42);
    const Bytes blank(FlashMap::kSectorSize, 0xFF);
    map.record(0, image, image);
    map.record(FlashMap::kSectorSize, blank, blank);
    map.record(33 * FlashMap::kSectorSize, blank, image);
    const auto grid = mapGrid(map);
    EXPECT_NE(grid.find("0x000000 =.              \n"), std::string::npos) << grid;
    EXPECT_NE(grid.find("0x020000  X              \n"), std::string::npos) << grid;
    EXPECT_EQ(grid.find("0x010000"), std::string::npos) << grid;
    EXPECT_EQ(grid.find("0x030000"), std::string::npos) << grid;
    EXPECT_NE(grid.find("X different"), std::string::npos);
}

// Data wins over Equal when a sector holds both: the 64 bytes without an expectation are enough to
// take sector 0 out of Equal.
TEST(FlashMap, ReadBackDataNextToImageBytesOrBlankOnes) {
    FlashMap map(2 * FlashMap::kSectorSize);
    const Bytes image(64, 0x42);
    const Bytes blank(64, 0xFF);
    map.record(0, image, image);  // compared and equal ...
    map.record(64, image, {});    // ... next to bytes nothing was expected for
    map.record(FlashMap::kSectorSize, blank, {});
    EXPECT_EQ(map.sector(0).state, SectorState::Data);
    EXPECT_EQ(map.sector(1).state, SectorState::Blank);
    EXPECT_EQ(sectorSymbol(SectorState::Data), '#');
    EXPECT_NE(mapGrid(map).find("0x000000 #."), std::string::npos) << mapGrid(map);
}

TEST(FlashMap, SizeFromTheJedecCapacityByte) {
    // The third ID byte is an exponent of two: 0x12 gives 2^18, 256 KiB, and 0x19 would give 32
    // MiB but is cut to 16. 0x20 would give 2^32, which a 32-bit size cannot hold, so there is no
    // answer. With 0xBF in front the byte is a part code instead, and the same 0x12 yields
    // nothing.
    const struct {
        JedecId id;
        std::optional<std::uint32_t> size;
    } cases[] = {
        {{0xC2, 0x20, 0x12}, 256 * 1024},
        {{0xEF, 0x40, 0x14}, 1024 * 1024},
        {{0xEF, 0x40, 0x18}, 16 * 1024 * 1024},
        {{0xEF, 0x40, 0x19}, 16 * 1024 * 1024},  // only 16 MiB are addressable
        {{0xBF, 0x25, 0x41}, 2 * 1024 * 1024},   // a part code, not a power of two
        {{0xBF, 0x25, 0x8E}, 1024 * 1024},
        {{0xBF, 0x25, 0x12}, std::nullopt},
        {{0x00, 0x00, 0x00}, std::nullopt},  // no flash answered
        {{0xFF, 0xFF, 0xFF}, std::nullopt},
        {{0xC2, 0x20, 0x20}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flashSizeOf(c.id), c.size) << int(c.id[0]) << " " << int(c.id[2]);
    }
}

// The operations against the simulated chip in ISP mode, with a map fed from their blocks.
class FlashMapFromOperationsTest : public ::testing::Test {
  protected:
    static constexpr std::uint32_t kLength = 4 * FlashMap::kSectorSize;

    // Declaration order matters: the backend needs the clock, usb the backend, chip and ops the
    // objects above them. The lease stays empty until SetUp has found the device; as the last
    // member it is released before usb is destroyed.
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    sim::SimDevice& device{backend.plug(bootDevice())};
    NorvaneUsb usb{backend};
    ChipCommands chip{usb, clock};
    test::RecordingView view;
    FlashState state;
    FlashOperations ops{chip, view, state};
    Bytes image = Bytes(kLength);
    FlashMap map{256 * 1024};
    std::optional<ChannelLease> channel;

    static sim::DeviceConfig bootDevice() {
        sim::DeviceConfig config;
        config.mode = sim::DeviceMode::Boot;
        config.flashProfile = "c2-256";
        return config;
    }

    void SetUp() override {
        // A fixed seed gives the same image in every run. The byte is taken from bit 16 up because
        // the low bits of such a generator repeat after a few steps, and the 0x7F mask keeps the
        // image free of bytes that would read as erased.
        std::uint32_t x = 99;
        for (auto& b : image) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>((x >> 16) & 0x7F);  // never 0xFF
        }
        std::copy(image.begin(), image.end(), flash().begin());
        usb.setAccessPath(AccessPath::IspDriver);
        usb.setMatchString("vid_2fc6&pid_f080");
        ASSERT_TRUE(usb.findDevice());
        channel.emplace(usb);
        ASSERT_TRUE(chip.setIspMode(true));
    }

    std::span<std::uint8_t> flash() { return device.chip().flash().contents(); }

    // Transfers `work` costs with and without the map.
    std::pair<std::uint64_t, std::uint64_t> transfersWithAndWithout(
        const std::function<bool()>& work) {
        // The work runs twice, first without an observer and then with one, so the map holds the
        // second run only. The result of the work is dropped, since a verify or blank check may be
        // meant to fail here. The pair comes back with the observed count first, and the observer
        // stays set afterwards.
        ops.setBlockObserver({});
        auto before = device.transfers();
        work();
        const auto without = device.transfers() - before;
        ops.setBlockObserver(recordInto(map));
        before = device.transfers();
        work();
        return {device.transfers() - before, without};
    }
};

TEST_F(FlashMapFromOperationsTest, VerifyMarksTheChangedSectorWithCountAndFirstAddress) {
    // three changed bytes in one block of sector 2
    for (const std::uint32_t a : {0x2010u, 0x2011u, 0x2030u}) {
        flash()[a] ^= 0x5A;
    }
    const auto [with, without] =
        transfersWithAndWithout([&] { return ops.verifyFlash(image, 0, kLength); });
    // Equal counts show that the map is fed from blocks the operation reads anyway. The failing
    // block is read again before the verify gives up, yet its three bytes are counted once.
    EXPECT_EQ(with, without);
    EXPECT_EQ(map.sector(0).state, SectorState::Equal);
    EXPECT_EQ(map.sector(1).state, SectorState::Equal);
    EXPECT_EQ(map.sector(2).state, SectorState::Different);
    EXPECT_EQ(map.sector(2).differing, 3u);
    EXPECT_EQ(map.sector(2).firstDifference, 0x2010u);
    // the verify ends at the block that failed: what follows was not read
    EXPECT_EQ(map.sector(3).state, SectorState::NotRead);

    // a scan goes on past the difference and finds the same there
    FlashMap scanned(256 * 1024);
    ops.setBlockObserver(recordInto(scanned));
    EXPECT_TRUE(ops.scanFlash(image, 0, kLength));
    for (std::size_t s : {0u, 1u, 3u}) {
        EXPECT_EQ(scanned.sector(s).state, SectorState::Equal) << s;
    }
    EXPECT_EQ(scanned.sector(2).state, SectorState::Different);
    EXPECT_EQ(scanned.sector(2).differing, 3u);
    EXPECT_EQ(scanned.sector(2).firstDifference, 0x2010u);
    EXPECT_EQ(scanned.sector(4).state, SectorState::NotRead);
}

TEST_F(FlashMapFromOperationsTest, BlankCheckMarksBlankAndDifferentSectors) {
    std::fill(flash().begin(), flash().begin() + kLength, 0xFF);
    flash()[0x1800] = 0x00;
    const auto [with, without] =
        transfersWithAndWithout([&] { return ops.blankCheck(0, kLength); });
    EXPECT_EQ(with, without);
    EXPECT_EQ(map.sector(0).state, SectorState::Blank);
    EXPECT_EQ(map.sector(1).state, SectorState::Different);
    EXPECT_EQ(map.sector(1).differing, 1u);
    EXPECT_EQ(map.sector(1).firstDifference, 0x1800u);
}

TEST_F(FlashMapFromOperationsTest, ReadBackAndScanPastTheImageShowDataAndBlank) {
    std::fill(flash().begin() + FlashMap::kSectorSize, flash().begin() + 2 * FlashMap::kSectorSize,
              0xFF);
    view.savePath = std::nullopt;
    const auto [with, without] =
        transfersWithAndWithout([&] { return ops.readBackFlash(0, kLength); });
    EXPECT_EQ(with, without);
    EXPECT_EQ(map.sector(0).state, SectorState::Data);
    EXPECT_EQ(map.sector(1).state, SectorState::Blank);

    // a scan with an image of one sector: beyond it nothing is expected
    FlashMap scanned(256 * 1024);
    ops.setBlockObserver(recordInto(scanned));
    // A scan takes an image shorter than its range, which verifyFlash refuses. Sector 2 still
    // holds image bytes in the flash, but with nothing to compare them to it is Data, not Equal.
    EXPECT_TRUE(ops.scanFlash(std::span(image).first(FlashMap::kSectorSize), 0, kLength));
    EXPECT_EQ(scanned.sector(0).state, SectorState::Equal);
    EXPECT_EQ(scanned.sector(1).state, SectorState::Blank);
    EXPECT_EQ(scanned.sector(2).state, SectorState::Data);
}

TEST_F(FlashMapFromOperationsTest, ALostDeviceMidWayLeavesTheRestNotRead) {
    // A whole scan is counted first, without an observer so that the map stays empty, and the
    // device then vanishes after half as many transfers of the second one. That is about two
    // sectors in: sector 0 is complete, sector 3 is untouched.
    ops.setBlockObserver({});
    const auto before = device.transfers();
    ASSERT_TRUE(ops.scanFlash(image, 0, kLength));
    const auto whole = device.transfers() - before;
    // gone half-way through the same scan
    device.faults().unplugAfterTransfers = device.transfers() + whole / 2;
    ops.setBlockObserver(recordInto(map));
    EXPECT_FALSE(ops.scanFlash(image, 0, kLength));
    EXPECT_EQ(map.sector(0).state, SectorState::Equal);
    EXPECT_EQ(map.sector(3).state, SectorState::NotRead);
    EXPECT_LT(map.sector(2).bytesRead + map.sector(3).bytesRead, 2 * FlashMap::kSectorSize);
    ASSERT_TRUE(ops.lastFailure());
    EXPECT_EQ(ops.lastFailure()->action, "reading");
}

}  // namespace
}  // namespace norvane::flash
