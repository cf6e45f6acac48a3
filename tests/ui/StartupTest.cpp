// SPDX-License-Identifier: MIT
// Start-up: the shipped layout, the defaults start-up applies, the program-wide texts and
// closing the window.

#include <algorithm>
#include <chrono>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "UiWorld.h"
#include "device/ChannelLease.h"
#include "image/UserTable.h"
#include "platform/DeviceLock.h"
#include "sim/FlashFile.h"
#include "sim/Simulation.h"
#include "ui/Conversion.h"
#include "ui/SimulateOptions.h"
#include "ui/StartUp.h"

using norvane::test::UiWorld;
namespace ui = norvane::ui;

// Builds the main window against a simulated backend and a virtual clock and compares what
// start-up left in its controls, in the program objects and on the screen with literal expected
// values. Tests that need a window make their own, mostly through UiWorld, and the class has no
// data members, so no test depends on another having run. Tests ending in _data fill a table whose
// rows feed the test of the same name; in two of them the row's tag is also the object name looked
// up. Pages other than ISP come into being on first access, so a test that searches for their
// controls by name has to ask for a page first.
class StartupTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Qt Test calls this slot once ahead of the tests and runs none of them if it records a
    // failure.
    void initTestCase() { norvane::test::requireFont(); }

    // The shipped window builds only what it shows and the update needs: the ISP page (the
    // update's step labels, the Auto run's options); the other pages come when wanted, and
    // the values start-up sets for the rest of the program are in place without them.
    void engineeringPagesAreBuiltWhenFirstWanted() {
        // The order matters here: the pages are looked up by object name, not through
        // registerPage(), because asking for a page builds the pages and would spoil the two
        // checks that they are not there yet.
        UiWorld world;
        QVERIFY(!world.form->pagesBuilt());
        QVERIFY(world.form->findChild<QWidget*>(QStringLiteral("TabSheet1")) == nullptr);
        QVERIFY(world.form->findChild<QWidget*>(QStringLiteral("lblUSBProcessInfo")) != nullptr);
        // what the rest of the program reads from start-up
        QCOMPARE(world.program->flashRange.start, norvane::flash::kAllRangeStart);
        // The start-up values are read before showEngineeringPages() is called, which proves that
        // they do not depend on the register, I2C, parameter, information or file pages having
        // been built.
        QCOMPARE(world.program->flashRange.size, norvane::flash::kAllRangeSize);
        QVERIFY(world.program->deviceParameters == norvane::ui::kStartParameters);
        QVERIFY(world.form->ispPage->eraseBox->isChecked());
        QVERIFY(!world.form->ispPage->protectBox->isChecked());
        // Before this call only the ISP tab carries the visible flag, as onlyTheUpdatePanelIsShown
        // checks; afterwards all six must carry it.
        world.form->showEngineeringPages();
        QVERIFY(world.form->pagesBuilt());
        QCOMPARE(world.form->pageTabs->count(), 6);
        // The list is in tab order, so the loop checks the position of each page as well as its
        // caption. The ISP page has to end up third although it existed before the others.
        const QStringList tabs = {"Register",  "I2C Access",  "ISP",
                                  "Parameter", "Information", "Gen. Bin File"};
        for (int i = 0; i < tabs.size(); ++i) {
            QCOMPARE(world.form->pageTabs->tabText(i), tabs[i]);
            QVERIFY(world.form->pageTabs->isTabVisible(i));
        }
        // The cast is needed because QCOMPARE takes two values of one type and currentWidget()
        // returns a plain QWidget pointer. The register page has to be in front, not the ISP page
        // that was there first.
        QCOMPARE(world.form->pageTabs->currentWidget(),
                 static_cast<QWidget*>(world.form->registerPage()));
    }

    // The About entry says which version this is and under which licence it comes.
    void aboutSaysTheVersionAndTheLicence() {
        // This test builds the window by hand because it needs its own WindowOptions. The message
        // callback captures boxes by reference, so boxes is declared ahead of form: locals are
        // destroyed in reverse order, and the window with its callback goes first.
        norvane::platform::VirtualClock clock;
        norvane::sim::SimBackend backend(clock);
        ui::ProgramObjects program(backend, clock);
        std::vector<std::pair<QString, QString>> boxes;
        ui::WindowOptions options;
        options.toolVersion = "4.5.6";
        options.historyFile = std::nullopt;
        // With this callback in place a message ends up in a vector, so the click on About returns
        // at once and the test can read the caption and the text.
        options.dialogs.message = [&](const QString& caption, const QString& text) {
            boxes.emplace_back(caption, text);
        };
        ui::MainWindow form(program, std::move(options));
        // The timer is already running when the constructor returns, as timerRunsFromTheStart
        // shows, and waiting for the window to be exposed runs the event loop. Stopping it keeps
        // monitor ticks out of this test.
        form.monitorTimer->stop();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QPushButton* about = form.findChild<QPushButton*>(QStringLiteral("aboutButton"));
        QVERIFY(about != nullptr);
        QVERIFY(about->isVisible());
        QTest::mouseClick(about, Qt::LeftButton);
        QCOMPARE(boxes.size(), std::size_t{1});
        QVERIFY(boxes[0].first.contains(QStringLiteral("About")));
        // The number has to be the toolVersion set above, so this also proves that the option
        // reaches the box. QVERIFY2 prints the text received when the check fails.
        QVERIFY2(boxes[0].second.startsWith(QStringLiteral("norvane-gui 4.5.6")),
                 qPrintable(boxes[0].second));
        QVERIFY2(boxes[0].second.contains(QStringLiteral("Licence: MIT")),
                 qPrintable(boxes[0].second));
    }

    // A state file in a folder that does not exist cannot keep the flash: the refusal is
    // shown in a box too; a writable one passes without a word.
    void aStateFileThatCannotBeWrittenIsRefusedInABox() {
        QTemporaryDir dir;
        std::vector<QString> boxes;
        ui::Dialogs dialogs;
        dialogs.message = [&](const QString&, const QString& text) { boxes.push_back(text); };
        // The accepted path is tried first and boxes is checked empty right after it, so the
        // single box counted further down can only come from the refused path.
        QVERIFY(ui::stateFileWritable(dir.filePath(QStringLiteral("flash.bin")).toStdString(),
                                      dialogs));
        QVERIFY(boxes.empty());
        // The parent folder is absent, which makes opening the file fail even for a user whom
        // permissions do not stop, such as root in a container.
        QVERIFY(!ui::stateFileWritable(
            dir.filePath(QStringLiteral("no-such-dir/flash.bin")).toStdString(), dialogs));
        QCOMPARE(boxes.size(), std::size_t{1});
        QVERIFY2(boxes[0].startsWith(QStringLiteral("--sim-state: cannot write ")),
                 qPrintable(boxes[0]));
    }

#ifndef _WIN32
    // Another program holds the simulated device's state file: the window does not start its
    // work and says why in a message box, which someone who started it from a menu sees, as
    // well as on stderr. A file no one holds is taken without a word.
    void aStateFileHeldByAnotherProgramIsRefusedInABox() {
        QTemporaryDir dir;
        // The one path string serves the child, which derives the lock key from it, and the claims
        // of the parent. The refusal below comes about only if both arrive at the same lock.
        const std::string stateFile = dir.filePath(QStringLiteral("flash.bin")).toStdString();
        norvane::platform::VirtualClock clock;
        norvane::sim::SimBackend backend(clock);
        norvane::sim::SimDevice& device = backend.plug(UiWorld::audioDevice());
        std::vector<QString> boxes;
        ui::Dialogs dialogs;
        dialogs.message = [&](const QString&, const QString& text) { boxes.push_back(text); };

        // another program: a child process takes the file's lock and holds it until told
        int ready[2];
        int release[2];
        // Two one-way channels keep the processes in step without sleeping: over ready the child
        // reports whether it got the lock, and over release the parent tells it to end. In each
        // pair index 0 is the reading end and index 1 the writing end.
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(release), 0);
        const pid_t child = ::fork();
        // The child is a copy of the test process and must not run on into the rest of the test,
        // so it leaves by _exit() inside this block. That also skips destructors and exit
        // handlers: lock is still held when the process ends, and the claim at the end of the test
        // relies on that end to free the file.
        if (child == 0) {
            norvane::platform::DeviceLock::Refusal refusal;
            auto lock =
                norvane::platform::DeviceLock::take(norvane::sim::stateFileLockKey(stateFile),
                                                    std::chrono::milliseconds(0), nullptr, refusal);
            // The byte is written whether or not the lock was taken, so the parent's read returns
            // either way and a failed take shows up there as 'n' instead of a wait without end.
            const char ok = lock ? 'y' : 'n';
            [[maybe_unused]] auto w = ::write(ready[1], &ok, 1);
            char done = 0;
            // The child blocks here with the lock in its hands until the parent writes to release.
            // The result is kept in an unused variable because some C libraries warn when that of
            // read() or write() is dropped.
            [[maybe_unused]] auto r = ::read(release[0], &done, 1);
            ::_exit(0);
        }
        char ok = 0;
        // This read blocks until the child has made its attempt. Without it the parent could claim
        // the file first, and the refusal would not happen.
        QCOMPARE(::read(ready[0], &ok, 1), ssize_t{1});
        QCOMPARE(ok, 'y');
        {
            // The refused attempt has program objects of its own, and the block ends their life
            // before the child is told to let go. The later claim therefore starts from fresh
            // objects and not from ones that carry a refusal.
            ui::ProgramObjects refused(backend, clock);
            QVERIFY(!ui::claimStateFile(refused, backend, device, stateFile, dialogs));
            QCOMPARE(boxes.size(), std::size_t{1});
            const QString refusal = QString::fromStdString(refused.device.claim.refusal());
            QVERIFY(!refusal.isEmpty());
            // The box has to open with the claim's own refusal text and also name the option with
            // the path, in the form "(--sim-state <path>)", so that the reader knows which file is
            // meant.
            QVERIFY2(boxes[0].startsWith(refusal) &&
                         boxes[0].contains(QStringLiteral("(--sim-state ") +
                                           QString::fromStdString(stateFile) + QLatin1Char(')')),
                     qPrintable(boxes[0]));
        }
        // The byte wakes the child, and waitpid() then waits until it is gone. Both have to come
        // before the next claim, since the file counts as held for as long as the child lives.
        QCOMPARE(::write(release[1], "x", 1), ssize_t{1});
        ::waitpid(child, nullptr, 0);
        // These are the parent's copies of the four descriptors; the child's copies went with its
        // process.
        for (int fd : {ready[0], ready[1], release[0], release[1]}) {
            ::close(fd);
        }

        ui::ProgramObjects taking(backend, clock);
        QVERIFY(ui::claimStateFile(taking, backend, device, stateFile, dialogs));
        // The count is still the one box from the refused attempt, which is how the test sees that
        // a successful claim says nothing.
        QCOMPARE(boxes.size(), std::size_t{1});
        taking.device.claim.give();
    }
#endif

    // The rows sit on both sides of the switch at 120 pixels per inch: 119 still gets the small
    // set and 120 the large one. The large set adds the same 140 pixels to each measure: 606 to
    // 746, 200 to 340 and 100 to 240.
    void windowSizeFollowsPixelsPerInch_data() {
        QTest::addColumn<int>("ppi");
        QTest::addColumn<QSize>("size");             // at least this size
        QTest::addColumn<int>("pageControlHeight");  // 100 plus the set's extra size
        QTest::addColumn<bool>("exact");
        // An exact size is expected where the scaled panel fits the set's own window. The panel
        // ends at 16 + 537 = 553 pixels at 96 per inch, which is below 606; at 120 that is about
        // 691, below 746. At 119 it is about 685, above 606, and at 144 about 830, above 746, so
        // there the window has to be larger and the size is a lower bound.
        QTest::newRow("96") << 96 << QSize(606, 200) << 100 << true;
        QTest::newRow("119") << 119 << QSize(606, 200) << 100 << false;
        QTest::newRow("120") << 120 << QSize(746, 340) << 240 << true;
        QTest::newRow("144") << 144 << QSize(746, 340) << 240 << false;
        QTest::newRow("192") << 192 << QSize(746, 340) << 240 << false;
    }
    void windowSizeFollowsPixelsPerInch() {
        QFETCH(int, ppi);
        QFETCH(QSize, size);
        QFETCH(int, pageControlHeight);
        QFETCH(bool, exact);
        UiWorld world(ppi);
        if (exact) {
            QCOMPARE(world.form->size(), size);
        } else {
            QVERIFY(world.form->width() >= size.width());
            QVERIFY(world.form->height() >= size.height());
        }
        // The height is compared exactly in each row, even where the window size is only a lower
        // bound: the page control takes its height from the chosen set and does not scale within
        // it, so 192 pixels per inch gives 240 just as 120 does.
        QCOMPARE(world.form->pageTabs->height(), pageControlHeight);
        // The scaled panel, Start and the file list are inside the window.
        const QRect panel = world.panel().geometry();
        // QRect::right() is the last column inside the rectangle, that is left + width - 1, so a
        // strict comparison with the window's width is what "inside" means; bottom() works the
        // same way.
        QVERIFY(panel.right() < world.form->width());
        QVERIFY(panel.bottom() < world.form->height());
    }

    // Without a density given, the window reads the screen's: its physical pixels per inch,
    // with what the toolkit scales on its own counted in. Qt's offscreen screen has 96 dots
    // per inch at a device pixel ratio of 1; tests/ui/CMakeLists.txt runs this test again on
    // configured offscreen screens and names their density in NORVANE_TEST_SCREEN_PPI.
    void screenDensityIsReadWhenNotGiven() {
        if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
            QSKIP("the screen's density is known on the offscreen platform only");
        }
        // The variable has to hold a whole number. qEnvironmentVariableIntValue() gives 0 for text
        // it cannot read, and the comparison with the window's density then fails instead of
        // quietly falling back to 96.
        const int expected = qEnvironmentVariableIsSet("NORVANE_TEST_SCREEN_PPI")
                                 ? qEnvironmentVariableIntValue("NORVANE_TEST_SCREEN_PPI")
                                 : 96;
        UiWorld world;
        QCOMPARE(world.form->screenPixelsPerInch(), expected);
        // and start-up chose the layout of that density: the page control is 100 pixels high,
        // 240 from 120 pixels per inch on
        const int pageControlPixels = expected >= 120 ? 240 : 100;
        // Widget sizes are in device-independent pixels, so the height is multiplied by the device
        // pixel ratio to get physical ones: at a ratio of 2 a height of 120 counts as 240.
        // Rounding takes care of fractional ratios.
        QCOMPARE(qRound(world.form->pageTabs->height() * world.form->devicePixelRatioF()),
                 pageControlPixels);
    }

    void onlyTheUpdatePanelIsShown() {
        UiWorld world;
        world.form->show();
        // isVisible() is true only when the widget and its ancestors are shown, so the form has to
        // be on the screen before the checks below mean anything.
        QVERIFY(QTest::qWaitForWindowExposed(world.form.get()));
        QCOMPARE(world.form->windowTitle(), QStringLiteral("Yvo USB Audio Device Firmware Update"));
        QVERIFY(!world.form->pageTabs->isVisible());
        QTabWidget* pages = world.form->pageTabs;
        // A tab's visible flag is kept separately from the visibility of the tab widget, which is
        // hidden here. Comparing each flag with "is this the ISP page" holds for whatever number
        // of pages exists at this moment.
        for (int i = 0; i < pages->count(); ++i) {
            QCOMPARE(pages->isTabVisible(i), pages->widget(i) == world.form->ispPage);
        }

        ui::UpdatePanel& p = world.panel();
        // The list type is spelled out because the members point to different classes, and a bare
        // braced list in a range-for needs a single type to be deduced.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 p.deviceStatusLabel, p.updateFileStatus, p.updateStatusLabel,
                 p.firmwareVersionLabel, p.presenceIndicator, p.startButton, p.firmwareFileBox,
                 p.fileButton}) {
            QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        }
        // The panel these belong to is on the screen, so they must be hidden in their own right.
        // Detection does not need its check box to be seen: engineeringDefaults finds it checked
        // and the monitor detecting.
        for (QWidget* w :
             std::initializer_list<QWidget*>{p.detectDeviceBox, p.vidEdit, p.pidEdit,
                                             p.vidEdit->editLabel(), p.pidEdit->editLabel()}) {
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
        }
        QVERIFY(!world.form->loadWarningsNote->isVisible());
        QVERIFY(!p.updateProgress->isVisible());

        QCOMPARE(p.startButton->text(), QStringLiteral("Start"));
        // Start is disabled while there is neither a device nor a file;
        // simulationOptionsFromTheCommandLine finds it enabled once it has both.
        QVERIFY(!p.startButton->isEnabled());
        QCOMPARE(p.deviceStatusLabel->text(), QStringLiteral("No device is available"));
        QCOMPARE(p.updateFileStatus->text(), QStringLiteral("No Updated File !"));
        QCOMPARE(p.updateStatusLabel->text(), QString());
        QCOMPARE(p.firmwareVersionLabel->text(), QStringLiteral("Current Firmware:"));
        QCOMPARE(p.firmwareFileBox->currentText(), QString());
        QCOMPARE(p.fileButton->text(), QStringLiteral("File"));
        // The indicator tells presence by its colour, and with no device it has the plain button
        // face.
        QCOMPARE(ui::colourOf(p.presenceIndicator), ui::buttonFace());
    }

    // At 96 pixels per inch the scale factor is 1, so the designed coordinates can be compared as
    // they stand. The controls' coordinates are relative to the panel and the panel's to its own
    // parent.
    void updatePanelPositions() {
        UiWorld world(96);
        ui::UpdatePanel& p = world.panel();
        QCOMPARE(p.geometry(), QRect(16, 8, 537, 150));
        QCOMPARE(p.presenceIndicator->geometry(), QRect(20, 8, 73, 23));
        QCOMPARE(p.startButton->geometry(), QRect(424, 0, 75, 25));
        QCOMPARE(p.firmwareFileBox->geometry(), QRect(112, 104, 417, 21));
        QCOMPARE(p.fileButton->geometry(), QRect(16, 104, 81, 23));
        // Labels are compared by position alone, since their size depends on the text and on the
        // font the machine has.
        QCOMPARE(p.deviceStatusLabel->pos(), QPoint(100, 10));
        QCOMPARE(p.updateFileStatus->pos(), QPoint(100, 50));
        QCOMPARE(p.updateStatusLabel->pos(), QPoint(98, 75));
        QCOMPARE(p.firmwareVersionLabel->pos(), QPoint(380, 82));
        // Below the designed controls, inside the panel.
        QVERIFY(p.updateProgress->geometry().top() >= p.firmwareFileBox->geometry().bottom());
        // The file list ends at row 104 + 21 - 1 = 124 and the panel is 150 high, so the progress
        // bar has to fit into rows 124 to 149.
        QVERIFY(p.updateProgress->geometry().bottom() < p.height());
    }

    // QFont::family() returns the family asked for and not the one the system substituted, so
    // these names match on a machine that has neither font.
    void updatePanelFonts() {
        UiWorld world;
        ui::UpdatePanel& p = world.panel();
        QCOMPARE(world.form->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(world.form->font().pixelSize(), 11);
        for (QWidget* w : std::initializer_list<QWidget*>{p.updateFileStatus, p.deviceStatusLabel,
                                                          p.updateStatusLabel,
                                                          p.firmwareVersionLabel, p.fileButton}) {
            QCOMPARE(w->font().family(), QStringLiteral("Microsoft YaHei UI"));
            // A QFont holds its size either in points or in pixels and answers -1 for the other.
            // Comparing pointSize() here and pixelSize() for the form and the file list therefore
            // also fixes the unit in which each was set.
            QCOMPARE(w->font().pointSize(), 10);
        }
        QVERIFY(p.fileButton->font().bold());
        QCOMPARE(p.firmwareFileBox->font().family(), QStringLiteral("Microsoft YaHei UI"));
        QCOMPARE(p.firmwareFileBox->font().pixelSize(), 11);
    }

    // Both grids are laid out as a 16 by 16 table of byte addresses: column 0 holds the high
    // digit's row start and row 0 the low digit. Address 0xA5, for example, belongs to row 11,
    // headed A0, and column 6, headed 05.
    void gridHeadings() {
        UiWorld world;
        for (ui::StringGrid* grid : {world.form->registerPage()->registerGrid,
                                     world.form->i2cAccessPage()->registerGrid}) {
            QCOMPARE(grid->columnCount(), 17);
            QCOMPARE(grid->rowCount(), 17);
            QCOMPARE(grid->cell(0, 0), QString());
            for (int i = 0; i <= 15; ++i) {
                const QString across = QString::asprintf("%02X", i);
                const QString down = QString::asprintf("%02X", i * 16);
                // Mind the argument order: cell() takes the column first, while
                // QTableWidget::item() below takes the row first. So cell(i + 1, 0) and item(0, i
                // + 1) are the same heading cell.
                QCOMPARE(grid->cell(i + 1, 0), across);
                QCOMPARE(grid->cell(0, i + 1), down);
                QVERIFY(!(grid->item(0, i + 1)->flags() & Qt::ItemIsEditable));
            }
            // Two fixed literals, so that the headings are not checked solely against a format
            // call: column 11 is index 10, hence 0A, and row 16 is 15 * 16 = 240, hence F0.
            QCOMPARE(grid->cell(11, 0), QStringLiteral("0A"));
            QCOMPARE(grid->cell(0, 16), QStringLiteral("F0"));
            for (int r = 1; r <= 16; ++r) {
                for (int c = 1; c <= 16; ++c) {
                    QVERIFY(grid->cell(c, r).isEmpty());
                }
            }
        }
    }

    // These are the values left by start-up alone; the form is neither shown nor touched before
    // they are read.
    void engineeringDefaults() {
        UiWorld world;
        ui::IspPage& isp = *world.form->ispPage;
        QVERIFY(isp.ispModeBox->isChecked());
        QVERIFY(!isp.protectBox->isChecked());
        for (QCheckBox* box :
             {isp.readFileBox, isp.eraseBox, isp.blankCheckBox, isp.programBox, isp.verifyBox}) {
            QVERIFY(box->isChecked());
        }
        QVERIFY(isp.wholeFlashRadio->isChecked());
        // The edits keep their 64 although "All" is selected, and the range in force does not come
        // from them: 64 KB would be 65536 bytes, while flashRange has 32768.
        QCOMPARE(isp.rangeStartEdit->text(), QStringLiteral("64"));
        QCOMPARE(isp.rangeSizeEdit->text(), QStringLiteral("64"));
        // The range handler ran with "All": fields greyed, the whole first 32 KiB.
        QVERIFY(!isp.rangeStartEdit->isEnabled());
        QVERIFY(!isp.sizeUnit->isEnabled());
        QCOMPARE(world.program->flashRange.start, 0u);
        QCOMPARE(world.program->flashRange.size, 32768u);

        // Hidden on the ISP page, except the instruction group.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 isp.rangeGroup, isp.functionTestGroup, isp.ispModeBox, isp.protectBox,
                 isp.readFileBox, isp.eraseBox, isp.blankCheckBox, isp.programBox, isp.verifyBox}) {
            // isHidden() is used because the form was never shown here: isVisible() would be false
            // for each widget, whereas isHidden() is true only for those hidden in their own
            // right.
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        }
        QVERIFY(!isp.flashCommandGroup->isHidden());

        // The ids exist twice, as program texts and in the panel's edits, and start-up has to
        // leave both with the same value.
        QCOMPARE(world.program->vidText, std::string("2fc6"));
        QCOMPARE(world.program->pidText, std::string("f800"));
        QCOMPARE(world.panel().vidEdit->text(), QStringLiteral("2fc6"));
        QCOMPARE(world.panel().pidEdit->text(), QStringLiteral("f800"));
        QVERIFY(world.panel().detectDeviceBox->isChecked());
        QVERIFY(!world.panel().vidEdit->isEnabled());
        QVERIFY(world.form->monitor().detectionOn);
        QVERIFY(!world.program->flags.updateRunning);
        QVERIFY(!world.program->flags.updateFinished);
    }

    void parameterRecordDrawn() {
        UiWorld world;
        // The second line of expected values follows from this record: bits 5 and 4 of 0xA1 are
        // binary 10, which is 2, so the third MCLK button is the checked one.
        const ui::ParameterRecord start{0xA1, 0x00, 0x00, 0x00};
        QCOMPARE(world.program->deviceParameters, start);
        ui::ParameterPage& p = *world.form->parameterPage();
        QCOMPARE(p.eepromNote->text(), QStringLiteral("EEPROM not Available"));
        QVERIFY(p.dsdNativeRadio->isChecked());
        QVERIFY(p.i2s32BitRadio->isChecked());
        QVERIFY(p.spdif24BitRadio->isChecked());
        QVERIFY(p.mclkFrequencyRadios[2]->isChecked());
        QVERIFY(!p.mclkFrequencyRadios[0]->isChecked());
        QVERIFY(p.i2sStandardRadio->isChecked());
        for (QCheckBox* box :
             {p.i2sSwapBox, p.dsdSwapBox, p.mclkOffBox, p.i2sOffBox, p.spdifOffBox}) {
            QVERIFY(!box->isChecked());
        }
    }

    // Each row pairs four record bytes with the full set of controls they must switch on. In 35
    // bits 5 and 4 are 11 and give rbnMCLKOutFreq3, in 4A they are 00 and in 91 they are 01. The
    // top bit of the last byte decides the EEPROM note: 80 gives "EEPROM Exist", while 7F, with
    // all the lower bits set, does not.
    void showParametersDrawsEveryBit_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("checked");  // names of the controls that must be checked
        QTest::addColumn<QString>("eeprom");
        QTest::newRow("35 00 00 80") << QByteArray::fromHex("35000080")
                                     << "rbnI2Slen0 rbnSPDIFlen1 chkI2SLRSwap rbnMCLKOutFreq3 "
                                        "rbnI2SFormat0 rbnDSDOut1"
                                     << "EEPROM Exist";
        QTest::newRow("4A E0 00 00") << QByteArray::fromHex("4AE00000")
                                     << "rbnI2Slen1 rbnSPDIFlen0 chkDSDLRSwap rbnMCLKOutFreq0 "
                                        "rbnI2SFormat1 rbnDSDOut1 chkMCLKOutOff chkI2SOutOff "
                                        "chkSPDIFOutOff"
                                     << "EEPROM not Available";
        QTest::newRow("91 20 FF 7F") << QByteArray::fromHex("9120FF7F")
                                     << "rbnI2Slen0 rbnSPDIFlen1 rbnMCLKOutFreq1 rbnI2SFormat0 "
                                        "rbnDSDOut0 chkSPDIFOutOff"
                                     << "EEPROM not Available";
    }
    void showParametersDrawsEveryBit() {
        QFETCH(QByteArray, record);
        QFETCH(QString, checked);
        QFETCH(QString, eeprom);
        UiWorld world;
        ui::ParameterRecord r{};
        // The copy runs over the whole byte array, so a row may not hold more bytes than a
        // ParameterRecord; the rows have four each.
        std::copy(record.begin(), record.end(), r.begin());
        // The record is replaced before the page is first asked for, and showParameters() is then
        // called explicitly, so the result does not hinge on whether building the page already
        // drew it.
        world.program->deviceParameters = r;
        ui::ParameterPage& p = *world.form->parameterPage();
        p.showParameters();
        QCOMPARE(p.eepromNote->text(), eeprom);
        const QStringList expected = checked.split(QLatin1Char(' '));
        for (QAbstractButton* b : p.findChildren<QAbstractButton*>()) {
            // Plain push buttons on the page are passed over because they cannot be checked. The
            // rest are compared in both directions, so a control missing from the row's list must
            // be off; this catches a bit that switches on too much.
            if (b->isCheckable()) {
                QCOMPARE(b->isChecked(), expected.contains(b->objectName()));
            }
        }
        // Drawing sets many check boxes and radio buttons; the record must come out of it
        // unchanged, so none of those changes may be written back.
        QCOMPARE(world.program->deviceParameters, r);
    }

    void builtInBlockCopiedAtStart() {
        UiWorld world;
        const auto block = norvane::builtInBlock();
        const auto& image = world.program->flashImage->bytes;
        const auto& modify = world.program->modifyImage->bytes;
        // Only the length of the block is compared, which leaves room for buffers that are larger.
        // The bytes are in both images from the start, yet both lengths below are 0, so a filled
        // buffer must not be taken for a loaded file.
        QVERIFY(std::equal(block.begin(), block.end(), image.begin()));
        QVERIFY(std::equal(block.begin(), block.end(), modify.begin()));
        QCOMPARE(world.program->flashImage->imageLength, 0u);
        QCOMPARE(world.program->modifyImage->modifyLength, 0u);
    }

    // The block has three stretches: data up to 20940, then 9780 bytes of 0xFF up to 30720, which
    // is 30 KiB, and finally 2048 bytes of zero up to 32768.
    void builtInBlockLayout() {
        const auto block = norvane::builtInBlock();
        QCOMPARE(block.size(), std::size_t{32768});
        const auto data = block.first(20940);
        // Fewer than 1000 of the 20940 bytes, under 5 percent, may be 0xFF. A block that was
        // mostly fill would pass the size check but not this one.
        QVERIFY(std::count(data.begin(), data.end(), 0xFF) < 1000);
        QVERIFY(std::all_of(block.begin() + 20940, block.begin() + 30720,
                            [](std::uint8_t b) { return b == 0xFF; }));
        QVERIFY(std::all_of(block.begin() + 30720, block.end(),
                            [](std::uint8_t b) { return b == 0x00; }));
        const std::string_view marker = "ZAROR_Tabl";
        // std::search returns the end iterator when the sequence does not occur, so equality here
        // means that the marker is nowhere in the block.
        QVERIFY(std::search(block.begin(), block.end(), marker.begin(), marker.end()) ==
                block.end());
    }

    // The labels have a fixed width of 8 characters, padded on the left: " 44.1KHz" gets one space
    // and "176.4KHz" fills the width. An index without a rate holds 8 spaces and not an empty
    // string, so the width holds for it as well.
    void rateTables() {
        const ui::RateLabels pcm = ui::makePcmRateLabels();
        const ui::RateLabels dsd = ui::makeDsdRateLabels();
        for (std::size_t i = 0; i < 16; ++i) {
            QCOMPARE(pcm[i].size(), std::size_t{8});
            QCOMPARE(dsd[i].size(), std::size_t{8});
        }
        const std::string blank(8, ' ');
        const std::vector<std::pair<std::size_t, std::string>> pcmEntries = {
            {0, " 44.1KHz"}, {1, "   48KHz"}, {4, "176.4KHz"}, {7, "  384KHz"},
            {9, "  768KHz"}, {10, blank},     {15, blank}};
        for (const auto& [i, text] : pcmEntries) {
            QCOMPARE(pcm[i], text);
        }
        // The samples lie at the edges of the two groups. DoP starts at 0 and DSD at 8 with the
        // same rates in the same order, so 3 and 3 + 8 = 11 both say 512, and the entries just
        // after each group, 4 and 12, are blank.
        const std::vector<std::pair<std::size_t, std::string>> dsdEntries = {
            {0, " DoP  64"}, {3, " DoP 512"}, {4, blank},       {7, blank},
            {8, " DSD  64"}, {9, " DSD 128"}, {11, " DSD 512"}, {12, blank}};
        for (const auto& [i, text] : dsdEntries) {
            QCOMPARE(dsd[i], text);
        }
    }

    // The window is built directly, without options and without being shown, so an active timer
    // must have been started by the constructor. Its interval is in milliseconds.
    void timerRunsFromTheStart() {
        norvane::platform::VirtualClock clock;
        norvane::sim::SimBackend backend(clock);
        ui::ProgramObjects program(backend, clock);
        ui::MainWindow form(program);
        QVERIFY(form.monitorTimer->isActive());
        QCOMPARE(form.monitorTimer->interval(), 100);
        QCOMPARE(form.monitorTimer->objectName(), QStringLiteral("Timer1"));
    }

    // The window started with the command line's simulation options: a device that reports
    // the firmware version given, and a flash that stays busy, whose failure the window
    // shows and whose flash does not get the image.
    void simulationOptionsFromTheCommandLine() {
        // The arguments take the whole route of a real start: parsing, the simulation settings
        // made from the parsed line, and the devices plugged from those settings into the backend
        // that the window already watches.
        const ui::CommandLine line =
            ui::parseCommandLine({"--simulate", "--sim-fault", "flash-busy", "--sim-version", "3.4",
                                  "--sim-flash", "c2-32", "--engineering"});
        // Comparing the error text with an empty string, instead of just testing for it, makes a
        // failure print what the parser objected to.
        QCOMPARE(QString::fromStdString(line.error), QString());
        QVERIFY(line.engineering);
        UiWorld world;
        const auto devices = norvane::sim::plugSimulatedDevices(
            world.backend, norvane::sim::simulationSettings(line.simulation));
        QCOMPARE(devices.size(), std::size_t{1});
        world.form->show();
        QVERIFY(world.tickUntilFound(6) > 0);
        QCOMPARE(world.label("lblFWVer"), QStringLiteral("Current Firmware:V3.4"));
        QCOMPARE(devices[0]->chip().flash().profile().name, std::string("c2-32"));

        std::vector<std::uint8_t> image(4096);
        for (std::size_t i = 0; i < image.size(); ++i) {
            // The pattern is cut to a byte: 1, 8, 15 and so on, and index 37 gives 260, stored as
            // 4. As 7 is odd, each run of 256 bytes contains every value once, so the image can be
            // mistaken neither for erased flash nor for a constant fill.
            image[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), image));
        QVERIFY(world.start()->isEnabled());
        // The answer has to be queued before the click, because the update runs inside it: the
        // labels are read as soon as mouseClick() returns.
        world.answers = {norvane::flash::Answer::Ok};
        QTest::mouseClick(world.start(), Qt::LeftButton);

        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Erase Flash Fail"));
        QVERIFY(world.program->flags.updateFailed);
        const auto after = devices[0]->chip().flash().contents();
        // The run stops at the erase step, so the image must not be in the flash. The chip must
        // also have left ISP mode, which shows that the way out is taken after a failure too.
        QVERIFY(!std::equal(image.begin(), image.end(), after.begin()));
        QVERIFY(!devices[0]->chip().ispMode());
    }

    // Every designed control exists under its name, so a handler can find it by a built
    // name, with its kind, caption and enabled state after start-up.
    void controlExists_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("enabled");
        // The tag of a row is the object name that controlExists looks up. Enabled is the default,
        // so a row that ends in false marks a control that start-up leaves disabled. For a line
        // edit the caption column means its text, and kinds without a caption, such as frames,
        // lists and scroll bars, have an empty one.
        const auto row = [](const char* name, const char* kind, const char* caption,
                            bool enabled = true) {
            QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(caption)
                                << enabled;
        };
        // Update panel.
        row("pnlUSB", "QFrame", "");
        row("lblDetectDevice", "QLabel", "No device is available");
        row("lblUpdaeFileStatus", "QLabel", "No Updated File !");
        row("lblISPProcStatus", "QLabel", "");
        row("lblFWVer", "QLabel", "Current Firmware:");
        row("pnlUSBExist", "QFrame", "");
        row("btnSimpleAuto", "QPushButton", "Start", false);
        row("cbxReadISPFile", "QComboBox", "");
        row("USBLoadFileBitBtn", "QPushButton", "File");
        row("chkDetectUSB", "QCheckBox", "Detect Device");
        row("lbledtVID", "QLineEdit", "2fc6", false);
        row("lbledtPID", "QLineEdit", "f800", false);
        row("MainPageControl", "QTabWidget", "");
        // Register page.
        row("TabSheet1", "QWidget", "");
        row("btnReadAll", "QPushButton", "Read Bank");
        row("RegStringGrid1", "QTableWidget", "");
        row("lblRegAddr", "QLabel", "Reg 0x00");
        row("lblRegData", "QLabel", "= 0x00");
        row("Panel2", "QFrame", "");
        row("Label1", "QLabel", "7 6 5 4 3 2 1 0");
        row("chkBit0", "QCheckBox", "");
        row("chkBit7", "QCheckBox", "");
        // I2C access page.
        row("PageMI2CCtrl", "QWidget", "");
        row("btnReadMI2C", "QPushButton", "Read");
        row("StringGridMIIC", "QTableWidget", "");
        row("Label6", "QLabel", "Slave Address: 0x");
        row("edtMI2CAddr", "QLineEdit", "20");
        row("Label15", "QLabel", "(enter)");
        row("lblMI2CRegAddr", "QLabel", "Reg 0x00");
        row("lblMI2CRegData", "QLabel", "= 0x00");
        row("Panel3", "QFrame", "");
        row("Label3", "QLabel", "7 6 5 4 3 2 1 0");
        row("chkMI2CBit0", "QCheckBox", "");
        row("chkMI2CBit7", "QCheckBox", "");
        // ISP page.
        row("PageISPCtrl", "QWidget", "");
        row("btnUSBISPAuto", "QPushButton", "Auto");
        row("lblUSBProcessInfo", "QLabel", "Status:");
        row("lblUSBISPProcess", "QLabel", "Process Addr: 0x000000");
        row("lblUSBChecksum", "QLabel", "Checksum :");
        row("lblUSBISPStatusReg", "QLabel", "Status Register: 0x00");
        row("chkISPMode", "QCheckBox", "ISP Mode");
        row("chkReadFile", "QCheckBox", "Reload File");
        row("chkErase", "QCheckBox", "Erase");
        row("chkBlank", "QCheckBox", "Blank");
        row("chkProgram", "QCheckBox", "Program");
        row("chkVerify", "QCheckBox", "Verify");
        row("chkProtect", "QCheckBox", "Flash Protect");
        row("GroupBox1", "QGroupBox", "Function Test");
        row("btnUSBChipID", "QPushButton", "Chip ID");
        row("lblUSBChipID", "QLabel", "0x00");
        row("btnEnterISP", "QPushButton", "Enter ISP");
        row("btnUSBReadStatus", "QPushButton", "Read Status");
        row("lblUSBStatus", "QLabel", "0x00");
        row("lbledtUSBWriteStatus", "QLineEdit", "");
        row("btnUSBWriteEnable", "QPushButton", "Write Enable");
        row("btnUSBWriteDisable", "QPushButton", "Write Disable");
        row("btnUSBErase", "QPushButton", "Erase");
        row("btnUSBBlank", "QPushButton", "Blank Check");
        row("btnUSBProgram", "QPushButton", "Program");
        row("btnUSBVerify", "QPushButton", "Verify");
        row("btnReadBack", "QPushButton", "Read Flash");
        row("Button1", "QPushButton", " Save");
        row("gbxISPRange", "QGroupBox", "Flash Access Range");
        row("rbnRange0", "QRadioButton", "All");
        row("rbnRange1", "QRadioButton", "Assign Range");
        // Both fields and their units are disabled because "All" is the selected range, while
        // their text stays in place for when a range is assigned.
        row("lbledISPStart", "QLineEdit", "64", false);
        row("lbledISPRange", "QLineEdit", "64", false);
        row("Label20", "QLabel", "KB", false);
        row("Label21", "QLabel", "KB", false);
        row("gbxFlashCMD", "QGroupBox", "Flash Instruction");
        row("lbledIspCmdRDID", "QLineEdit", "9F");
        row("lbledIspCmdWREN", "QLineEdit", "06");
        row("lbledIspCmdWRDS", "QLineEdit", "04");
        row("lbledIspCmdERAL", "QLineEdit", "C7");
        row("lbledIspCmdRDSD", "QLineEdit", "05");
        row("lbledIspCmdWRSD", "QLineEdit", "01");
        row("lbledIspCmdPP", "QLineEdit", "02");
        row("lbledIspCmdRead", "QLineEdit", "03");
        // Parameter page.
        row("Parameter", "QWidget", "");
        row("lblEepAvail", "QLabel", "EEPROM not Available");
        row("btnReadPara", "QPushButton", "Read back");
        row("btnSetPara", "QPushButton", "Set");
        row("Label8", "QLabel", "System General Setting");
        row("GroupBox2", "QGroupBox", "Output when  DSD in");
        row("rbnDSDOut0", "QRadioButton", "DSD");
        row("rbnDSDOut1", "QRadioButton", "DoP");
        row("GroupBox3", "QGroupBox", "I2S Output length");
        row("rbnI2Slen0", "QRadioButton", "32 bit");
        row("rbnI2Slen1", "QRadioButton", "24 bit");
        row("GroupBox4", "QGroupBox", "SPDIF Output length");
        row("rbnSPDIFlen0", "QRadioButton", "32 bit");
        row("rbnSPDIFlen1", "QRadioButton", "24 bit");
        row("GroupBox5", "QGroupBox", "I2S MCLK Output Frequency");
        row("rbnMCLKOutFreq0", "QRadioButton", "128 Fs");
        row("rbnMCLKOutFreq1", "QRadioButton", "256 Fs");
        row("rbnMCLKOutFreq2", "QRadioButton", "512 Fs");
        row("rbnMCLKOutFreq3", "QRadioButton", "1024 Fs");
        row("GroupBox6", "QGroupBox", "I2S Format ");
        row("rbnI2SFormat0", "QRadioButton", "Standard");
        row("rbnI2SFormat1", "QRadioButton", "Left Justify");
        row("chkI2SLRSwap", "QCheckBox", "I2S Output Channel Swap");
        row("chkDSDLRSwap", "QCheckBox", "DSD Output Channel Swap");
        row("chkMCLKOutOff", "QCheckBox", "MCLK Output Off");
        row("chkI2SOutOff", "QCheckBox", "I2S Output Off");
        row("chkSPDIFOutOff", "QCheckBox", "SPDIF Output Off");
        row("lbledSysVID", "QLineEdit", "2fc0");
        row("lbledSysPID", "QLineEdit", "6012");
        row("Label2", "QLabel", "Prodcut Information String (Max. 31 character)");
        row("lbledSysStr1", "QLineEdit", "Norvane-inc");
        row("lbledSysStr2", "QLineEdit", "Norvane-inc UAC2 22");
        row("lbledSysStr3", "QLineEdit", "KXUA170203");
        row("Label4", "QLabel", "(Manufacturer)");
        row("Label5", "QLabel", "(Model Name)");
        row("Label7", "QLabel", "(Serial Number)");
        // Information page and its Special I2C access group.
        row("Information", "QWidget", "");
        row("lblConnect", "QLabel", "USB connected");
        row("lblMute", "QLabel", "Unmute");
        row("lblCurrentFormat0", "QLabel", "Input Format:");
        row("lblCurrentFormat1", "QLabel", "PCM");
        row("lblCurrentFreq0", "QLabel", "Input Freq:  ");
        row("lblCurrentFreq1", "QLabel", "176.4KHz");
        row("btnUpdateStatus", "QPushButton", "Update");
        row("btnHID0", "QPushButton", "HID Prev");
        row("btnHID1", "QPushButton", "HID Vol -");
        row("btnHID2", "QPushButton", "HID Play");
        row("btnHID3", "QPushButton", "HID Vol +");
        row("btnHID4", "QPushButton", "HID Next");
        row("GroupBox7", "QGroupBox", "Special I2C access");
        row("Label16", "QLabel", "Slave Address: 0x");
        row("edtMI2CAddr1", "QLineEdit", "20");  // the shared address its transactions use
        row("Label17", "QLabel", "(enter)");
        row("Label18", "QLabel", "Command Len.");
        row("srblen0", "QScrollBar", "");
        row("lbllencmd", "QLabel", "1");
        row("Label19", "QLabel", "Data Len.");
        row("srblen1", "QScrollBar", "");
        row("lbllendat", "QLabel", "1");
        row("Add", "QLabel", "Command");
        row("edtI2Ccmd0", "QLineEdit", "00");
        // The length label above says 1, so only the first command byte can be edited; the data
        // bytes further down follow the same rule.
        row("edtI2Ccmd1", "QLineEdit", "00", false);
        row("edtI2Ccmd4", "QLineEdit", "00", false);
        row("Label22", "QLabel", "Data");
        row("edtI2Cdat0", "QLineEdit", "00");
        row("edtI2Cdat4", "QLineEdit", "00", false);
        row("btnWriteSpecI2C", "QPushButton", "Write");
        row("btnReadSpecI2C", "QPushButton", "Read");
        // User-parameter table page.
        row("BinFile", "QWidget", "");
        row("Label13", "QLabel", "Modify User parameter and save to new Binary File");
        row("CurrentFileBitBtn", "QPushButton", "Current File");
        row("lblCurrentFilePath", "QLabel", "...");
        row("btnCheck", "QPushButton", "Check", false);
        row("lblStatusReport", "QLabel", "");
        row("lblSaveDone", "QLabel", "");
        row("GroupBox9", "QGroupBox", "User information New Setting ", false);
        row("labedtNewVID", "QLineEdit", "2FC6", false);
        row("labedtNewPID", "QLineEdit", "6012", false);
        row("Label9", "QLabel", "Manufacture:", false);
        row("edtNewStr0", "QLineEdit", "Norvane-inc", false);
        row("Label10", "QLabel", "Product Name:", false);
        row("edtNewStr1", "QLineEdit", "Norvane-inc UAC22", false);
        row("Label11", "QLabel", "Serial Number:", false);
        row("edtNewStr2", "QLineEdit", "KXUA170405", false);
        row("Label12", "QLabel", "Play Port:", false);
        row("edtNewStr3", "QLineEdit", "Primary Play Interface", false);
        row("Label14", "QLabel", "Record Port:", false);
        row("edtNewStr4", "QLineEdit", "Record Interface", false);
        row("btnSaveBitBin", "QPushButton", "New File", false);
        row("lblSaveBinPath", "QLabel", "...");
        row("btnSaveBin", "QPushButton", " Save", false);
    }
    void controlExists() {
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        QFETCH(bool, enabled);
        UiWorld world;
        // the engineering pages other than ISP are built when first wanted: here, with the
        // values start-up gave them
        static_cast<void>(world.form->registerPage());
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        // The search covers all levels below the form, and exactly one hit is demanded: with two
        // controls of one name, a lookup by name would return one of them without any sign of the
        // other.
        const QList<QWidget*> found = world.form->findChildren<QWidget*>(name);
        QCOMPARE(found.size(), 1);
        QWidget* w = found.constFirst();
        // inherits() accepts derived classes, so a LabeledEdit passes as a QLineEdit. On failure
        // the real class name is printed.
        QVERIFY2(w->inherits(kind.toLatin1().constData()), w->metaObject()->className());
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            text = b->text();
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            text = l->text();
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            text = e->text();
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            text = g->title();
        }
        // The comparison is exact, including leading and trailing spaces as in " Save" or "I2S
        // Format ". A kind that none of the branches covers leaves text empty and has to match an
        // empty caption.
        QCOMPARE(text, caption);
        // isEnabled() gives the effective state: a control inside a disabled parent counts as
        // disabled even if it was never disabled itself.
        QCOMPARE(w->isEnabled(), enabled);
    }

    void labelledEditsCarryTheirLabels_data() {
        QTest::addColumn<QString>("label");
        const auto row = [](const char* name, const char* label) {
            QTest::newRow(name) << QString::fromLatin1(label);
        };
        row("lbledtVID", "VID:");
        row("lbledtPID", "PID:");
        row("lbledtUSBWriteStatus", "Write Status : 0x");
        row("lbledISPStart", "Start Addr:");
        row("lbledISPRange", "Size: ");
        row("lbledIspCmdRDID", "Chip ID:");
        row("lbledIspCmdWRSD", "Write Status: ");
        row("lbledIspCmdPP", "Page Program: ");
        row("lbledSysVID", "VID:");
        row("lbledSysStr1", "String 1:");
        row("lbledSysStr3", "String 3:");
        row("labedtNewVID", "VID:");
        row("labedtNewPID", "PID:");
    }
    void labelledEditsCarryTheirLabels() {
        QFETCH(QString, label);
        UiWorld world;
        // The call is made for its side effect; without it the labels of the parameter and file
        // pages could not be found.
        static_cast<void>(world.form->parameterPage());  // built when first wanted
        auto* edit =
            world.form->findChild<ui::LabeledEdit*>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(edit != nullptr);
        QCOMPARE(edit->editLabel()->text(), label);
        // On the left, 3 pixels apart.
        QCOMPARE(edit->editLabel()->geometry().right() + 1 + 3, edit->x());
    }

    void closingWithAKnownDeviceClosesIt() {
        UiWorld world;
        world.plug(UiWorld::audioDevice());
        world.form->show();
        QVERIFY(world.tickUntilFound(6) > 0);
        // The lease is still alive when the window closes, so the channel cannot have been shut
        // merely by its last user leaving: closing the window must shut it itself. Being declared
        // after world, the lease is destroyed before the channel it refers to.
        const norvane::ChannelLease held(world.program->usb);  // an action holding the channel
        QVERIFY(held.opened());
        QVERIFY(world.form->close());
        QVERIFY(!world.program->usb.isOpen());
        QCOMPARE(world.backend.openHandleCount(), std::size_t{0});
    }

    void closingWithNoKnownDeviceLeavesTheChannel() {
        UiWorld world;
        world.plug(UiWorld::audioDevice());
        world.form->show();
        QVERIFY(world.tickUntilFound(6) > 0);
        const norvane::ChannelLease held(world.program->usb);  // an action holding the channel
        QVERIFY(held.opened());
        // Only the knowledge of the device is dropped; the channel stays open under the lease.
        // Together with the test above this pins down that closing the window goes by the found
        // device and not by whether the channel is open.
        world.program->usb.clearFound();
        QVERIFY(world.form->close());
        QVERIFY(world.program->usb.isOpen());
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the generated code
// included below has to follow it in this file; without that include the class's meta-object would
// be undefined at link time.
QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
