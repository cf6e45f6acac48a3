// SPDX-License-Identifier: MIT
#pragma once

// The update history on the command line: where it is kept (--history FILE, --no-history),
// the journal every update of the flash writes it through, the notice of a device whose last
// update was interrupted, and `history`, which shows it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/CommandGroup.h"
#include "device/KnownDevices.h"
#include "flash/UpdateJournal.h"
#include "image/FlashImage.h"
#include "updating/UpdateRecorder.h"

namespace norvane::cli {

// Where this run keeps its history (none: --no-history, or no home folder), and the tool's
// version the records carry. Set once by main from the global options.
struct HistorySettings {
    std::optional<std::filesystem::path> file;
    std::string toolVersion;
};
void setHistorySettings(HistorySettings settings);
const HistorySettings& historySettings();

// What a journal needs of the device beside what the factory knows.
struct JournalDevice {
    std::string port;
    std::optional<std::string> serial;
    std::string path;
    std::string mode;  // "audio" or "boot"
    std::optional<std::string> versionBefore;
};

// The port, serial, path and mode of the device the session is pointed at.
JournalDevice journalDeviceOf(Session& session);

// A journal writing `settings.file` for an update of `device` with `firmwareFile` (whose
// image is `image`); null when the history is off. `warn` is told of a record that could not
// be written.
std::unique_ptr<updating::UpdateRecorder> makeHistoryJournal(const HistorySettings& settings,
                                                             const JournalDevice& device,
                                                             const std::string& firmwareFile,
                                                             const FlashImage& image,
                                                             updating::UpdateRecorder::Warn warn);

// The notice for a device in boot mode whose latest update in the history was interrupted;
// nothing for a device in audio mode, one with no such update, or without a history.
// Warnings of the reader (lines skipped) go to `warn`.
std::optional<std::string> interruptedNoticeFor(
    const HistorySettings& settings, const PresentDevice& device,
    const std::function<void(const std::string&)>& warn);

// `history [FILE...] [--last N] [--device SEL] [--serial S] [--since DATE] [--json | --csv]
// [--summary]`: the --history file, or the files named, read as one.
std::unique_ptr<CommandGroup> makeHistoryCommand();

}  // namespace norvane::cli
