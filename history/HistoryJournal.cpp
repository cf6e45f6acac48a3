// SPDX-License-Identifier: MIT
#include "history/HistoryJournal.h"

#include "history/History.h"
#include "platform/HexText.h"

namespace norvane::history {

using nlohmann::json;

namespace {

// Turns the start and end of a flash update into two history records that share an id. started()
// draws the id and notes the start time, and finished() reuses both, so it belongs after started()
// on the same object. A version given by setVersionAfter() has to arrive between the two, because
// started() clears it. Both hand their record to append(), which turns a write error into a
// warning, and exceptions are swallowed at each stage so that a history problem never stops the
// update.
json optionalText(const std::optional<std::string>& text) {
    // An absent value becomes JSON null, not an empty string, so a reader can tell "not known"
    // from "known but empty".
    return text ? json(*text) : json(nullptr);
}

}  // namespace

HistoryJournal::HistoryJournal(std::filesystem::path file, UpdateFacts facts, Warn warn)
    : file_(std::move(file)), facts_(std::move(facts)), warn_(std::move(warn)) {}

// appendRecord reports trouble as text, empty meaning success; anything else is kept in warnings_
// and passed on.
void HistoryJournal::append(const json& record) noexcept {
    try {
        const auto error = appendRecord(file_, record);
        if (error.empty()) {
            return;
        }
        // the file is as it was: this record is not in it, and the update does not fail for it
        warnings_.push_back("warning: " + error + "; the history lacks this update's \"" +
                            record.value("kind", std::string()) + "\" record (the update goes on)");
        // The warning is stored before the callback runs, so it stays in warnings() even if the
        // callback throws.
        if (warn_) {
            warn_(warnings_.back());
        }
    } catch (...) {
        // a warning that cannot even be kept must not stop the update
    }
}

void HistoryJournal::started(const flash::UpdateStarted& facts) noexcept {
    try {
        id_ = newRecordId();
        // The steady clock measures the duration, so setting the system clock during an update
        // cannot distort it; the "time" fields use the system clock.
        startedAt_ = std::chrono::steady_clock::now();
        versionAfter_.reset();
        json record = {
            {"kind", kStartedKind},
            {"id", id_},
            {"time", utcTimeText(std::chrono::system_clock::now())},
            {"toolVersion", facts_.toolVersion},
            {"serial", nullptr},
            {"modeBefore", facts_.modeBefore},
            {"versionBefore", optionalText(facts_.versionBefore)},
            {"fileSha256", facts_.fileSha256},
            {"imageChecksum", facts_.imageChecksum},
            {"imageLength", facts.imageLength},
            {"jedecId", facts.jedecId == JedecId{} ? json(nullptr)  // not read yet
                                                   : json(platform::hexBytes(facts.jedecId, " "))}};
        // what comes from outside keeps its exact bytes, UTF-8 or not
        setTextField(record, "host", hostName());
        setTextField(record, "port", facts_.port);
        // Without a serial the field keeps the null set above.
        if (facts_.serial) {
            setTextField(record, "serial", *facts_.serial);
        }
        setTextField(record, "path", facts_.path);
        setTextField(record, "file", facts_.file);
        append(record);
    } catch (...) {
    }
}

void HistoryJournal::finished(const flash::UpdateFinished& facts) noexcept {
    try {
        const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - startedAt_);
        // Filled from the two flags alone, whatever `success` says: both false gives two entries,
        // both true an empty array.
        json warnings = json::array();
        if (!facts.protectionConfirmed) {
            warnings.push_back(
                "the flash may be left writable: its protection could not be confirmed");
        }
        if (!facts.ispModeLeft) {
            warnings.push_back("the chip may be left in ISP mode: it did not accept leaving it");
        }
        // "versionAfter" is null unless setVersionAfter() was called since started().
        append(
            {{"kind", kFinishedKind},
             {"id", id_},
             {"time", utcTimeText(std::chrono::system_clock::now())},
             {"success", facts.success},
             {"failure", facts.failure ? failureRecord("update", *facts.failure) : json(nullptr)},
             {"protectionConfirmed", facts.protectionConfirmed},
             {"ispModeLeft", facts.ispModeLeft},
             {"warnings", warnings},
             {"versionAfter", optionalText(versionAfter_)},
             {"durationMs", duration.count()}});
    } catch (...) {
    }
}

}  // namespace norvane::history
