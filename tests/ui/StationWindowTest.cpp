// SPDX-License-Identifier: MIT
// The station window on a simulated bus on the real clock: units come and go on a plan, each
// tile goes through its colours in order, the totals are the history's, closing while units
// run waits for them, and 16 sockets fit a laptop's screen.

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history/History.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "sim/Simulation.h"
#include "sim/SimulationOptions.h"
#include "tests/ui/UiWorld.h"
#include "ui/SimulateOptions.h"
#include "ui/StationWindow.h"
#include "updating/ShiftSummary.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Everything one station test needs: a simulated bus on the real clock, a temporary directory for
// the firmware and the history, and the window itself. The order of the members matters. The
// backend is built on the clock, and the window uses both, so it is declared last and is destroyed
// before them and before `messages`, which its message callback fills. That callback captures
// `this`, so the object has to stay where it was built.
struct StationWorld {
    platform::RealClock clock;
    sim::SimBackend backend{clock};
    QTemporaryDir dir;
    std::string firmware;
    std::vector<QString> messages;  // the boxes' texts (the summary last)
    std::unique_ptr<ui::StationWindow> window;

    // Plugs the simulated devices and writes the firmware before it builds the window, but does
    // not start it: each test calls start() itself, so that it can check the outcome.
    StationWorld(int devices, const std::string& plan, const std::vector<std::string>& faults,
                 std::size_t imageBytes, updating::StationChoices choices = {}) {
        sim::SimulationOptions options;
        options.enabled = true;
        options.devices = devices;
        options.plugPlan = plan;
        options.faults = faults;
        options.busMicroseconds = 20;
        static_cast<void>(sim::plugSimulatedDevices(backend, sim::simulationSettings(options)));
        firmware = (dir.path() + QStringLiteral("/fw.bin")).toStdString();
        std::string bytes(imageBytes, '\0');
        // The cast keeps the low eight bits, so the bytes run 3, 10, 17 and so on; index 36 gives
        // 255 and index 37 gives 262, stored as 6. As 7 is odd, any 256 neighbouring bytes all
        // differ, and the pattern then repeats.
        for (std::size_t i = 0; i < imageBytes; ++i) {
            bytes[i] = static_cast<char>(i * 7 + 3);
        }
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the window is given its path.
        std::ofstream(firmware, std::ios::binary) << bytes;

        ui::StationSetup setup;
        setup.file = firmware;
        setup.choices = std::move(choices);
        setup.historyFile = historyFile();
        setup.toolVersion = "test";
        // Answers Ok at once without showing a box, so no test has to click a confirmation away.
        setup.dialogs.confirm = [](const QString&, const QString&, const QString&, const QString&) {
            return flash::Answer::Ok;
        };
        setup.dialogs.message = [this](const QString&, const QString& text) {
            messages.push_back(text);
        };
        window = std::make_unique<ui::StationWindow>(backend, clock, std::move(setup));
    }
    std::filesystem::path historyFile() const {
        return std::filesystem::path(dir.path().toStdString()) / "history.jsonl";
    }
    // Reads the history file afresh on each call, so a test sees what has been written up to that
    // moment.
    std::vector<history::UpdateEntry> recorded() const {
        return history::pairUpdates(history::readHistory(historyFile()).records);
    }
    // Processes events until `done` or `limit`; false on the limit.
    template <typename Done>
    bool waitFor(Done done, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The condition is evaluated before the time limit and once per round, so `done` may also
        // collect data as it goes, as the twelve-unit test does. The limit is checked only between
        // rounds, so a slow round can overrun it.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

// The port of socket `k`, counted from 1: port(3) is "1-3". The tests use it to find a tile on the
// board.
std::string port(int k) {
    return "1-" + std::to_string(k);
}

}  // namespace

// Qt Test runs the private slots one after another, initTestCase first. Tests that need a window
// build their own StationWorld, so no history, message or device carries over from one to the
// next.
class StationWindowTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { test::requireFont(); }

    // Twelve units, two of which fail their first update and are put back: each tile goes
    // grey (the unit out) and back, in order; the totals count units, as the history does.
    void twelveUnitsGoThroughTheirColoursInOrder() {
        std::string plan;
        // Unit k arrives at k tenths and leaves at 20, so k = 1 adds "0.100000:+1,20:-1". The
        // entries are therefore not in order of time within the string.
        for (int k = 1; k <= 12; ++k) {
            plan += (plan.empty() ? "" : ",") + std::to_string(0.1 * k) + ":+" + std::to_string(k) +
                    ",20:-" + std::to_string(k);
        }
        // Units 3 and 8 are pulled at 3.5 and put back at 4.5. The expected colours rely on the
        // first attempt having failed before the pull and on the second having passed before the
        // unit leaves at 20.
        for (const int k : {3, 8}) {
            plan += ",3.5:-" + std::to_string(k) + ",4.5:+" + std::to_string(k);
        }
        updating::StationChoices choices;
        choices.count = 12;
        StationWorld world(12, plan, {"3:fail-transfer=25", "8:fail-transfer=25"}, 64 * 1024,
                           choices);
        QCOMPARE(world.window->start(), ui::StationWindow::Start::Running);
        world.window->show();

        std::map<std::string, QStringList> colours;  // by port, as they changed
        std::map<std::string, QString> lastDetail;
        // Serves as the condition for waitFor, so it reads all tiles once per round and reports
        // the end only when there is a result and nothing is running. A colour shown for less than
        // one round could be missed.
        const auto sample = [&] {
            for (int k = 1; k <= 12; ++k) {
                const auto* tile = world.window->boardView()->tileAt(port(k));
                if (tile == nullptr) {
                    continue;
                }
                auto& seen = colours[port(k)];
                const QString name = colourNameOf(tile->colour());
                // Only changes are kept: readings of blue, blue, green are stored as blue, green.
                if (seen.isEmpty() || seen.back() != name) {
                    seen.push_back(name);
                }
                lastDetail[port(k)] = tile->detailText();
            }
            return world.window->result().has_value() && !world.window->running();
        };
        QVERIFY(world.waitFor(sample));
        sample();

        for (int k = 1; k <= 12; ++k) {
            const bool faulty = k == 3 || k == 8;
            const QStringList expected = faulty
                                             ? QStringList{"blue", "red", "grey", "blue", "green"}
                                             : QStringList{"blue", "green"};
            // A port whose tile was never seen gets an empty list from operator[], which fails the
            // comparison instead of crashing.
            QVERIFY2(colours[port(k)] == expected,
                     qPrintable(QString::fromStdString(port(k)) + ": " +
                                colours[port(k)].join(QStringLiteral(", "))));
            // The number is padded to two digits, so unit 3 is looked for as SIM0000003 and unit
            // 12 as SIM0000012.
            QVERIFY2(lastDetail[port(k)].contains(
                         QStringLiteral("SIM00000%1").arg(k, 2, 10, QChar('0'))),
                     qPrintable(lastDetail[port(k)]));
            QVERIFY(lastDetail[port(k)].contains(QStringLiteral("version 1.12")));
        }
        const auto& summary = world.window->result()->board.summary;
        QCOMPARE(summary.units, 12);
        QCOMPARE(summary.passedFirstTime, 10);
        QCOMPARE(summary.passedAfterRetry, 2);
        QVERIFY(world.window->result()->success);
        QVERIFY2(world.window->boardView()->totalsText().startsWith(
                     QStringLiteral("units 12   first pass 10   after retry 2   failed 0")),
                 qPrintable(world.window->boardView()->totalsText()));
        // Works the totals out again from the file on disk, independently of the summary the
        // window holds.
        const auto fromHistory = updating::summarize(updating::attemptsOf(world.recorded()));
        QCOMPARE(fromHistory.units, summary.units);
        QCOMPARE(fromHistory.passedFirstTime, summary.passedFirstTime);
        QCOMPARE(fromHistory.passedAfterRetry, summary.passedAfterRetry);
        // Attempts count updates, not units: ten units with one each and two with two each make
        // 14.
        QCOMPARE(fromHistory.attempts, 14);

        world.window->close();
        QVERIFY(!world.window->isVisible());
        QVERIFY(!world.messages.empty());
        QVERIFY2(world.messages.back().contains(QStringLiteral("Passed after retry: 2")),
                 qPrintable(world.messages.back()));
    }

    // Closing (or Escape) while units are being updated stops nothing: no new unit is taken,
    // the window waits for the running ones and then closes with the shift's summary.
    void closingWhileUnitsRunWaitsForThem() {
        // The third unit is due at 600, far beyond the 60 seconds waitFor allows, so the shift
        // still has a unit to come when the window is closed.
        StationWorld world(3, "0:+1,0:+2,600:+3", {}, 256 * 1024);
        QCOMPARE(world.window->start(), ui::StationWindow::Start::Running);
        world.window->show();
        // Both tiles have to be blue in the same reading, so that the close request arrives while
        // two updates are under way.
        const auto running = [&] {
            const auto* one = world.window->boardView()->tileAt(port(1));
            const auto* two = world.window->boardView()->tileAt(port(2));
            return one != nullptr && two != nullptr && colourNameOf(one->colour()) == "blue" &&
                   colourNameOf(two->colour()) == "blue";
        };
        QVERIFY(world.waitFor(running));
        QTest::keyClick(world.window.get(), Qt::Key_Escape);
        QVERIFY(world.window->isVisible());
        // QWidget::close() returns false when the window declines the close event.
        QVERIFY(!world.window->close());
        QVERIFY(world.window->isVisible());
        QVERIFY(world.window->running());
        // Nothing asks for the close again: the window has to hide by itself while waitFor
        // processes its events.
        QVERIFY(world.waitFor([&] { return !world.window->isVisible(); }));
        const auto updates = world.recorded();
        // QCOMPARE wants both sides to be of the same type, hence the explicit std::size_t.
        QCOMPARE(updates.size(), std::size_t{2});
        for (const auto& update : updates) {
            QCOMPARE(QString::fromStdString(history::resultText(update)), QStringLiteral("passed"));
        }
        QVERIFY(!world.messages.empty());
        QVERIFY2(world.messages.back().contains(QStringLiteral("Units: 2")),
                 qPrintable(world.messages.back()));
    }

    // Sixteen sockets, two of them failed with their cause, on a 1366x768 screen at 96 and at
    // 120 dpi: the window fits the screen, no tile overlaps another, and no tile's text is cut.
    void sixteenSocketsFitTheScreen() {
        const QScreen* primary = QApplication::primaryScreen();
        // QScreen::size() is in device-independent pixels, so it is scaled back to physical ones.
        // At a ratio of 1.25, a width of 1093 gives 1366.25, which rounds to 1366 and is enough.
        if (qRound(primary->size().width() * primary->devicePixelRatio()) < 1366) {
            QSKIP(
                "sixteen sockets are for a screen of 1366x768 or more: ctest runs this on "
                "such screens at 96 and at 120 dpi");
        }
        StationWorld world(16, "", {"3:fail-transfer=25", "8:fail-transfer=40"}, 4096);
        QCOMPARE(world.window->start(), ui::StationWindow::Start::Running);
        world.window->show();
        // Waits until all 16 tiles exist and none is blue. Any other colour will do, as two
        // sockets are meant to fail.
        QVERIFY(world.waitFor([&] {
            const auto& board = world.window->boardView();
            for (int k = 1; k <= 16; ++k) {
                const auto* tile = board->tileAt(port(k));
                if (tile == nullptr || colourNameOf(tile->colour()) == "blue") {
                    return false;
                }
            }
            return true;
        }));
        // Lets pending layout and text changes take effect before anything is measured.
        QApplication::processEvents();
        // The available geometry leaves out areas such as a taskbar, while frameGeometry()
        // includes the window's title bar and borders, so the whole window has to fit the usable
        // area.
        const QRect screen = world.window->screen()->availableGeometry();
        QVERIFY2(screen.contains(world.window->frameGeometry()),
                 qPrintable(QStringLiteral("window %1x%2 at %3,%4 on %5x%6 at %7,%8")
                                .arg(world.window->width())
                                .arg(world.window->height())
                                .arg(world.window->x())
                                .arg(world.window->y())
                                .arg(screen.width())
                                .arg(screen.height())
                                .arg(screen.x())
                                .arg(screen.y())));
        std::vector<QRect> tiles;
        for (int k = 1; k <= 16; ++k) {
            const auto* tile = world.window->boardView()->tileAt(port(k));
            // mapTo gives the tile's corner in the window's coordinates, so that tiles can be
            // compared with one another and with the window's rectangle whatever widgets lie
            // between.
            const QRect area(tile->mapTo(world.window.get(), QPoint(0, 0)), tile->size());
            QVERIFY2(world.window->rect().contains(area), qPrintable(QString::number(k)));
            // Each tile is compared with those before it, which covers all 120 pairs once. Tiles
            // that merely touch pass: one covering columns 0 to 9 does not intersect one covering
            // 10 to 19.
            for (const QRect& other : tiles) {
                QVERIFY(!other.intersects(area));
            }
            tiles.push_back(area);
            const auto* detail = tile->findChild<QLabel*>(QStringLiteral("socketDetail"));
            QVERIFY(detail != nullptr);
            // heightForWidth() is the height the text needs once wrapped to the label's present
            // width; if it exceeds the actual height, the last lines are cut.
            QVERIFY2(detail->heightForWidth(detail->width()) <= detail->height(),
                     qPrintable(QString::number(k) + QStringLiteral(": ") + detail->text()));
        }
        QCOMPARE(colourNameOf(world.window->boardView()->tileAt(port(3))->colour()),
                 QStringLiteral("red"));
        world.window->close();
        QVERIFY(world.waitFor([&] { return !world.window->isVisible(); }));
    }

    // A file whose digest is not allowed is refused before the question: nothing is written.
    void aFileNotAllowedIsRefusedBeforeTheQuestion() {
        updating::StationChoices choices;
        choices.allowedSha256 = {std::string(64, '0')};
        StationWorld world(1, "", {}, 4096, choices);
        // The refusal comes back from start() itself, so there is no need to show the window or
        // wait for events.
        QCOMPARE(world.window->start(), ui::StationWindow::Start::Refused);
        QVERIFY(!world.messages.empty());
        QVERIFY(world.messages.back().contains(QStringLiteral("not one of those allowed")));
        QVERIFY(world.recorded().empty());
    }

    // The window's command line takes the station's FILE right after --station or after
    // every option, and the station's options only with it.
    void theCommandLineReadsTheStation() {
        const auto read = [](std::vector<std::string> args) { return ui::parseCommandLine(args); };
        // Three spellings of the same request: the file right after --station, the file after all
        // the options, and the form with equals signs. Each has to give the same file and count.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"--station", "fw.hex", "--count", "4", "--simulate"},
                 {"--station", "--simulate", "--sim-devices", "8", "--count", "4", "fw.hex"},
                 {"--count=4", "--station=fw.hex"}}) {
            const auto line = read(args);
            QVERIFY2(line.error.empty(), line.error.c_str());
            // value_or turns a missing file into a failed comparison with a readable message.
            QCOMPARE(line.stationFile.value_or(""), std::string("fw.hex"));
            QCOMPARE(line.station.count, 4);
        }
        // `error` is only the beginning of the expected message, so "--count: " matches whatever
        // explanation follows it. A line that is wrongly accepted has an empty error and fails the
        // check too.
        struct Refused {
            std::vector<std::string> args;
            const char* error;
        };
        for (const auto& refused : {
                 Refused{{"--station"}, "--station needs a firmware file"},
                 Refused{{"--count", "4"}, "the station's options and --history need --station"},
                 Refused{{"--no-history"}, "the station's options and --history need --station"},
                 Refused{{"--station", "fw.hex", "--count", "0"}, "--count: "},
                 Refused{{"--station", "fw.hex", "other.hex"}, "unknown option"},
             }) {
            const auto line = read(refused.args);
            QVERIFY2(line.error.starts_with(refused.error), line.error.c_str());
        }
    }

  private:
    // Finds the state whose colour this is and returns that state's colour name, so the tests can
    // compare words instead of RGB values. A colour that belongs to none of the listed states
    // comes back in #rrggbb form, which then shows up in the failure message.
    static QString colourNameOf(const QColor& colour) {
        for (const auto state :
             {updating::SocketState::Waiting, updating::SocketState::Running,
              updating::SocketState::Passed, updating::SocketState::PassedWithWarnings,
              updating::SocketState::Failed}) {
            if (ui::socketColour(state) == colour) {
                return ui::colourName(state);
            }
        }
        return colour.name();
    }
};

}  // namespace norvane

// Supplies main(), which creates the QApplication and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in this .cpp file and not in a header.
QTEST_MAIN(norvane::StationWindowTest)
#include "StationWindowTest.moc"
