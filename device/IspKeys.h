// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace norvane {

// The fixed value/index pairs that the chip's firmware requires with the ISP entry (0x84)
// and exit (0x85) requests. They come from the build configuration and are sent unchanged.
struct IspKeys {
    std::uint16_t enterValue;
    std::uint16_t enterIndex;
    std::uint16_t exitValue;
    std::uint16_t exitIndex;

    friend bool operator==(const IspKeys&, const IspKeys&) = default;
};

// The pairs this program was built with (CMake cache variables NORVANE_ISP_*).
IspKeys configuredIspKeys();

}  // namespace norvane
