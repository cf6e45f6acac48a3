// SPDX-License-Identifier: MIT
#pragma once

// Live progress events (--events): one JSON object per line, written whole and flushed under
// one lock, so lines from several workers never interleave.

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "flash/FlashView.h"

namespace norvane::cli {

class EventWriter {
  public:
    explicit EventWriter(std::FILE* to = stdout) : to_(to) {}

    // Writes {"event": name, ...fields}; `fields` must be an object.
    void write(const char* name, nlohmann::json fields);

  private:
    std::FILE* to_;
    std::mutex mutex_;
};

// Progress events are bounded: a phase's start, then every kEventPercentStep percent.
inline constexpr int kEventPercentStep = 10;
// Whether a progress report from `previous` to `percent` (within one phase, or a new phase)
// is written.
bool progressEventDue(bool newPhase, int previousPercent, int percent);

// The fields of one progress event: phase, percent and the address reached (null while a
// whole-chip erase, whose end is unknown, counts status reads).
nlohmann::json progressFields(flash::Phase phase, std::uint64_t done, std::uint64_t total);

}  // namespace norvane::cli
