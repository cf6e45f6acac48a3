// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash/UpdateJournal.h"

namespace norvane::history {

// What the caller knows of an update before it starts.
struct UpdateFacts {
    std::string toolVersion;
    std::string port;                   // the port path the device is attached to
    std::optional<std::string> serial;  // its USB serial number, when it has one
    std::string path;                   // its interface path
    std::string modeBefore;             // "audio" or "boot"
    std::optional<std::string> versionBefore;
    std::string file;           // the firmware file's path
    std::string fileSha256;     // of the file's bytes
    std::string imageChecksum;  // as the window shows it ("Checksum:0x1234")
};

// The update history's journal: `started` writes the "started" record and has it on disk
// before it returns (the flash is erased after that), `finished` writes the "finished"
// record with the same id. A record that cannot be written is handed to `warn` (and kept in
// warnings()), saying that the history lacks it (the file is left as it was: a write cut
// short is cut off again); the update goes on regardless.
class HistoryJournal : public flash::UpdateJournal {
  public:
    using Warn = std::function<void(const std::string&)>;
    HistoryJournal(std::filesystem::path file, UpdateFacts facts, Warn warn = nullptr);

    void firmwareVersionBefore(const std::string& version) noexcept override {
        facts_.versionBefore = version;
    }
    void started(const flash::UpdateStarted& facts) noexcept override;
    void finished(const flash::UpdateFinished& facts) noexcept override;
    // The firmware version the device reported after the update; call before `finished`.
    void setVersionAfter(std::string version) { versionAfter_ = std::move(version); }

    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::string& id() const { return id_; }

  private:
    void append(const nlohmann::json& record) noexcept;
    std::filesystem::path file_;
    UpdateFacts facts_;
    Warn warn_;
    std::string id_;
    std::optional<std::string> versionAfter_;
    std::chrono::steady_clock::time_point startedAt_{};
    std::vector<std::string> warnings_;
};

}  // namespace norvane::history
