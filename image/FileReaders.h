#pragma once

#include <cstdint>
#include <string>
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
    ScanStopped,       // a 0xFF byte ended the hex scan before the end of the file
    EmptyImage,        // nothing was loaded: length 0
};

inline constexpr std::size_t kMaxListedLines = 10;

struct LoadWarning {
    LoadWarningKind kind;
    std::string text;
    std::uint64_t count = 0;           // records affected, or bytes dropped
    std::vector<std::uint32_t> lines;  // 1-based, the first kMaxListedLines only
};

struct ReadResult {
    bool opened = false;  // the file could be opened and read to its end
    std::uint16_t checksum = 0;
    std::string error;  // why it could not be read, when !opened
    std::vector<LoadWarning> warnings;
};

// Both readers fill the image with 0xFF first. When the file cannot be opened or a read
// fails, the image stays all 0xFF, imageLength keeps its value and the checksum is 0.
//
// Binary: file byte N goes to offset N, read in blocks of 256 bytes, at most the image size;
// imageLength is the number of bytes read.
ReadResult readBinaryImage(FlashImage& image, const std::string& path);

// Hex records, scanned character by character: every record's data bytes are stored from its
// address on whatever its type; nothing but the end of the file (or a 0xFF byte) ends the
// scan; imageLength is one past the highest offset any record wrote (at most 0x100FE).
ReadResult readHexImage(FlashImage& image, const std::string& path);

}  // namespace norvane
