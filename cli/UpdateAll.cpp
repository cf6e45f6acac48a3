// SPDX-License-Identifier: MIT
#include "cli/UpdateAll.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/Echo.h"
#include "cli/FailureReport.h"
#include "cli/HistoryCommands.h"
#include "cli/UpdateReport.h"
#include "device/FirmwareVersion.h"
#include "device/KnownDevices.h"
#include "flash/UpdateSequence.h"
#include "updating/DeviceContext.h"
#include "updating/UnitUpdate.h"

namespace norvane::cli {
namespace {

using nlohmann::json;

// "[2]" under update --all, "[1-3]" (its port) under a station
std::string labelOf(const PresentDevice& device, bool byPort) {
    // The name is a JSON string only when the port is used; that text is escaped and bounded
    // before it reaches the terminal. A number is dumped as its digits, so device 2 gives "2" and
    // the caller adds the brackets.
    const auto name = eventDevice(device, byPort);
    return name.is_string() ? echo(name.get<std::string>(), kEchoFieldCharacters) : name.dump();
}

// What a worker does with each progress point of its device's job: the numbers the printer
// draws, the events, and without a terminal a plain line at a phase's start and every quarter.
class WorkerProgress {
  public:
    // The run, the options and the mutex are held by reference and must outlive the job that calls
    // this object. The event writer is engaged only when events were asked for, and the device's
    // name and serial are fixed here for every event.
    WorkerProgress(DeviceRun& run, const UpdateAllOptions& options, std::mutex& printMutex,
                   bool byPort)
        : run_(run), options_(options), printMutex_(printMutex), byPort_(byPort) {
        if (options.events != nullptr) {
            events_.emplace(*options.events, eventDevice(run.device, byPort),
                            run.device.serial ? json(*run.device.serial) : json(nullptr));
        }
    }
    // Called on the worker's thread. The atomics are stored even when nothing is printed, because
    // the printer thread reads them at its own pace; being separate, they may for one redraw pair
    // a new phase with the percent of the point before.
    void operator()(const updating::ProgressPoint& point) {
        // exchange hands back the value it replaces, so the previous phase and percent needed to
        // detect a new phase or a crossed quarter come without extra fields.
        const int previousPhase = run_.phase.exchange(static_cast<int>(point.phase));
        const int previousPercent = run_.percent.exchange(point.phasePercent);
        run_.overallPercent = point.overallPercent;
        if (events_) {
            (*events_)(point);
        }
        if (options_.terminal) {
            return;  // the printer redraws the device's line
        }
        printProgressLine(options_.progress, printMutex_, labelOf(run_.device, byPort_), point,
                          previousPhase, previousPercent);
    }

  private:
    DeviceRun& run_;
    const UpdateAllOptions& options_;
    std::mutex& printMutex_;
    bool byPort_;
    std::optional<ProgressEvents> events_;
};

}  // namespace

void printProgressLine(std::FILE* to, std::mutex& printMutex, const std::string& label,
                       const updating::ProgressPoint& point, int previousPhase,
                       int previousPercent) {
    // Before the first point the previous phase is -1, which matches no phase, so the first point
    // counts as a new phase.
    const bool newPhase = previousPhase != static_cast<int>(point.phase);
    const std::string phase(flash::phaseName(point.phase));
    // Integer division finds the quarter: 49 to 50 goes from 1 to 2 and prints, 50 to 74 stays at
    // 2 and is silent, and a jump from 20 to 80 prints one line, not three. A phase with a total
    // of 0 has no percent to show and gets only its name, once, from the branch below.
    if (point.total != 0 && (newPhase || point.phasePercent / 25 != previousPercent / 25)) {
        std::lock_guard lock(printMutex);
        std::fprintf(to, "[%s] %s: %d%% (update %d%%)\n", label.c_str(), phase.c_str(),
                     point.phasePercent, point.overallPercent);
        std::fflush(to);
    } else if (point.total == 0 && newPhase) {
        std::lock_guard lock(printMutex);
        std::fprintf(to, "[%s] %s\n", label.c_str(), phase.c_str());
        std::fflush(to);
    }
}

json eventDevice(const PresentDevice& device, bool byPort) {
    // A device whose port is empty falls back to its number even when ports are asked for, so a
    // name is never an empty string.
    if (byPort && !device.port.empty()) {
        return device.port;
    }
    return device.index;
}

// Runs on a worker thread from the start event to the finished flag. Only the outcome and messages
// need run.mutex; printMutex is for the output stream, which the workers share.
void runDeviceUpdate(DeviceRun& run, const FlashImage& image, platform::Clock& clock,
                     const UpdateAllOptions& options, std::mutex& printMutex, bool byPort) {
    const json device = eventDevice(run.device, byPort);
    const json serial = run.device.serial ? json(*run.device.serial) : json(nullptr);
    // Written before the unit is claimed, so a device that another program holds still gets a
    // start event ahead of its finish.
    if (options.events != nullptr) {
        options.events->write("update started", {{"device", device},
                                                 {"serial", serial},
                                                 {"port", run.device.port},
                                                 {"path", run.device.path}});
    }
    updating::UnitUpdateHooks hooks;
    hooks.progress = WorkerProgress(run, options, printMutex, byPort);
    // A text equal to the last one kept is dropped, so A, A, B, A is kept as A, B, A: repeats in a
    // row collapse, but a later return of the same text stays.
    hooks.text = [&run](flash::Place, std::string_view text) {
        std::lock_guard lock(run.mutex);
        if (run.messages.empty() || run.messages.back() != text) {
            run.messages.emplace_back(text);
        }
    };
    hooks.claimWait = kDeviceWait;
    // The job calls this while the device cannot be claimed yet, for at most the claimWait set
    // above.
    hooks.waiting = [&](const std::string& text) {
        std::lock_guard lock(printMutex);
        std::fprintf(options.progress, "[%s] %s\n", labelOf(run.device, byPort).c_str(),
                     text.c_str());
        std::fflush(options.progress);
    };
    auto outcome = updating::updateUnit(*run.context, run.device, image, clock, run.startedAt,
                                        options.job, hooks);
    // The event is built while the outcome is still local; below it is moved into the run and
    // could no longer be read here.
    if (options.events != nullptr) {
        json fields = outcomeJson(outcome);
        fields["device"] = device;
        options.events->write("update finished", std::move(fields));
    }
    {
        std::lock_guard lock(run.mutex);
        run.outcome = std::move(outcome);
    }
    // Set last, after the outcome is stored: progressLine reads the outcome as soon as it sees
    // this flag, so setting it earlier would show an empty result.
    run.finished = true;
}

std::string progressLine(DeviceRun& run) {
    char text[160];
    if (run.finished) {
        std::lock_guard lock(run.mutex);
        const auto& outcome = run.outcome;
        // The word comes from the result, the rest of the line from the status. A pass with
        // warnings counts as such only when the update ran. A status too long for the buffer is
        // cut, not overrun.
        std::snprintf(
            text, sizeof text, "[%d] %-10s %s", run.device.index,
            outcome.passed() ? "done"
            : outcome.ran() && outcome.result == updating::UpdateResult::PassedWithWarnings
                ? "WARNINGS"
                : "FAILED",
            outcome.status.c_str());
        return text;
    }
    const int phase = run.phase;
    // The phase is still -1 until the job reports its first progress point.
    if (phase < 0) {
        std::snprintf(text, sizeof text, "[%d] starting", run.device.index);
        return text;
    }
    const int percent = run.overallPercent;
    // The bar is 30 cells wide and rounds down: 40% gives 12 '#' and 18 '.', and 99% gives 29, so
    // it is full only at 100. It relies on a percent from 0 to 100, since a negative count cast to
    // size_t would ask for a huge string.
    const int filled = percent * 30 / 100;
    std::snprintf(text, sizeof text, "[%d] %-10s [%s%s] %3d%%", run.device.index,
                  std::string(flash::phaseName(static_cast<flash::Phase>(phase))).c_str(),
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(30 - filled), '.').c_str(), percent);
    return text;
}

namespace {

// Redraws one line per device until every worker has finished.
void drawProgress(std::vector<std::unique_ptr<DeviceRun>>& runs, std::FILE* to) {
    bool drawn = false;
    for (;;) {
        // Read before the lines are drawn, so the pass that finds every worker finished still
        // draws once more and leaves the final results on screen.
        bool all = true;
        for (auto& run : runs) {
            all = all && run->finished;
        }
        // From the second pass on, the cursor goes up one row per device to overwrite the block.
        // This needs each line to take exactly one row.
        if (drawn) {
            std::fprintf(to, "\x1b[%zuA", runs.size());
        }
        for (auto& run : runs) {
            // Erasing the row first removes the tail of a longer earlier line.
            std::fprintf(to, "\r\x1b[2K%s\n", progressLine(*run).c_str());
        }
        std::fflush(to);
        drawn = true;
        if (all) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

updating::JobSettings commandLineJobSettings(const std::string& path, flash::StopRequest* stop) {
    auto settings = jobSettingsFor(path);
    settings.stop = stop;
    // a record that could not be written is said on stderr, one line at a time
    settings.historyWarning = [](const std::string& text) {
        // Static, so every copy of this callback shares one mutex, and warnings from several
        // workers cannot mix within a line.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        std::fprintf(stderr, "%s\n", text.c_str());
    };
    return settings;
}

// The worst outcome wins whatever the order: a warning raises the code only from kExitOk, so a
// pass with warnings after a failure leaves kExitFailed. An empty list gives kExitOk.
int exitCodeOfAll(const std::vector<const updating::UpdateOutcome*>& outcomes) {
    int code = kExitOk;
    for (const auto* outcome : outcomes) {
        // An update that never ran counts as failed here, even where exitCodeOf would give
        // kExitBadInput or kExitCancelled for it alone.
        const int one = outcome->ran() ? exitCodeOf(*outcome) : kExitFailed;
        if (one == kExitWarnings && code == kExitOk) {
            code = kExitWarnings;
        } else if (one != kExitOk && one != kExitWarnings) {
            code = kExitFailed;
        }
    }
    return code;
}

// The image is loaded before any device is looked for, and the one confirmation comes before any
// context or thread is made, so each early return leaves every device untouched.
int updateAllDevices(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
                     const UpdateAllOptions& given) {
    if (!loadImageForUpdate(session.image(), path, out, given.update)) {
        return kExitBadInput;
    }
    UpdateAllOptions options = given;
    // Settings the caller has already filled are kept; an empty firmware file marks them as not
    // given.
    if (options.job.firmwareFile.empty()) {
        // every device's update goes into the command line's history
        options.job = commandLineJobSettings(path, given.update.stop);
    }
    const auto devices = presentDevices(session.io());
    if (devices.empty()) {
        out.warn("No device is available (" + session.backendName() + ")");
        out.result()["error"] = "no device";
        return kExitNoDevice;
    }
    out.line("Updating " + std::to_string(devices.size()) + " device(s) at once");
    if (view.confirm(flash::kConfirmCaption, flash::kConfirmText) != flash::Answer::Ok) {
        return kExitCancelled;
    }

    // Held by pointer because a DeviceRun has a mutex and atomics and cannot be moved; its address
    // also stays the same while the vector grows.
    std::vector<std::unique_ptr<DeviceRun>> runs;
    const auto startedAt = session.clock().sharedNow();  // every device starts at once
    for (const auto& device : devices) {
        auto run = std::make_unique<DeviceRun>();
        run->device = device;
        run->context = session.makeDeviceContext();
        run->startedAt = startedAt;
        runs.push_back(std::move(run));
    }
    const FlashImage& image = session.image();
    std::mutex printMutex;
    {
        // The inner block sets the lifetime: a jthread joins when destroyed, so leaving the block
        // waits for the workers, while the runs, options and mutex they refer to are declared
        // outside and outlive them.
        std::vector<std::jthread> workers;
        for (auto& run : runs) {
            // The run's pointer is captured by value, as the loop variable is gone by the time the
            // worker may read it.
            workers.emplace_back([&, r = run.get()] {
                runDeviceUpdate(*r, image, session.clock(), options, printMutex);
            });
        }
        if (options.terminal && !out.json()) {
            drawProgress(runs, options.progress);
        }
    }  // joins every worker

    // The workers are joined, so outcomes and messages are read from here on without their mutex.
    json results = json::array();
    std::vector<const updating::UpdateOutcome*> outcomes;
    out.line("");
    out.line("#   result                  versions        time  device");
    for (auto& run : runs) {
        const auto& outcome = run->outcome;
        outcomes.push_back(&outcome);
        json entry = outcomeJson(outcome);
        entry["index"] = run->device.index;
        entry["name"] = std::string(run->device.identity.description);
        entry["path"] = run->device.path;
        entry["messages"] = run->messages;
        results.push_back(std::move(entry));
        char row[256];
        std::snprintf(row, sizeof row, "%-3d %-22s  %-14s %7.2f s  ", run->device.index,
                      std::string(updating::resultWord(outcome.result)).c_str(),
                      versionsText(outcome).c_str(), outcome.seconds);
        out.line(row + echo(run->device.path, kEchoFieldCharacters));
    }
    // what failed, where and why, device by device, as `update` says it for one
    for (auto& run : runs) {
        const auto& outcome = run->outcome;
        const std::string prefix = "[" + std::to_string(run->device.index) + "] ";
        // Failure text is given only for a failed or interrupted update; the warnings below are
        // listed whatever the result.
        if (outcome.failure && (outcome.result == updating::UpdateResult::Failed ||
                                outcome.result == updating::UpdateResult::Interrupted)) {
            out.warn(prefix + "update: " + outcome.failure->text());
            out.warn(prefix + std::string(updating::firmwareStateSentence(outcome.firmwareState)));
        }
        for (const auto& warning : outcome.warnings) {
            out.warn(prefix + "warning: " + warning);
        }
    }
    const int code = exitCodeOfAll(outcomes);
    out.result()["devices"] = results;
    // Stricter than the exit code suggests: one pass with warnings makes success false although
    // the code is kExitWarnings.
    out.result()["success"] = code == kExitOk;
    return code;
}

}  // namespace norvane::cli
