// SPDX-License-Identifier: MIT
// norvane-gui: the window. Without options it works on the hardware; --simulate puts a
// simulated device behind it, described by the same --sim-* options as the command line's.

#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "history/History.h"
#include "platform/Clock.h"
#include "platform/HardwareDeviceIo.h"
#include "sim/FlashFile.h"
#include "sim/SimBackend.h"
#include "sim/Simulation.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"
#include "ui/ProgramObjects.h"
#include "ui/SimulateOptions.h"
#include "ui/StartUp.h"
#include "ui/StationWindow.h"
#include "ui/Widgets.h"

namespace {

using namespace norvane;

// The standard display of an error that ended start-up or the message loop.
void showFatalError(const QString& message) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                    ui::errorDisplayText(message), QMessageBox::Ok);
    box.exec();
}

// Runs the window on `io` until it is closed.
int runWindow(platform::DeviceIo& io, platform::Clock& clock, const ui::CommandLine& line,
              sim::SimBackend* simulated, const std::vector<sim::SimDevice*>& devices) {
    // Created before the window and destroyed after it.
    ui::ProgramObjects program(io, clock);
    const std::string& stateFile = line.simulation.stateFile;
    const bool keepState = simulated != nullptr && !stateFile.empty();
    ui::Dialogs dialogs;
    dialogs.completeWithDefaults(nullptr);
    if (keepState &&
        !ui::claimStateFile(program, *simulated, *devices.front(), stateFile, dialogs)) {
        return 1;
    }
    int code = 0;
    {
        ui::WindowOptions options;
        options.toolVersion = NORVANE_VERSION;
        ui::MainWindow form(program, std::move(options));
        if (line.engineering) {
            form.showEngineeringPages();
        }
        form.show();
        code = QApplication::exec();
    }
    if (keepState) {
        std::string error;
        if (!sim::saveFlashImage(devices.front()->chip().flash(), stateFile, &error,
                                 devices.front()->chip().firmwareSurvivesPowerCut())) {
            ui::refuseStart(dialogs,
                            QStringLiteral("the simulated flash was not saved: ") + ui::qs(error));
            code = 1;
        }
        program.device.claim.give();
    }
    return code;
}

// Runs the station window on `io` until it is closed: the exit code is the shift's (0 when
// every unit seen ended passed, 2 when the file was refused, 4 when the question was
// answered Cancel, else 1).
int runStationWindow(platform::DeviceIo& io, platform::Clock& clock, const ui::CommandLine& line) {
    ui::StationSetup setup;
    setup.file = *line.stationFile;
    setup.choices = line.station;
    setup.toolVersion = NORVANE_VERSION;
    if (line.historyFile) {
        setup.historyFile = *line.historyFile;
    } else if (!line.noHistory) {
        setup.historyFile = history::defaultHistoryPath();
    }
    if (setup.historyFile) {
        const std::string refusal = history::historyFileRefusal(*setup.historyFile);
        if (!refusal.empty()) {
            ui::Dialogs dialogs;
            dialogs.completeWithDefaults(nullptr);
            ui::refuseStart(dialogs, ui::qs(refusal));
            return 2;
        }
    }
    ui::StationWindow window(io, clock, std::move(setup));
    switch (window.start()) {
        case ui::StationWindow::Start::Refused:
            return 2;
        case ui::StationWindow::Start::Cancelled:
            return 4;
        case ui::StationWindow::Start::Running:
            break;
    }
    window.show();
    QApplication::exec();
    const auto& result = window.result();
    return result && result->success ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The command line is read before the application object exists, so that --help,
    // --version and a refused command line need no display (the manual page is written from
    // --help at build time).
    const ui::CommandLine line =
        ui::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.help) {
        std::cout << ui::commandLineUsage();
        return 0;
    }
    if (line.version) {
        std::cout << "norvane-gui " << NORVANE_VERSION << "\n";
        return 0;
    }
    if (!line.error.empty()) {
        std::cerr << "norvane-gui: " << line.error << "\n" << ui::commandLineUsage();
        return 2;
    }
    sim::SimulationSettings settings;
    if (line.simulation.enabled) {
        try {
            settings = sim::simulationSettings(line.simulation);
        } catch (const std::invalid_argument& e) {
            std::cerr << "norvane-gui: " << e.what() << "\n" << ui::commandLineUsage();
            return 2;
        }
    }

    // The application object gets the program's name and Qt's own options only.
    std::vector<char*> qtArgv{argv[0]};
    std::vector<std::string> qtArguments = line.qtArguments;
    for (std::string& arg : qtArguments) {
        qtArgv.push_back(arg.data());
    }
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication app(qtArgc, qtArgv.data());
    if (line.simulation.enabled && !line.simulation.stateFile.empty()) {
        // a state file the window cannot keep the flash in: said where a person looks
        ui::Dialogs dialogs;
        dialogs.completeWithDefaults(nullptr);
        if (!ui::stateFileWritable(line.simulation.stateFile, dialogs)) {
            return 2;
        }
    }

    try {
        std::unique_ptr<platform::Clock> clock;
        if (line.simulation.fast) {
            clock = std::make_unique<platform::VirtualClock>();
        } else {
            clock = std::make_unique<platform::RealClock>();
        }
        if (line.simulation.enabled) {
            sim::SimBackend simulated(*clock);
            const auto devices = sim::plugSimulatedDevices(simulated, settings);
            std::cerr << "norvane-gui: simulated device, flash " << settings.flashProfile << ", "
                      << line.simulation.mode << " mode\n";
            if (line.stationFile) {
                return runStationWindow(simulated, *clock, line);
            }
            return runWindow(simulated, *clock, line, &simulated, devices);
        }
        const auto hardware = platform::makeHardwareDeviceIo();
        if (line.stationFile) {
            return runStationWindow(*hardware, *clock, line);
        }
        return runWindow(*hardware, *clock, line, nullptr, {});
    } catch (const std::exception& e) {
        showFatalError(ui::qs(e.what()));
    } catch (...) {
        showFatalError(QString());
    }
    // the error was shown; the program did not do its work
    return 1;
}
