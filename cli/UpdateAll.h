// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/Events.h"
#include "cli/Session.h"
#include "device/KnownDevices.h"
#include "updating/DeviceContext.h"
#include "updating/UpdateJob.h"

namespace norvane::cli {

// How `update --all` shows its progress.
struct UpdateAllOptions {
    bool terminal = false;  // one redrawn line per device; else plain prefixed lines
    std::FILE* progress = stderr;
    UpdateOptions update;  // --force and the stop request, for every device
    // What every device's job is given (the history, the file's digest): taken once.
    updating::JobSettings job{};
    EventWriter* events = nullptr;  // --events: live progress as JSON lines
};

// One device's update as a worker runs it. The worker writes, the progress printer reads:
// everything shared is atomic or under the mutex.
struct DeviceRun {
    PresentDevice device;
    std::unique_ptr<updating::DeviceContext> context;
    // The clock's shared time when the worker was started: the worker's own time starts
    // there (platform::OwnTime).
    platform::Clock::Duration startedAt{0};
    std::atomic<int> phase{-1};
    std::atomic<int> percent{0};         // of the phase
    std::atomic<int> overallPercent{0};  // of the update
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::vector<std::string> messages;
    // How the update ended, once it has: the job's outcome.
    updating::UpdateOutcome outcome;
};

// Without a terminal, a device's plain progress line: at a phase's start and every quarter of
// it ("[1-3] program: 50% (update 52%)"), given the phase and percent reported before.
void printProgressLine(std::FILE* to, std::mutex& printMutex, const std::string& label,
                       const updating::ProgressPoint& point, int previousPhase,
                       int previousPercent);

// How a device is named in its lines and events: its number, or its port when it has one.
nlohmann::json eventDevice(const PresentDevice& device, bool byPort);

// Updates run.device with `image` on run.context: claims it, runs the update job with the
// confirmation already answered, keeps its outcome. `printMutex` orders the plain lines.
// The worker keeps a time of its own on `clock` from run.startedAt, so its device's time is
// its own however many others run beside it.
void runDeviceUpdate(DeviceRun& run, const FlashImage& image, platform::Clock& clock,
                     const UpdateAllOptions& options, std::mutex& printMutex, bool byPort = false);

// The job settings of the command line for an update with `path`: its history, the tool's
// version, the file's digest, `stop`; a history record that cannot be written is said on
// stderr.
updating::JobSettings commandLineJobSettings(const std::string& path, flash::StopRequest* stop);

// The exit code of several devices' updates: kExitOk when every one passed, kExitWarnings when
// the others passed but some passed with warnings, else kExitFailed.
int exitCodeOfAll(const std::vector<const updating::UpdateOutcome*>& outcomes);

// The device's line while it is updated ("[2] program [####....]  40%") and when it has ended.
std::string progressLine(DeviceRun& run);

// Updates every present device with the firmware in `path` at once: one worker thread and
// one device context per device, nothing shared but the image, read-only. Asks `view` for the
// one confirmation, reports one result per device and a summary table. kExitOk only when
// every device was updated.
int updateAllDevices(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
                     const UpdateAllOptions& options);

}  // namespace norvane::cli
