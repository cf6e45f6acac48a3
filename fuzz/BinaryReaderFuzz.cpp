// SPDX-License-Identifier: MIT
// The binary reader on any bytes, and on sizes around the image's: byte N lands at offset N,
// the length is what fits, and what does not fit is counted, never written.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "fuzz/ImageChecks.h"
#include "image/FileReaders.h"

namespace {

// The first byte chooses: odd, the rest of the input is the file; even, a file of about the
// image's size (262144 + a signed offset of at most 255) repeating the rest of the input.
std::vector<std::uint8_t> fileFrom(const std::uint8_t* data, std::size_t size) {
    norvane::fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    if ((mode & 1) != 0) {
        return in.bytes(size);
    }
    const int offset = static_cast<std::int8_t>(in.byte()) * ((mode >> 1) % 2 + 1);
    const auto pattern = in.bytes(size);
    std::vector<std::uint8_t> file(
        static_cast<std::size_t>(static_cast<long>(norvane::kFlashImageSize) + offset));
    for (std::size_t i = 0; i < file.size(); ++i) {
        file[i] = pattern.empty() ? static_cast<std::uint8_t>(i * 7) : pattern[i % pattern.size()];
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvane;
    static const auto image = std::make_unique<FlashImage>();
    const auto file = fileFrom(data, size);

    image->imageLength = 777;
    const ReadResult result = readBinaryBytes(*image, file);
    fuzz::checkLoadedImage(*image, result);

    const std::size_t fits = std::min(file.size(), kFlashImageSize);
    if (image->imageLength != fits ||
        !std::equal(file.begin(), file.begin() + static_cast<long>(fits), image->bytes.begin())) {
        __builtin_trap();  // byte N must land at offset N
    }
    const auto truncated =
        std::find_if(result.warnings.begin(), result.warnings.end(),
                     [](const auto& w) { return w.kind == LoadWarningKind::BinaryTruncated; });
    const bool longer = file.size() > kFlashImageSize;
    if (longer != (truncated != result.warnings.end()) ||
        (longer && truncated->count != file.size() - kFlashImageSize)) {
        __builtin_trap();  // dropped bytes must be counted exactly, and only then
    }
    const bool emptyWarned =
        std::any_of(result.warnings.begin(), result.warnings.end(),
                    [](const auto& w) { return w.kind == LoadWarningKind::EmptyImage; });
    if (emptyWarned != file.empty()) {
        __builtin_trap();
    }
    return 0;
}
