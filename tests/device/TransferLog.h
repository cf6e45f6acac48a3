// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/RecordingDeviceIo.h"

namespace norvane::test {

// A vendor transfer as it was handed to the ISP driver, decoded from its 24-byte record.
struct Transfer {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::vector<std::uint8_t> data;  // the buffer as handed in (bytes sent on a write)
    std::size_t length = 0;

    bool isRegisterWrite(std::uint8_t reg, std::uint8_t v) const {
        return request == 0x90 && index == reg && data.size() == 1 && data[0] == v;
    }
    bool isRegisterRead(std::uint8_t reg) const { return request == 0x91 && index == reg; }
};

inline Transfer decodeIsp(const IoCall& call) {
    Transfer t;
    t.requestType = call.input.at(4);
    t.request = call.input.at(5);
    t.value = static_cast<std::uint16_t>(call.input.at(6) | (call.input.at(7) << 8));
    t.index = static_cast<std::uint16_t>(call.input.at(8) | (call.input.at(9) << 8));
    t.data = call.outputBefore;
    t.length = call.outputSize;
    return t;
}

inline std::vector<Transfer> decodeAll(const std::vector<IoCall>& calls) {
    std::vector<Transfer> out;
    for (const auto& c : calls) {
        out.push_back(decodeIsp(c));
    }
    return out;
}

}  // namespace norvane::test
