// SPDX-License-Identifier: MIT
#include "ui/StartUp.h"

#include <QApplication>
#include <iostream>
#include <stdexcept>

#include "platform/Echo.h"
#include "sim/FlashFile.h"
#include "ui/Widgets.h"

namespace norvane::ui {

// Refuses a start-up that cannot use the simulated device's state file, and otherwise ties the
// file to this program. Both checks end a refusal the same way: refuseStart tells the reason, then
// false goes back to the caller. In claimStateFile the lock key must be set before the device is
// claimed, and the flash is attached only after the claim has succeeded.
void refuseStart(const Dialogs& dialogs, const QString& text) {
    std::cerr << "norvane-gui: " << ss(text) << "\n";
    dialogs.message(QApplication::applicationName(), errorDisplayText(text));
}

bool stateFileWritable(const std::string& stateFile, const Dialogs& dialogs) {
    try {
        // Only std::invalid_argument becomes a refusal here; another exception passes through to
        // the caller.
        sim::requireWritableStateFile(stateFile);
    } catch (const std::invalid_argument& e) {
        refuseStart(dialogs, qs(e.what()));
        return false;
    }
    return true;
}

bool claimStateFile(ProgramObjects& program, sim::SimBackend& simulated, sim::SimDevice& device,
                    const std::string& stateFile, const Dialogs& dialogs) {
    // the file is read only once it is this program's
    simulated.setLockKey(sim::stateFileLockKey(stateFile));
    if (!program.device.claimDevice()) {
        // the path is outside text: shown escaped, as every face shows it
        refuseStart(dialogs, qs(program.device.claim.refusal()) + QStringLiteral(" (--sim-state ") +
                                 qs(platform::echo(stateFile, platform::kEchoFieldCharacters)) +
                                 QStringLiteral(")"));
        return false;
    }
    sim::keepFlashInStateFile(simulated, device, stateFile);
    return true;
}

}  // namespace norvane::ui
