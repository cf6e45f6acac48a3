// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "cli/CommandGroup.h"
#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/Events.h"
#include "cli/Session.h"
#include "flash/DeviceMonitor.h"
#include "flash/StopRequest.h"
#include "updating/UpdateJob.h"

namespace norvane::cli {

struct StationOptions {
    bool terminal = false;  // a live line per device in progress
    std::FILE* progress = stderr;
    bool force = false;  // as update --force
    int count = 0;       // > 0: end after that many devices have finished
    // Requested (a signal): take no new devices, end when the running updates have ended.
    // The updates themselves are never stopped.
    flash::StopRequest* stop = nullptr;
    EventWriter* events = nullptr;
    // What every device's job is given; without a file named, the command line's history.
    updating::JobSettings job{};
    // How often the bus is looked at.
    std::chrono::milliseconds interval{flash::kMonitorSearchIntervalMs};
};

// Loads and checks the firmware in `path` once, asks `view` once, then updates every device
// that is attached, once per attachment, each on its own worker, until a stop or --count.
// One line per finished device and the totals. kExitOk when every device it updated passed,
// kExitFailed when any failed.
int runStation(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
               const StationOptions& options);

std::unique_ptr<CommandGroup> makeStationCommands();

}  // namespace norvane::cli
