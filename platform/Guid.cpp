// SPDX-License-Identifier: MIT
#include "platform/Guid.h"

#include <cstdio>

namespace norvane::platform {

// Works by shifts, so the result does not depend on the host's byte order. A data1 of 0xA5DCBF10
// becomes 10 BF DC A5.
std::array<std::uint8_t, 16> Guid::bytes() const {
    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(data1 >> (8 * i));
    }
    out[4] = static_cast<std::uint8_t>(data2);
    out[5] = static_cast<std::uint8_t>(data2 >> 8);
    out[6] = static_cast<std::uint8_t>(data3);
    out[7] = static_cast<std::uint8_t>(data3 >> 8);
    for (int i = 0; i < 8; ++i) {
        out[8 + i] = data4[i];
    }
    return out;
}

// Inverse of bytes(). The pointer carries no length, so the caller must guarantee 16 readable
// bytes; decodeKs checks the record size first.
Guid Guid::fromBytes(const std::uint8_t* b) {
    Guid g;
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    g.data1 = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
              (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    g.data2 = static_cast<std::uint16_t>(b[4] | (b[5] << 8));
    g.data3 = static_cast<std::uint16_t>(b[6] | (b[7] << 8));
    for (int i = 0; i < 8; ++i) {
        g.data4[i] = b[8 + i];
    }
    return g;
}

std::string Guid::toString() const {
    // The text takes 38 characters and a terminating null, so 40 bytes hold it.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(data1), data2, data3, data4[0], data4[1], data4[2],
                  data4[3], data4[4], data4[5], data4[6], data4[7]);
    return text;
}

}  // namespace norvane::platform
