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
#include "device/FirmwareVersion.h"
#include "device/KnownDevices.h"
#include "flash/DeviceContext.h"
#include "flash/UpdateSequence.h"

namespace norvane::cli {
namespace {

using nlohmann::json;

// A worker's view: the confirmation was answered once for all devices; texts are kept for
// the result, progress is handed to the printer (or printed as prefixed lines).
class WorkerView final : public flash::FlashView {
  public:
    WorkerView(DeviceRun& run, const UpdateAllOptions& options, std::mutex& printMutex, bool byPort)
        : run_(run), options_(options), printMutex_(printMutex), byPort_(byPort) {}

    void showText(flash::Place place, std::string_view text) override {
        if (text.empty() || place == flash::Place::addressProgress ||
            place == flash::Place::statusRegister) {
            return;
        }
        std::lock_guard lock(run_.mutex);
        if (place == flash::Place::statusLine) {
            run_.status = text;
        }
        if (run_.messages.empty() || run_.messages.back() != text) {
            run_.messages.emplace_back(text);
        }
    }
    void setStatusStyle(flash::StatusColour, int) override {}
    void processMessages() override {}
    flash::Answer confirm(std::string_view, std::string_view) override { return flash::Answer::Ok; }
    std::optional<std::string> askSavePath(std::string_view, std::string_view) override {
        return std::nullopt;
    }
    void setStartCaption(std::string_view) override {}
    void setStartEnabled(bool) override {}
    void progress(flash::Phase phase, std::uint64_t done, std::uint64_t total) override {
        const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
        const int previousPhase = run_.phase.exchange(static_cast<int>(phase));
        const int previousPercent = run_.percent.exchange(percent);
        const bool newPhase = previousPhase != static_cast<int>(phase);
        if (options_.events != nullptr && progressEventDue(newPhase, previousPercent, percent)) {
            auto fields = progressFields(phase, done, total);
            fields["device"] = eventDevice(run_.device, byPort_);
            fields["serial"] = run_.device.serial ? json(*run_.device.serial) : json(nullptr);
            options_.events->write("progress", std::move(fields));
        }
        if (options_.terminal) {
            return;  // the printer redraws the device's line
        }
        // Plain lines: a phase's start, then every quarter.
        if (total != 0 && (newPhase || percent / 25 != previousPercent / 25)) {
            std::lock_guard lock(printMutex_);
            std::fprintf(options_.progress, "[%s] %s: %d%%\n", label().c_str(),
                         std::string(flash::phaseName(phase)).c_str(), percent);
            std::fflush(options_.progress);
        } else if (total == 0 && newPhase) {
            std::lock_guard lock(printMutex_);
            std::fprintf(options_.progress, "[%s] %s\n", label().c_str(),
                         std::string(flash::phaseName(phase)).c_str());
            std::fflush(options_.progress);
        }
    }

  private:
    // "[2]" under update --all, "[1-3]" (its port) under a station
    std::string label() const {
        const auto name = eventDevice(run_.device, byPort_);
        return name.is_string() ? echo(name.get<std::string>(), kEchoFieldCharacters) : name.dump();
    }

    DeviceRun& run_;
    const UpdateAllOptions& options_;
    std::mutex& printMutex_;
    bool byPort_;
};

}  // namespace

std::string resultText(const DeviceRun& run) {
    if (run.success) {
        return "passed";
    }
    if (run.stoppedBeforeErase) {
        return "stopped, firmware kept";
    }
    if (run.stopped && run.failure && run.failure->detail == flash::kStoppedCause) {
        return "stopped after erase";
    }
    return "failed";
}

json eventDevice(const PresentDevice& device, bool byPort) {
    if (byPort && !device.port.empty()) {
        return device.port;
    }
    return device.index;
}

namespace {

// The firmware version of the device the channel points at, when it is in audio mode.
std::optional<std::string> versionOf(flash::DeviceContext& context) {
    const auto identity = findFirstDevice(context.usb);
    if (!identity || identity->path != AccessPath::AudioDriver) {
        return std::nullopt;
    }
    const auto version = readFirmwareVersion(context.chip);
    return version ? std::optional(version->text()) : std::nullopt;
}

}  // namespace

void runDeviceUpdate(DeviceRun& run, const FlashImage& image, platform::Clock& clock,
                     const UpdateAllOptions& options, std::mutex& printMutex, bool byPort) {
    // The device's time is its own: on virtual time its waits are not added to the others'
    // (and the simulated chip it drives, on this thread, sees the same time).
    const platform::OwnTime ownTime(clock, run.startedAt);
    const auto startedOnClock = clock.now();
    auto& context = *run.context;
    WorkerView view(run, options, printMutex, byPort);
    const json device = eventDevice(run.device, byPort);
    const json serial = run.device.serial ? json(*run.device.serial) : json(nullptr);
    if (options.events != nullptr) {
        options.events->write("update started", {{"device", device},
                                                 {"serial", serial},
                                                 {"port", run.device.port},
                                                 {"path", run.device.path}});
    }
    std::unique_ptr<flash::UpdateJournal> journal;
    if (options.journalFor) {
        journal = options.journalFor(run.device);
    }
    bool success = false;
    std::optional<hold::OperationFailure> failure;
    bool protectionConfirmed = false;
    bool ispModeLeft = false;
    bool stoppedBeforeErase = false;
    try {
        context.usb.selectPath(run.device.path);
        context.claim.setWait(kDeviceWait, [&](const std::string& text) {
            std::lock_guard lock(printMutex);
            std::fprintf(options.progress, "[%d] %s\n", run.device.index, text.c_str());
            std::fflush(options.progress);
        });
        if (!findFirstDevice(context.usb)) {
            failure = hold::OperationFailure::plain("the device is gone");
        } else if (!context.claimDevice()) {
            failure = hold::OperationFailure::plain(context.claim.refusal());
        } else {
            run.versionBefore = versionOf(context);
            if (journal && run.versionBefore) {
                journal->firmwareVersionBefore(*run.versionBefore);
            }
            // held for the whole update (the context lets go of it when it ends, whatever
            // happens)
            flash::UpdateSequence sequence(context.chip, view, context.flashState, context.flags,
                                           context.guard, image);
            sequence.setStopRequest(options.update.stop);
            sequence.setJournal(journal.get());
            const auto click = sequence.onStartClicked();
            success =
                click == flash::UpdateSequence::ClickResult::Updated && !context.flags.updateFailed;
            failure = sequence.failure();
            protectionConfirmed = sequence.protectionConfirmed();
            ispModeLeft = sequence.ispModeLeft();
            stoppedBeforeErase = sequence.stoppedBeforeErase();
            if (!success && !failure) {
                failure = hold::OperationFailure::plain(
                    click == flash::UpdateSequence::ClickResult::Updated
                        ? "no cause was recorded"
                        : "the update did not start");
            }
            if (success) {
                // back in audio mode on its own port: the version it now reports
                context.usb.selectPath({});
                for (const auto& present : presentDevices(context.usb.io())) {
                    if (present.port == run.device.port && !present.port.empty()) {
                        context.usb.selectPath(present.path);
                        run.versionAfter = versionOf(context);
                    }
                }
            }
            context.claim.give();
        }
    } catch (const std::exception& e) {
        success = false;
        failure = hold::OperationFailure::plain(std::string("error: ") + e.what());
    }
    // The session's clock, as this device's worker sees it: virtual time when the simulation
    // runs on it.
    const auto elapsed = clock.now() - startedOnClock;
    std::lock_guard lock(run.mutex);
    run.success = success;
    run.failure = failure;
    run.protectionConfirmed = protectionConfirmed;
    run.ispModeLeft = ispModeLeft;
    run.stoppedBeforeErase = stoppedBeforeErase;
    run.stopped = options.update.stop != nullptr && options.update.stop->requested();
    if (!success) {
        // the last status shown may be a progress text ("Start Programming"): say what
        // became of the device instead
        run.status = resultText(run);
    }
    run.seconds = std::chrono::duration<double>(elapsed).count();
    journal.reset();  // the run has ended: the journal has been told all it will be
    if (options.events != nullptr) {
        json fields = {{"device", device},          {"serial", serial},
                       {"result", resultText(run)}, {"success", success},
                       {"seconds", run.seconds},    {"failure", nullptr},
                       {"versionBefore", nullptr},  {"versionAfter", nullptr}};
        if (failure && !success) {
            fields["failure"] = failureJson("update", *failure);
        }
        if (run.versionBefore) {
            fields["versionBefore"] = *run.versionBefore;
        }
        if (run.versionAfter) {
            fields["versionAfter"] = *run.versionAfter;
        }
        options.events->write("update finished", std::move(fields));
    }
    run.finished = true;
}

std::string progressLine(DeviceRun& run) {
    char text[160];
    if (run.finished) {
        std::lock_guard lock(run.mutex);
        std::snprintf(text, sizeof text, "[%d] %-10s %s", run.device.index,
                      run.success ? "done" : "FAILED", run.status.c_str());
        return text;
    }
    const int phase = run.phase;
    if (phase < 0) {
        std::snprintf(text, sizeof text, "[%d] starting", run.device.index);
        return text;
    }
    const int percent = run.percent;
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
        bool all = true;
        for (auto& run : runs) {
            all = all && run->finished;
        }
        if (drawn) {
            std::fprintf(to, "\x1b[%zuA", runs.size());
        }
        for (auto& run : runs) {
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

int updateAllDevices(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
                     const UpdateAllOptions& given) {
    if (!loadImageForUpdate(session.image(), path, out, given.update)) {
        return kExitBadInput;
    }
    UpdateAllOptions options = given;
    if (!options.journalFor) {
        // every device's update goes into the command line's history
        options.journalFor = commandLineJournals(path, session.image());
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
        std::vector<std::jthread> workers;
        for (auto& run : runs) {
            workers.emplace_back([&, r = run.get()] {
                runDeviceUpdate(*r, image, session.clock(), options, printMutex);
            });
        }
        if (options.terminal && !out.json()) {
            drawProgress(runs, options.progress);
        }
    }  // joins every worker

    json results = json::array();
    bool allUpdated = true;
    out.line("");
    out.line("#   result                    time  device");
    for (auto& run : runs) {
        allUpdated = allUpdated && run->success;
        const auto warnings = afterUpdateWarnings(run->protectionConfirmed, run->ispModeLeft);
        json entry = {{"index", run->device.index},
                      {"name", std::string(run->device.identity.description)},
                      {"path", run->device.path},
                      {"success", run->success},
                      {"result", resultText(*run)},
                      {"status", run->status},
                      {"messages", run->messages},
                      {"seconds", run->seconds},
                      {"failure", nullptr},
                      {"protectionConfirmed", run->protectionConfirmed},
                      {"ispModeLeft", run->ispModeLeft},
                      {"deviceWarnings", warnings},
                      {"stopped", run->stopped}};
        if (run->failure && !run->success) {
            entry["failure"] = failureJson("update", *run->failure);
        }
        results.push_back(std::move(entry));
        char row[256];
        std::snprintf(row, sizeof row, "%-3d %-22s %7.2f s  ", run->device.index,
                      run->success ? "updated" : resultText(*run).c_str(), run->seconds);
        out.line(row + echo(run->device.path, kEchoFieldCharacters));
    }
    // what failed, where and why, device by device, as `update` says it for one
    for (auto& run : runs) {
        const std::string prefix = "[" + std::to_string(run->device.index) + "] ";
        if (!run->success && run->failure) {
            out.warn(prefix + "update: " + run->failure->text());
        }
        if (run->success) {
            for (const auto& warning :
                 afterUpdateWarnings(run->protectionConfirmed, run->ispModeLeft)) {
                out.warn(prefix + "warning: " + warning);
            }
        }
    }
    out.result()["devices"] = results;
    out.result()["success"] = allUpdated;
    return allUpdated ? kExitOk : kExitFailed;
}

}  // namespace norvane::cli
