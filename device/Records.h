// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "device/Protocol.h"

// Builders of the records the two driver stacks receive, byte for byte.
namespace norvane::records {

// The ISP driver's 24-byte transfer record; `lengthField` is 0 for every vendor transfer.
std::array<std::uint8_t, protocol::kIspRecordSize> ispRecord(std::uint8_t requestType,
                                                             std::uint8_t request,
                                                             std::uint16_t value,
                                                             std::uint16_t index,
                                                             std::uint16_t lengthField);

// The audio driver's property record: 40-byte header, a copy of `payload`, zero padding.
std::vector<std::uint8_t> ksRecord(bool get, std::uint8_t request, std::uint16_t value,
                                   std::uint16_t index, std::span<const std::uint8_t> payload);

// The audio path's probe: a 24-byte property request asking whether the set is supported.
std::array<std::uint8_t, protocol::kKsPropertyRequestSize> ksSetSupportProbe();

}  // namespace norvane::records
