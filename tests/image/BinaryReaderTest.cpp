// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string_view>
#include <thread>

#include "image/FileReaders.h"
#include "platform/Echo.h"
#include "tests/image/TempDir.h"

namespace norvane {
namespace {

// Checks how readBinaryImage turns a raw file into a FlashImage and what it reports back. The
// tests share one flow: a file in the fixture's temporary directory, or a path that cannot be read
// as one, is loaded into the fixture's image, and then bytes, length, checksum and warnings are
// compared with the source bytes. pattern() supplies the content and sum16() the expected
// checksum, so neither depends on the reader. The last test runs the reader against a thread that
// rewrites the file at the same time.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Without i / 251 the sequence would repeat after 256 bytes, and a block copied from the
        // wrong place could still match. With it, offset 0 holds 0x00 but offset 256 holds (1792 +
        // 1) & 0xFF = 0x01.
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// Adds in unsigned int and keeps the low 16 bits. count must not exceed bytes.size(), because the
// end iterator is formed without a check.
std::uint16_t sum16(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    return static_cast<std::uint16_t>(
        std::accumulate(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count), 0u));
}

class BinaryReader : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::unique_ptr<FlashImage> image = std::make_unique<FlashImage>();
};

TEST_F(BinaryReader, SmallFileLoadsItsBytesAndLeavesRestErased) {
    const std::vector<std::uint8_t> bytes{0x02, 0x00, 0x80, 0xFF, 0x00,
                                          0x7E, 0x12, 0x34, 0xAA, 0xF0};
    const auto result = readBinaryImage(*image, dir.write("ten.bin", bytes));

    ASSERT_TRUE(result.opened);
    EXPECT_EQ(image->imageLength, 10u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image->bytes.begin()));
    for (std::size_t i = 10; i < kFlashImageSize; ++i) {
        ASSERT_EQ(image->bytes[i], 0xFF) << "offset " << i;
    }
    EXPECT_EQ(result.checksum, sum16(bytes, bytes.size()));
    // A literal beside the computed value, so that an error shared by sum16 and the reader would
    // still show: the ten bytes add up to 991 = 0x03DF.
    EXPECT_EQ(result.checksum, 0x03DF);
    EXPECT_TRUE(result.warnings.empty());
}

TEST_F(BinaryReader, OversizedFileIsCutAndReportsDroppedBytes) {
    const auto bytes = pattern(300000);
    const auto result = readBinaryImage(*image, dir.write("big.bin", bytes));

    ASSERT_TRUE(result.opened);
    EXPECT_EQ(image->imageLength, kFlashImageSize);
    EXPECT_TRUE(std::equal(image->bytes.begin(), image->bytes.end(), bytes.begin()));
    // The checksum covers only the bytes that were kept, not the whole file.
    EXPECT_EQ(result.checksum, sum16(bytes, kFlashImageSize));

    ASSERT_EQ(result.warnings.size(), 1u);
    const auto& warning = result.warnings[0];
    EXPECT_EQ(warning.kind, LoadWarningKind::BinaryTruncated);
    // 300000 - 262144 = 37856 bytes dropped; the warning text must carry the same number in
    // decimal.
    EXPECT_EQ(warning.count, 300000u - kFlashImageSize);
    EXPECT_NE(warning.text.find("37856"), std::string::npos) << warning.text;
}

TEST_F(BinaryReader, AFileOfUnknownSizeIsReadOnlyABoundedWayPastTheImage) {
    // A kernel file: regular, size 0 to the file system, and far longer than any image
    // (8 bytes for every page of the address space).
    const std::string endless = "/proc/self/pagemap";
    // Systems without this file skip the test rather than fail it.
    if (!std::filesystem::exists(endless)) {
        GTEST_SKIP() << "no " << endless;
    }
    const auto result = readBinaryImage(*image, endless);

    ASSERT_TRUE(result.opened) << result.error;
    EXPECT_EQ(image->imageLength, kFlashImageSize);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].kind, LoadWarningKind::BinaryTruncated);
    // The true size is not known here, so the text gives a lower bound: the image size plus the
    // probe length.
    EXPECT_NE(result.warnings[0].text.find(
                  "more than " + std::to_string(kFlashImageSize + kBinaryOverrunProbe) + " bytes"),
              std::string::npos)
        << result.warnings[0].text;
}

// The boundary case: a file that fills the image to its last byte loses nothing and must not warn.
TEST_F(BinaryReader, FileOfExactlyImageSizeIsNotTruncated) {
    const auto bytes = pattern(kFlashImageSize);
    const auto result = readBinaryImage(*image, dir.write("exact.bin", bytes));

    ASSERT_TRUE(result.opened);
    EXPECT_EQ(image->imageLength, kFlashImageSize);
    EXPECT_EQ(result.checksum, sum16(bytes, kFlashImageSize));
    EXPECT_TRUE(result.warnings.empty());
}

TEST_F(BinaryReader, EmptyFileLoadsLengthZeroWithWarning) {
    // A stale length, so that the 0 expected below proves the load wrote it.
    image->imageLength = 55;
    const auto result = readBinaryImage(*image, dir.write("empty.bin", ""));

    ASSERT_TRUE(result.opened);
    EXPECT_EQ(image->imageLength, 0u);
    EXPECT_EQ(result.checksum, 0);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].kind, LoadWarningKind::EmptyImage);
}

TEST_F(BinaryReader, LaterLoadKeepsNothingOfEarlierImage) {
    ASSERT_TRUE(readBinaryImage(*image, dir.write("big.bin", pattern(5000))).opened);
    const std::vector<std::uint8_t> small{1, 2, 3};
    ASSERT_TRUE(readBinaryImage(*image, dir.write("small.bin", small)).opened);

    EXPECT_EQ(image->imageLength, 3u);
    EXPECT_EQ(image->bytes[2], 3);
    // Offsets 3 to 4999 held the first file, so leftovers would show here.
    for (std::size_t i = 3; i < 5000; ++i) {
        ASSERT_EQ(image->bytes[i], 0xFF) << "offset " << i;
    }
}

TEST_F(BinaryReader, UnreadableFileErasesImageAndKeepsLength) {
    ASSERT_TRUE(readBinaryImage(*image, dir.write("first.bin", pattern(700))).opened);

    for (const auto& path : {dir.path("missing.bin"), dir.dir()}) {
        const auto result = readBinaryImage(*image, path);
        EXPECT_FALSE(result.opened) << path;
        // The 0 is not a sum over the erased image: 700 bytes of 0xFF would give 178500, which is
        // 0xB944 in 16 bits.
        EXPECT_EQ(result.checksum, 0);
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(image->imageLength, 700u);
        for (std::size_t i = 0; i < kFlashImageSize; ++i) {
            ASSERT_EQ(image->bytes[i], 0xFF) << path << " offset " << i;
        }
    }
    EXPECT_EQ(readBinaryImage(*image, dir.path("missing.bin")).error,
              "cannot open " +
                  platform::echo(dir.path("missing.bin"), platform::kEchoFieldCharacters) +
                  ": No such file or directory");
}

// Another process grows or cuts the file while it is read: the load ends, and whatever it
// holds is a prefix of the file as written, with its own checksum.
TEST_F(BinaryReader, AFileChangingWhileReadLoadsAPrefixOfIt) {
    // As long as the largest size in the table, so the writer never reads past the end of this
    // buffer.
    const auto bytes = pattern(2 * 1024 * 1024);
    struct Case {
        const char* name;
        std::size_t startSize;
        std::vector<std::size_t> sizes;  // the writer's sizes, set one after the other
    };
    // The sizes include 262143, 262144 and 262145, one byte either side of the image size, where
    // the choice between a full and a cut load is made.
    const Case cases[] = {
        {"growing", 100000, {150000, 200000, 262143, 262144, 262145, 400000, 2 * 1024 * 1024}},
        {"shrinking", 400000, {300000, 262145, 200000, 100000, 1000, 0}},
        {"both", 262144, {0, 300000, 10, 262145, 262143, 500000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(
            c.name, std::string_view(reinterpret_cast<const char*>(bytes.data()), c.startSize));
        // Repeated because the timing differs from run to run. startSize holds for the first round
        // only; once the writer has made a pass, the file is left at the last size of the list.
        for (int round = 0; round < 20; ++round) {
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                while (!stop) {
                    for (const auto size : c.sizes) {
                        // Emptying the file and then writing from offset 0 means that it holds a
                        // prefix of bytes at each moment, which is what the checks below rely on.
                        std::filesystem::resize_file(path, 0);
                        // With std::ios::in the existing file is opened without being truncated by
                        // the open itself.
                        std::ofstream(path, std::ios::binary | std::ios::in)
                            .write(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<std::streamsize>(size));
                    }
                }
            });
            const auto result = readBinaryImage(*image, path);
            stop = true;
            // The join must come before the assertions: a failed ASSERT returns at once, and
            // destroying a thread that is still joinable ends the program. The thread also uses
            // stop, path and c by reference.
            writer.join();

            ASSERT_TRUE(result.opened) << result.error;
            ASSERT_LE(image->imageLength, kFlashImageSize);
            ASSERT_TRUE(std::equal(image->bytes.begin(), image->bytes.begin() + image->imageLength,
                                   bytes.begin()));
            ASSERT_EQ(result.checksum, sum16(bytes, image->imageLength));
        }
    }
}

}  // namespace
}  // namespace norvane
