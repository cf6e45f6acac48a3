// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/UserTable.h"
#include "tests/image/TempDir.h"

namespace norvane {
namespace {

// Checks the search for the table marker, the layout of the built-in block, and the copying of a
// loaded file into the working image. The search tests build their buffers with imageWith, which
// fills them with 0xFF and places the text at an offset, cutting it off at the buffer's end. The
// file test writes real files into a temporary directory and runs one pair of images through
// several loads in turn, so each step starts from what the one before left behind.
std::vector<std::uint8_t> imageWith(std::size_t size, std::size_t at, std::string_view text) {
    std::vector<std::uint8_t> image(size, 0xFF);
    for (std::size_t i = 0; i < text.size() && at + i < size; ++i) {
        image[at + i] = static_cast<std::uint8_t>(text[i]);
    }
    return image;
}

// `size` is the buffer's real size and `length` the loaded length given to the search. They are
// separate so that a case can make either one the limit.
struct MarkerCase {
    const char* what;
    std::size_t size;
    std::size_t at;
    std::string text;
    std::uint32_t length;
    std::optional<std::uint32_t> found;
};

TEST(TableMarkerSearch, FindsTheFirstTenCharactersWithinTheLoadedLength) {
    // The ten characters must fit below both limits. With 64 bytes, a marker at 54 ends at 64 and
    // is found, while one at 55 would need 65. At 22 in a 32-byte buffer it is found although the
    // length says 4096, so the search must also stop at the buffer's end.
    const std::vector<MarkerCase> cases = {
        {"whole marker at 256", 1024, 256, "ZAROR_Table01", 1024, 256u},
        {"ten characters decide", 1024, 40, "ZAROR_TablXYZ", 1024, 40u},
        {"nine characters then another byte", 1024, 40, "ZAROR_TabX", 1024, std::nullopt},
        {"marker at offset 0", 64, 0, "ZAROR_Tabl", 64, 0u},
        {"marker ends exactly at the length", 64, 54, "ZAROR_Tabl", 64, 54u},
        {"marker runs past the loaded length", 64, 55, "ZAROR_Tabl", 64, std::nullopt},
        {"marker beyond the loaded length", 1024, 512, "ZAROR_Table01", 100, std::nullopt},
        {"empty image", 1024, 0, "ZAROR_Table01", 0, std::nullopt},
        {"length below ten", 1024, 0, "ZAROR_Table01", 9, std::nullopt},
        {"length beyond the buffer", 32, 22, "ZAROR_Tabl", 4096, 22u},
        {"lower-case marker", 64, 0, "zaror_tabl", 64, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto image = imageWith(c.size, c.at, c.text);
        EXPECT_EQ(findTableMarker(image, c.length), c.found) << c.what;
    }
}

TEST(TableMarkerSearch, ReportsTheFirstOfSeveralCopies) {
    auto image = imageWith(4096, 3000, "ZAROR_Table01");
    const auto second = imageWith(4096, 700, "ZAROR_Table01");
    // Copies the 13 marker bytes to 700, so the image holds one copy there and one at 3000. The
    // lower offset must win.
    std::copy(second.begin() + 700, second.begin() + 713, image.begin() + 700);
    EXPECT_EQ(findTableMarker(image, 4096), 700u);
}

TEST(BuiltInBlock, HasItsLayoutAndCarriesNoMarker) {
    const auto block = builtInBlock();
    EXPECT_FALSE(findTableMarker(block, kBuiltInBlockSize).has_value());
    // The 9780 bytes after the data part are 0xFF filler, and the block's tail is zero.
    const auto ff = block.subspan(kBuiltInDataSize, 9780);
    EXPECT_TRUE(std::all_of(ff.begin(), ff.end(), [](std::uint8_t b) { return b == 0xFF; }));
    const auto zero = block.last(kBuiltInZeroSize);
    EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](std::uint8_t b) { return b == 0x00; }));
}

TEST(ReadModifyFile, CopiesTheLoadedImageIntoTheWorkingCopy) {
    test::TempDir dir;
    std::string content(1024, '\x11');
    content.replace(256, 13, "ZAROR_Table01");
    auto image = std::make_unique<FlashImage>();
    auto modify = std::make_unique<ModifyImage>();
    // A fill value found in neither the file nor erased flash shows which bytes the load leaves
    // alone. Offset 1024 is the first one past the file's content.
    modify->bytes.fill(0xAB);
    readModifyFile(*image, *modify, dir.write("fw.bin", content));
    EXPECT_EQ(modify->modifyLength, 1024u);
    EXPECT_EQ(findTableMarker(modify->bytes, modify->modifyLength), 256u);
    EXPECT_EQ(modify->bytes[1024], 0xAB);  // the rest keeps its bytes

    // an unknown type reads nothing: the image held is copied again
    readModifyFile(*image, *modify, dir.write("notes.txt", "ZAROR_Table01"));
    EXPECT_EQ(modify->modifyLength, 1024u);
    EXPECT_EQ(findTableMarker(modify->bytes, modify->modifyLength), 256u);

    // an empty binary file: nothing to search
    readModifyFile(*image, *modify, dir.write("empty.bin", ""));
    EXPECT_EQ(modify->modifyLength, 0u);
    EXPECT_FALSE(findTableMarker(modify->bytes, modify->modifyLength));

    // " Save" puts the block into both images; a marker inside it is gone
    readModifyFile(*image, *modify, dir.write("fw.bin", content));
    // The block covers offset 256, where the file had its marker. The loaded length stays 1024
    // although the block is longer than that.
    copyBuiltInBlock(*image, *modify);
    EXPECT_FALSE(findTableMarker(modify->bytes, modify->modifyLength));
    EXPECT_TRUE(std::equal(builtInBlock().begin(), builtInBlock().end(), image->bytes.begin()));
    EXPECT_EQ(image->imageLength, 1024u);
}

}  // namespace
}  // namespace norvane
