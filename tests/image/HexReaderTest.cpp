// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "image/FileReaders.h"
#include "platform/Echo.h"
#include "tests/image/TempDir.h"

namespace norvane {
namespace {

// Checks how readHexImage turns Intel HEX text into a flash image, including input that is
// damaged, cut short or uses record types the reader does not interpret. hex(), record() and
// data() build records with correct checksums, and tests then spoil, cut or join them. The
// fixture's load() writes the text to a file and reads it into the shared image. Besides bytes,
// length and checksum, the tests fix the order, line numbers and wording of the warnings, since
// these tell the user that the image may not be what the file meant.
std::string hex(std::uint32_t value, int digits) {
    // Eight digits of a 32-bit value and the terminator. digits is a minimum width: a larger value
    // prints wider rather than being cut.
    char text[9];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// One well-formed record with its line end.
std::string record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data,
                   std::string_view lineEnd = "\n") {
    // The checksum covers the count, both address bytes, the type and the data. data may hold at
    // most 255 bytes, as the count field has two digits.
    std::uint32_t sum =
        static_cast<std::uint32_t>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string text =
        ":" + hex(static_cast<std::uint32_t>(data.size()), 2) + hex(address, 4) + hex(type, 2);
    for (const auto byte : data) {
        text += hex(byte, 2);
        sum += byte;
    }
    // Makes all bytes of the record add up to 0 modulo 256. For 12 34 at address 0 the sum is 02 +
    // 12 + 34 = 48, so the field is B8. The outer mask turns 0x100 into 00 when the low byte of
    // the sum is already 0.
    return text + hex((0x100 - (sum & 0xFF)) & 0xFF, 2) + std::string(lineEnd);
}

std::string data(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
    return record(0x00, address, bytes);
}

const std::string kEndRecord = ":00000001FF\n";

std::string lowerCase(std::string text) {
    // Taking unsigned char keeps the argument of std::tolower in its permitted range, also for
    // bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Keeps the order of the warnings, so comparing its result checks their sequence as well as their
// presence.
std::vector<LoadWarningKind> kindsOf(const ReadResult& result) {
    std::vector<LoadWarningKind> kinds;
    for (const auto& w : result.warnings) {
        kinds.push_back(w.kind);
    }
    return kinds;
}

class HexReader : public ::testing::Test {
  protected:
    // Uses one file name for all content, so a second load in a test replaces the file and the
    // image of the first. A test that needs the earlier image must copy it beforehand. The .hex
    // name also keeps the .h00 rule for split files out of these tests.
    ReadResult load(const std::string& content) {
        return readHexImage(*image, dir.write("image.hex", content));
    }

    test::TempDir dir;
    std::unique_ptr<FlashImage> image = std::make_unique<FlashImage>();
};

TEST_F(HexReader, FieldRulesTable) {
    using K = LoadWarningKind;
    struct Case {
        const char* name;
        std::string content;
        // The highest end of any record, address plus count, whatever its type; 0 when nothing
        // raises it.
        std::uint32_t length;
        std::vector<std::uint8_t> bytes;  // expected from offset 0
        std::vector<LoadWarningKind> warnings;
    };
    // Damaged records are loaded as far as they go. In ":0400000012" the file ends after one of
    // four data bytes; the absent digits count 0, so the length is still 4. In the record with G1
    // and Z2 the bytes are 01 and 02, and although these would need checksum FB and the file has
    // EB, only MalformedRecord is reported. The count-0 record at address 0x0200 sets the length
    // to 0x200 without storing a byte.
    const Case cases[] = {
        {"plain records",
         data(0, {0x12, 0x34}) + data(2, {0x56}) + kEndRecord,
         3,
         {0x12, 0x34, 0x56, 0xFF},
         {}},
        {"lower-case digits",
         lowerCase(data(0, {0xAB, 0xCD, 0xEF}) + kEndRecord),
         3,
         {0xAB, 0xCD, 0xEF},
         {}},
        {"CR LF line ends",
         record(0, 0, {0x01}, "\r\n") + record(0, 1, {0x02}, "\r\n") + kEndRecord,
         2,
         {0x01, 0x02},
         {}},
        {"text outside records is skipped",
         "; build 7\n  " + data(0, {0x42}) + kEndRecord + "end\n",
         1,
         {0x42},
         {}},
        {"records after the end record still load",
         data(0, {0x01}) + kEndRecord + data(1, {0x02}) + kEndRecord,
         2,
         {0x01, 0x02},
         {}},
        {"non-hex characters count 0",
         ":02000000G1Z2EB\n" + kEndRecord,
         2,
         {0x01, 0x02},
         {K::MalformedRecord}},
        // The line end ends the data field and counts as its digit 0; the checksum field then
        // takes ":0" of the next line, so that record is never seen.
        {"line end inside a field",
         ":01000000A\n" + data(1, {0xBB}) + kEndRecord,
         1,
         {0xA0, 0xFF},
         {K::MalformedRecord}},
        // Cut short at once: the address field is "\n" (0), the type and data fields follow
        // on the next line.
        {"line end early in a field",
         ":01\n00AB\n" + kEndRecord,
         1,
         {0xAB, 0xFF},
         {K::MalformedRecord}},
        {"CR LF inside a field is one line end",
         ":01000000A\r\n" + record(0, 1, {0xBB}, "\r\n") + kEndRecord,
         1,
         {0xA0, 0xFF},
         {K::MalformedRecord}},
        {"file end inside a record",
         ":0400000012",
         4,
         {0x12, 0x00, 0x00, 0x00, 0xFF},
         {K::NoEndRecord, K::MalformedRecord}},
        {"type 04 is stored as data",
         record(0x04, 0x0000, {0x12, 0x34}) + kEndRecord,
         2,
         {0x12, 0x34, 0xFF},
         {K::NotAsMeant, K::ExtendedAddress}},
        {"type 02 is stored as data",
         record(0x02, 0x0001, {0x10, 0x00}) + kEndRecord,
         3,
         {0xFF, 0x10, 0x00},
         {K::NotAsMeant, K::ExtendedAddress}},
        {"type 05 is stored as data",
         record(0x05, 0x0000, {0x00, 0x00, 0x01, 0x00}) + kEndRecord,
         4,
         {0x00, 0x00, 0x01, 0x00},
         {K::NotAsMeant, K::StartAddress}},
        // What most tools write first: its two bytes land at offsets 0 and 1, and the data
        // from offset 0 overwrites them, so the image is exactly what the file means.
        {"extended linear address 0 before data from offset 0",
         record(0x04, 0x0000, {0x00, 0x00}) + data(0, {0x01, 0x02, 0x03}) + kEndRecord,
         3,
         {0x01, 0x02, 0x03, 0xFF},
         {}},
        {"extended segment address 0 before data from offset 0",
         record(0x02, 0x0000, {0x00, 0x00}) + data(0, {0x01, 0x02}) + kEndRecord,
         2,
         {0x01, 0x02, 0xFF},
         {}},
        {"extended linear address 0 before data from offset 0x10",
         record(0x04, 0x0000, {0x00, 0x00}) + data(0x10, {0x01}) + kEndRecord,
         0x11,
         {0x00, 0x00, 0xFF},
         {K::NotAsMeant, K::ExtendedAddress}},
        {"extended linear address 1 moves the data out of place",
         data(0, {0x01}) + record(0x04, 0x0000, {0x00, 0x01}) + data(0x1000, {0x02}) + kEndRecord,
         0x1001,
         {0x00, 0x01, 0xFF},
         {K::NotAsMeant, K::ExtendedAddress}},
        {"an end record with data",
         data(0, {0x01}) + record(0x01, 0x0004, {0x09}),
         5,
         {0x01, 0xFF, 0xFF, 0xFF, 0x09},
         {K::NotAsMeant, K::OtherRecordType}},
        // Only the end of the scan matters for the length: a record without data still
        // raises it.
        {"a record of count 0 raises the length",
         data(0, {0x01}) + ":00020001FD\n",
         0x200,
         {0x01, 0xFF},
         {}},
        // A lone CR is no line end: the address field takes all four of "00\r0" (the CR
        // counts 0), so the record is 01 at 0000, type 00, data 0A.
        {"a lone CR is no line end",
         ":0100\r0000AB\n" + kEndRecord,
         1,
         {0x0A, 0xFF},
         {K::MalformedRecord}},
        {"0xFF byte ends the scan",
         data(0, {0x11}) + "\xFF\n" + data(1, {0x22}),
         1,
         {0x11, 0xFF},
         {K::ScanStopped}},
        {"0xFF as last byte loses nothing", data(0, {0x11}) + kEndRecord + "\xFF", 1, {0x11}, {}},
        {"no records at all", "nothing here\n0011223344\n", 0, {0xFF, 0xFF}, {K::EmptyImage}},
        {"only an end record", kEndRecord, 0, {0xFF}, {K::EmptyImage}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stale length, which the cases expecting 0 would reveal if the reader did not reset it.
        image->imageLength = 12345;
        const auto result = load(c.content);
        ASSERT_TRUE(result.opened);
        EXPECT_EQ(image->imageLength, c.length);
        // Compares only the listed bytes; a trailing 0xFF in a row checks that the offset after
        // the data stayed erased.
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), image->bytes.begin()));
        // The sum runs over the whole length, erased gaps included, not just over the bytes that
        // records supplied.
        EXPECT_EQ(result.checksum, imageChecksum(*image));
        EXPECT_EQ(kindsOf(result), c.warnings);
    }
}

TEST_F(HexReader, GapsAreErasedAndCountInChecksum) {
    // Two blocks of 16 bytes at 0x000 and 0x100 leave the 240 bytes from 0x010 to 0x0FF without
    // data.
    std::vector<std::uint8_t> low(16), high(16);
    std::uint32_t dataSum = 0;
    for (std::uint8_t i = 0; i < 16; ++i) {
        low[i] = i;
        high[i] = static_cast<std::uint8_t>(0xA0 + i);
        dataSum += low[i] + high[i];
    }
    const auto result = load(data(0x0000, low) + data(0x0100, high) + kEndRecord);

    ASSERT_TRUE(result.opened);
    EXPECT_EQ(image->imageLength, 0x110u);
    for (std::size_t i = 0x010; i < 0x100; ++i) {
        ASSERT_EQ(image->bytes[i], 0xFF) << "offset " << i;
    }
    EXPECT_EQ(image->bytes[0x100], 0xA0);
    EXPECT_EQ(image->bytes[0x10F], 0xAF);
    EXPECT_EQ(image->bytes[0x110], 0xFF);
    // The data adds up to 2800 and the gap to 240 * 255 = 61200, together 64000 = 0xFA00.
    EXPECT_EQ(result.checksum, static_cast<std::uint16_t>(dataSum + 240 * 0xFF));
    EXPECT_TRUE(result.warnings.empty());
}

TEST_F(HexReader, RecordOrderDoesNotMatterAndLaterRecordsOverwrite) {
    const std::string a = data(0x0000, {1, 2, 3, 4});
    const std::string b = data(0x0020, {5, 6});
    const std::string c = data(0x0200, {7});

    const auto ascending = load(a + b + c);
    // Must be copied before the next load, which writes into the same image.
    const auto imageAscending = std::make_unique<FlashImage>(*image);  // 256 KiB: not on the stack
    const auto descending = load(c + b + a);
    // The length comes from the highest record, 0x0200 plus one byte, even when that record is
    // read first.
    EXPECT_EQ(image->imageLength, 0x201u);
    EXPECT_EQ(image->imageLength, imageAscending->imageLength);
    EXPECT_TRUE(image->bytes == imageAscending->bytes);
    EXPECT_EQ(descending.checksum, ascending.checksum);

    // The second record covers offsets 1 and 2 only, so the values 1 and 4 around it remain and
    // the length stays 4.
    load(a + data(0x0001, {0xEE, 0xDD}));
    EXPECT_EQ(image->bytes[0], 1);
    EXPECT_EQ(image->bytes[1], 0xEE);
    EXPECT_EQ(image->bytes[2], 0xDD);
    EXPECT_EQ(image->bytes[3], 4);
    EXPECT_EQ(image->imageLength, 4u);
}

TEST_F(HexReader, HighestRecordEndsAtTopOfSixteenBitRange) {
    // 255 is the largest count a record can state, so at address 0xFFFF this is the furthest a
    // 16-bit address reaches.
    std::vector<std::uint8_t> bytes(255);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    const auto result = load(data(0xFFFF, bytes) + kEndRecord);

    ASSERT_TRUE(result.opened);
    // 0xFFFF + 255 = 0x100FE: the data runs on past 64 KiB and does not wrap to offset 0.
    EXPECT_EQ(image->imageLength, 0x100FEu);
    EXPECT_EQ(image->bytes[0xFFFF], 0x00);
    EXPECT_EQ(image->bytes[0x100FD], 0xFE);
    EXPECT_EQ(image->bytes[0x100FE], 0xFF);
    EXPECT_TRUE(result.warnings.empty());
}

TEST_F(HexReader, CheckSumMismatchesAreListedByLine) {
    std::string content = data(0x0000, {0x10});
    for (std::uint16_t i = 1; i <= 13; ++i) {
        std::string bad = data(i, {0x20});
        // The last character is the line end, so size() - 2 is the final checksum digit. Swapping
        // between '0' and '1' ensures that the new digit differs from the old one.
        bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';  // spoil the checksum
        content += bad;
    }
    const auto result = load(content + kEndRecord);

    ASSERT_TRUE(result.opened);
    EXPECT_EQ(image->imageLength, 14u);
    // A wrong checksum is reported but does not keep the record out of the image.
    EXPECT_EQ(image->bytes[13], 0x20);  // loaded as read
    ASSERT_EQ(result.warnings.size(), 1u);
    const auto& w = result.warnings[0];
    EXPECT_EQ(w.kind, LoadWarningKind::ChecksumMismatch);
    EXPECT_EQ(w.count, 13u);
    // At most ten lines are listed, while count holds the full 13; the text makes up the
    // difference with "and 3 more".
    EXPECT_EQ(w.lines, (std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_NE(w.text.find("lines 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 and 3 more"), std::string::npos)
        << w.text;
}

TEST_F(HexReader, WarningsNameTheLinesOfAddressRecords) {
    const auto result =
        load(data(0, {1}) + "\n" + record(0x04, 0, {0x00, 0x01}) + data(2, {3}) + kEndRecord);

    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0].kind, LoadWarningKind::NotAsMeant);
    EXPECT_NE(result.warnings[0].text.find("0x000000"), std::string::npos)
        << result.warnings[0].text;
    EXPECT_EQ(result.warnings[1].kind, LoadWarningKind::ExtendedAddress);
    EXPECT_EQ(result.warnings[1].lines, (std::vector<std::uint32_t>{3}));
    EXPECT_NE(result.warnings[1].text.find("line 3"), std::string::npos);
}

TEST_F(HexReader, ALineOfSeveralBadRecordsIsListedOnce) {
    std::string bad = data(1, {0x20});
    // Has to run before pop_back(): size() - 2 is the last checksum digit only while the line end
    // is there.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    bad.pop_back();  // no line end: the next record follows on the same line
    const auto result = load(data(0, {0x10}) + bad + bad + "\n" + bad + "\n" + kEndRecord);

    ASSERT_EQ(result.warnings.size(), 1u);
    const auto& w = result.warnings[0];
    EXPECT_EQ(w.count, 3u);
    EXPECT_EQ(w.lines, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_NE(w.text.find("3 records (lines 2, 3)"), std::string::npos) << w.text;
}

TEST_F(HexReader, DataBeyondTheImageIsNotWhatTheFileMeans) {
    // An upper address of 0x0800 puts the data at 0x0800 << 16 = 0x8000000, far beyond the 256 KiB
    // image. The reader stores it at offset 0 all the same, and the warning has to name the
    // address that was meant.
    const auto result = load(record(0x04, 0, {0x08, 0x00}) + data(0, {0x01, 0x02}) + kEndRecord);

    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(result.warnings[0].kind, LoadWarningKind::NotAsMeant);
    EXPECT_NE(result.warnings[0].text.find("0x8000000"), std::string::npos)
        << result.warnings[0].text;
}

// A file cut at a line end reads as whole records: only the missing end-of-file record tells
// that the rest did not arrive. A .h00 file may be one part of a split file, which lacks it
// by design: it is said, but not as a file that did not arrive whole.
TEST_F(HexReader, AFileWithoutItsEndRecordDidNotArriveWhole) {
    using K = LoadWarningKind;
    // Four records of four bytes that follow each other without a gap, so the length after n of
    // them is 4 * n.
    const std::string lines[] = {data(0x00, {1, 2, 3, 4}), data(0x04, {5, 6, 7, 8}),
                                 data(0x08, {9, 10, 11, 12}), data(0x0C, {13, 14, 15, 16})};
    const std::string whole = lines[0] + lines[1] + lines[2] + lines[3] + kEndRecord;
    const std::string cutAfterTwo = lines[0] + lines[1];
    struct Case {
        const char* name;
        const char* file;
        std::string content;
        std::uint32_t length;
        std::vector<LoadWarningKind> warnings;
        std::uint32_t lastLine;  // the line the warning names, when it names one
    };
    // What counts is whether an end record comes last: data after one brings the warning back, and
    // a second end record removes it. Cutting lines[2] to 7 characters leaves ":040008", the count
    // and address, so the length still reaches 8 + 4 = 12. The exception for split files needs the
    // extension .h00 in either case, not just a name ending in those letters. A file without
    // records gets EmptyImage alone.
    const Case cases[] = {
        {"whole", "fw.hex", whole, 16, {}, 0},
        {"cut at a line end", "fw.hex", cutAfterTwo, 8, {K::NoEndRecord}, 2},
        {"cut before its last line",
         "fw.hex",
         whole.substr(0, whole.size() - kEndRecord.size()),
         16,
         {K::NoEndRecord},
         4},
        {"cut inside a record",
         "fw.hex",
         cutAfterTwo + lines[2].substr(0, 7),
         12,
         {K::NoEndRecord, K::MalformedRecord},
         3},
        {"records after the end record, none after them",
         "fw.hex",
         lines[0] + kEndRecord + lines[1],
         8,
         {K::NoEndRecord},
         3},
        {"two files one after the other",
         "fw.hex",
         lines[0] + kEndRecord + lines[1] + kEndRecord,
         8,
         {},
         0},
        {"whole .h00", "fw.h00", whole, 16, {}, 0},
        {".h00 cut at a line end", "fw.h00", cutAfterTwo, 8, {K::PartWithoutEndRecord}, 2},
        {".H00 cut at a line end", "FW.H00", cutAfterTwo, 8, {K::PartWithoutEndRecord}, 2},
        {"a name only ending in h00", "fwh00", cutAfterTwo, 8, {K::NoEndRecord}, 2},
        {"no records at all", "fw.hex", "nothing here\n", 0, {K::EmptyImage}, 0},
        {"cut to nothing", "fw.hex", "", 0, {K::EmptyImage}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = readHexImage(*image, dir.write(c.file, c.content));
        ASSERT_TRUE(result.opened);
        EXPECT_EQ(image->imageLength, c.length);
        EXPECT_EQ(kindsOf(result), c.warnings);
        // Must find the warning for a file that did not arrive whole, and give nullptr for a .h00
        // part, whose warning is of another kind.
        const LoadWarning* notWhole = notWholeWarning(result.warnings);
        // Relies on NoEndRecord being listed first when a case expects it.
        const bool cut = !c.warnings.empty() && c.warnings[0] == K::NoEndRecord;
        EXPECT_EQ(notWhole != nullptr, cut);
        if (c.lastLine != 0) {
            const auto& w = result.warnings[0];
            EXPECT_EQ(w.lines, std::vector<std::uint32_t>{c.lastLine});
            EXPECT_NE(w.text.find("no end-of-file record after the last record (line " +
                                  std::to_string(c.lastLine) + ")"),
                      std::string::npos)
                << w.text;
            // The same missing record is worded in two ways, depending on whether the name allows
            // for a file split in parts.
            EXPECT_NE(w.text.find(cut ? "did not arrive whole" : "split in parts"),
                      std::string::npos)
                << w.text;
        }
    }
}

TEST_F(HexReader, UnreadableFileErasesImageAndKeepsLength) {
    ASSERT_TRUE(load(data(0, {1, 2, 3})).opened);
    const auto result = readHexImage(*image, dir.path("missing.hex"));

    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.checksum, 0);
    EXPECT_EQ(result.error,
              "cannot open " +
                  platform::echo(dir.path("missing.hex"), platform::kEchoFieldCharacters) +
                  ": No such file or directory");
    // The length of the earlier load remains although its three bytes are gone, the same rule as
    // for binary files.
    EXPECT_EQ(image->imageLength, 3u);
    EXPECT_TRUE(std::all_of(image->bytes.begin(), image->bytes.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

}  // namespace
}  // namespace norvane
