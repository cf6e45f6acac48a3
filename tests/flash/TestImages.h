// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>

#include "image/FlashImage.h"

namespace norvane::test {

// An image of `length` varied bytes (a linear congruential sequence from `seed`), the rest of
// the buffer erased (0xFF).
inline std::unique_ptr<FlashImage> variedImage(std::uint32_t length, std::uint32_t seed = 777) {
    auto image = std::make_unique<FlashImage>();
    fillImage(*image, 0xFF);
    std::uint32_t x = seed;
    for (std::uint32_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        image->bytes[i] = static_cast<std::uint8_t>(x >> 16);
    }
    image->imageLength = length;
    return image;
}

}  // namespace norvane::test
