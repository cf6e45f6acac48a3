// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace norvane::test {

// A single-use count-down latch on a mutex and a condition variable. The standard library's
// std::latch of the MinGW build waits on its atomic-wait emulation, which can miss a wake-up
// and leave a waiter asleep for ever (seen under Wine); the tests' threads meet through this.
class Latch {
  public:
    explicit Latch(std::ptrdiff_t count) : count_(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down(std::ptrdiff_t n = 1) {
        const std::lock_guard lock(mutex_);
        count_ -= n;
        if (count_ <= 0) {
            reached_.notify_all();
        }
    }
    void wait() {
        std::unique_lock lock(mutex_);
        reached_.wait(lock, [this] { return count_ <= 0; });
    }
    void arrive_and_wait(std::ptrdiff_t n = 1) {
        std::unique_lock lock(mutex_);
        count_ -= n;
        if (count_ <= 0) {
            reached_.notify_all();
        }
        reached_.wait(lock, [this] { return count_ <= 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable reached_;
    std::ptrdiff_t count_;
};

}  // namespace norvane::test
