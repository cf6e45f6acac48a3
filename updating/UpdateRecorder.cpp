// SPDX-License-Identifier: MIT
#include "updating/UpdateRecorder.h"

#include <system_error>

#include "history/History.h"
#include "platform/HexText.h"

namespace norvane::updating {

using nlohmann::json;

namespace {

// Builds the two history records of an update and appends them to the history file. The start
// creates the id and the start time that the end record reuses, so it has to come first. A
// sequence's own end is first turned into a RecordedEnd and then takes the same path as an end the
// job supplies. Exceptions are swallowed along the way, so a recording problem does not reach the
// code that writes the flash.
json optionalText(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

}  // namespace

void setFirmwareFacts(UpdateFacts& facts, const std::string& file, std::string fileSha256,
                      const FlashImage& image) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(file, error);
    // An empty name stays empty here, rather than depending on what absolute() makes of it.
    facts.file = error || file.empty() ? file : absolute.string();
    facts.fileSha256 = std::move(fileSha256);
    const auto checksum = imageChecksum(image);
    facts.imageChecksum = checksumText(checksum);
    facts.imageChecksumValue = checksum;
}

UpdateRecorder::UpdateRecorder(std::filesystem::path file, UpdateFacts facts, Warn warn)
    : file_(std::move(file)), facts_(std::move(facts)), warn_(std::move(warn)) {}

// An empty string from appendRecord means the record was written; other text is the reason it was
// not, and becomes part of the warning.
void UpdateRecorder::append(const json& record) noexcept {
    try {
        const auto error = history::appendRecord(file_, record);
        if (error.empty()) {
            return;
        }
        // the file is as it was: this record is not in it, and the update does not fail for it
        warnings_.push_back("warning: " + error + "; the history lacks this update's \"" +
                            record.value("kind", std::string()) + "\" record (the update goes on)");
        // The warning is stored before the callback runs, so it stays in warnings_ even if the
        // callback throws.
        if (warn_) {
            warn_(warnings_.back());
        }
    } catch (...) {
        // a warning that cannot even be kept must not stop the update
    }
}

// The previous version is read from facts_ now, so firmwareVersionBefore must be called earlier to
// appear in this record.
void UpdateRecorder::started(const flash::UpdateStarted& facts) noexcept {
    try {
        id_ = history::newRecordId();
        // A steady clock measures the duration, so setting the system time during the update does
        // not distort it; the record's "time" uses the system clock.
        startedAt_ = std::chrono::steady_clock::now();
        json record = {
            {"kind", history::kStartedKind},
            {"schema", history::kSchemaVersion},
            {"id", id_},
            {"time", history::utcTimeText(std::chrono::system_clock::now())},
            {"toolVersion", facts_.toolVersion},
            {"serial", nullptr},
            {"serialInferred", nullptr},
            {"modeBefore", facts_.modeBefore},
            {"versionBefore", optionalText(facts_.versionBefore)},
            {"fileSha256", facts_.fileSha256},
            {"imageChecksum", facts_.imageChecksum},
            {"imageChecksumValue",
             facts_.imageChecksumValue ? json(*facts_.imageChecksumValue) : json(nullptr)},
            {"imageLength", facts.imageLength},
            {"jedecId", facts.jedecId == JedecId{} ? json(nullptr)  // not read yet
                                                   : json(platform::hexBytes(facts.jedecId, " "))}};
        // what comes from outside keeps its exact bytes, UTF-8 or not
        history::setTextField(record, "host", history::hostName());
        history::setTextField(record, "operator", facts_.operatorName);
        history::setTextField(record, "stationId", facts_.stationId);
        history::setTextField(record, "port", facts_.port);
        // At most one of the two serial fields is filled: a serial the device reported wins, and
        // an inferred one is used only without it. The other stays null.
        if (facts_.serial) {
            history::setTextField(record, "serial", *facts_.serial);
        } else if (facts_.serialInferred) {
            history::setTextField(record, "serialInferred", *facts_.serialInferred);
        }
        history::setTextField(record, "path", facts_.path);
        history::setTextField(record, "file", facts_.file);
        append(record);
    } catch (...) {
    }
}

void UpdateRecorder::finished(const flash::UpdateFinished& facts) noexcept {
    try {
        record(endOfSequence(facts));
    } catch (...) {
    }
}

// Needs started to have run: otherwise the id is empty and the duration counts from the steady
// clock's epoch. The warnings written are those of `end`; the recorder's own warnings_, about
// failed appends, are not added.
void UpdateRecorder::record(const RecordedEnd& end) noexcept {
    try {
        const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - startedAt_);
        const bool passed = end.result == UpdateResult::Passed;
        json record = {{"kind", history::kFinishedKind},
                       {"schema", history::kSchemaVersion},
                       {"id", id_},
                       {"time", history::utcTimeText(std::chrono::system_clock::now())},
                       {"success", passed},
                       {"result", std::string(resultWord(end.result))},
                       {"firmwareState", std::string(firmwareStateWord(end.firmwareState))},
                       {"failure", end.failure ? history::failureRecord("update", *end.failure)
                                               : json(nullptr)},
                       {"protectionConfirmed", end.protectionConfirmed},
                       {"ispModeLeft", end.ispModeLeft},
                       {"warnings", end.warnings},
                       {"serialAfter", nullptr},
                       {"versionAfter", optionalText(end.versionAfter)},
                       {"modeAfter", optionalText(end.modeAfter)},
                       {"durationMs", duration.count()}};
        // Stays null when the device was not seen again, and for ends that come through finished,
        // since endOfSequence fills none of the three "after" fields.
        if (end.serialAfter) {
            history::setTextField(record, "serialAfter", *end.serialAfter);
        }
        append(record);
    } catch (...) {
    }
}

// A failed sequence keeps the RecordedEnd defaults, Failed and NoWorkingFirmware, together with
// the failure it reported.
RecordedEnd endOfSequence(const flash::UpdateFinished& facts) {
    RecordedEnd end;
    end.failure = facts.failure;
    end.protectionConfirmed = facts.protectionConfirmed;
    end.ispModeLeft = facts.ispModeLeft;
    if (facts.success) {
        end.warnings = afterUpdateWarnings(facts.protectionConfirmed, facts.ispModeLeft);
        // Success with protection confirmed but ISP mode not left gives one warning, hence
        // PassedWithWarnings; the firmware still counts as NewVerified.
        end.result = end.warnings.empty() ? UpdateResult::Passed : UpdateResult::PassedWithWarnings;
        end.firmwareState = FirmwareState::NewVerified;
    }
    return end;
}

}  // namespace norvane::updating
