// SPDX-License-Identifier: MIT
#include "cli/Station.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/Echo.h"
#include "cli/FailureReport.h"
#include "cli/HistoryCommands.h"
#include "cli/OptionTable.h"
#include "cli/ShiftReport.h"
#include "cli/Signals.h"
#include "cli/StationBoard.h"
#include "cli/UpdateAll.h"
#include "cli/UpdateReport.h"
#include "flash/UpdateSequence.h"
#include "history/History.h"
#include "history/Sha256.h"
#include "image/UpdateImage.h"
#include "updating/StationRunner.h"

namespace norvane::cli {
namespace {

using nlohmann::json;

// A station that cannot start: said on stderr and in the result, exit 2.
int refused(Reporter& out, const std::string& text) {
    // The error goes into the result as well as to the warning output, so a caller that reads only
    // the JSON learns why nothing ran.
    out.result()["error"] = text;
    out.warn("error: " + text);
    return kExitBadInput;
}

// The command line's face of a station: a line per unit that ended, the board redrawn in place
// on a terminal (plain progress lines without one), a bell on a failure, --events.
class TerminalFace final : public updating::StationListener {
  public:
    // Options and reporter are kept by reference and must outlive this object; the firmware texts
    // are moved in, because the board is redrawn from them at each look.
    TerminalFace(const StationOptions& options, Reporter& out, BoardFirmware firmware)
        : options_(options), out_(out), firmware_(std::move(firmware)) {
        style_.colour = options.colour;
    }

    void lookBegins() override {
        // The lock outlives this call and is released by lookEnded or finish, so output that takes
        // printMutex_ cannot land between erasing the board and redrawing it. The two calls must
        // alternate: a second lookBegins on the same thread would wait for a mutex it already
        // holds.
        lock_ = std::unique_lock(printMutex_);
        // the board goes first: every line of this look is printed where it stood
        if (drawn_ > 0) {
            // Moves the cursor to the line start, up by the number of board lines, and clears from
            // there to the end of the screen. This relies on each board line filling exactly one
            // terminal row, which the clipping in boardLines is there to ensure.
            std::fprintf(options_.progress, "\r\x1b[%zuA\x1b[J", drawn_);
            drawn_ = 0;
        }
    }
    void lookEnded(const updating::StationBoard& board) override {
        // With JSON output no board is drawn, so drawn_ stays 0 and lookBegins has nothing to
        // erase.
        if (options_.terminal && !out_.json()) {
            // The width is asked for again at each look, so a resized window is followed at the
            // next redraw.
            style_.width = terminalColumns(options_.progress);
            for (const auto& line : boardLines(board, firmware_, style_)) {
                std::fprintf(options_.progress, "%s\n", line.c_str());
                ++drawn_;
            }
            std::fflush(options_.progress);
        }
        lock_ = {};
    }
    // After the shift: the board is no longer drawn.
    void finish() { lock_ = {}; }

    void attached(const PresentDevice& unit) override {
        event("attached", {{"device", eventDevice(unit, true)},
                           {"serial", unit.serial ? json(*unit.serial) : json(nullptr)},
                           {"port", unit.port},
                           {"path", unit.path}});
    }
    void detached(const std::string& place) override {
        event("detached", {{"device", place}, {"port", place}});
    }
    void unitEnded(const updating::Socket& socket,
                   const updating::UpdateOutcome* outcome) override {
        std::string line = socketEndLine(socket);
        // An outcome exists only when an update ran. With one, the unit goes into results_ and its
        // firmware state may be added to the line; without one, the unit is reported as an event
        // alone and does not appear under "devices".
        if (outcome != nullptr) {
            const auto result = outcome->result;
            // After a failed or interrupted update the operator needs to know what the device now
            // holds, so that sentence is appended for these two results.
            if (result == updating::UpdateResult::Failed ||
                result == updating::UpdateResult::Interrupted) {
                line += ". " + std::string(updating::firmwareStateSentence(outcome->firmwareState));
            }
            json entry = outcomeJson(*outcome);
            entry["port"] = socket.place;
            results_.push_back(std::move(entry));
        } else {
            // Without an outcome, every state other than AlreadyUpdated is reported as "set
            // aside".
            event(socket.state == updating::SocketState::AlreadyUpdated ? "already updated"
                                                                        : "set aside",
                  {{"device", socket.place},
                   {"port", socket.place},
                   {"serial", socket.serial ? json(*socket.serial) : json(nullptr)}});
        }
        out_.line(line);
        const bool failed = socket.state == updating::SocketState::Failed ||
                            socket.state == updating::SocketState::SetAside;
        // The bell is written to the progress stream and only when that is a terminal, so no
        // control character ends up in a redirected log.
        if (failed && options_.terminal && !options_.choices.noBell) {
            std::fputs("\a", options_.progress);
            std::fflush(options_.progress);
        }
    }
    void stopping(const std::string& why) override {
        out_.warn("Stopping (" + why +
                  "): no new units are taken; waiting for the running updates");
    }
    void historyTrouble(const std::string& text) override { out_.warn(text); }

    void updateStarted(const PresentDevice& unit) override {
        {
            // The entry is keyed by place and may be left from an earlier unit or attempt there,
            // so it is reset before the new update reports. The ProgressEvents object is also made
            // anew, because it carries the device and serial it was built with.
            std::lock_guard lock(unitsMutex_);
            auto& progress = progress_[updating::placeOf(unit)];
            progress.phase = -1;
            progress.percent = 0;
            progress.events.reset();
            if (options_.events != nullptr) {
                progress.events.emplace(*options_.events, eventDevice(unit, true),
                                        unit.serial ? json(*unit.serial) : json(nullptr));
            }
        }
        event("update started", {{"device", eventDevice(unit, true)},
                                 {"serial", unit.serial ? json(*unit.serial) : json(nullptr)},
                                 {"port", unit.port},
                                 {"path", unit.path}});
    }
    // Stores the new point and takes out the previous one in the same step, so printProgressLine
    // can compare the two. If 30 % is followed by 40 % in one phase, previousPercent is 30 and 40
    // is kept for the next call.
    void progressed(const PresentDevice& unit, const updating::ProgressPoint& point) override {
        int previousPhase = -1;
        int previousPercent = 0;
        {
            // This scope ends before anything is printed. printMutex_ is held for a whole look,
            // and a worker waiting for it while still holding unitsMutex_ would block the progress
            // of every other unit.
            std::lock_guard lock(unitsMutex_);
            auto& progress = progress_[updating::placeOf(unit)];
            previousPhase = std::exchange(progress.phase, static_cast<int>(point.phase));
            previousPercent = std::exchange(progress.percent, point.phasePercent);
            if (progress.events) {
                (*progress.events)(point);
            }
        }
        // On a terminal the board shows the progress of each socket, so separate progress lines
        // are left out.
        if (!options_.terminal) {
            printProgressLine(options_.progress, printMutex_,
                              echo(updating::placeOf(unit), kEchoFieldCharacters), point,
                              previousPhase, previousPercent);
        }
    }
    void updateFinished(const PresentDevice& unit,
                        const updating::UpdateOutcome& outcome) override {
        json fields = outcomeJson(outcome);
        // Sets "device" after outcomeJson has filled the fields, so the event names the device in
        // the same form as "update started" and the two can be matched.
        fields["device"] = eventDevice(unit, true);
        event("update finished", std::move(fields));
    }
    void waiting(const PresentDevice& unit, const std::string& text) override {
        std::lock_guard lock(printMutex_);
        std::fprintf(options_.progress, "[%s] %s\n",
                     echo(updating::placeOf(unit), kEchoFieldCharacters).c_str(), text.c_str());
        std::fflush(options_.progress);
    }

    json& results() { return results_; }

  private:
    struct UnitProgress {
        // -1 means that no progress point has arrived since the update started.
        int phase = -1;
        int percent = 0;
        // Stays empty without --events; progressed tests it before calling it.
        std::optional<ProgressEvents> events;
    };
    void event(const char* name, json fields) {
        // The one place that checks for --events, so callers can build their fields without asking
        // first.
        if (options_.events != nullptr) {
            options_.events->write(name, std::move(fields));
        }
    }

    const StationOptions& options_;
    Reporter& out_;
    BoardFirmware firmware_;
    BoardStyle style_;
    std::mutex printMutex_;
    // A member and not a local, because the lock is taken in lookBegins and given back in
    // lookEnded.
    std::unique_lock<std::mutex> lock_;
    // Board lines now on the screen, which is how far lookBegins has to move up.
    std::size_t drawn_ = 0;
    // Guards progress_, which is used for several units at once. It is separate from printMutex_
    // so that recording progress need not wait for a look to finish.
    std::mutex unitsMutex_;
    std::map<std::string, UnitProgress> progress_;  // by place
    json results_ = json::array();
};

class StationCommands : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        station_ = app.add_subcommand(
            "station",
            "Update every unit plugged in until --count units have ended or Ctrl-C: a unit that "
            "passed is not flashed again, a failed one is retried when plugged in again; exit 0 "
            "when every unit seen ended passed, 5 when some only passed with warnings, else 1");
        // The options are bound to members of this object and filled in when the command line is
        // parsed, so the object must live at least as long as the parser that uses them.
        station_->add_option("FILE", file_, "Firmware file (.hex, .h00 or .bin)")->required();
        station_->add_flag("-y,--yes", yes_, "Do not ask for confirmation at the start");
        station_->add_flag("--force", force_, "As update --force");
        addTableOptions(*station_, updating::stationOptionTable(), choices_);
        station_->add_flag("--events", events_,
                           "Print live progress events on stdout, one JSON object per line");
    }
    // station_ is null until add has run, so asking earlier gives false.
    bool chosen() const override { return station_ != nullptr && station_->parsed(); }
    CommandNeeds needs() const override {
        CommandNeeds needs;
        needs.withoutSelectedDevice = true;
        needs.refusesDeviceSelector = "--device and station exclude each other";
        // With --yes the confirmation asked in runStation is answered in advance.
        needs.assumeYes = yes_;
        needs.writesHistory = true;
        return needs;
    }
    int run(CommandContext& context) override {
        // Declared first, so it is destroyed last: options.stop points into it, and signals stay
        // routed to the stop request until runStation has returned.
        StopSignals signals(StopSignals::Work::Station);
        EventWriter events(stdout);
        StationOptions options;
        // Tests stderr because the board and the progress lines go there by default; stdout can be
        // redirected for the events without losing the board.
        options.terminal = isatty(fileno(stderr)) != 0;
        options.colour = colourWanted(options.terminal);
        options.force = force_;
        options.choices = choices_;
        options.stop = &signals.stop();
        options.events = events_ ? &events : nullptr;
        return runStation(context.session, file_, context.view, context.out, options);
    }

  private:
    CLI::App* station_ = nullptr;
    std::string file_;
    bool yes_ = false;
    bool force_ = false;
    bool events_ = false;
    updating::StationChoices choices_;
};

}  // namespace

int runStation(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
               const StationOptions& options) {
    const auto& choices = options.choices;
    updating::JobSettings job = options.job;
    // A caller may pass a complete job; without a firmware file in it, the settings are derived
    // from the path. The operator, station and expected version are then taken from the choices in
    // either case.
    if (job.firmwareFile.empty()) {
        job = jobSettingsFor(path);
    }
    job.operatorName = choices.operatorName;
    job.stationId = updating::stationIdOf(choices);
    job.expectVersion = choices.expectVersion;
    // Checked before the file is read or anything is asked, so a shift that must keep a history
    // does not start without a place for it.
    if (choices.requireHistory && !job.historyFile) {
        return refused(out,
                       "--require-history: no history is kept (--no-history, or no place "
                       "for it is known); name one with --history");
    }

    // The file is checked by its digest before it is loaded and again after: what is flashed
    // is what was allowed.
    const bool checked = !choices.allowedSha256.empty();
    const std::string digest = checked ? history::fileSha256(path) : std::string();
    // An empty digest means the file could not be read. It gets its own message, since the next
    // check could only say that an empty digest is not allowed.
    if (checked && digest.empty()) {
        return refused(out,
                       "cannot read " + echo(path, kEchoFieldCharacters) + " to take its SHA-256");
    }
    if (!updating::firmwareAllowed(digest, choices.allowedSha256)) {
        return refused(out, "the SHA-256 of " + echo(path, kEchoFieldCharacters) + " is " + digest +
                                ", which is not one of those allowed (--allow-sha256): nothing "
                                "is written");
    }
    // No stop request is handed to the loading step; the one from the options goes to the runner
    // below.
    const UpdateOptions update{.force = options.force, .stop = nullptr};
    if (!loadImageForUpdate(session.image(), path, out, update)) {
        return kExitBadInput;
    }
    // The image was loaded between the two digests. If they differ, the bytes in memory may not be
    // those that were allowed, so the run ends before any unit is touched.
    if (checked && history::fileSha256(path) != digest) {
        return refused(out, echo(path, kEchoFieldCharacters) +
                                " changed while it was read: nothing is written");
    }
    // Asked once for the whole shift and before the runner exists; any answer other than Ok ends
    // here without a unit being updated.
    if (view.confirm(flash::kConfirmCaption, flash::kConfirmText) != flash::Answer::Ok) {
        return kExitCancelled;
    }
    // With a count of 3 the line contains ", 3 to update"; a count of 0 leaves that part out.
    out.line("Waiting for units (" + session.backendName() + ")" +
             (choices.count > 0 ? ", " + std::to_string(choices.count) + " to update" : "") +
             "; times are UTC");

    BoardFirmware firmware;
    firmware.file = echo(path, kEchoFieldCharacters);
    firmware.checksum = "checksum " + checksumHex(session.image());
    // Must be read before job is moved into the runner's settings below.
    firmware.sha256 = job.fileSha256;
    firmware.expectVersion = choices.expectVersion.value_or("");
    TerminalFace face(options, out, std::move(firmware));

    updating::StationRunSettings settings;
    settings.rules.count = choices.count;
    settings.rules.maxAttempts = choices.maxAttempts;
    settings.rules.reflash = choices.reflash;
    settings.job = std::move(job);
    settings.requireHistory = choices.requireHistory;
    settings.interval = options.interval;
    settings.claimWait = kDeviceWait;
    // The runner gets a factory and not a finished device context, so it can make contexts as it
    // needs them. The lambda holds the session by reference, so the session must outlive the
    // runner.
    updating::StationRunner runner(
        session.io(), session.clock(), session.image(),
        [&session] { return session.makeDeviceContext(); }, std::move(settings));
    // Blocks until the shift has ended. The face is declared before the runner and so outlives it.
    const auto result = runner.run(face, options.stop);
    face.finish();

    const auto& summary = result.board.summary;
    out.line(shiftSummaryText(summary));
    if (result.historyRecordsMissing > 0) {
        out.warn("The history lacks " + std::to_string(result.historyRecordsMissing) +
                 " record(s) of this shift: they could not be written");
    }
    out.result()["devices"] = face.results();
    out.result()["summary"] = shiftSummaryJson(summary);
    // Units that passed with warnings are in neither "passed" nor "failed": with 5 first-time
    // passes, 1 after a retry and 2 with warnings, passed is 6 and the 2 appear only in the
    // summary.
    out.result()["passed"] = summary.passedFirstTime + summary.passedAfterRetry;
    out.result()["failed"] = summary.notRecovered;
    out.result()["historyRecordsMissing"] = result.historyRecordsMissing;
    out.result()["success"] = result.success;
    if (result.success) {
        return kExitOk;
    }
    // a shift that had to keep its history and could not is no success, whatever it flashed
    const bool historyKept = !choices.requireHistory || result.historyRecordsMissing == 0;
    // Reached only without success. The milder exit code needs both no unrecovered unit and, under
    // --require-history, no missing record: one lost record then gives kExitFailed even if no unit
    // failed.
    return historyKept && summary.notRecovered == 0 ? kExitWarnings : kExitFailed;
}

std::unique_ptr<CommandGroup> makeStationCommands() {
    return std::make_unique<StationCommands>();
}

}  // namespace norvane::cli
