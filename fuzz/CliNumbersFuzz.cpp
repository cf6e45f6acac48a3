// SPDX-License-Identifier: MIT
// The command line's typed numbers and byte lists: any text must give a number in range, or
// a usage error, never anything else; and its echo of what was typed stays short and clean.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/Echo.h"
#include "cli/Numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint32_t max = data[0] % 3 == 0 ? 0xFF : data[0] % 3 == 1 ? 0xFFFF : 0xFFFFFFFF;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::uint32_t min = data[0] % 5 == 0 ? 1 : 0;
    const auto reading = norvane::cli::readNumber(text, min, max);
    if (reading.value.has_value() == !reading.refusal.empty()) {
        __builtin_trap();  // a value and a reason, or neither
    }
    if (reading.value && (*reading.value < min || *reading.value > max)) {
        __builtin_trap();  // out of the range asked for
    }
    const bool decimal = !text.empty() && text.size() < 40 &&
                         text.find_first_not_of("0123456789") == std::string_view::npos;
    if (decimal && std::strtoull(std::string(text).c_str(), nullptr, 10) <= max &&
        std::strtoull(std::string(text).c_str(), nullptr, 10) >= min &&
        reading.value != std::strtoull(std::string(text).c_str(), nullptr, 10)) {
        __builtin_trap();  // digits alone are decimal, a leading zero too (never octal)
    }
    try {
        if (norvane::cli::parseNumber(text, max, "N") > max) {
            __builtin_trap();
        }
    } catch (const std::invalid_argument&) {
    }
    // the echo of what was typed is bounded (a character shown as at most three \xNN) and
    // holds nothing that needs escaping but its own backslashes: echoed again, only those
    // double
    const auto shown = norvane::cli::echo(text, 16);
    std::string doubled;
    for (const char c : shown) {
        doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    if (shown.size() > 16 * 12 + 3 || norvane::cli::echo(shown, SIZE_MAX) != doubled) {
        __builtin_trap();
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
