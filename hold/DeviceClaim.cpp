// SPDX-License-Identifier: MIT
#include "hold/DeviceClaim.h"

namespace norvane::hold {

// Counts nested takes of a device and holds one process lock from the first take to the matching
// last give.
DeviceClaim::DeviceClaim() = default;
DeviceClaim::~DeviceClaim() = default;

bool DeviceClaim::take(const std::string& key) {
    // A nested take succeeds without looking at its key.
    if (depth_ > 0) {
        ++depth_;
        return true;
    }
    if (!key.empty()) {
        platform::DeviceLock::Refusal refused;
        const auto waiting = [this](const platform::DeviceLock::Refusal& holder) {
            if (waiting_) {
                waiting_(holder.text + "; waiting for it");
            }
        };
        lock_ = platform::DeviceLock::take(key, wait_, waiting, refused);
        // The depth stays 0 here, so a refused take needs no give.
        if (!lock_) {
            refusal_ = refused.text;
            return false;
        }
    }
    refusal_.clear();
    depth_ = 1;
    return true;
}

void DeviceClaim::give() {
    // Take, take, give leaves depth 1 and the lock held.
    if (depth_ > 0 && --depth_ == 0) {
        lock_.reset();
    }
}

}  // namespace norvane::hold
