// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/Session.h"

namespace norvane::cli {

// How `update --all` shows its progress.
struct UpdateAllOptions {
    bool terminal = false;  // one redrawn line per device; else plain prefixed lines
    std::FILE* progress = stderr;
    UpdateOptions update;  // --force and the stop request, for every device
};

// Updates every present device with the firmware in `path` at once: one worker thread and
// one device context per device, nothing shared but the image, read-only. Asks `view` for the
// one confirmation, reports one result per device and a summary table. kExitOk only when
// every device was updated.
int updateAllDevices(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
                     const UpdateAllOptions& options);

}  // namespace norvane::cli
