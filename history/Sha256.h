// SPDX-License-Identifier: MIT
#pragma once

// SHA-256 (FIPS 180-4) of a firmware file's bytes, for the update history. Written here
// because the core also builds for Windows, where no packaged crypto library is at hand.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace norvane::history {

class Sha256 {
  public:
    Sha256();
    void add(std::span<const std::uint8_t> bytes);
    // The digest of everything added; the object is spent afterwards.
    [[nodiscard]] std::array<std::uint8_t, 32> finish();

  private:
    void block(const std::uint8_t* data);
    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t totalBytes_ = 0;
};

// A digest as 64 lower-case hex digits.
[[nodiscard]] std::string digestHex(const std::array<std::uint8_t, 32>& digest);
// The digest of `bytes` as hex.
[[nodiscard]] std::string sha256Hex(std::span<const std::uint8_t> bytes);
// The digest of a file's bytes as hex; empty when it cannot be read.
[[nodiscard]] std::string fileSha256(const std::string& path);

}  // namespace norvane::history
