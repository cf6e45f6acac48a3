// SPDX-License-Identifier: MIT
#include "cli/Station.h"

#include <unistd.h>

#include <ctime>
#include <list>
#include <thread>
#include <vector>

#include "cli/Echo.h"
#include "cli/FailureReport.h"
#include "cli/HistoryCommands.h"
#include "cli/NumberOption.h"
#include "cli/Signals.h"
#include "cli/UpdateAll.h"
#include "cli/UpdateReport.h"
#include "flash/UpdateSequence.h"
#include "updating/Station.h"

namespace norvane::cli {
namespace {

using nlohmann::json;

std::string wallTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

struct Running {
    DeviceRun run;
    std::jthread worker;
    bool reported = false;
};

std::string finishedLine(DeviceRun& run, const updating::StationTotals& totals) {
    std::lock_guard lock(run.mutex);
    const auto& outcome = run.outcome;
    char text[512];
    // the serial number and port a device reports are outside text: escaped
    const auto serial = outcome.serial();
    const std::string shownSerial = serial ? echo(*serial, kEchoFieldCharacters)
                                    : outcome.serialInferred
                                        ? echo(*outcome.serialInferred, kEchoFieldCharacters) + "?"
                                        : "(no serial)";
    const std::string port = echo(run.device.port, kEchoFieldCharacters);
    std::snprintf(text, sizeof text, "%s  %-12s %-8s %s  %-8s %6.2f s", wallTime().c_str(),
                  shownSerial.c_str(), port.c_str(), versionsText(outcome).c_str(),
                  outcome.passed()                                               ? "passed"
                  : outcome.result == updating::UpdateResult::PassedWithWarnings ? "WARNINGS"
                                                                                 : "FAILED",
                  outcome.seconds);
    std::string line = text;
    if (!outcome.passed() && outcome.failure &&
        outcome.result != updating::UpdateResult::PassedWithWarnings) {
        line += "  " + outcome.failure->text() + ". " +
                std::string(updating::firmwareStateSentence(outcome.firmwareState));
    }
    for (const auto& warning : outcome.warnings) {
        line += "  warning: " + warning;
    }
    line += "  (passed " + std::to_string(totals.passed) + ", failed " +
            std::to_string(totals.failed) + ")";
    return line;
}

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
        station_->add_option("--count", count_, "End after N devices have finished")
            ->transform(numberIn(1, 1000000));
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
        options.force = force_;
        options.count = static_cast<int>(count_);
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
    std::uint32_t count_ = 0;
};

}  // namespace

int runStation(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
               const StationOptions& options) {
    const UpdateOptions update{.force = options.force, .stop = nullptr};
    if (!loadImageForUpdate(session.image(), path, out, update)) {
        return kExitBadInput;
    }
    if (view.confirm(flash::kConfirmCaption, flash::kConfirmText) != flash::Answer::Ok) {
        return kExitCancelled;
    }
    out.line("Waiting for devices (" + session.backendName() + ")" +
             (options.count > 0 ? ", " + std::to_string(options.count) + " to update" : ""));

    // The workers never see the stop: an update that has started runs to its end.
    UpdateAllOptions workerOptions;
    workerOptions.terminal = options.terminal;
    workerOptions.progress = options.progress;
    workerOptions.update = update;
    // every device's update goes into the command line's history
    workerOptions.job =
        options.job.firmwareFile.empty() ? commandLineJobSettings(path, nullptr) : options.job;
    workerOptions.events = options.events;

    platform::Clock& clock = session.clock();
    const FlashImage& image = session.image();
    updating::StationRules rules(options.count);
    std::list<Running> runs;  // stable addresses for the workers
    std::mutex printMutex;
    json results = json::array();
    std::size_t drawn = 0;
    bool stopSaid = false;
    for (;;) {
        if (options.stop != nullptr && options.stop->requested() && rules.taking()) {
            rules.stop();
        }
        if (!rules.taking() && !stopSaid && options.stop != nullptr && options.stop->requested()) {
            stopSaid = true;
            out.warn("Stopping: no new devices are taken; waiting for the running updates");
        }
        const auto lookedAt = clock.sharedNow();
        const auto look = rules.look(presentDevices(session.io()), lookedAt);
        for (const auto& port : look.pulledOut) {
            if (options.events != nullptr) {
                options.events->write("detached", {{"device", port}, {"port", port}});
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
            running.worker = std::jthread([&, r = &running.run] {
                runDeviceUpdate(*r, image, clock, workerOptions, printMutex, true);
            });
        }
        std::unique_lock lock(printMutex);
        if (options.terminal && drawn > 0 && !out.json()) {
            std::fprintf(options.progress, "\x1b[%zuA\x1b[J", drawn);
            drawn = 0;
        }
        for (auto& running : runs) {
            if (running.reported || !running.run.finished) {
                continue;
            }
            running.reported = true;
            running.worker.join();
            auto& run = running.run;
            rules.finished(updating::placeOf(run.device), run.outcome.passed(), clock.sharedNow());
            out.line(finishedLine(run, rules.totals()));
            json entry = outcomeJson(run.outcome);
            entry["port"] = run.device.port;
            entry["path"] = run.device.path;
            results.push_back(std::move(entry));
        }
        if (rules.done()) {
            break;
        }
        if (options.terminal && !out.json()) {
            for (auto& running : runs) {
                if (!running.reported) {
                    std::fprintf(options.progress, "%s\n", progressLine(running.run).c_str());
                    ++drawn;
                }
            }
            std::fflush(options.progress);
        }
        lock.unlock();
        if (rules.totals().running > 0) {
            // While updates run the bus is looked at on the wall clock: on virtual time the
            // bus keeps up with the updates' own times, and a sleep here would move it ahead
            // of them.
            std::this_thread::sleep_for(options.interval);
        } else {
            clock.sleepFor(options.interval);
        }
    }
    const auto totals = rules.totals();
    out.line("Total: " + std::to_string(totals.passed) + " passed, " +
             std::to_string(totals.failed) + " failed");
    out.result()["devices"] = results;
    out.result()["passed"] = totals.passed;
    out.result()["failed"] = totals.failed;
    out.result()["success"] = totals.failed == 0;
    return totals.failed == 0 ? kExitOk : kExitFailed;
}

std::unique_ptr<CommandGroup> makeStationCommands() {
    return std::make_unique<StationCommands>();
}

}  // namespace norvane::cli
