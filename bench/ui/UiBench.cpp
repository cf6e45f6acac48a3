// SPDX-License-Identifier: MIT
// What the window itself costs.
//
//   1. Start-up to the first paint of the window, and the resident memory then; the first
//      paint of the window and of an empty window of the same size, each in a fresh process
//      (so that neither inherits what the other loaded), as a ratio; the same from the start
//      of main, against a minimal program (a QApplication showing a QLabel with a word of text
//      in a window of the window's size), so that both load Qt, the platform plugin and a font
//      (the goal: at most 2x); and how long after its
//      first paint the window shows the simulated device (norvane-gui --simulate, in audio
//      and in boot mode, on the real clock).
//   2. A whole firmware update through the window (Start button, status line, progress bar,
//      message processing) against the same update through the core alone, both on a
//      zero-latency simulated chip on virtual time, as a ratio of wall-clock times.
//   3. The station's socket board: 16 tiles whose progress changes at every redraw, drawn at
//      the paint interval, as processor time per redraw and as a share of one core.
//   4. With --real-clock: the whole 256 KiB update through the window on the real clock with
//      125 us per transfer, divided by its modelled time (the same run on a virtual clock);
//      then an update of 48 KiB against the device norvane-gui --simulate shows, as a person
//      sees it.
//
// Run on the offscreen platform: QT_QPA_PLATFORM=offscreen bench_ui [--real-clock]

#include <sys/resource.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/ChipCommands.h"
#include "device/KnownDevices.h"
#include "flash/SilentView.h"
#include "flash/UpdateSequence.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "ui/MainWindow.h"
#include "ui/PaintThrottle.h"
#include "ui/ProgramObjects.h"
#include "ui/SimulateOptions.h"
#include "ui/StationBoardView.h"
#include "updating/Station.h"

namespace {

using namespace norvane;
using Clock = std::chrono::steady_clock;

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

class FirstPaint : public QObject {
  public:
    bool painted = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

std::vector<std::uint8_t> image(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

std::string writeImage(const std::vector<std::uint8_t>& bytes) {
    const std::string path =
        QDir::temp().filePath(QStringLiteral("bench_ui_image.bin")).toStdString();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One update through the core alone; wall-clock seconds.
double coreUpdate(const std::vector<std::uint8_t>& bytes) {
    platform::VirtualClock clock;
    sim::SimBackend backend(clock);
    backend.plug(sim::DeviceConfig{});
    NorvaneUsb usb(backend);
    ChipCommands chip(usb, clock);
    findFirstDevice(usb);
    auto flashImage = std::make_unique<FlashImage>();
    std::copy(bytes.begin(), bytes.end(), flashImage->bytes.begin());
    flashImage->imageLength = static_cast<std::uint32_t>(bytes.size());
    flash::SilentView view;
    flash::FlashState state;
    flash::SequenceFlags flags;
    hold::DeviceGuard guard;
    flash::UpdateSequence sequence(chip, view, state, flags, guard, *flashImage);
    const auto start = Clock::now();
    (void)sequence.onStartClicked();  // updateFailed tells the outcome
    const auto took = Clock::now() - start;
    if (flags.updateFailed) {
        std::fprintf(stderr, "core update failed\n");
    }
    return seconds(took);
}

struct Took {
    double wall = 0;     // seconds on the steady clock
    double onClock = 0;  // seconds on the clock the update ran on (modelled time on a virtual one)
};

// One update through the window, from the click on Start.
Took windowUpdate(platform::Clock& clock, const std::string& path,
                  const sim::DeviceConfig& device = sim::DeviceConfig{}) {
    sim::SimBackend backend(clock);
    backend.plug(device);
    ui::ProgramObjects program(backend, clock);
    ui::WindowOptions options;
    options.dialogs.openFile = [&](const ui::FileDialogSetup&) {
        return std::optional<QString>(QString::fromStdString(path));
    };
    options.dialogs.confirm = [](const QString&, const QString&, const QString&, const QString&) {
        return flash::Answer::Ok;
    };
    ui::MainWindow form(program, std::move(options));
    form.monitorTimer->stop();
    form.show();
    QApplication::processEvents();
    for (int i = 0; i < 6 && !program.usb.isFound(); ++i) {
        form.onMonitorTick();
    }
    form.onFileButtonClicked();
    const auto start = Clock::now();
    const auto clockStart = clock.now();
    form.onStartClicked();
    const Took took{seconds(Clock::now() - start), seconds(clock.now() - clockStart)};
    if (program.flags.updateFailed || !program.flags.updateFinished) {
        std::fprintf(stderr, "window update failed\n");
    }
    return took;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double milliseconds(Clock::duration d) {
    return seconds(d) * 1e3;
}

// Processes events until `painted`; false after 10 s.
bool waitForPaint(const FirstPaint& watcher) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!watcher.painted && Clock::now() < limit) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return watcher.painted;
}

// In a fresh process (bench_ui --first-paint KIND): prints the milliseconds from making the
// window to its first paint, and for the window on a simulated device also the milliseconds
// from that paint until the device is shown. KIND: empty, audio, boot.
int firstPaintChild(const QString& kind, Clock::time_point mainStart) {
    FirstPaint watcher;
    if (kind == QStringLiteral("label")) {
        // the minimal Qt program: a word of text in a window of the shipped window's size
        QLabel label(QStringLiteral("Norvane"));
        label.resize(606, 200);
        label.installEventFilter(&watcher);
        label.show();
        if (!waitForPaint(watcher)) {
            return 1;
        }
        std::printf("%.3f\n", milliseconds(Clock::now() - mainStart));
        return 0;
    }
    if (kind == QStringLiteral("empty")) {
        const auto start = Clock::now();
        QWidget empty;
        empty.resize(606, 200);
        empty.installEventFilter(&watcher);
        empty.show();
        if (!waitForPaint(watcher)) {
            return 1;
        }
        std::printf("%.3f\n", milliseconds(Clock::now() - start));
        return 0;
    }
    // As norvane-gui --simulate [--sim-mode boot] starts: the real clock, the timer running.
    sim::SimulationOptions options;
    options.enabled = true;
    options.mode = kind == QStringLiteral("boot") ? "boot" : "audio";
    platform::RealClock clock;
    sim::SimBackend backend(clock);
    backend.plug(ui::simulatedDevice(options));
    ui::ProgramObjects program(backend, clock);
    const auto start = Clock::now();
    ui::MainWindow form(program);
    form.installEventFilter(&watcher);
    form.show();
    if (!waitForPaint(watcher)) {
        return 1;
    }
    const auto painted = Clock::now();
    const auto limit = painted + std::chrono::seconds(10);
    const auto shown = [&] {
        const QString text = form.updatePanel->deviceStatusLabel->text();
        return text.startsWith(QStringLiteral("Find Device")) ||
               text.startsWith(QStringLiteral("Firmware update device"));
    };
    while (!shown() && Clock::now() < limit) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (!shown()) {
        return 1;
    }
    std::printf("%.3f %.3f %.3f\n", milliseconds(painted - start),
                milliseconds(Clock::now() - painted), milliseconds(painted - mainStart));
    return 0;
}

// Runs this program as a child measuring KIND; its figures, or nothing when it failed.
std::vector<double> runChild(const QString& kind) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-paint"), kind});
    if (!child.waitForFinished(30000) || child.exitCode() != 0) {
        std::fprintf(stderr, "first paint of %s failed\n", qPrintable(kind));
        return {};
    }
    std::vector<double> figures;
    for (const QString& word :
         QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char(' '))) {
        figures.push_back(word.trimmed().toDouble());
    }
    return figures;
}

// The first paint of the window against an empty one, and the device shown after it.
void startUpFigures() {
    constexpr int kRuns = 5;
    std::vector<double> empty;
    std::vector<double> window;
    std::vector<double> audioShown;
    std::vector<double> bootShown;
    std::vector<double> labelFromMain;
    std::vector<double> windowFromMain;
    for (int i = 0; i < kRuns; ++i) {
        const auto e = runChild(QStringLiteral("empty"));
        const auto l = runChild(QStringLiteral("label"));
        const auto a = runChild(QStringLiteral("audio"));
        const auto b = runChild(QStringLiteral("boot"));
        if (e.size() != 1 || l.size() != 1 || a.size() != 3 || b.size() != 3) {
            return;
        }
        empty.push_back(e[0]);
        labelFromMain.push_back(l[0]);
        window.push_back(a[0]);
        audioShown.push_back(a[1]);
        windowFromMain.push_back(a[2]);
        bootShown.push_back(b[1]);
    }
    std::printf("start-up, each in a fresh process (median of %d):\n", kRuns);
    std::printf("  empty window to first paint %8.1f ms\n", median(empty));
    std::printf("  the window to first paint   %8.1f ms\n", median(window));
    std::printf("  ratio window/empty          %8.2f\n", median(window) / median(empty));
    std::printf("  from the start of main to the first paint:\n");
    std::printf("    QApplication + QLabel     %8.1f ms\n", median(labelFromMain));
    std::printf("    the window                %8.1f ms\n", median(windowFromMain));
    std::printf("    ratio window/minimal      %8.2f   (goal <= 2)\n",
                median(windowFromMain) / median(labelFromMain));
    std::printf(
        "  device shown after the first paint: audio mode %.0f ms (goal <= 300), "
        "boot mode %.0f ms\n",
        median(audioShown), median(bootShown));
}

}  // namespace

// Processor time of this process (user and system), in seconds.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The socket board with 16 tiles, every tile's progress moving at every redraw (the worst a
// shift shows), redrawn as the station window does at the paint interval and painted each
// time: the processor time per redraw and its share of one core.
void stationBoardFigures() {
    ui::BoardHeading heading;
    heading.file = QStringLiteral("firmware.hex");
    heading.firmware = QStringLiteral("checksum 0x1A2B   SHA-256 ") + QString(64, QChar('a'));
    ui::StationBoardView view(heading);
    view.resize(1100, 640);
    view.show();
    updating::StationBoard board;
    for (int k = 1; k <= 16; ++k) {
        updating::Socket socket;
        socket.place = "1-" + std::to_string(k);
        socket.state = updating::SocketState::Running;
        socket.serial = "SIM" + std::to_string(1000 + k);
        board.sockets.push_back(socket);
    }
    board.running = 16;
    constexpr int kRedraws = 400;
    const auto redraw = [&](int i) {
        for (std::size_t k = 0; k < board.sockets.size(); ++k) {
            auto& socket = board.sockets[k];
            socket.progress.overallPercent = static_cast<int>((i + k * 7) % 101);
            socket.progress.phase = static_cast<flash::Phase>((i / 25 + k) % 4);
        }
        view.draw(board);
        // what changed is painted now, as the event loop does after the paint timer's turn
        QApplication::processEvents();
    };
    redraw(0);
    const double cpuStart = processorSeconds();
    const auto wallStart = Clock::now();
    for (int i = 1; i <= kRedraws; ++i) {
        redraw(i);
    }
    const double cpu = (processorSeconds() - cpuStart) / kRedraws;
    const double wall = seconds(Clock::now() - wallStart) / kRedraws;
    const double interval = std::chrono::duration<double>(ui::PaintThrottle::kInterval).count();
    std::printf("station board, 16 tiles moving at every redraw (%d redraws):\n", kRedraws);
    std::printf("  processor per redraw   %8.3f ms (wall %.3f ms)\n", cpu * 1e3, wall * 1e3);
    std::printf("  share of one core at one redraw per %.0f ms %6.2f %%   (goal < 5 %%)\n",
                interval * 1e3, cpu / interval * 100.0);
}

int main(int argc, char* argv[]) {
    const auto processStart = Clock::now();
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (const auto at = arguments.indexOf(QStringLiteral("--first-paint"));
        at >= 0 && at + 1 < arguments.size()) {
        return firstPaintChild(arguments[at + 1], processStart);
    }
    const bool realClock = arguments.contains(QStringLiteral("--real-clock"));

    {
        const long rssBefore = statusKiB("VmRSS");
        platform::VirtualClock clock;
        sim::SimBackend backend(clock);
        ui::ProgramObjects program(backend, clock);
        FirstPaint watcher;
        const auto start = Clock::now();
        ui::MainWindow form(program);
        form.installEventFilter(&watcher);
        form.show();
        while (!watcher.painted) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const auto firstPaint = Clock::now();
        std::printf(
            "start-up: window to first paint %.1f ms, process start to first paint "
            "%.1f ms\n",
            seconds(firstPaint - start) * 1e3, seconds(firstPaint - processStart) * 1e3);
        std::printf(
            "start-up: resident memory %ld KiB at first paint (%ld KiB before the "
            "window)\n",
            statusKiB("VmRSS"), rssBefore);
    }
    startUpFigures();
    stationBoardFigures();

    const auto bytes = image(256 * 1024);
    const std::string path = writeImage(bytes);
    constexpr int kRuns = 3;
    std::vector<double> core;
    std::vector<double> window;
    for (int i = 0; i < kRuns; ++i) {
        core.push_back(coreUpdate(bytes));
        platform::VirtualClock clock;
        window.push_back(windowUpdate(clock, path).wall);
    }
    const double c = median(core);
    const double w = median(window);
    std::printf("update of 256 KiB on a zero-latency simulated chip (median of %d):\n", kRuns);
    std::printf("  core alone   %8.1f ms\n", c * 1e3);
    std::printf("  window       %8.1f ms\n", w * 1e3);
    std::printf("  ratio window/core %.2f\n", w / c);
    std::printf("peak resident memory %ld KiB\n", statusKiB("VmHWM"));

    if (realClock) {
        // The whole 256 KiB update through the window on the real clock, against the same
        // update's modelled time (virtual clock) on a chip with 125 us per transfer.
        sim::DeviceConfig device;
        device.faults.busTime = std::chrono::microseconds(125);
        platform::VirtualClock virtualClock;
        const double modelled = windowUpdate(virtualClock, path, device).onClock;
        platform::RealClock clock;
        const double real = windowUpdate(clock, path, device).onClock;
        std::printf("update of 256 KiB through the window, 125 us per transfer:\n");
        std::printf("  modelled (virtual clock) %8.3f s\n", modelled);
        std::printf("  real clock               %8.3f s\n", real);
        std::printf("  real / modelled          %8.3f   (goal <= 1.05)\n", real / modelled);

        sim::SimulationOptions simulate;
        simulate.enabled = true;
        const auto demo = image(48 * 1024);
        const std::string demoPath = writeImage(demo);
        std::printf("update of 48 KiB through the window on the real clock: %.1f s\n",
                    windowUpdate(clock, demoPath, ui::simulatedDevice(simulate)).wall);
        std::remove(demoPath.c_str());
    }
    std::remove(path.c_str());
    return 0;
}
