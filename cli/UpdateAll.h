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
#include "flash/DeviceContext.h"
#include "flash/UpdateJournal.h"
#include "hold/OperationFailure.h"

namespace norvane::cli {

// How `update --all` shows its progress.
struct UpdateAllOptions {
    bool terminal = false;  // one redrawn line per device; else plain prefixed lines
    std::FILE* progress = stderr;
    UpdateOptions update;  // --force and the stop request, for every device
    // Set: each worker takes a journal for its device, hands it to its update and lets it go
    // when the run has ended.
    std::function<std::unique_ptr<flash::UpdateJournal>(const PresentDevice&)> journalFor = nullptr;
    EventWriter* events = nullptr;  // --events: live progress as JSON lines
};

// One device's update as a worker runs it. The worker writes, the progress printer reads:
// everything shared is atomic or under the mutex.
struct DeviceRun {
    PresentDevice device;
    std::unique_ptr<flash::DeviceContext> context;
    // The clock's shared time when the worker was started: the worker's own time starts
    // there (platform::OwnTime).
    platform::Clock::Duration startedAt{0};
    std::atomic<int> phase{-1};
    std::atomic<int> percent{0};
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::string status;
    std::vector<std::string> messages;
    bool success = false;
    double seconds = 0;
    // What the update left, as `update` reports it for one device.
    std::optional<hold::OperationFailure> failure;
    bool protectionConfirmed = false;
    bool ispModeLeft = false;
    bool stopped = false;
    bool stoppedBeforeErase = false;
    std::optional<std::string> versionBefore;  // read in audio mode before the update
    std::optional<std::string> versionAfter;   // read again when it is back in audio mode
};

// The result of one device's run: "passed", "failed", or after a stop whether its firmware
// was kept (stopped before the erase) or not.
std::string resultText(const DeviceRun& run);

// How a device is named in its lines and events: its number, or its port when it has one.
nlohmann::json eventDevice(const PresentDevice& device, bool byPort);

// Updates run.device with `image` on run.context: claims it, runs the update sequence with the
// confirmation already answered, fills in the result. `printMutex` orders the plain lines.
// The worker keeps a time of its own on `clock` from run.startedAt, so its device's time is
// its own however many others run beside it.
void runDeviceUpdate(DeviceRun& run, const FlashImage& image, platform::Clock& clock,
                     const UpdateAllOptions& options, std::mutex& printMutex, bool byPort = false);

// The device's line while it is updated ("[2] program [####....]  40%") and when it has ended.
std::string progressLine(DeviceRun& run);

// Updates every present device with the firmware in `path` at once: one worker thread and
// one device context per device, nothing shared but the image, read-only. Asks `view` for the
// one confirmation, reports one result per device and a summary table. kExitOk only when
// every device was updated.
int updateAllDevices(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
                     const UpdateAllOptions& options);

}  // namespace norvane::cli
