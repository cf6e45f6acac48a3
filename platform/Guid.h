// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace norvane::platform {

// A 128-bit interface or property-set identifier. `bytes()` gives the binary layout used
// inside driver records: first field 32-bit little-endian, the next two 16-bit
// little-endian, the last eight bytes as written.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    std::array<std::uint8_t, 16> bytes() const;
    static Guid fromBytes(const std::uint8_t* sixteen);
    // "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"
    std::string toString() const;

    friend bool operator==(const Guid&, const Guid&) = default;
};

}  // namespace norvane::platform
