#include <gtest/gtest.h>

#include <vector>

#include "flash/FlashMap.h"

namespace norvane::flash {
namespace {

using Bytes = std::vector<std::uint8_t>;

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
    map.record(4 * FlashMap::kSectorSize, image, {});       // read back: not blank

    EXPECT_EQ(map.sector(0).state, SectorState::Equal);
    EXPECT_EQ(map.sector(1).state, SectorState::Different);
    EXPECT_EQ(map.sector(1).differing, 2u);
    EXPECT_EQ(map.sector(1).firstDifference, FlashMap::kSectorSize + 100);
    EXPECT_EQ(map.sector(2).state, SectorState::Blank);
    EXPECT_EQ(map.sector(3).state, SectorState::Different);
    EXPECT_EQ(map.sector(3).differing, FlashMap::kSectorSize);
    EXPECT_EQ(map.sector(4).state, SectorState::Equal);
    EXPECT_EQ(map.sector(5).state, SectorState::NotRead);
    EXPECT_EQ(map.differingBytes(), 2u + FlashMap::kSectorSize);
}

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

TEST(FlashMap, BytesPastTheEndAreIgnored) {
    FlashMap map(FlashMap::kSectorSize);
    const Bytes image(128, 0x00);
    map.record(FlashMap::kSectorSize - 64, image, image);
    map.record(FlashMap::kSectorSize + 10, image, image);
    EXPECT_EQ(map.sector(0).bytesRead, 64u);
    EXPECT_EQ(map.sectorCount(), 1u);
}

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

}  // namespace
}  // namespace norvane::flash
