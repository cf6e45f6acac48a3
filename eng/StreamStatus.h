// SPDX-License-Identifier: MIT
#pragma once

// The audio stream's state as the chip reports it in bank 0 (0xA4 rate code, 0xA5, 0xA6
// status bits), read in one device action and decoded into the texts and states of the six
// labels the Information page shows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "eng/DeviceAction.h"

namespace norvane::eng {

inline constexpr std::size_t kRateLabelCount = 16;
inline constexpr std::size_t kRateLabelLength = 8;
using RateLabels = std::array<std::string, kRateLabelCount>;

// Sample-rate texts indexed by the low four bits of the rate code: eight characters each,
// right-aligned; a rate without a text is eight blanks.
RateLabels makePcmRateLabels();
// Index bit 3: native DSD (1) or DoP (0); bits 0-1: DSD 64, 128, 256 or 512.
RateLabels makeDsdRateLabels();

// The words shown for the stream's state.
struct StatusWords {
    std::string usbConnected = "USB connected";
    std::string usbDisconnected = "USB Disconnected";
    std::string playing = "Playing";
    std::string mute = "Mute";
    std::string pcm = "PCM";
    std::string dsd = "DSD";
};

// The three status bytes, zero until the first successful read.
struct StreamStatusBytes {
    std::uint8_t streamRate = 0;    // 0xA4
    std::uint8_t reserved = 0;      // 0xA5, read with the others, not used
    std::uint8_t streamStatus = 0;  // 0xA6

    bool connected() const { return (streamStatus & 0x01) != 0; }
    bool dsd() const { return (streamStatus & 0x02) != 0; }
    bool muted() const { return (streamStatus & 0x04) != 0; }
    std::uint8_t rateIndex() const { return streamRate & 0x0F; }
};

// What the stream's status shows. A text left empty keeps what was shown before.
struct StreamStatusView {
    std::string connect;                // the connection, always set
    bool muteEnabled = false;           // the mute state is shown as valid, not greyed out
    std::optional<std::string> mute;    // the mute state
    bool detailsEnabled = false;        // so are format and rate, with their captions
    std::optional<std::string> format;  // the input format
    std::optional<std::string> rate;    // the input sample rate
};

StreamStatusView decodeStreamStatus(const StreamStatusBytes& bytes, const StatusWords& words,
                                    const RateLabels& pcm, const RateLabels& dsd);

// Selects bank 0 and reads 0xA4, 0xA5 and 0xA6 in this order. `bytes` changes only when all
// three reads succeeded; otherwise it keeps the values of the last good read.
DeviceResult readStreamStatus(DeviceAccess device, StreamStatusBytes& bytes);

// The Information page's note for a status read: empty when it was read, else why not
// ("Update failed: device gone", or what an action that sent nothing says).
std::string streamStatusText(const DeviceResult& result);

}  // namespace norvane::eng
