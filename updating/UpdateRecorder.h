// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash/UpdateJournal.h"
#include "hold/OperationFailure.h"
#include "image/FlashImage.h"
#include "updating/UpdateTexts.h"

namespace norvane::updating {

// What is known of an update before it starts.
struct UpdateFacts {
    std::string toolVersion;
    std::string port;                   // the port path the device is attached to
    std::optional<std::string> serial;  // its USB serial number, when it reported one
    // Met without a serial (boot mode): the serial the last record of its port gave, a likely
    // serial that the record marks as inferred, never as the unit's own.
    std::optional<std::string> serialInferred;
    std::string path;        // its interface path
    std::string modeBefore;  // "audio" or "boot"
    std::optional<std::string> versionBefore;
    std::string file;           // the firmware file's path, absolute
    std::string fileSha256;     // of the file's bytes
    std::string imageChecksum;  // as the window shows it ("Checksum:0x1234")
    std::optional<std::uint16_t> imageChecksumValue;
    std::string operatorName;  // who ran it, when told
    std::string stationId;     // which station, when told
};

// The firmware facts of `facts`: the file as the absolute path it names (as named when that
// cannot be told), its digest, and the image's checksum as the window shows it and as a number.
void setFirmwareFacts(UpdateFacts& facts, const std::string& file, std::string fileSha256,
                      const FlashImage& image);

// How the update ended, as its "finished" record keeps it.
struct RecordedEnd {
    UpdateResult result = UpdateResult::Failed;
    FirmwareState firmwareState = FirmwareState::NoWorkingFirmware;
    std::optional<hold::OperationFailure> failure;
    bool protectionConfirmed = false;  // the flash read back protected at the end
    bool ispModeLeft = false;          // the chip accepted leaving ISP mode
    // The device as it came back after the update (none: not seen again).
    std::optional<std::string> serialAfter;
    std::optional<std::string> versionAfter;
    std::optional<std::string> modeAfter;
    std::vector<std::string> warnings;
};

// Writes one update into the history: the "started" record, on disk before `started` returns
// (the flash is erased after that), and the "finished" record with the same id. A record
// that cannot be written is handed to `warn` (and kept in warnings()), saying that the history
// lacks it (the file is left as it was: a write cut short is cut off again); the update goes
// on regardless.
//
// The update job records its end with `record` once it has followed the device back; the
// sequences that write the flash without a job (Auto, the bench's program) end through
// `finished`, which records what they know.
class UpdateRecorder : public flash::UpdateJournal {
  public:
    using Warn = std::function<void(const std::string&)>;
    UpdateRecorder(std::filesystem::path file, UpdateFacts facts, Warn warn = nullptr);

    void firmwareVersionBefore(const std::string& version) noexcept override {
        facts_.versionBefore = version;
    }
    void started(const flash::UpdateStarted& facts) noexcept override;
    void finished(const flash::UpdateFinished& facts) noexcept override;
    void record(const RecordedEnd& end) noexcept;

    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::string& id() const { return id_; }

  private:
    void append(const nlohmann::json& record) noexcept;
    std::filesystem::path file_;
    UpdateFacts facts_;
    Warn warn_;
    std::string id_;
    std::chrono::steady_clock::time_point startedAt_{};
    std::vector<std::string> warnings_;
};

// The end a sequence without a job reports: passed, passed with warnings or failed by the
// sequence's own facts, the firmware verified or not.
RecordedEnd endOfSequence(const flash::UpdateFinished& facts);

}  // namespace norvane::updating
