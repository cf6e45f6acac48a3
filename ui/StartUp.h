// SPDX-License-Identifier: MIT
#pragma once

// The program's start-up before the window: refusals are said where a person sees them, and
// the simulated device's state file is taken for this program.

#include <QString>
#include <string>

#include "sim/SimBackend.h"
#include "ui/Dialogs.h"
#include "ui/ProgramObjects.h"

namespace norvane::ui {

// Says why the window cannot do its work: on stderr, after the program's name, for whoever
// started it from a shell, and in a message box, for whoever started it from a menu and sees
// no stderr.
void refuseStart(const Dialogs& dialogs, const QString& text);

// Whether the window can keep the simulated flash in `stateFile` (--sim-state): false, after
// refuseStart with the reason, when it cannot write there.
[[nodiscard]] bool stateFileWritable(const std::string& stateFile, const Dialogs& dialogs);

// Takes `stateFile` (--sim-state) for this program and puts its flash into `device`. False,
// after refuseStart, when another program holds it: nothing of the file is read then.
[[nodiscard]] bool claimStateFile(ProgramObjects& program, sim::SimBackend& simulated,
                                  sim::SimDevice& device, const std::string& stateFile,
                                  const Dialogs& dialogs);

}  // namespace norvane::ui
