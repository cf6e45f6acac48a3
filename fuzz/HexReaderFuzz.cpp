// SPDX-License-Identifier: MIT
// The hex reader on any bytes: it must load something within the image, with a checksum
// that is the image's, and read the same bytes the same way twice.

#include <cstdint>
#include <memory>
#include <span>

#include "fuzz/ImageChecks.h"
#include "image/FileReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvane;
    static const auto first = std::make_unique<FlashImage>();
    static const auto second = std::make_unique<FlashImage>();
    const std::span<const std::uint8_t> bytes(data, size);

    const ReadResult result = readHexBytes(*first, bytes);
    fuzz::checkLoadedImage(*first, result);
    if (first->imageLength > 0xFFFF + 0xFF) {
        __builtin_trap();  // no record reaches further
    }

    second->imageLength = 12345;
    fillImage(*second, 0x00);
    const ReadResult again = readHexBytes(*second, bytes);
    if (again.checksum != result.checksum || second->imageLength != first->imageLength ||
        second->bytes != first->bytes || again.warnings.size() != result.warnings.size()) {
        __builtin_trap();  // a reload must not depend on what the image held before
    }
    return 0;
}
