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

#include "hold/OperationFailure.h"

namespace norvane::history {

inline constexpr const char* kStartedKind = "started";
inline constexpr const char* kFinishedKind = "finished";
// The record layout written now. A record without "schema" is of layout 1: its "finished"
// record has no "result", "serialAfter", "firmwareState" or "modeAfter".
inline constexpr int kSchemaVersion = 2;

// How an update ended, as records and reports name it.
inline constexpr std::string_view kResultPassed = "passed";  // verified, protected, ISP left
// verified, but the flash may be left writable or the chip in ISP mode
inline constexpr std::string_view kResultPassedWithWarnings = "passed with warnings";
inline constexpr std::string_view kResultFailed = "failed";
// stopped on request, or (a "started" record without its "finished") cut off
inline constexpr std::string_view kResultInterrupted = "interrupted";

// Where the history is kept when no other file is given: $XDG_STATE_HOME/norvane/history.jsonl
// (~/.local/state when unset), %LOCALAPPDATA%\Norvane\history.jsonl on Windows. None when
// neither the variable nor a home folder is known.
[[nodiscard]] std::optional<std::filesystem::path> defaultHistoryPath();

// "2026-12-17T22:38:11.042Z"
[[nodiscard]] std::string utcTimeText(std::chrono::system_clock::time_point when);
// The time of a record's "time" field: "2026-12-17T22:38:11.042Z" as utcTimeText writes it
// (the fraction and the Z may be left out; a fraction is read to the millisecond). None for
// text that is no UTC time to the second on the calendar.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parseUtcTime(
    const std::string& text);
// This machine's name; empty when it cannot be read.
[[nodiscard]] std::string hostName();
// A new id, unique across processes and machines for practical purposes (16 hex digits).
[[nodiscard]] std::string newRecordId();

// A failure's what, where and why as the command line's --json carries it: {"text", "step",
// "action", "address", "cause"} (address and cause null when unknown) or "detail".
[[nodiscard]] nlohmann::json failureRecord(std::string_view command,
                                           const hold::OperationFailure& failure);

// A history is a regular file (or a link to one), or a path where none is yet. Empty when
// `file` is one, else why it cannot be ("the update history PATH is a fifo, not a regular
// file"): a fifo would block its reader and swallow what is written into it, a directory or a
// device cannot hold it. Every command that writes the history asks before it begins.
[[nodiscard]] std::string historyFileRefusal(const std::filesystem::path& file);

// Appends `record` as one line: made with its folder when missing, written whole under an
// exclusive lock on the file (so lines of several processes never interleave) and flushed to
// the disk before it returns. A line torn by an earlier crash is ended first, so the new
// record starts on a line of its own. Whole or nothing: a write cut short (a full disk) is
// cut off again, so the file is as it was. Only a regular file is written. Empty on success,
// else what went wrong.
[[nodiscard]] std::string appendRecord(const std::filesystem::path& file,
                                       const nlohmann::json& record);

// A text field of a record that keeps its exact bytes: as it is when it is UTF-8 text, else
// its escaped form (platform::echo, so the field still reads as text) with the bytes
// themselves in hexadecimal under "<key>Bytes".
void setTextField(nlohmann::json& record, const std::string& key, const std::string& text);
// The exact bytes of a text field set so ("" when there is none); a record written before
// "<key>Bytes" existed reads as its text.
[[nodiscard]] std::string textField(const nlohmann::json& record, const std::string& key);

struct HistoryRead {
    std::vector<nlohmann::json> records;  // in file order
    std::vector<std::string> warnings;    // lines skipped
    // Why the file could not be read at all (it is no regular file, it cannot be opened);
    // empty when it was read or is not there.
    std::string error;
};

// Reads every line; a line that is not a whole record (torn by a crash mid-write, or
// malformed) is skipped with a warning naming its line number. A missing file is an empty
// history, not a warning; anything but a regular file is not opened (a fifo would block).
[[nodiscard]] HistoryRead readHistory(const std::filesystem::path& file);

// Several histories read as one (the files of several stations): the records of each file in
// turn, the warnings of each (each names its file). A file named here must be there: one that
// is not, or that readHistory cannot read, is the `error` (naming it), and then no records are
// given, so a report never passes for the whole of what was asked. pairUpdates counts a record
// that two files both hold once.
[[nodiscard]] HistoryRead readHistories(const std::vector<std::filesystem::path>& files);

// One update: its "started" record and, unless it was interrupted, its "finished" one.
struct UpdateEntry {
    nlohmann::json started;
    std::optional<nlohmann::json> finished;
    bool interrupted() const { return !finished.has_value(); }
    // a text field of the started record (its exact bytes, textField) or ""
    std::string text(const char* key) const;
    // The unit's serial number: the one read after the update, else the one read before;
    // "" when neither was read.
    std::string serial() const;
    // The serial the last record of the unit's port gave a unit met without one (in boot
    // mode): a likely serial, never a fact. "" when none was inferred.
    std::string inferredSerial() const;
};

// The updates, newest first (by start time; file order among equal times). A "finished"
// without its "started" is skipped (its "started" was in a line lost to a crash). A record
// met again (the same id and kind, as when several files are read together) counts once.
[[nodiscard]] std::vector<UpdateEntry> pairUpdates(const std::vector<nlohmann::json>& records);

struct HistoryQuery {
    std::optional<std::size_t> last;  // at most this many (the newest)
    // the port, a hub port the device was behind, or a whole part of the interface path
    // (selectorNamesDevice); empty: any
    std::string device;
    std::string serial;  // the serial number, whole
    std::string since;   // YYYY-MM-DD or an ISO 8601 UTC time
};

// True when `since` is a date (YYYY-MM-DD) or a UTC time (YYYY-MM-DDTHH:MM[:SS[.mmm]][Z])
// that is on the calendar: month 01 to 12, a day the month has (29 February only in a leap
// year), hours 00 to 23, minutes and seconds 00 to 59.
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

// The latest serial number recorded for the unit on `port` (read before or after its update),
// for a unit met there in boot mode, which reports none. None when the port is unknown or no
// record of it has a serial.
[[nodiscard]] std::optional<std::string> lastSerialOnPort(const std::vector<UpdateEntry>& updates,
                                                          const std::string& port);

// The record's result ("passed", "passed with warnings", "failed"), "interrupted" without a
// "finished" record.
[[nodiscard]] std::string resultText(const UpdateEntry& update);

// The table `history` prints (header, then one line per update; every field escaped by
// platform::echo, so a field cannot forge a row or act on a terminal), its CSV (RFC 4180, a
// header row, then one row per update with every field of both its records, a failure's what,
// where and why in columns of their own, empty cells for what a record lacks; the fields' exact
// bytes, quoted where they hold a comma, quote or line break) and its JSON array (one object per
// update: the started record's fields and the finished one's under "finished", null when
// interrupted, and "result").
[[nodiscard]] std::string historyTable(const std::vector<UpdateEntry>& updates);
[[nodiscard]] std::string historyCsv(const std::vector<UpdateEntry>& updates);
[[nodiscard]] nlohmann::json historyJson(const std::vector<UpdateEntry>& updates);

}  // namespace norvane::history
