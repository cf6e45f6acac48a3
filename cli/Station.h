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
#include "updating/StationOptions.h"
#include "updating/UpdateJob.h"

namespace norvane::cli {

struct StationOptions {
    bool terminal = false;  // the board: a line per socket, redrawn in place
    bool colour = false;    // the board in colour
    std::FILE* progress = stderr;
    bool force = false;  // as update --force
    // The station's options (--count, --max-attempts, --reflash, --expect-version,
    // --allow-sha256, --require-history, --operator, --station-id, --no-bell).
    updating::StationChoices choices;
    // Requested (a signal): take no new units, end when the running updates have ended.
    // The updates themselves are never stopped.
    flash::StopRequest* stop = nullptr;
    EventWriter* events = nullptr;
    // What every unit's job is given; without a file named, the command line's history.
    updating::JobSettings job{};
    // How often the bus is looked at.
    std::chrono::milliseconds interval{flash::kMonitorSearchIntervalMs};
};

// Loads and checks the firmware in `path` once, asks `view` once, then updates every unit that
// is attached, each on its own worker, until a stop or until --count units have ended. A line
// per unit that ended, the board on a terminal, and the shift's summary. kExitOk when every
// unit seen ended passed, kExitWarnings when the others passed but some passed with warnings,
// else kExitFailed.
int runStation(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
               const StationOptions& options);

std::unique_ptr<CommandGroup> makeStationCommands();

}  // namespace norvane::cli
