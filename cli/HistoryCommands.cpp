// SPDX-License-Identifier: MIT
#include "cli/HistoryCommands.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "cli/Echo.h"
#include "cli/NumberOption.h"
#include "cli/ShiftReport.h"
#include "history/History.h"
#include "history/Sha256.h"
#include "updating/ShiftSummary.h"

namespace norvane::cli {
namespace {

// Turns history files into a shift's view of past updates, and builds the pieces that flashing
// needs to write such a history. The settings live in one function-local static, replaced by
// setHistorySettings and lent out by historySettings, so they must be set before the command falls
// back on the history file of this run. For the command, data flows one way: files are read into
// records, records are paired into updates, updates are filtered, and the result is rendered as a
// table, JSON, CSV or summary. The journal and the interrupted-update notice take their settings
// as a parameter instead.
HistorySettings& settingsStore() {
    static HistorySettings settings;
    return settings;
}

// Option values are written into the members while CLI11 parses, so the object must stay alive
// from add until the run is over.
class HistoryCommand : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        history_ = app.add_subcommand(
            "history",
            "Show the update history, newest first; an update that never finished is marked "
            "interrupted");
        history_->add_option("FILE", files_,
                             "Read these history files (several stations') as one instead of the "
                             "--history file; a record in several counts once; a file that is not "
                             "there or cannot be read is an error (exit code 2)");
        // The lower bound of 1 keeps 0 free as the stored default, which runWithoutDevice reads as
        // no limit.
        history_->add_option("--last", last_, "Only the newest N updates (N at least 1)")
            ->transform(numberIn(1, 0xFFFFFFFF));
        history_
            ->add_option("--device", device_,
                         "Only updates of the device on port SEL or behind a hub on it (1-1 "
                         "takes 1-1 and 1-1.4, never 1-10), or whose interface path holds SEL "
                         "as a whole part")
            ->option_text("SEL");
        history_->add_option("--serial", serial_, "Only updates of the device with this serial");
        history_->add_option("--since", since_,
                             "Only updates started at or after this UTC date or time "
                             "(YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)");
        auto* json =
            history_->add_flag("--json", json_,
                               "A JSON array, one object per update (with --summary: the summary "
                               "as a JSON object)");
        auto* csv = history_->add_flag(
            "--csv", csv_,
            "CSV with a header row, for a spreadsheet: every field of both records of an update");
        // Only --csv conflicts with the other output flags; --summary and --json may be given
        // together and then yield the summary as JSON.
        history_
            ->add_flag("--summary", summary_,
                       "The shift's summary of the selected updates, by unit: units, passed "
                       "first time, after retries, with warnings, failed and not recovered (each "
                       "listed), attempts, first-pass yield, duration")
            ->excludes(csv);
        csv->excludes(json);
    }

    bool chosen() const override { return history_ != nullptr && history_->parsed(); }

    // The session in the context is ignored, so both entry points give the same output and exit
    // codes.
    int run(CommandContext& context) override { return runWithoutDevice(context.out); }

    CommandNeeds needs() const override {
        CommandNeeds needs;
        needs.device = false;
        return needs;
    }

    // Checks the options first, then reads, selects and prints. An empty selection is still a
    // success; bad options and unreadable files end early with an error code.
    int runWithoutDevice(Reporter& out) override {
        // Puts the same text in the result object and in the warning, and hands the code back so
        // that a caller can refuse in one return statement.
        const auto refuse = [&out](const std::string& text, int code) {
            out.result()["error"] = text;
            out.warn("error: " + text);
            return code;
        };
        // a filter given empty would quietly be no filter: every update would be shown
        const std::pair<const char*, const std::string*> filters[] = {
            {"--device", &device_}, {"--serial", &serial_}, {"--since", &since_}};
        // An option that was left out and one given as "" both leave an empty string, so the count
        // tells them apart: --serial " " is refused, while no --serial has count 0 and passes.
        for (const auto& [option, value] : filters) {
            if (history_->count(option) > 0 &&
                value->find_first_not_of(" \t\r\n") == std::string::npos) {
                return refuse(std::string(option) +
                                  " was given empty (or blank): it selects nothing; leave it out "
                                  "to show every update",
                              kExitBadInput);
            }
        }
        // Blank values were refused above, so an empty string here can only mean that --since was
        // not given.
        if (!since_.empty() && !history::validSince(since_)) {
            return refuse("--since \"" + echo(since_) +
                              "\": give a date (YYYY-MM-DD) or a UTC time (YYYY-MM-DDTHH:MM:SS) "
                              "that is on the calendar",
                          kExitBadInput);
        }
        // the files named, or the one this run keeps
        const auto& settings = historySettings();
        std::vector<std::filesystem::path> files(files_.begin(), files_.end());
        if (files.empty()) {
            if (!settings.file) {
                return refuse("no update history is kept (--no-history, or no home folder)",
                              kExitBadInput);
            }
            files.push_back(*settings.file);
            out.result()["file"] = settings.file->string();
        }
        // Reading settings.file without a check is sound here, because an empty files_ with no
        // history file has already returned.
        out.result()["files"] =
            files_.empty() ? std::vector<std::string>{settings.file->string()} : files_;
        const auto read = history::readHistories(files);
        if (!read.error.empty()) {
            // a file named here is input like any other; the --history file is where this tool
            // keeps its own, and not reading it is a failure
            return refuse(read.error, files_.empty() ? kExitFailed : kExitBadInput);
        }
        // Warnings go to stderr so that JSON or CSV on stdout can be piped without stray lines;
        // the result object carries them too.
        for (const auto& warning : read.warnings) {
            std::fprintf(stderr, "warning: %s\n", warning.c_str());
        }
        history::HistoryQuery query;
        if (last_ > 0) {
            query.last = last_;
        }
        query.device = device_;
        query.serial = serial_;
        query.since = since_;
        // Records are paired before anything is selected, so the filters and --last count whole
        // updates and not single records.
        const auto updates = history::selectUpdates(history::pairUpdates(read.records), query);
        out.result()["updates"] = history::historyJson(updates);
        out.result()["warnings"] = read.warnings;
        std::optional<updating::ShiftSummary> summary;
        // The summary covers the selected updates only: with --last 5 it describes five updates at
        // most.
        if (summary_) {
            summary = updating::summarize(updating::attemptsOf(updates));
            out.result()["summary"] = shiftSummaryJson(*summary);
        }
        // In this mode the result object already holds the updates, warnings and summary, so
        // printing text as well would mix two outputs.
        if (out.json()) {
            return kExitOk;
        }
        std::string text;
        // The order of the branches matters: the summary wins over the plain --json array, and
        // both machine formats come before the empty check, so an empty selection still leaves in
        // the format asked for and not as a sentence.
        if (summary) {
            text = json_ ? jsonText(shiftSummaryJson(*summary)) + "\n" : shiftSummaryText(*summary);
        } else if (json_) {
            text = jsonText(history::historyJson(updates)) + "\n";
        } else if (csv_) {
            text = history::historyCsv(updates);
        } else if (updates.empty()) {
            std::string names;
            for (const auto& file : files) {
                names += (names.empty() ? "" : ", ") + echo(file.string(), kEchoFieldCharacters);
            }
            text = "No update is recorded in " + names + "\n";
        } else {
            text = history::historyTable(updates);
        }
        // Written by length and not as a format string, so a percent sign in a file name or record
        // is printed as it stands.
        std::fwrite(text.data(), 1, text.size(), stdout);
        return kExitOk;
    }

  private:
    CLI::App* history_ = nullptr;
    std::size_t last_ = 0;
    std::string device_;
    std::string serial_;
    std::string since_;
    bool json_ = false;
    bool csv_ = false;
    bool summary_ = false;
    std::vector<std::string> files_;
};

}  // namespace

// Assigns into the existing object, so references handed out earlier by historySettings stay valid
// and see the new values.
void setHistorySettings(HistorySettings settings) {
    settingsStore() = std::move(settings);
}

const HistorySettings& historySettings() {
    return settingsStore();
}

// Port and serial come from the list of present devices, matched by path. Without a match the port
// stays empty and the serial unset. versionBefore is not filled in here.
JournalDevice journalDeviceOf(Session& session) {
    JournalDevice device;
    device.path = std::string(session.usb().devicePath());
    device.mode = std::string(updating::modeName(session.usb().getAccessPath()));
    for (const auto& present : presentDevices(session.io())) {
        if (present.path == device.path) {
            device.port = present.port;
            device.serial = present.serial;
        }
    }
    return device;
}

// The hash is taken through the file name at this moment while the image comes from the caller, so
// the file must still be the one the image was loaded from. The caller owns the recorder and must
// allow for null.
std::unique_ptr<updating::UpdateRecorder> makeHistoryJournal(const HistorySettings& settings,
                                                             const JournalDevice& device,
                                                             const std::string& firmwareFile,
                                                             const FlashImage& image,
                                                             updating::UpdateRecorder::Warn warn) {
    if (!settings.file) {
        return nullptr;
    }
    updating::UpdateFacts facts;
    facts.toolVersion = settings.toolVersion;
    facts.port = device.port;
    facts.serial = device.serial;
    facts.path = device.path;
    facts.modeBefore = device.mode;
    facts.versionBefore = device.versionBefore;
    updating::setFirmwareFacts(facts, firmwareFile, history::fileSha256(firmwareFile), image);
    return std::make_unique<updating::UpdateRecorder>(*settings.file, std::move(facts),
                                                      std::move(warn));
}

std::optional<std::string> interruptedNoticeFor(
    const HistorySettings& settings, const PresentDevice& device,
    const std::function<void(const std::string&)>& warn) {
    // Both cheap conditions are tested first, so the history is not read at all for a device
    // outside the ISP driver path.
    if (!settings.file || device.identity.path != AccessPath::IspDriver) {
        return std::nullopt;
    }
    const auto read = history::readHistory(*settings.file);
    // The callback may be empty, and calling an empty std::function throws. A read error is only
    // passed on as a warning here; the search goes on with the records that were returned.
    if (warn) {
        if (!read.error.empty()) {
            warn("warning: " + read.error);
        }
        for (const auto& warning : read.warnings) {
            warn("warning: " + warning);
        }
    }
    const auto update = history::interruptedUpdateOf(history::pairUpdates(read.records),
                                                     device.port, device.serial);
    if (!update) {
        return std::nullopt;
    }
    return history::interruptedNotice(*update);
}

std::unique_ptr<CommandGroup> makeHistoryCommand() {
    return std::make_unique<HistoryCommand>();
}

}  // namespace norvane::cli
