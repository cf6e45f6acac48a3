// SPDX-License-Identifier: MIT
#pragma once

// How the command line shows one device's update job: its settings from the global options,
// its outcome as JSON and as lines, its exit code, and its progress as events.

#include <string>

#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/Events.h"
#include "image/FlashImage.h"
#include "updating/UpdateJob.h"

namespace norvane::cli {

// The job's settings for an update with `firmwareFile`: the history the command line keeps
// (historySettings), the tool's version and the file's digest. Taken once for several devices.
updating::JobSettings jobSettingsFor(const std::string& firmwareFile);

// kExitOk for a pass, kExitWarnings for a pass with warnings, kExitCancelled when the
// confirmation was answered no, kExitBadInput for an image the update refused before it
// began (no data, does not fit the flash), kExitFailed for the rest.
int exitCodeOf(const updating::UpdateOutcome& outcome);

// The outcome's facts for --json: result, success (a plain pass only), status, firmwareState,
// failure, protectionConfirmed, ispModeLeft, deviceWarnings, stopped, firmwareKept, serial,
// serialInferred, versionBefore, versionAfter, modeAfter, back, historyWarnings, recordId,
// seconds.
nlohmann::json outcomeJson(const updating::UpdateOutcome& outcome);

// What the unit's versions were: "1.12 -> 1.13", "? -> 1.13" when one is unknown.
std::string versionsText(const updating::UpdateOutcome& outcome);

// The "progress" events of one device's update, fed by the job: a phase's start, then every
// kEventPercentStep percent of the phase; each carries the phase's percent and the update's.
class ProgressEvents {
  public:
    ProgressEvents(EventWriter& events, nlohmann::json device, nlohmann::json serial = nullptr)
        : events_(events), device_(std::move(device)), serial_(std::move(serial)) {}
    void operator()(const updating::ProgressPoint& point);

  private:
    EventWriter& events_;
    nlohmann::json device_;
    nlohmann::json serial_;
    int phase_ = -1;
    int percent_ = 0;
};

}  // namespace norvane::cli
