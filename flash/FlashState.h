// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane::flash {

inline constexpr std::size_t kReadBackImageSize = 262144;  // 256 KiB, indexed by flash address

// What the flash operations keep between calls.
struct FlashState {
    // Programming chunk size chosen by identifyFlash: 32 or 256; 0 until the flash was
    // identified.
    std::uint16_t flashPageSize = 0;
    // Program with auto-address-increment word writes instead of page programs.
    bool flashAaiMode = false;
    // The last read-back, indexed by flash address (on the heap: 256 KiB).
    std::vector<std::uint8_t> readBackImage = std::vector<std::uint8_t>(kReadBackImageSize, 0);
};

// Flags that order the update sequences and the device monitor.
struct SequenceFlags {
    // An update sequence is running; the device monitor does nothing while it is set.
    bool updateRunning = false;
    // A step of the running sequence failed; the later operation steps are skipped.
    bool updateFailed = false;
    // The Start sequence has ended once; never cleared.
    bool updateFinished = false;
};

// Sets a flag (updateRunning, a sequence's own "a run is in progress") for a scope and clears
// it on every way out, a return or an exception. A flag that was set already when the scope
// began belongs to whoever set it, and is left set.
class ScopedFlag {
  public:
    explicit ScopedFlag(bool& flag) : flag_(flag), owns_(!flag) { flag_ = true; }
    ~ScopedFlag() {
        if (owns_) {
            flag_ = false;
        }
    }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

  private:
    bool& flag_;
    bool owns_;
};

}  // namespace norvane::flash
