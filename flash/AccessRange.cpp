#include "flash/AccessRange.h"

namespace norvane::flash {

namespace {

std::string hexAddress(std::uint64_t value) {
    static const char* const digits = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (text.size() < 6) {
        text.insert(text.begin(), '0');
    }
    return "0x" + text;
}

}  // namespace

RangeCheck rangeFromKilobytes(std::int64_t startKb, std::int64_t sizeKb) {
    if (startKb < 0 || sizeKb < 0) {
        return {std::nullopt, "The range's start and size must not be negative"};
    }
    constexpr std::int64_t kSpaceKb = static_cast<std::int64_t>(kFlashAddressSpace / kKiB);
    if (startKb > kSpaceKb || sizeKb > kSpaceKb || startKb + sizeKb > kSpaceKb) {
        return {std::nullopt, "The range " + std::to_string(startKb) + " KB + " +
                                  std::to_string(sizeKb) +
                                  " KB ends beyond the flash's 24-bit address space (16384 KB)"};
    }
    return {AccessRange{static_cast<std::uint32_t>(startKb) * kKiB,
                        static_cast<std::uint32_t>(sizeKb) * kKiB},
            {}};
}

std::string checkImageFits(std::uint32_t start, std::uint32_t length) {
    const std::uint64_t end = std::uint64_t{start} + length;
    if (end > kFlashAddressSpace) {
        return "The image of " + std::to_string(length) + " bytes from " + hexAddress(start) +
               " would end at " + hexAddress(end) + ", beyond the flash's 24-bit address space";
    }
    return {};
}

OperationSpan operationSpan(bool assignRange, const AccessRange& range, std::uint32_t imageLength) {
    if (!assignRange) {
        return {0, imageLength};
    }
    return {range.start, range.start + imageLength};
}

}  // namespace norvane::flash
