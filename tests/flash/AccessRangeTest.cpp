// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "flash/AccessRange.h"

namespace norvane::flash {
namespace {

struct RangeCase {
    std::int64_t startKb;
    std::int64_t sizeKb;
    std::optional<AccessRange> range;
    const char* error;  // part of the refusal
};

TEST(AccessRange, KilobytesBecomeBytesOrAreRefused) {
    const std::vector<RangeCase> cases = {
        {64, 64, AccessRange{65536, 65536}, ""},
        {0, 32, AccessRange{0, 32768}, ""},
        {0, 0, AccessRange{0, 0}, ""},
        {16383, 1, AccessRange{16383u * 1024, 1024}, ""},
        {0, 16384, AccessRange{0, 16u * 1024 * 1024}, ""},
        {16384, 1, std::nullopt, "24-bit address space"},
        {16000, 1000, std::nullopt, "24-bit address space"},
        {-1, 32, std::nullopt, "negative"},
        {32, -32, std::nullopt, "negative"},
        // these would wrap when multiplied by 1024 in 32 bits
        {4194304, 0, std::nullopt, "24-bit address space"},
        {0, 4194305, std::nullopt, "24-bit address space"},
        {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
         std::nullopt, "24-bit address space"},
    };
    for (const auto& c : cases) {
        const auto check = rangeFromKilobytes(c.startKb, c.sizeKb);
        EXPECT_EQ(check.range, c.range) << c.startKb << " " << c.sizeKb;
        if (!c.range) {
            EXPECT_NE(check.error.find(c.error), std::string::npos) << check.error;
        }
    }
}

TEST(AccessRange, TheImageMustFitTheAddressSpaceFromTheStart) {
    EXPECT_EQ(checkImageFits(0, 262144), "");
    EXPECT_EQ(checkImageFits(0xFFF000, 4096), "");
    const auto refused = checkImageFits(0xFFF000, 4097);
    EXPECT_NE(refused.find("0xFFF000"), std::string::npos) << refused;
    EXPECT_NE(refused.find("0x1000001"), std::string::npos) << refused;
}

TEST(AccessRange, TheImageMustFitTheFlashThatIsThere) {
    constexpr std::uint32_t k256 = 256 * 1024;
    EXPECT_EQ(checkImageFits(0, k256, k256), "");
    EXPECT_EQ(checkImageFits(254 * 1024, 2048, k256), "");
    const auto refused = checkImageFits(254 * 1024, 2049, k256);
    EXPECT_NE(refused.find("beyond the end of the flash (256 KB, up to 0x03FFFF)"),
              std::string::npos)
        << refused;
    // a size the ID does not give keeps the 24-bit address space
    EXPECT_EQ(checkImageFits(254 * 1024, 2049, std::nullopt), "");
}

TEST(AccessRange, ASectorEraseErasesTheWholeSectorsItsAddressesFallIn) {
    const struct {
        AccessRange range;
        std::uint32_t first;
        std::uint64_t end;
        std::uint32_t count;
        const char* text;  // empty: the range is on sector boundaries
    } cases[] = {
        {{0x10000, 0x2000}, 0x10000, 0x12000, 2, ""},
        {{0x10400, 0x1400},
         0x10000,
         0x12000,
         2,
         "erases sectors 0x010000..0x011FFF (2 sectors of 4 KiB)"},
        // 1 KB from 1 KB: one address sent, in sector 0
        {{0x400, 0x400}, 0x0, 0x1000, 1, "erases sectors 0x000000..0x000FFF (1 sector of 4 KiB)"},
        // 5 KB from 0: two sectors, the second erased whole
        {{0x0, 0x1400}, 0x0, 0x2000, 2, "erases sectors 0x000000..0x001FFF (2 sectors of 4 KiB)"},
        {{0x8000, 0}, 0x8000, 0x8000, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.start);
        const SectorSpan sectors = sectorsErased(c.range);
        EXPECT_EQ(sectors.first, c.first);
        EXPECT_EQ(sectors.end, c.end);
        EXPECT_EQ(sectors.count, c.count);
        EXPECT_EQ(unalignedEraseText(c.range), c.text);
    }
}

// What an erase that takes every byte of a range must be: from the sector of its first byte
// to that of its last, which for a range off the bounds is more than the flash erases when the
// range is sent as typed (5 KB from 2 KB sends one address, and erases only sector 0).
TEST(AccessRange, TheSectorsCoveringARangeReachFromItsFirstByteToItsLast) {
    const struct {
        AccessRange range;
        std::string covering;
    } cases[] = {
        {{0x800, 0x400}, "0x000000..0x000FFF (1 sector of 4 KiB)"},
        {{0x800, 0x1000}, "0x000000..0x001FFF (2 sectors of 4 KiB)"},
        {{254 * 1024, 4096}, "0x03F000..0x040FFF (2 sectors of 4 KiB)"},
        {{0x10000, 0x2000}, "0x010000..0x011FFF (2 sectors of 4 KiB)"},
        {{0x8000, 0}, "no sector"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.covering);
        EXPECT_EQ(sectorSpanText(sectorsCovering(c.range)), c.covering);
    }
    EXPECT_EQ(erasedSectorsText({0x800, 0x1000}), "sectors 0x000000..0x000FFF (1 sector of 4 KiB)");
}

TEST(AccessRange, TheErasedSectorsMustFitTheFlash) {
    constexpr std::uint32_t k256 = 256 * 1024;
    EXPECT_EQ(checkEraseFits({252 * 1024, 4096}, k256), "");
    EXPECT_NE(checkEraseFits({252 * 1024, 8192}, k256).find("beyond the end of the flash"),
              std::string::npos);
    EXPECT_NE(checkEraseFits({252 * 1024, 5 * 1024}, k256).find("would end at 0x041000"),
              std::string::npos);
    EXPECT_EQ(checkEraseFits({0x300000, 0}, k256), "");  // erases nothing
    EXPECT_EQ(checkEraseFits({0xFFF000, 4096}, std::nullopt), "");
}

TEST(AccessRange, OperationsSpanTheImageFromZeroOrFromTheRangeStart) {
    const AccessRange range{65536, 4096};
    EXPECT_EQ(operationSpan(false, range, 5000).from, 0u);
    EXPECT_EQ(operationSpan(false, range, 5000).to, 5000u);
    EXPECT_EQ(operationSpan(true, range, 5000).from, 65536u);
    // the range's size does not limit blank check, program and verify
    EXPECT_EQ(operationSpan(true, range, 5000).to, 70536u);
}

}  // namespace
}  // namespace norvane::flash
