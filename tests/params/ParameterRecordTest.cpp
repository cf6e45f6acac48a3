// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params/ParameterRecord.h"

namespace norvane::params {
namespace {

// Checks how the four-byte parameter record, the id texts and the string packets are encoded,
// without any device. A row of this type says that setting the named field to value must turn one
// whole record into the other; comparing all four bytes exposes a changed neighbour, and the field
// is then read back. Ids and strings go through functions that give either a value or an error
// text, and a string packet is then split into chunks whose joined bytes must equal it. The last
// test covers the conversion of UTF-8 to one byte per character.
struct FieldCase {
    const char* name;
    unsigned value;
    ParameterRecord from;
    ParameterRecord to;
};

// Each click handler's bit, starting from the start-up record and from all bits set, so a
// handler that touched a neighbour's bit would show in one of the two.
TEST(ParameterFields, EachFieldRewritesOnlyItsOwnBits) {
    const ParameterRecord ones = {0xFF, 0xFF, 0xFF, 0xFF};
    // The start-up record is {0xA1, 0, 0, 0}. Most fields are one bit, so i2s-swap, bit 2, gives
    // 0xA5. mclk is two bits wide, at 4 and 5: value 1 turns 0xA1 into 0x91, and value 0 turns
    // 0xFF into 0xCF.
    const std::vector<FieldCase> cases = {
        {"i2s-len", 0, kStartParameters, {0xA0, 0, 0, 0}},
        {"i2s-len", 1, {0xA0, 0, 0, 0}, {0xA1, 0, 0, 0}},
        {"spdif-len", 1, kStartParameters, {0xA3, 0, 0, 0}},
        {"i2s-swap", 1, kStartParameters, {0xA5, 0, 0, 0}},
        {"dsd-swap", 1, kStartParameters, {0xA9, 0, 0, 0}},
        {"i2s-format", 1, kStartParameters, {0xE1, 0, 0, 0}},
        {"i2s-format", 0, ones, {0xBF, 0xFF, 0xFF, 0xFF}},
        {"dsd-out", 0, kStartParameters, {0x21, 0, 0, 0}},
        {"dsd-out", 1, {0x21, 0, 0, 0}, {0xA1, 0, 0, 0}},
        {"mclk", 1, kStartParameters, {0x91, 0, 0, 0}},
        {"mclk", 3, kStartParameters, {0xB1, 0, 0, 0}},
        {"mclk", 0, ones, {0xCF, 0xFF, 0xFF, 0xFF}},
        {"mclk-off", 1, kStartParameters, {0xA1, 0x80, 0, 0}},
        {"i2s-off", 1, kStartParameters, {0xA1, 0x40, 0, 0}},
        {"spdif-off", 1, kStartParameters, {0xA1, 0x20, 0, 0}},
        {"spdif-off", 0, ones, {0xFF, 0xDF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        const ParameterField* field = findField(c.name);
        // findField gives null for a name it does not know, so this must stop the test before the
        // pointer is used.
        ASSERT_NE(field, nullptr) << c.name;
        ParameterRecord record = c.from;
        setFieldValue(record, *field, c.value);
        EXPECT_EQ(record, c.to) << c.name << " = " << c.value;
        EXPECT_EQ(fieldValue(record, *field), c.value) << c.name;
    }
}

TEST(ParameterFields, ReadingAndWritingBackEveryFieldKeepsTheRecord) {
    for (const ParameterRecord record : {ParameterRecord{0x35, 0x00, 0x00, 0x80}, kStartParameters,
                                         ParameterRecord{0x5A, 0xBF, 0x12, 0x7F}}) {
        // Starts as a copy, because the fields do not cover every bit: the 0x12 in byte 2 belongs
        // to none of those tested here and can only survive by being left alone.
        ParameterRecord redrawn = record;
        for (const auto& field : parameterFields()) {
            setFieldValue(redrawn, field, fieldValue(record, field));
        }
        EXPECT_EQ(redrawn, record);
    }
}

TEST(ParameterFields, ReadBackOf35000080ShowsWhatTheRecordSays) {
    // 0x35 is 0011 0101 in binary. Bits 0 and 2 are set, so i2s-len and i2s-swap have value 1;
    // bits 4 and 5 make mclk 3, shown as "1024"; bit 7 is clear, so dsd-out is "dop".
    const ParameterRecord record = {0x35, 0x00, 0x00, 0x80};
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"i2s-len", "32"},          {"spdif-len", "24"},  {"i2s-swap", "on"}, {"dsd-swap", "off"},
        {"i2s-format", "standard"}, {"dsd-out", "dop"},   {"mclk", "1024"},   {"mclk-off", "off"},
        {"i2s-off", "off"},         {"spdif-off", "off"},
    };
    for (const auto& [name, word] : expected) {
        const auto* field = findField(name);
        ASSERT_NE(field, nullptr);
        // A field's value is the index into its words, and fieldValueOf goes the other way, from
        // word to value.
        EXPECT_EQ(field->words[fieldValue(record, *field)], word) << name;
        EXPECT_EQ(fieldValueOf(*field, word), fieldValue(record, *field)) << name;
    }
    EXPECT_TRUE(eepromPresent(record));
    EXPECT_FALSE(eepromPresent(kStartParameters));
    // An unknown word gives no value and an unknown field name a null pointer, so callers must
    // check both.
    EXPECT_EQ(fieldValueOf(*findField("mclk"), "333"), std::nullopt);
    EXPECT_EQ(findField("volume"), nullptr);
}

TEST(IdWireForm, SendsFourCharactersUnconvertedAndRefusesOtherLengths) {
    const auto vid = idWireForm("VID", "2fc0");
    ASSERT_TRUE(vid);
    // These are the character codes of '2', 'f', 'c' and '0' in the order typed, not the number
    // 0x2fc0.
    EXPECT_EQ(*vid.value, (IdWireForm{0x32, 0x66, 0x63, 0x30}));
    // Only the length is at stake here: "0x2fc0" is refused for its six characters, as the prefix
    // is not stripped.
    for (const char* text : {"", "2fc", "2fc00", "0x2fc0"}) {
        const auto refused = idWireForm("PID", text);
        EXPECT_FALSE(refused) << text;
        EXPECT_NE(refused.error.find("PID takes exactly four characters"), std::string::npos);
    }
}

// The chunk sizes add up to length + 1, because the packet starts with a length byte.
struct ChunkCase {
    std::size_t length;
    std::vector<std::size_t> chunkSizes;
};

TEST(ParameterString, ChunksCarryThePacketEightBytesAtATime) {
    // 7 characters just fill one chunk, while 8 leave a single byte for a second. An empty text
    // still sends its length byte.
    const std::vector<ChunkCase> cases = {
        {0, {1}}, {7, {8}}, {8, {8, 1}}, {11, {8, 4}}, {16, {8, 8, 1}}, {31, {8, 8, 8, 8}},
    };
    for (const auto& c : cases) {
        std::string text;
        for (std::size_t i = 0; i < c.length; ++i) {
            // Changing letters make swapped or repeated chunks visible in the joined bytes, which
            // one repeated letter would hide.
            text.push_back(static_cast<char>('A' + i % 26));
        }
        const auto packet = parameterStringPacket(text);
        ASSERT_TRUE(packet) << c.length;
        ASSERT_EQ(packet.value->size(), c.length + 1);
        EXPECT_EQ((*packet.value)[0], c.length);
        const auto chunks = stringChunks(*packet.value);
        ASSERT_EQ(chunks.size(), c.chunkSizes.size()) << c.length;
        std::vector<std::uint8_t> joined;
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            // The argument is the chunk's number, counted from 0.
            EXPECT_EQ(chunks[k].argument, k);
            EXPECT_EQ(chunks[k].bytes.size(), c.chunkSizes[k]) << c.length << " chunk " << k;
            joined.insert(joined.end(), chunks[k].bytes.begin(), chunks[k].bytes.end());
        }
        EXPECT_EQ(joined, *packet.value);
    }
}

TEST(ParameterString, ManufacturerGoesAsTwoChunks) {
    const auto packet = parameterStringPacket("Norvane-inc");
    ASSERT_TRUE(packet);
    const auto chunks = stringChunks(*packet.value);
    ASSERT_EQ(chunks.size(), 2u);
    // The length byte takes the first of the eight places, so only seven letters fit into the
    // first chunk.
    EXPECT_EQ(chunks[0].bytes, (std::vector<std::uint8_t>{11, 'N', 'o', 'r', 'v', 'a', 'n', 'e'}));
    EXPECT_EQ(chunks[1].bytes, (std::vector<std::uint8_t>{'-', 'i', 'n', 'c'}));
}

TEST(ParameterString, RefusesMoreThan31Characters) {
    // 31 characters and the length byte fill four chunks of eight exactly; a 32nd would need a
    // fifth.
    const auto refused = parameterStringPacket(std::string(32, 'x'));
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find("at most 31 characters"), std::string::npos);
}

TEST(EightBitText, KeepsLatin1AndRefusesWiderCharacters) {
    EXPECT_EQ(eightBitFromUtf8("abc"), "abc");
    // The two bytes C3 BC encode U+00FC, which fits into the single byte FC.
    EXPECT_EQ(eightBitFromUtf8("Gr\xC3\xBC\xC3\x9F"), "Gr\xFC\xDF");
    // U+20AC is above 0xFF, so no single byte can hold it and the whole text is refused.
    EXPECT_EQ(eightBitFromUtf8("\xE2\x82\xAC"), std::nullopt);  // the euro sign
    EXPECT_EQ(eightBitFromUtf8("\xC3"), std::nullopt);          // cut short
    EXPECT_EQ(eightBitFromUtf8("\xFC"), std::nullopt);          // not UTF-8
}

}  // namespace
}  // namespace norvane::params
