// SPDX-License-Identifier: MIT
#include "params/ParameterRecord.h"

#include <algorithm>

namespace norvane::params {

namespace {

using C = ControlKind;

// In the order the page draws them: word lengths, swaps, format, DSD output, MCLK, outs.
constexpr std::array<ParameterField, 10> kFields = {{
    {0, 0, 1, "i2s-len", C::Radio, {"24", "32"}},
    {0, 1, 1, "spdif-len", C::Radio, {"24", "32"}},
    {0, 2, 1, "i2s-swap", C::Check, {"off", "on"}},
    {0, 3, 1, "dsd-swap", C::Check, {"off", "on"}},
    {0, 6, 1, "i2s-format", C::Radio, {"standard", "left"}},
    {0, 7, 1, "dsd-out", C::Radio, {"dop", "dsd"}},
    {0, 4, 2, "mclk", C::Radio, {"128", "256", "512", "1024"}},
    {1, 7, 1, "mclk-off", C::Check, {"off", "on"}},
    {1, 6, 1, "i2s-off", C::Check, {"off", "on"}},
    {1, 5, 1, "spdif-off", C::Check, {"off", "on"}},
}};

// Translates between the parameter record's bits and named field values, and turns typed IDs and
// product strings into bytes for the device. The kFields table gives each field's byte, shift and
// width, and the getter and setter work from that entry alone. Strings pass through
// parameterStringPacket, which adds the length, and stringChunks, which cuts the packet for
// sending. Unacceptable input comes back as an empty optional, with a message where the return
// type is Checked.
unsigned fieldMask(const ParameterField& field) {
    // A width of 2 gives 4 - 1 = 3, a width of 1 gives 1.
    return (1u << field.width) - 1u;
}

}  // namespace

std::span<const ParameterField> parameterFields() {
    return kFields;
}

const ParameterField* findField(std::string_view name) {
    const auto it = std::find_if(kFields.begin(), kFields.end(),
                                 [&](const ParameterField& f) { return f.name == name; });
    // Points into the constant table, so the address stays valid for the whole run and can be
    // kept, as ParameterEditor::change does.
    return it == kFields.end() ? nullptr : &*it;
}

unsigned fieldValue(const ParameterRecord& record, const ParameterField& field) {
    // For mclk, a byte 0 of 0x20 gives 0x20 >> 4 = 2, the value listed as "512".
    return (record[field.byte] >> field.shift) & fieldMask(field);
}

void setFieldValue(ParameterRecord& record, const ParameterField& field, unsigned value) {
    const unsigned mask = fieldMask(field) << field.shift;
    // Masking the value first keeps excess bits out of neighbouring fields: 5 written to the
    // two-bit mclk is stored as 1. Writing 2 there turns 0xFF into 0xEF.
    const unsigned bits = ((value & fieldMask(field)) << field.shift);
    record[field.byte] = static_cast<std::uint8_t>((record[field.byte] & ~mask) | bits);
}

std::optional<unsigned> fieldValueOf(const ParameterField& field, std::string_view word) {
    // A word's position in the table is its field value, so reordering the words would change what
    // is written to the device.
    for (unsigned v = 0; v < field.valueCount(); ++v) {
        if (field.words[v] == word) {
            return v;
        }
    }
    return std::nullopt;
}

bool eepromPresent(const ParameterRecord& record) {
    return (record[3] & 0x80) != 0;
}

Checked<IdWireForm> idWireForm(std::string_view label, std::string_view text) {
    if (text.size() != kIdTextLength) {
        return {std::nullopt, std::string(label) + " takes exactly four characters (\"" +
                                  std::string(text) + "\" has " + std::to_string(text.size()) +
                                  "); nothing was sent"};
    }
    IdWireForm bytes{};
    // The characters go out as their codes, not as a parsed number: "1A2B" becomes 0x31 0x41 0x32
    // 0x42.
    std::copy(text.begin(), text.end(), bytes.begin());
    return {bytes, {}};
}

Checked<std::vector<std::uint8_t>> parameterStringPacket(std::string_view text) {
    // The limit counts bytes, so it equals a character count only for text with one byte per
    // character.
    if (text.size() > kMaxStringLength) {
        return {std::nullopt, "A product string holds at most 31 characters (this one has " +
                                  std::to_string(text.size()) + "); nothing was sent"};
    }
    std::vector<std::uint8_t> packet;
    packet.reserve(text.size() + 1);
    // The length comes first and no terminator follows: "AB" becomes 02 41 42, and an empty string
    // becomes a single 0 byte, which still makes one chunk.
    packet.push_back(static_cast<std::uint8_t>(text.size()));
    packet.insert(packet.end(), text.begin(), text.end());
    return {std::move(packet), {}};
}

std::vector<StringChunk> stringChunks(std::span<const std::uint8_t> packet) {
    std::vector<StringChunk> chunks;
    for (std::size_t offset = 0; offset < packet.size(); offset += kChunkSize) {
        // The last chunk may be shorter. An empty packet never enters the loop and gives no
        // chunks.
        const std::size_t n = std::min(kChunkSize, packet.size() - offset);
        const auto part = packet.subspan(offset, n);
        // The first member is the chunk's index, counted from 0, which writeString passes as the
        // command's argument.
        chunks.push_back(
            {static_cast<std::uint8_t>(offset / kChunkSize), {part.begin(), part.end()}});
    }
    return chunks;
}

std::optional<std::string> eightBitFromUtf8(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        // Two-byte sequences C2 80 .. C3 BF are U+0080 .. U+00FF; anything else is beyond.
        if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size() &&
            (static_cast<std::uint8_t>(text[i + 1]) & 0xC0) == 0x80) {
            const auto next = static_cast<std::uint8_t>(text[i + 1]);
            // The lead byte supplies the top two bits and the next byte the low six: C3 A9 gives
            // 0xC0 | 0x29 = 0xE9.
            out.push_back(static_cast<char>(((b & 0x03) << 6) | (next & 0x3F)));
            ++i;
            continue;
        }
        // A stray continuation byte, a cut-off pair or a longer sequence rejects the whole text;
        // the part already converted is dropped.
        return std::nullopt;
    }
    return out;
}

}  // namespace norvane::params
