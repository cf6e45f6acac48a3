// SPDX-License-Identifier: MIT
#pragma once

// The HID media keys the chip's firmware sends on request: the key code into bank 0
// register 0x91, the command 0x30 into 0x90, then at most 10 polls 10 ms apart until 0x90
// reads 0x31. Register 0x90 is not cleared afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "eng/DeviceAction.h"

namespace norvane::eng {

struct HidKey {
    std::string_view name;     // the command line's word
    std::string_view caption;  // the button's caption
    std::uint8_t code;
};

// In the order the page numbers its key buttons.
inline constexpr std::array<HidKey, 5> kHidKeys{{
    {"prev", "HID Prev", 0x40},
    {"vol-", "HID Vol -", 0x02},
    {"play", "HID Play", 0x10},
    {"vol+", "HID Vol +", 0x01},
    {"next", "HID Next", 0x20},
}};

std::optional<HidKey> hidKeyNamed(std::string_view name);

inline constexpr std::uint8_t kHidCommand = 0x30;
inline constexpr std::uint8_t kHidDone = 0x31;
inline constexpr int kHidPolls = 10;
inline constexpr std::uint32_t kHidPollMs = 10;

// Done when the chip acknowledged within the polls; TimedOut when it never did, or the
// transfer failure that stopped it; NoDevice and Busy send nothing.
DeviceResult sendHidKey(DeviceAccess device, std::uint8_t code);

// The Information page's note for a key's result, never empty: the key's caption and what
// happened ("HID Play: sent; the chip acknowledged it"), or why it was not sent or not
// acknowledged.
std::string hidKeyText(const HidKey& key, const DeviceResult& result);

}  // namespace norvane::eng
