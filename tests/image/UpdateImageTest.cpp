// SPDX-License-Identifier: MIT
#include "image/UpdateImage.h"

#include <gtest/gtest.h>

#include <memory>

#include "image/UserTable.h"

namespace norvane {
namespace {

// The panel's line and the confirmation's subject name the file, where it came from, what
// changed it since, and the checksum of the bytes Start writes.
TEST(UpdateImage, TextsNameWhatWillBeWritten) {
    auto image = std::make_unique<FlashImage>();
    image->bytes[0] = 0x12;
    image->bytes[1] = 0x34;
    image->imageLength = 2;  // checksum 0x0046
    struct Case {
        const char* what;
        ImageSource source;
        bool builtInBlock;
        std::string status;
        std::string subject;
    };
    const Case cases[] = {
        {"nothing loaded", ImageSource::None, false, "No Updated File !",
         "Writes an image loaded from no file: 2 bytes, checksum 0x0046."},
        {"the panel's file", ImageSource::FirmwareFile, false,
         "Update Hex file   fw.bin    is Ready!", "Writes fw.bin: 2 bytes, checksum 0x0046."},
        {"the panel's file after Save", ImageSource::FirmwareFile, true,
         "fw.bin with the built-in block ( Save), checksum 0x0046 is Ready!",
         "Writes fw.bin: 2 bytes, checksum 0x0046. Changed since it was loaded: \" Save\" put "
         "the built-in block into its first 32 KiB."},
        {"the Gen. Bin File page's file", ImageSource::BinFilePage, false,
         "fw.bin from the Gen. Bin File page, checksum 0x0046 is Ready!",
         "Writes fw.bin (loaded on the Gen. Bin File page): 2 bytes, checksum 0x0046."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageOrigin origin;
        origin.source = c.source;
        origin.path = c.source == ImageSource::None ? "" : "/some/dir/fw.bin";
        origin.builtInBlock = c.builtInBlock;
        EXPECT_EQ(updateFileStatusText(*image, origin), c.status);
        EXPECT_EQ(updateSubjectText(*image, origin), c.subject);
    }
}

// The checksum follows the bytes as they are now: " Save" changes it, and a new load clears
// the mark of the change.
TEST(UpdateImage, TheChecksumFollowsTheBytesAndALoadClearsTheChange) {
    auto image = std::make_unique<FlashImage>();
    image->imageLength = 4;
    image->bytes[0] = 1;
    ImageOrigin origin;
    origin.loaded(ImageSource::FirmwareFile, "fw.bin");
    EXPECT_EQ(checksumHex(*image), "0x0001");

    auto modify = std::make_unique<ModifyImage>();
    copyBuiltInBlock(*image, *modify);
    origin.builtInBlock = true;
    const std::string changed = updateFileStatusText(*image, origin);
    EXPECT_NE(checksumHex(*image), "0x0001");
    EXPECT_NE(changed.find(checksumHex(*image)), std::string::npos);

    origin.loaded(ImageSource::FirmwareFile, "next.bin");
    EXPECT_FALSE(origin.builtInBlock);
    EXPECT_EQ(updateFileStatusText(*image, origin), "Update Hex file   next.bin    is Ready!");
}

}  // namespace
}  // namespace norvane
