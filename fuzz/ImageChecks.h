// SPDX-License-Identifier: MIT
#pragma once

// Checks every reader's result must pass, whatever the input.

#include <algorithm>
#include <cstdint>

#include "image/FileReaders.h"
#include "image/FlashImage.h"

namespace norvane::fuzz {

inline void checkLoadedImage(const FlashImage& image, const ReadResult& result) {
    if (!result.opened || !result.error.empty()) {
        __builtin_trap();  // bytes in memory are always read
    }
    if (image.imageLength > kFlashImageSize) {
        __builtin_trap();  // a length past the image
    }
    if (result.checksum != imageChecksum(image)) {
        __builtin_trap();  // the checksum shown is not the image's
    }
    // nothing is stored past the length: the flash there stays erased
    if (!std::all_of(image.bytes.begin() + image.imageLength, image.bytes.end(),
                     [](std::uint8_t b) { return b == 0xFF; })) {
        __builtin_trap();
    }
    for (const auto& warning : result.warnings) {
        if (warning.lines.size() > kMaxListedLines || warning.text.empty()) {
            __builtin_trap();
        }
    }
}

}  // namespace norvane::fuzz
