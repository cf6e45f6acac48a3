// SPDX-License-Identifier: MIT
#pragma once

// The update history: one JSON object per line in one file that several processes append
// to. Every update writes a "started" record (on disk before the flash is erased) and a
// "finished" record with the same id once it has ended; a "started" without its "finished"
// is an update that was interrupted (power lost, process killed).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash/OperationFailure.h"

namespace norvane::history {

inline constexpr const char* kStartedKind = "started";
inline constexpr const char* kFinishedKind = "finished";

// Where the history is kept when no other file is given: $XDG_STATE_HOME/norvane/history.jsonl
// (~/.local/state when unset), %LOCALAPPDATA%\Norvane\history.jsonl on Windows. None when
// neither the variable nor a home folder is known.
[[nodiscard]] std::optional<std::filesystem::path> defaultHistoryPath();

// "2026-12-17T22:38:11.042Z"
[[nodiscard]] std::string utcTimeText(std::chrono::system_clock::time_point when);
// This machine's name; empty when it cannot be read.
[[nodiscard]] std::string hostName();
// A new id, unique across processes and machines for practical purposes (16 hex digits).
[[nodiscard]] std::string newRecordId();

// A failure's what, where and why as the command line's --json carries it: {"text", "step",
// "action", "address", "cause"} (address and cause null when unknown) or "detail".
[[nodiscard]] nlohmann::json failureRecord(std::string_view command,
                                           const flash::OperationFailure& failure);

// Appends `record` as one line: made with its folder when missing, written whole under an
// exclusive lock on the file (so lines of several processes never interleave) and flushed to
// the disk before it returns. A line torn by an earlier crash is ended first, so the new
// record starts on a line of its own. Empty on success, else what went wrong.
[[nodiscard]] std::string appendRecord(const std::filesystem::path& file,
                                       const nlohmann::json& record);

struct HistoryRead {
    std::vector<nlohmann::json> records;  // in file order
    std::vector<std::string> warnings;    // lines skipped, a file that could not be read
};

// Reads every line; a line that is not a whole record (torn by a crash mid-write, or
// malformed) is skipped with a warning naming its line number. A missing file is an empty
// history, not a warning.
[[nodiscard]] HistoryRead readHistory(const std::filesystem::path& file);

// One update: its "started" record and, unless it was interrupted, its "finished" one.
struct UpdateEntry {
    nlohmann::json started;
    std::optional<nlohmann::json> finished;
    bool interrupted() const { return !finished.has_value(); }
    std::string text(const char* key) const;  // a string field of the started record or ""
};

// The updates, newest first (by start time; file order among equal times). A "finished"
// without its "started" is skipped (its "started" was in a line lost to a crash).
[[nodiscard]] std::vector<UpdateEntry> pairUpdates(const std::vector<nlohmann::json>& records);

struct HistoryQuery {
    std::optional<std::size_t> last;  // at most this many (the newest)
    std::string device;               // a part of the port path or the interface path
    std::string serial;               // the serial number, whole
    std::string since;                // YYYY-MM-DD or an ISO 8601 UTC time
};

// True when `since` is a date (YYYY-MM-DD) or a UTC time (YYYY-MM-DDTHH:MM[:SS[.mmm]][Z]).
[[nodiscard]] bool validSince(const std::string& since);
[[nodiscard]] std::vector<UpdateEntry> selectUpdates(const std::vector<UpdateEntry>& updates,
                                                     const HistoryQuery& query);

// The latest update of the device on `port` (and with `serial` when both it and the record
// have one), when it was interrupted.
[[nodiscard]] std::optional<UpdateEntry> interruptedUpdateOf(
    const std::vector<UpdateEntry>& updates, const std::string& port,
    const std::optional<std::string>& serial);

// "The last firmware update of this device was interrupted (DATE, FILE). Updating it again
// restores it."
[[nodiscard]] std::string interruptedNotice(const UpdateEntry& update);

// "interrupted", "passed" or "failed".
[[nodiscard]] std::string resultText(const UpdateEntry& update);

// The table `history` prints (header, then one line per update), its CSV (RFC 4180, a
// header row) and its JSON array (one object per update: the started record's fields and
// the finished one's under "finished", null when interrupted, and "result").
[[nodiscard]] std::string historyTable(const std::vector<UpdateEntry>& updates);
[[nodiscard]] std::string historyCsv(const std::vector<UpdateEntry>& updates);
[[nodiscard]] nlohmann::json historyJson(const std::vector<UpdateEntry>& updates);

}  // namespace norvane::history
