// The command line's typed numbers and byte lists: any text must give a number in range, or
// a usage error, never anything else.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/Numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint32_t max = data[0] % 3 == 0 ? 0xFF : data[0] % 3 == 1 ? 0xFFFF : 0xFFFFFFFF;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (norvane::cli::parseNumber(text, max, "N") > max) {
            __builtin_trap();  // out of the range asked for
        }
    } catch (const std::invalid_argument&) {
    }
    try {
        const auto address = norvane::cli::parseI2cAddress(text);
        if ((address & 1) != 0) {
            __builtin_trap();  // only the write form is accepted
        }
    } catch (const std::invalid_argument&) {
    }
    try {
        const auto b = norvane::cli::parseByte(text, "B");
        if (norvane::cli::hexByte(b).size() != 4) {
            __builtin_trap();
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
