// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The one guard every device action takes while it holds the channel, so that an action
// started from message processing inside another cannot interleave its transfers with it.
// Single-threaded: a flag, no lock.
class DeviceGuard {
  public:
    bool busy() const { return held_; }
    // Takes the guard when it is free and the device is not held by another program; an
    // action that gets false must leave the device alone.
    [[nodiscard]] bool tryAcquire() {
        if (held_ || (claim_ && !claim_())) {
            return false;
        }
        held_ = true;
        return true;
    }
    void release() {
        held_ = false;
        if (unclaim_) {
            unclaim_();
        }
        if (onRelease_) {
            onRelease_();
        }
    }
    // What keeps other programs off the device for as long as the guard is held (see
    // DeviceClaim): taken with the guard, given back with it.
    void setProcessClaim(std::function<bool()> claim, std::function<void()> unclaim) {
        claim_ = std::move(claim);
        unclaim_ = std::move(unclaim);
    }
    // Told after each release that a device action has ended, whichever action it was, so a
    // window can carry out what it deferred until then (a close). One listener.
    void setReleaseListener(std::function<void()> listener) { onRelease_ = std::move(listener); }

    // Holds the guard for a scope when it was free.
    class Hold {
      public:
        explicit Hold(DeviceGuard& guard) : guard_(guard), owns_(guard.tryAcquire()) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() {
            if (owns_) {
                guard_.release();
            }
        }
        bool owns() const { return owns_; }

      private:
        DeviceGuard& guard_;
        bool owns_;
    };

  private:
    bool held_ = false;
    std::function<void()> onRelease_;
    std::function<bool()> claim_;
    std::function<void()> unclaim_;
};

}  // namespace norvane::flash
