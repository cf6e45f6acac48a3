// SPDX-License-Identifier: MIT
#pragma once

// The device's user parameters kept by the chip firmware: the 4-byte record with its bit
// fields, the VID/PID wire form and the product-string packet with its chunks. Pure data
// and rules; sending them is ParameterLink's work.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::params {

// The record, byte 0 first.
using ParameterRecord = std::array<std::uint8_t, 4>;
inline constexpr ParameterRecord kStartParameters = {0xA1, 0x00, 0x00, 0x00};

// How a field is shown: a choice of one value out of several (radio buttons, one per value),
// or a switch (one check box, checked = 1).
enum class ControlKind : std::uint8_t { Radio, Check };

// One bit field of the record. `words[v]` is the command line's word for value v.
struct ParameterField {
    std::uint8_t byte;
    std::uint8_t shift;
    std::uint8_t width;
    std::string_view name;  // the command line's option name, e.g. "i2s-len"
    ControlKind kind;
    std::array<std::string_view, 4> words;

    unsigned valueCount() const { return 1u << width; }
};

// The page's fields in the order the page draws them.
std::span<const ParameterField> parameterFields();
const ParameterField* findField(std::string_view name);

unsigned fieldValue(const ParameterRecord& record, const ParameterField& field);
// Rewrites the field's bits only; values wider than the field are cut to it.
void setFieldValue(ParameterRecord& record, const ParameterField& field, unsigned value);
// The value named by `word` (e.g. "512" for the MCLK field), or std::nullopt.
std::optional<unsigned> fieldValueOf(const ParameterField& field, std::string_view word);

// Bit 7 of byte 3: the chip has its parameter EEPROM. Set by the chip, shown read-only.
bool eepromPresent(const ParameterRecord& record);
inline constexpr std::string_view kEepromExistsText = "EEPROM Exist";
inline constexpr std::string_view kEepromMissingText = "EEPROM not Available";

// The mailbox exchanges of the parameter store.
inline constexpr std::uint8_t kParameterCommand = 0x10;
inline constexpr std::uint8_t kSubWriteRecord = 0x20;
inline constexpr std::uint8_t kSubReadRecord = 0x21;
inline constexpr std::uint8_t kSubWriteVid = 0x08;
inline constexpr std::uint8_t kSubWritePid = 0x0A;
// Sub-commands of strings 1 (manufacturer), 2 (model name) and 3 (serial number).
inline constexpr std::array<std::uint8_t, 3> kSubWriteString = {0x10, 0x14, 0x18};

// A checked conversion of typed text: the value, or why there is none.
template <typename T>
struct Checked {
    std::optional<T> value;
    std::string error;

    explicit operator bool() const { return value.has_value(); }
};

// VID and PID travel as their four characters, unconverted ("2fc0" is 32 66 63 30).
using IdWireForm = std::array<std::uint8_t, 4>;
inline constexpr std::size_t kIdTextLength = 4;
// `text` holds 8-bit character codes. Anything but exactly four characters is refused.
Checked<IdWireForm> idWireForm(std::string_view label, std::string_view text);

// The product string packet: byte 0 the length N (at most 31), then the N characters.
inline constexpr std::size_t kMaxStringLength = 31;
inline constexpr std::size_t kChunkSize = 8;
inline constexpr std::uint32_t kChunkPauseMs = 50;
Checked<std::vector<std::uint8_t>> parameterStringPacket(std::string_view text);

// One mailbox write of a packet: the argument is the chunk number, the bytes those of the
// packet from 8 x chunk number on (1 to 8 of them).
struct StringChunk {
    std::uint8_t argument = 0;
    std::vector<std::uint8_t> bytes;

    friend bool operator==(const StringChunk&, const StringChunk&) = default;
};
std::vector<StringChunk> stringChunks(std::span<const std::uint8_t> packet);

// Text typed as UTF-8 (a command line) as 8-bit character codes; std::nullopt when it holds
// a character beyond U+00FF or is not UTF-8.
std::optional<std::string> eightBitFromUtf8(std::string_view text);
inline constexpr std::string_view kNoEightBitCodeText = "holds characters that have no 8-bit code";

}  // namespace norvane::params
