// norvane-gui: the window. Without options it works on the hardware; --simulate puts a
// simulated device behind it.

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/HardwareDeviceIo.h"
#include "sim/SimBackend.h"
#include "ui/Dialogs.h"
#include "ui/ProgramObjects.h"
#include "ui/SimulateOptions.h"
#include "ui/TForm1.h"
#include "ui/Widgets.h"

namespace {

using namespace norvane;

// The standard display of an error that ended start-up or the message loop.
void showFatalError(const QString& message) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                    ui::errorDisplayText(message), QMessageBox::Ok);
    box.exec();
}

// --version and --help are answered before the application object exists, so that neither
// needs a display (the manual page is written from them at build time).
bool answeredWithoutWindow(int argc, char* argv[]) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto given = [&](std::string_view option) {
        return std::find(args.begin(), args.end(), option) != args.end();
    };
    if (given("--version")) {
        std::cout << "norvane-gui " << NORVANE_VERSION << "\n";
        return true;
    }
    if (given("--help") || given("-h")) {
        std::cout << ui::kCommandLineUsage;
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (answeredWithoutWindow(argc, argv)) {
        return 0;
    }
    // The application object comes first so that Qt's own options are off the command line
    // before ours are read.
    QApplication app(argc, argv);
    std::vector<std::string> args;
    for (const QString& arg : QApplication::arguments().mid(1)) {
        args.push_back(ui::ss(arg));
    }
    const ui::CommandLine line = ui::parseCommandLine(args);
    if (!line.error.empty()) {
        std::cerr << "norvane-gui: " << line.error << "\n" << ui::kCommandLineUsage;
        return 2;
    }
    if (line.help) {
        std::cout << ui::kCommandLineUsage;
        return 0;
    }

    try {
        platform::RealClock clock;
        std::unique_ptr<sim::SimBackend> simulated;
        std::unique_ptr<platform::DeviceIo> hardware;
        platform::DeviceIo* io = nullptr;
        if (line.options.simulate) {
            simulated = std::make_unique<sim::SimBackend>(clock);
            sim::plugSimulatedDevices(*simulated, ui::simulationSettings(line.options));
            io = simulated.get();
            std::cerr << "norvane-gui: simulated device, flash " << line.options.flashProfile
                      << ", " << (line.options.mode == sim::DeviceMode::Boot ? "boot" : "audio")
                      << " mode\n";
        } else {
            hardware = platform::makeHardwareDeviceIo();
            io = hardware.get();
        }
        // Created before the window and destroyed after it.
        ui::ProgramObjects program(*io, clock);
        int code = 0;
        {
            ui::TForm1 form(program);
            if (line.engineering) {
                form.showEngineeringPages();
            }
            form.show();
            code = QApplication::exec();
        }
        return code;
    } catch (const std::exception& e) {
        showFatalError(ui::qs(e.what()));
    } catch (...) {
        showFatalError(QString());
    }
    return 0;
}
