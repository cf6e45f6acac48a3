// SPDX-License-Identifier: MIT
#include "cli/Station.h"

#include <unistd.h>

#include <chrono>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include "cli/Echo.h"
#include "cli/FailureReport.h"
#include "cli/HistoryCommands.h"
#include "cli/NumberOption.h"
#include "cli/ShiftReport.h"
#include "cli/Signals.h"
#include "cli/StationBoard.h"
#include "cli/UpdateAll.h"
#include "cli/UpdateReport.h"
#include "device/FirmwareVersion.h"
#include "flash/UpdateSequence.h"
#include "history/History.h"
#include "history/Sha256.h"
#include "image/UpdateImage.h"
#include "updating/Station.h"

namespace norvane::cli {
namespace {

using nlohmann::json;

// A station that cannot start: said on stderr and in the result, exit 2.
int refused(Reporter& out, const std::string& text) {
    out.result()["error"] = text;
    out.warn("error: " + text);
    return kExitBadInput;
}

struct Running {
    DeviceRun run;
    std::chrono::system_clock::time_point started;
    std::jthread worker;
    bool reported = false;
};

class StationCommands : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        station_ = app.add_subcommand(
            "station",
            "Update every device plugged in, once per attachment, until --count devices have "
            "finished or Ctrl-C; exit 0 when every device updated passed, 1 when any failed");
        station_->add_option("FILE", file_, "Firmware file (.hex, .h00 or .bin)")->required();
        station_->add_flag("-y,--yes", yes_, "Do not ask for confirmation at the start");
        station_->add_flag("--force", force_, "As update --force");
        station_
            ->add_option("--count", count_,
                         "End once N units have ended (passed, or set aside after "
                         "--max-attempts)")
            ->transform(numberIn(1, 1000000));
        station_
            ->add_option("--max-attempts", maxAttempts_,
                         "Set a unit aside after N failed updates in the shift")
            ->transform(numberIn(1, 1000));
        station_->add_flag("--reflash", reflash_,
                           "Update again a unit that passed and is plugged in again (else it is "
                           "reported as already updated)");
        station_->add_option("--expect-version", expectVersion_,
                             "Fail a unit whose firmware version read back after its update is "
                             "not X.Y");
        station_->add_option("--allow-sha256", allowSha256_,
                             "Start only with a firmware file of this SHA-256 (repeatable)");
        station_->add_flag("--require-history", requireHistory_,
                           "Take no new units once a history record cannot be written");
        station_->add_option("--operator", operator_, "Who runs the station, for every record");
        station_->add_option("--station-id", stationId_,
                             "Which station this is, for every record (default: the host name)");
        station_->add_flag("--no-bell", noBell_, "No bell on the terminal when a unit fails");
        station_->add_flag("--events", events_,
                           "Print live progress events on stdout, one JSON object per line");
    }
    bool chosen() const override { return station_ != nullptr && station_->parsed(); }
    CommandNeeds needs() const override {
        CommandNeeds needs;
        needs.withoutSelectedDevice = true;
        needs.refusesDeviceSelector = "--device and station exclude each other";
        needs.assumeYes = yes_;
        needs.writesHistory = true;
        return needs;
    }
    int run(CommandContext& context) override {
        StopSignals signals(StopSignals::Work::Station);
        EventWriter events(stdout);
        StationOptions options;
        options.terminal = isatty(fileno(stderr)) != 0;
        options.colour = colourWanted(options.terminal);
        options.bell = options.terminal && !noBell_;
        options.force = force_;
        options.rules.count = static_cast<int>(count_);
        options.rules.maxAttempts = static_cast<int>(maxAttempts_);
        options.rules.reflash = reflash_;
        options.requireHistory = requireHistory_;
        options.stop = &signals.stop();
        options.events = events_ ? &events : nullptr;
        if (!expectVersion_.empty()) {
            const auto version = parseFirmwareVersion(expectVersion_);
            if (!version) {
                return refused(context.out,
                               "--expect-version " + echo(expectVersion_) +
                                   ": give the version as X.Y, two numbers of 0 to 255");
            }
            options.job.expectVersion = version->text();
        }
        for (const auto& digest : allowSha256_) {
            if (!isSha256Text(digest)) {
                return refused(context.out, "--allow-sha256 " + echo(digest) +
                                                ": give the SHA-256 as 64 hexadecimal digits");
            }
            options.allowedSha256.push_back(lowerCase(digest));
        }
        if (requireHistory_ && !historySettings().file) {
            return refused(context.out,
                           "--require-history: no history is kept (--no-history, or no "
                           "place for it is known); name one with --history");
        }
        options.job.operatorName = operator_;
        options.job.stationId = stationId_.empty() ? history::hostName() : stationId_;
        return runStation(context.session, file_, context.view, context.out, options);
    }

  private:
    static bool isSha256Text(const std::string& text) {
        return text.size() == 64 &&
               text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    }
    static std::string lowerCase(std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'F') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return text;
    }

    CLI::App* station_ = nullptr;
    std::string file_;
    bool yes_ = false;
    bool force_ = false;
    bool events_ = false;
    bool reflash_ = false;
    bool requireHistory_ = false;
    bool noBell_ = false;
    std::uint32_t count_ = 0;
    std::uint32_t maxAttempts_ = 0;
    std::string expectVersion_;
    std::vector<std::string> allowSha256_;
    std::string operator_;
    std::string stationId_;
};

}  // namespace

namespace {

// Refuses a file whose SHA-256 is not one of those allowed; the file's bytes are taken once
// before they are loaded and once after, so what is flashed is what was checked.
bool fileAllowed(const std::string& path, const std::vector<std::string>& allowed,
                 const std::string& digest, Reporter& out) {
    if (allowed.empty()) {
        return true;
    }
    if (digest.empty()) {
        static_cast<void>(refused(
            out, "cannot read " + echo(path, kEchoFieldCharacters) + " to take its SHA-256"));
        return false;
    }
    for (const auto& one : allowed) {
        if (one == digest) {
            return true;
        }
    }
    static_cast<void>(refused(
        out, "the SHA-256 of " + echo(path, kEchoFieldCharacters) + " is " + digest +
                 ", which is not one of those allowed (--allow-sha256): nothing is written"));
    return false;
}

// History records that could not be written, as the workers' jobs report them.
class HistoryTrouble {
  public:
    void add(const std::string& text) {
        std::lock_guard lock(mutex_);
        pending_.push_back(text);
        ++count_;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(pending_, {});
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> pending_;
    int count_ = 0;
};

const updating::Socket* socketAt(const updating::StationBoard& board, const std::string& place) {
    for (const auto& socket : board.sockets) {
        if (socket.place == place) {
            return &socket;
        }
    }
    return nullptr;
}

}  // namespace

int runStation(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
               const StationOptions& options) {
    const UpdateOptions update{.force = options.force, .stop = nullptr};
    const std::string digestBefore =
        options.allowedSha256.empty() ? std::string() : history::fileSha256(path);
    if (!fileAllowed(path, options.allowedSha256, digestBefore, out)) {
        return kExitBadInput;
    }
    if (!loadImageForUpdate(session.image(), path, out, update)) {
        return kExitBadInput;
    }
    if (!options.allowedSha256.empty() && history::fileSha256(path) != digestBefore) {
        return refused(out, echo(path, kEchoFieldCharacters) +
                                " changed while it was read: nothing is written");
    }
    if (view.confirm(flash::kConfirmCaption, flash::kConfirmText) != flash::Answer::Ok) {
        return kExitCancelled;
    }
    out.line(
        "Waiting for units (" + session.backendName() + ")" +
        (options.rules.count > 0 ? ", " + std::to_string(options.rules.count) + " to update" : "") +
        "; times are UTC");

    // The workers never see the stop: an update that has started runs to its end.
    UpdateAllOptions workerOptions;
    workerOptions.terminal = options.terminal;
    workerOptions.progress = options.progress;
    workerOptions.update = update;
    // every unit's update goes into the command line's history, with the station's facts
    if (options.job.firmwareFile.empty()) {
        workerOptions.job = commandLineJobSettings(path, nullptr);
        workerOptions.job.operatorName = options.job.operatorName;
        workerOptions.job.stationId = options.job.stationId;
        workerOptions.job.expectVersion = options.job.expectVersion;
    } else {
        workerOptions.job = options.job;
    }
    HistoryTrouble historyTrouble;
    workerOptions.job.historyWarning = [&historyTrouble](const std::string& text) {
        historyTrouble.add(text);
    };
    workerOptions.events = options.events;

    BoardFirmware firmware;
    firmware.file = echo(path, kEchoFieldCharacters);
    firmware.checksum = "checksum " + checksumHex(session.image());
    firmware.sha256 = workerOptions.job.fileSha256;
    firmware.expectVersion = options.job.expectVersion.value_or("");
    BoardStyle style;
    style.colour = options.colour;
    style.width = terminalColumns(options.progress);

    platform::Clock& clock = session.clock();
    const FlashImage& image = session.image();
    updating::Station station(options.rules);
    std::list<Running> runs;  // stable addresses for the workers
    std::mutex printMutex;
    json results = json::array();
    std::size_t drawn = 0;
    bool stopSaid = false;
    bool historyStopSaid = false;
    const auto logLine = [&](const std::string& place, const std::string& extra) {
        const auto board = station.board();
        if (const auto* socket = socketAt(board, place)) {
            out.line(socketEndLine(*socket) + extra);
            const bool failed = socket->state == updating::SocketState::Failed ||
                                socket->state == updating::SocketState::SetAside;
            if (failed && options.bell) {
                std::fputs("\a", options.progress);
            }
        }
    };
    for (;;) {
        std::unique_lock lock(printMutex);
        // the board goes first: every line of this look is printed where it stood
        if (options.terminal && drawn > 0 && !out.json()) {
            std::fprintf(options.progress, "\r\x1b[%zuA\x1b[J", drawn);
            drawn = 0;
        }
        if (options.stop != nullptr && options.stop->requested() && station.taking()) {
            station.stop();
        }
        if (!station.taking() && !stopSaid && options.stop != nullptr &&
            options.stop->requested()) {
            stopSaid = true;
            out.warn("Stopping: no new units are taken; waiting for the running updates");
        }
        const auto lookedAt = clock.sharedNow();
        const auto now = std::chrono::system_clock::now();
        const auto look = station.look(presentDevices(session.io()), now);

        for (const auto& port : look.pulledOut) {
            if (options.events != nullptr) {
                options.events->write("detached", {{"device", port}, {"port", port}});
            }
        }
        for (const auto& place : look.alreadyUpdated) {
            logLine(place, "");
            if (options.events != nullptr) {
                options.events->write("already updated", {{"device", place}, {"port", place}});
            }
        }
        for (const auto& place : look.setAside) {
            logLine(place, "");
            if (options.events != nullptr) {
                options.events->write("set aside", {{"device", place}, {"port", place}});
            }
        }
        for (const auto& device : look.start) {
            if (options.events != nullptr) {
                options.events->write(
                    "attached", {{"device", eventDevice(device, true)},
                                 {"serial", device.serial ? json(*device.serial) : json(nullptr)},
                                 {"port", device.port},
                                 {"path", device.path}});
            }
            auto& running = runs.emplace_back();
            running.run.device = device;
            running.run.context = session.makeDeviceContext();
            running.run.startedAt = lookedAt;
            running.started = now;
            running.worker = std::jthread([&, r = &running.run] {
                runDeviceUpdate(*r, image, clock, workerOptions, printMutex, true);
            });
        }
        for (auto& running : runs) {
            auto& run = running.run;
            const auto& place = updating::placeOf(run.device);
            if (running.reported) {
                continue;
            }
            if (!run.finished) {
                if (run.phase >= 0) {
                    updating::ProgressPoint point;
                    point.phase = static_cast<flash::Phase>(run.phase.load());
                    point.phasePercent = run.percent;
                    point.overallPercent = run.overallPercent;
                    station.progress(place, point);
                }
                continue;
            }
            running.reported = true;
            running.worker.join();
            station.finished(place, run.outcome, running.started, std::chrono::system_clock::now());
            std::string extra;
            if (run.outcome.result == updating::UpdateResult::Failed ||
                run.outcome.result == updating::UpdateResult::Interrupted) {
                extra =
                    ". " + std::string(updating::firmwareStateSentence(run.outcome.firmwareState));
            }
            logLine(place, extra);
            json entry = outcomeJson(run.outcome);
            entry["port"] = run.device.port;
            entry["path"] = run.device.path;
            results.push_back(std::move(entry));
        }
        for (const auto& text : historyTrouble.take()) {
            out.warn(text);
            if (options.requireHistory && station.taking()) {
                station.stop();
            }
            if (options.requireHistory && !historyStopSaid) {
                historyStopSaid = true;
                out.warn(
                    "A history record could not be written: no new units are taken "
                    "(--require-history); the running updates go on");
            }
        }
        if (station.done()) {
            break;
        }
        if (options.terminal && !out.json()) {
            style.width = terminalColumns(options.progress);
            for (const auto& line : boardLines(station.board(), firmware, style)) {
                std::fprintf(options.progress, "%s\n", line.c_str());
                ++drawn;
            }
            std::fflush(options.progress);
        }
        lock.unlock();
        if (station.running() > 0) {
            // While updates run the bus is looked at on the wall clock: on virtual time the
            // bus keeps up with the updates' own times, and a sleep here would move it ahead
            // of them.
            std::this_thread::sleep_for(options.interval);
        } else {
            clock.sleepFor(options.interval);
        }
    }
    const auto board = station.board();
    const auto& summary = board.summary;
    out.line(shiftSummaryText(summary));
    if (historyTrouble.count() > 0) {
        out.warn("The history lacks " + std::to_string(historyTrouble.count()) +
                 " record(s) of this shift: they could not be written");
    }
    out.result()["devices"] = results;
    out.result()["summary"] = shiftSummaryJson(summary);
    out.result()["passed"] = summary.passedFirstTime + summary.passedAfterRetry;
    out.result()["failed"] = summary.notRecovered;
    out.result()["historyRecordsMissing"] = historyTrouble.count();
    // a shift that had to keep its history and could not is no success, whatever it flashed
    const bool historyKept = !options.requireHistory || historyTrouble.count() == 0;
    out.result()["success"] = summary.allPassed() && historyKept;
    if (!historyKept) {
        return kExitFailed;
    }
    if (summary.allPassed()) {
        return kExitOk;
    }
    return summary.notRecovered == 0 ? kExitWarnings : kExitFailed;
}

std::unique_ptr<CommandGroup> makeStationCommands() {
    return std::make_unique<StationCommands>();
}

}  // namespace norvane::cli
