// SPDX-License-Identifier: MIT
#pragma once

// Free-form I2C transactions: a command of 1 to 5 bytes, then 1 to 5 data bytes written or
// read, at one slave address (8-bit write form; the read phase uses address | 1).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/I2cMaster.h"
#include "eng/DeviceAction.h"

namespace norvane::eng {

inline constexpr std::size_t kMaxTransactionBytes = 5;

// The byte typed in one of the small edits: its first two characters as hexadecimal digits;
// any other character, or a missing one, counts as digit 0 ("5" is 0x50, "g" 0x00).
std::uint8_t byteFromText(std::string_view text);

// Both set the I2C master up first (the monitor's version read selects bank 0 in between)
// and fail (NotAcknowledged) when the slave did not acknowledge its address, or with the
// cause of a transfer that failed.
DeviceResult writeCommandData(DeviceAccess device, std::uint8_t address,
                              std::span<const std::uint8_t> command,
                              std::span<const std::uint8_t> data);
// `out` (its size is the count read) is written only when the transaction succeeded.
DeviceResult readCommandData(DeviceAccess device, std::uint8_t address,
                             std::span<const std::uint8_t> command, std::span<std::uint8_t> out);

enum class TransactionKind : std::uint8_t { Write, Read };

// The note for a transaction's result, never empty: what went to (or came from) which
// slave, or why nothing did, with the cause. `data` is the data written, or the data read.
std::string transactionText(TransactionKind kind, const DeviceResult& result, std::uint8_t address,
                            std::span<const std::uint8_t> command,
                            std::span<const std::uint8_t> data);

}  // namespace norvane::eng
