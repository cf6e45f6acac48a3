// SPDX-License-Identifier: MIT
#pragma once

// Keeps other programs off one device while this one works on it: the process lock
// (platform::DeviceLock) of the device the channel points at, under the key its backend
// gives (DeviceIo::lockKey: the interface path on hardware, nothing for a simulated device
// that lives in this process only). The device guard takes it with every device action; the
// command line takes it once for a whole command, so its actions nest inside. Nested takes
// count, and the lock goes with the last give.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DeviceLock.h"

namespace norvane::hold {

class DeviceClaim {
  public:
    // How long a take waits for another program by default: none (the window tries once per
    // action and says the device is busy).
    static constexpr std::chrono::milliseconds kNoWait{0};

    DeviceClaim();
    ~DeviceClaim();
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;

    // How long a take waits while another program holds the device, and whom to tell that
    // it waits (once per take).
    void setWait(std::chrono::milliseconds wait,
                 std::function<void(const std::string& text)> waiting) {
        wait_ = wait;
        waiting_ = std::move(waiting);
    }

    // Takes the device named by `key` for this program (empty: nothing to lock). False when
    // another program holds it: refusal() says which.
    [[nodiscard]] bool take(const std::string& key);
    void give();
    const std::string& refusal() const { return refusal_; }

  private:
    std::chrono::milliseconds wait_ = kNoWait;
    std::function<void(const std::string&)> waiting_;
    std::unique_ptr<platform::DeviceLock> lock_;
    int depth_ = 0;
    std::string refusal_;
};

}  // namespace norvane::hold
