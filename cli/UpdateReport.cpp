// SPDX-License-Identifier: MIT
#include "cli/UpdateReport.h"

#include "cli/FailureReport.h"
#include "cli/HistoryCommands.h"
#include "history/Sha256.h"

namespace norvane::cli {

using nlohmann::json;

namespace {

// An absent value becomes JSON null, so the key stays present and readers can tell unknown from
// empty text.
json optionalText(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

}  // namespace

updating::JobSettings jobSettingsFor(const std::string& firmwareFile) {
    updating::JobSettings settings;
    settings.toolVersion = historySettings().toolVersion;
    settings.historyFile = historySettings().file;
    settings.firmwareFile = firmwareFile;
    // The digest is taken only when a history is kept; with no history file the firmware is not
    // read for it and fileSha256 stays at its default.
    if (settings.historyFile) {
        settings.fileSha256 = history::fileSha256(firmwareFile);
    }
    return settings;
}

// Decides in two steps: how the request to update was answered, then how the update ended. The
// result is looked at only for Updated; any other answer returns before it.
int exitCodeOf(const updating::UpdateOutcome& outcome) {
    using Click = flash::UpdateSequence::ClickResult;
    switch (outcome.click) {
        case Click::Cancelled:
            return kExitCancelled;
        case Click::EmptyImage:
        case Click::RangeRefused:
            return kExitBadInput;
        case Click::StopAsked:
        case Click::NotArmed:
        case Click::DeviceBusy:
            return kExitFailed;
        case Click::Updated:
            break;
    }
    switch (outcome.result) {
        case updating::UpdateResult::Passed:
            return kExitOk;
        case updating::UpdateResult::PassedWithWarnings:
            return kExitWarnings;
        case updating::UpdateResult::Failed:
        case updating::UpdateResult::Interrupted:
            return kExitFailed;
    }
    // Reached only by a value outside the enumeration, which is reported as a failure and not as a
    // pass.
    return kExitFailed;
}

// Every key is present in each outcome, with null where a fact is unknown. A unit that was not
// seen again has back false and both versionAfter and modeAfter null.
json outcomeJson(const updating::UpdateOutcome& outcome) {
    json r = {{"result", std::string(updating::resultWord(outcome.result))},
              {"success", outcome.ran() && outcome.passed()},
              {"status", outcome.status},
              {"firmwareState", std::string(updating::firmwareStateWord(outcome.firmwareState))},
              {"failure", nullptr},
              {"protectionConfirmed", outcome.protectionConfirmed},
              {"ispModeLeft", outcome.ispModeLeft},
              {"deviceWarnings", outcome.warnings},
              {"stopped", outcome.result == updating::UpdateResult::Interrupted},
              {"firmwareKept", outcome.firmwareState == updating::FirmwareState::OldKept},
              {"serial", optionalText(outcome.serial())},
              {"serialInferred", optionalText(outcome.serialInferred)},
              {"versionBefore", optionalText(outcome.before.version)},
              {"versionAfter", outcome.after ? optionalText(outcome.after->version) : nullptr},
              {"modeAfter", outcome.after ? json(outcome.after->mode) : json(nullptr)},
              {"back", outcome.after.has_value()},
              {"historyWarnings", outcome.historyWarnings},
              {"recordId", outcome.recordId.empty() ? json(nullptr) : json(outcome.recordId)},
              {"seconds", outcome.seconds}};
    // The key starts as null and is filled only when the update did not pass. A failure noted in
    // an update that passed with warnings is left out here.
    if (outcome.failure && !outcome.passed() &&
        outcome.result != updating::UpdateResult::PassedWithWarnings) {
        r["failure"] = failureJson("update", *outcome.failure);
    }
    return r;
}

std::string versionsText(const updating::UpdateOutcome& outcome) {
    // A unit that did not come back and one that came back without a version both show as "?", as
    // in "1.12 -> ?".
    const auto after = outcome.after ? outcome.after->version : std::nullopt;
    return outcome.before.version.value_or("?") + " -> " + after.value_or("?");
}

// Compares each point with the one before it. As phase_ starts at -1, the first point is always a
// new phase.
void ProgressEvents::operator()(const updating::ProgressPoint& point) {
    const bool newPhase = phase_ != static_cast<int>(point.phase);
    if (progressEventDue(newPhase, percent_, point.phasePercent)) {
        // The address is the point's done count, or null for a phase without a total, where that
        // count measures nothing.
        json fields = {{"device", device_},
                       {"phase", std::string(flash::phaseName(point.phase))},
                       {"percent", point.phasePercent},
                       {"overallPercent", point.overallPercent},
                       {"address", point.total == 0 ? json(nullptr) : json(point.done)}};
        // An unknown serial is left out of the event, not sent as null.
        if (!serial_.is_null()) {
            fields["serial"] = serial_;
        }
        events_.write("progress", std::move(fields));
    }
    // Stored for every point, written or not, so percent_ is the last percent seen and not the
    // last one sent.
    phase_ = static_cast<int>(point.phase);
    percent_ = point.phasePercent;
}

}  // namespace norvane::cli
