// SPDX-License-Identifier: MIT
#include "updating/Station.h"

#include <set>

namespace norvane::updating {

const std::string& placeOf(const PresentDevice& device) {
    return device.port.empty() ? device.path : device.port;
}

bool StationRules::taking() const {
    return !stopped_ && (count_ <= 0 || started_ < count_);
}

StationRules::Look StationRules::look(const std::vector<PresentDevice>& present, Duration now) {
    Look result;
    std::set<std::string> seen;
    for (const auto& device : present) {
        const auto& place = placeOf(device);
        if (!seen.insert(place).second) {
            continue;
        }
        auto known = byPort_.find(place);
        if (known != byPort_.end()) {
            auto& attachment = known->second;
            const bool otherDevice =
                attachment.serial && device.serial && *attachment.serial != *device.serial;
            if (!otherDevice || attachment.state == State::Updating) {
                if (!attachment.serial) {
                    attachment.serial = device.serial;  // boot mode first, audio mode now
                }
                continue;
            }
            // swapped within the re-enumeration time: the one before has left
            result.pulledOut.push_back(place);
            byPort_.erase(known);
        }
        if (!taking()) {
            continue;
        }
        byPort_[place] = Attachment{device.serial, State::Updating, Duration{0}};
        ++started_;
        ++totals_.running;
        result.start.push_back(device);
    }
    for (auto it = byPort_.begin(); it != byPort_.end();) {
        const bool gone = !seen.contains(it->first) && it->second.state != State::Updating &&
                          now - it->second.finishedAt >= kReenumerationTime;
        if (gone) {
            result.pulledOut.push_back(it->first);
            it = byPort_.erase(it);
        } else {
            ++it;
        }
    }
    return result;
}

void StationRules::finished(const std::string& place, bool passed, Duration now) {
    auto known = byPort_.find(place);
    if (known == byPort_.end() || known->second.state != State::Updating) {
        return;
    }
    known->second.state = passed ? State::Passed : State::Failed;
    known->second.finishedAt = now;
    --totals_.running;
    ++(passed ? totals_.passed : totals_.failed);
}

}  // namespace norvane::updating
