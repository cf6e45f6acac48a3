#include <gtest/gtest.h>

#include <limits>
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
