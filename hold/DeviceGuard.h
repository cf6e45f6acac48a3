// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <utility>

namespace norvane::hold {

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

}  // namespace norvane::hold
