// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/FlashImage.h"

namespace norvane {

// Something in a file that loads but will not give the image the file means. The load
// itself is not changed by it; the caller decides whether and how to show it.
enum class LoadWarningKind {
    BinaryTruncated,   // binary file larger than the image; count = bytes dropped
    ChecksumMismatch,  // hex records whose checksum byte does not match
    MalformedRecord,   // hex records cut short by a line end or the file end, or non-hex digits
    ExtendedAddress,   // type 02/04 records: stored as data, their address not applied
    StartAddress,      // type 03/05 records: stored as data
    OtherRecordType,   // records of types 01 or 06 and up holding data: stored as data
    NotAsMeant,        // the image differs from what the records mean with their addresses
    ScanStopped,       // a 0xFF byte ended the hex scan before the end of the file
    EmptyImage,        // nothing was loaded: length 0
    TypeByRule,        // the name does not end in .hex, .h00 or .bin: the type was guessed
    // Hex records without an end-of-file record (type 01) as the last record: the file may
    // have been cut short (at a line end, so every record read is whole). See fileNotWhole.
    NoEndRecord,
    // The same in a .h00 file, which may be the first part of a file split in parts and then
    // lacks the record by design: a warning like the others.
    PartWithoutEndRecord,
};

// Whether a warning says the file did not arrive whole: then nothing is written from it
// unless the person insists (the command line's --force; the window's confirmation, which
// names it, accepted). The one check of the window and the command line.
constexpr bool fileNotWhole(LoadWarningKind kind) {
    return kind == LoadWarningKind::NoEndRecord;
}

inline constexpr std::size_t kMaxListedLines = 10;

struct LoadWarning {
    LoadWarningKind kind;
    std::string text;
    std::uint64_t count = 0;           // records affected, or bytes dropped
    std::vector<std::uint32_t> lines;  // 1-based, each once, the first kMaxListedLines only
};

// The most a binary reader reads past a full image when the file system cannot tell the
// file's size (a pipe, a device, a file still growing).
inline constexpr std::size_t kBinaryOverrunProbe = 65536;

// The largest hex file read: far more than any image's records take, small enough to hold.
inline constexpr std::size_t kMaxHexFileSize = 64 * 1024 * 1024;

// The first warning that says the file did not arrive whole, or nullptr.
const LoadWarning* notWholeWarning(std::span<const LoadWarning> warnings);

// Whether a file named `path` may be one part of a hex file split in parts (it ends in .h00,
// in any letter case), whose records may end without an end-of-file record.
bool mayBeSplitPart(std::string_view path);

struct ReadResult {
    bool opened = false;  // the file could be opened and read to its end
    std::uint16_t checksum = 0;
    std::string error;  // why it could not be read, when !opened
    std::vector<LoadWarning> warnings;
};

// Each reader has two entry points: on the bytes of a file in memory, and on a path, which
// reads the file (bounded) and hands its bytes over.
//
// Both readers fill the image with 0xFF first. When the file cannot be opened or a read
// fails, the image stays all 0xFF, imageLength keeps its value and the checksum is 0. Only
// regular files (or links to one) are opened: a fifo, a directory or a device is refused
// before anything could block on it.
//
// Binary: file byte N goes to offset N, read in blocks of 256 bytes, at most the image size;
// imageLength is the number of bytes read. The bytes dropped from a longer file are counted
// from the file system's size; where it has none, reading stops kBinaryOverrunProbe bytes
// past the image.
ReadResult readBinaryImage(FlashImage& image, const std::string& path);
// The same on a whole file's bytes: those past the image are dropped and counted.
ReadResult readBinaryBytes(FlashImage& image, std::span<const std::uint8_t> bytes);

// Hex records, scanned character by character: every record's data bytes are stored from its
// address on whatever its type; nothing but the end of the file (or a 0xFF byte) ends the
// scan; imageLength is one past the highest offset any record wrote (at most 0x100FE).
// Beside it the reader builds the image the records mean under the usual rules (extended
// segment and linear addresses applied, only data records as data); when the two differ,
// a NotAsMeant warning names the first offset, with the records that made the difference.
// A file whose last record is not an end-of-file record (type 01) draws NoEndRecord, or
// PartWithoutEndRecord where the file may be one part of a split file (`splitPart`; by the
// path, mayBeSplitPart). A file larger than kMaxHexFileSize is refused.
ReadResult readHexImage(FlashImage& image, const std::string& path);
ReadResult readHexBytes(FlashImage& image, std::span<const std::uint8_t> bytes,
                        bool splitPart = false);

}  // namespace norvane
