// SPDX-License-Identifier: MIT
#pragma once

// One unit's update as a worker thread runs it, beside others on one backend: its own time on
// the clock, its own device context, the device claimed for the whole update, the job run with
// the confirmation already answered for all units.

#include <chrono>
#include <functional>
#include <string>

#include "device/KnownDevices.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "updating/DeviceContext.h"
#include "updating/UpdateJob.h"

namespace norvane::updating {

struct UnitUpdateHooks {
    // Every progress point of the job.
    std::function<void(const ProgressPoint&)> progress;
    // A text of the update sequence (the status line, the firmware-state note), once each.
    std::function<void(flash::Place, std::string_view)> text;
    // The device is held by another program: how long it is waited for, and told once.
    std::chrono::milliseconds claimWait{5000};
    std::function<void(const std::string&)> waiting;
};

// Updates `unit` on `context` with `image`. The calling thread keeps a time of its own on
// `clock` from `startedAt` (platform::OwnTime), so the unit's time is its own however many
// others run beside it. Never throws: an error is the outcome's failure.
[[nodiscard]] UpdateOutcome updateUnit(DeviceContext& context, const PresentDevice& unit,
                                       const FlashImage& image, platform::Clock& clock,
                                       platform::Clock::Duration startedAt,
                                       const JobSettings& settings, const UnitUpdateHooks& hooks);

}  // namespace norvane::updating
