// SPDX-License-Identifier: MIT
// The parameter page, the user-parameter table page and the flash bench, driven through
// their controls against the simulated chip.

#include <QCheckBox>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QToolTip>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "tests/ui/UiWorld.h"

using norvane::test::UiWorld;
namespace ui = norvane::ui;
namespace sim = norvane::sim;

namespace {

// Drives the real pages by clicks and key events and compares three things: the labels and
// controls on the page, the program's own state, and the simulated chip behind it. A test builds
// its own UiWorld, usually plugs a device and waits until the monitor finds it, then acts on a
// page. Clicks and keys are delivered synchronously, so an operation has ended by the time the
// next line checks its result. Tests that send flash commands singly click Enter ISP first, and
// those that erase or program that way also clear the flash's status; Auto enters and leaves ISP
// mode by itself.
void pressKey(QWidget* edit, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
}

// A device found by the monitor, in audio mode.
sim::SimDevice& plugAndFind(UiWorld& world, bool eeprom = false) {
    auto config = UiWorld::audioDevice();
    config.eepromPresent = eeprom;
    sim::SimDevice& device = world.plug(config);
    // A negative result means that the monitor did not find the device within the ticks allowed.
    // The helper returns a reference, so it cannot use QVERIFY, which leaves the function with a
    // plain return; qFatal ends the whole program instead.
    if (world.tickUntilFound(8) < 0) {
        qFatal("the simulated device was not found");
    }
    return device;
}

// What a widget showed each time it was painted.
class PaintRecorder final : public QObject {
  public:
    // The text is fetched through a callback, since widgets of different classes have no common
    // text() to call. Whatever the callback captures must live as long as the recorder does.
    PaintRecorder(QWidget* widget, std::function<QString()> text) : text_(std::move(text)) {
        widget->installEventFilter(this);
    }
    // A filter sees an event before the widget does, so the text kept is the one that this paint
    // is about to draw. Returning false passes the event on; returning true would swallow it and
    // the widget would not be drawn.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted.append(text_());
        }
        return false;
    }
    QStringList painted;

  private:
    std::function<QString()> text_;
};

// The caller must leave room for the marker's 13 characters: at + 13 may not exceed size, as
// nothing here checks it. The fill 0x5A is the ASCII code of Z, the marker's first letter, so a
// test that finds Z in the flash has found image data, not necessarily the marker.
std::vector<std::uint8_t> imageWithMarkerAt(std::size_t size, std::size_t at) {
    std::vector<std::uint8_t> bytes(size, 0x5A);
    const std::string marker = "ZAROR_Table01";
    std::copy(marker.begin(), marker.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

}  // namespace

// QtTest runs the private slots in the order of their declaration. A slot whose name ends in _data
// is not a test itself: it supplies the rows for the slot of the same name without the ending. As
// no state is kept in the class, tests can be added or moved without upsetting others.
class BenchPagesTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // QtTest knows this slot by its name and runs it once, before the first test.
    void initTestCase() { norvane::test::requireFont(); }

    // The record starts as 0xA1, with 2 in bits 5..4 of byte 0, the master clock choice. Button 1
    // makes those bits 01 and the byte 0x91, button 3 makes them 11 and the byte 0xB1. Left
    // justified sets bit 6, giving 0xF1, and the S/PDIF box sets bit 5 of byte 1, giving 0x20.
    // Each step builds on the one before, so a click that touched a neighbouring field would show
    // up at once.
    void parameterClicksRewriteTheirBitsAndSetSendsThem() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::ParameterPage& page = *world.form->parameterPage();
        page.mclkFrequencyRadios[1]->click();
        QCOMPARE(world.program->deviceParameters[0], std::uint8_t{0x91});
        page.mclkFrequencyRadios[3]->click();
        QCOMPARE(world.program->deviceParameters[0], std::uint8_t{0xB1});
        page.i2sLeftJustifiedRadio->click();
        QCOMPARE(world.program->deviceParameters[0], std::uint8_t{0xF1});
        page.spdifOffBox->click();
        QCOMPARE(world.program->deviceParameters[1], std::uint8_t{0x20});
        page.setButton->click();
        const ui::ParameterRecord sent{0xF1, 0x20, 0x00, 0x00};
        QCOMPARE(device.chip().parameterStore().record, sent);
        QVERIFY(world.label("lblParaStatus").contains(QStringLiteral("done")));
    }

    // The record is put into the chip behind the program's back, so the controls can only get it
    // through Read. 0x35 is 0011 0101: bit 0 set is 32 bit I2S, bit 2 is the I2S channel swap,
    // bits 5..4 are 3 and so the fourth clock button, bit 6 clear is standard I2S and bit 7 clear
    // is DoP.
    void readBackRedrawsTheControls() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world, /*eeprom=*/true);
        auto store = device.chip().parameterStore();
        store.record = {0x35, 0x00, 0x00, 0x80};
        device.chip().setParameterStore(store);
        ui::ParameterPage& page = *world.form->parameterPage();
        page.readButton->click();
        const ui::ParameterRecord read{0x35, 0x00, 0x00, 0x80};
        QCOMPARE(world.program->deviceParameters, read);
        QCOMPARE(world.label("lblEepAvail"), QStringLiteral("EEPROM Exist"));
        QVERIFY(page.i2s32BitRadio->isChecked());
        QVERIFY(page.spdif24BitRadio->isChecked());
        QVERIFY(page.i2sSwapBox->isChecked());
        QVERIFY(!page.dsdSwapBox->isChecked());
        QVERIFY(page.mclkFrequencyRadios[3]->isChecked());
        QVERIFY(page.i2sStandardRadio->isChecked());
        QVERIFY(page.dopRadio->isChecked());
        QVERIFY(!page.mclkOffBox->isChecked());
    }

    // Which button shows which value of a field: drawn from a record, and read back by a click.
    void eachFieldValueHasItsButton_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<unsigned>("value");
        QTest::addColumn<QString>("button");  // its object name
        const auto row = [](const char* field, unsigned value, const char* button) {
            // The row's name, such as "mclk=2", is what a failure prints and what can be given on
            // the command line to run that row alone.
            QTest::addRow("%s=%u", field, value)
                << QString::fromLatin1(field) << value << QString::fromLatin1(button);
        };
        // bit 0 of byte 0 set is 32 bit, "24 bit" is the second button
        row("i2s-len", 0, "rbnI2Slen1");
        row("i2s-len", 1, "rbnI2Slen0");
        row("spdif-len", 0, "rbnSPDIFlen1");
        row("spdif-len", 1, "rbnSPDIFlen0");
        // The check boxes have a row for the value 1 only. The test expects the control to be
        // checked once its value is drawn, and a box showing 0 is unchecked, so a row for 0 would
        // fail.
        row("i2s-swap", 1, "chkI2SLRSwap");
        row("dsd-swap", 1, "chkDSDLRSwap");
        row("i2s-format", 0, "rbnI2SFormat0");
        row("i2s-format", 1, "rbnI2SFormat1");
        // bit 7 of byte 0 set is DSD, "DSD" is the first button
        row("dsd-out", 0, "rbnDSDOut1");
        row("dsd-out", 1, "rbnDSDOut0");
        row("mclk", 0, "rbnMCLKOutFreq0");
        row("mclk", 1, "rbnMCLKOutFreq1");
        row("mclk", 2, "rbnMCLKOutFreq2");
        row("mclk", 3, "rbnMCLKOutFreq3");
        row("mclk-off", 1, "chkMCLKOutOff");
        row("i2s-off", 1, "chkI2SOutOff");
        row("spdif-off", 1, "chkSPDIFOutOff");
    }
    // The mapping is tested in both directions, from record to button and from button to record,
    // because a pair of buttons swapped in just one of them would otherwise go unnoticed. No
    // device is plugged: the page works on the program's record alone.
    void eachFieldValueHasItsButton() {
        QFETCH(QString, field);
        QFETCH(unsigned, value);
        QFETCH(QString, button);
        UiWorld world;
        ui::ParameterPage& page = *world.form->parameterPage();
        const auto* shown = norvane::params::findField(field.toStdString());
        // On failure QVERIFY returns from the test, which keeps the null pointer from being
        // dereferenced below. A misspelt field or object name in a row therefore ends as a failed
        // row and not as a crash.
        QVERIFY(shown != nullptr);
        auto* control = page.findChild<QAbstractButton*>(button);
        QVERIFY(control != nullptr);

        // drawn: from a record whose other fields differ, the button of the value is checked
        ui::ParameterRecord record{0xFF, 0xFF, 0xFF, 0xFF};
        // With all the other bits set, a control that reads a wrong bit sees 1 where the field
        // holds 0.
        norvane::params::setFieldValue(record, *shown, value);
        world.program->deviceParameters = record;
        page.showParameters();
        QVERIFY(control->isChecked());

        // clicked: the other value first, then the button puts the value back into the record
        norvane::params::setFieldValue(world.program->deviceParameters, *shown, value == 0 ? 1 : 0);
        page.showParameters();
        // The record now holds another value: 0 for a row such as mclk=2, 1 for a row with 0. A
        // radio button must have gone off, because a different one of its group shows that value.
        // Only a check box in a row for 0 would be on here, as its other value is 1. Starting from
        // unchecked matters, since a click on a radio button that is already on changes nothing.
        QCOMPARE(control->isChecked(),
                 shown->kind == norvane::params::ControlKind::Check && value == 0);
        control->click();
        QCOMPARE(norvane::params::fieldValue(world.program->deviceParameters, *shown), value);
    }

    // With the mailbox silent the read gets no answer. The record must stay at its starting value
    // 0xA1 and the clock buttons at index 2, which is what bits 5..4 of 0xA1 say, rather than show
    // a half-read or zeroed record.
    void failedReadBackKeepsRecordAndControls() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        device.faults().mailboxSilent = true;
        ui::ParameterPage& page = *world.form->parameterPage();
        page.readButton->click();
        const ui::ParameterRecord start{0xA1, 0x00, 0x00, 0x00};
        QCOMPARE(world.program->deviceParameters, start);
        QVERIFY(page.mclkFrequencyRadios[2]->isChecked());
        QVERIFY(world.label("lblParaStatus").contains(QStringLiteral("failed")));
    }

    // The length of the chip's mailbox log tells whether an edit sent anything. Typing a letter
    // adds nothing and Enter on the vendor ID adds one command. The three-digit product ID and the
    // serial number with a euro sign are refused before anything is sent, so the count stays at
    // one. The manufacturer string adds two more, making three, and the 40-character model name
    // again adds none.
    void vidPidAndStringEditsActOnEnterWithTheirChecks() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::ParameterPage& page = *world.form->parameterPage();
        const auto commands = [&] { return device.chip().mailboxLog().size(); };
        const auto before = commands();
        pressKey(page.vidEdit, Qt::Key_A);
        QCOMPARE(commands(), before);
        pressKey(page.vidEdit, Qt::Key_Return);
        QCOMPARE(commands(), before + 1);
        const auto store = device.chip().parameterStore();
        QCOMPARE(std::string(store.vidText.begin(), store.vidText.end()), std::string("2fc0"));

        page.pidEdit->setText(QStringLiteral("601"));
        pressKey(page.pidEdit, Qt::Key_Return);
        QCOMPARE(commands(), before + 1);
        QVERIFY(world.label("lblParaStatus").contains(QStringLiteral("exactly four")));

        page.serialNumberEdit->setText(QStringLiteral("\u20AC serial"));  // no 8-bit code
        pressKey(page.serialNumberEdit, Qt::Key_Return);
        QCOMPARE(commands(), before + 1);
        QVERIFY(world.label("lblParaStatus").contains(QStringLiteral("8-bit")));

        pressKey(page.manufacturerEdit, Qt::Key_Return);  // "Norvane-inc": two chunks
        QCOMPARE(commands(), before + 3);
        QCOMPARE(device.chip().parameterStore().text(0), std::string("Norvane-inc"));
        // a string too long for the device is kept whole in the edit and refused on Enter
        page.modelNameEdit->setText(QString(40, QLatin1Char('x')));
        QCOMPARE(page.modelNameEdit->text().size(), 40);
        pressKey(page.modelNameEdit, Qt::Key_Return);
        QCOMPARE(commands(), before + 3);
        QVERIFY(world.label("lblParaStatus").contains(QStringLiteral("at most 31")));
    }

    // A file without the marker is reported as invalid for modifying and leaves the settings group
    // disabled, yet the check button stays usable. The second file has the marker deep inside, at
    // 33024 of 40000 bytes, so a search of just the beginning would miss it.
    void currentFileSearchesForTheMarker() {
        UiWorld world;
        ui::BinFilePage& page = *world.form->binFilePage();
        world.nextOpenPath = world.writeFile(QStringLiteral("plain.bin"), {1, 2, 3});
        page.openFileButton->click();
        QCOMPARE(world.label("lblStatusReport"), QStringLiteral("Load file is invalid for modify"));
        QVERIFY(!page.newSettingGroup->isEnabled());
        QVERIFY(page.checkButton->isEnabled());

        world.nextOpenPath =
            world.writeFile(QStringLiteral("table.bin"), imageWithMarkerAt(40000, 33024));
        page.openFileButton->click();
        QCOMPARE(world.label("lblStatusReport"), QStringLiteral("Load file ready"));
        QVERIFY(page.newSettingGroup->isEnabled());
        QVERIFY(page.newFileButton->isEnabled());
        QCOMPARE(world.program->flashImage->imageLength, 40000u);

        // New File shows the path and writes nothing
        const QString target = world.dir.filePath(QStringLiteral("new.bin"));
        world.nextSavePath = target;
        page.newFileButton->click();
        QCOMPARE(world.label("lblSaveBinPath"), target);
        QVERIFY(page.saveImageButton->isEnabled());
        page.saveImageButton->click();
        QVERIFY(!QFile::exists(target));
    }

    // The flag stands in for a running update, with no run behind it. Byte 0 is set to 0x42, which
    // differs from the file's fill of 0x5A, so a load that slipped through would show both there
    // and in the image length. Save is called directly because its return value, false for a
    // refusal, is part of the check.
    void loadAndSaveAreRefusedWhileARunHoldsTheImage() {
        UiWorld world;
        ui::BinFilePage& page = *world.form->binFilePage();
        world.program->flags.updateRunning = true;
        world.program->flashImage->bytes[0] = 0x42;
        world.nextOpenPath =
            world.writeFile(QStringLiteral("table.bin"), imageWithMarkerAt(4000, 10));
        page.openFileButton->click();
        QVERIFY(!page.onSaveImageClicked());
        QCOMPARE(world.program->flashImage->bytes[0], std::uint8_t{0x42});
        QCOMPARE(world.program->flashImage->imageLength, 0u);
        QVERIFY(world.label("lblStatusReport").startsWith(QStringLiteral("Busy")));
        QVERIFY(world.openSpecs.empty());  // the dialog was not even shown
        world.program->flags.updateRunning = false;
    }

    void benchSingleCommands() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        isp.enterIspButton->click();
        QVERIFY(device.chip().ispMode());
        QCOMPARE(isp.enterIspButton->text(), QStringLiteral("Exit ISP"));
        isp.chipIdButton->click();
        QCOMPARE(world.label("lblUSBChipID"), QStringLiteral("0xC2,  0x20,  0x12,  "));
        // The edit holds hexadecimal digits without a prefix; the page puts 0x in front before
        // converting, which is why the error names '0xzz' and not the text typed.
        isp.writeStatusEdit->setText(QStringLiteral("zz"));
        pressKey(isp.writeStatusEdit, Qt::Key_Return);
        QCOMPARE(world.errors.size(), std::size_t{1});
        QCOMPARE(world.errors[0], QStringLiteral("'0xzz' is not a valid integer value"));

        // Read Flash: always 0 to 32 KiB, into the dump file
        world.nextSavePath = world.dir.filePath(QStringLiteral("dump.txt"));
        isp.readBackButton->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Read Flash content Success"));
        // Opened as binary so that the bytes are compared as they lie on the disk, with no
        // translation of line ends.
        std::ifstream in(world.dir.filePath(QStringLiteral("dump.txt")).toStdString(),
                         std::ios::binary);
        const std::string dump((std::istreambuf_iterator<char>(in)), {});
        QCOMPARE(dump.size(), std::size_t{2048 * 97});
        const auto contents = device.chip().flash().contents();
        // 32 KiB at 16 bytes a line make 2048 lines. A cell such as "0x5A, " takes 6 characters,
        // so a line is 16 * 6 = 96 plus one carriage return, 97 in all, and line n starts at n *
        // 97. The separator after the last cell stays, and no line feed follows the carriage
        // return.
        for (std::size_t line = 0; line < 2048; ++line) {
            std::string expected;
            for (std::size_t i = 0; i < 16; ++i) {
                char cell[8];
                std::snprintf(cell, sizeof cell, "0x%02X, ", contents[line * 16 + i]);
                expected += cell;
            }
            expected += '\r';
            QCOMPARE(dump.substr(line * 97, 97), expected);
        }
        isp.enterIspButton->click();
        QVERIFY(!device.chip().ispMode());
    }

    void flashMapFillsInDuringVerifyAndBlankCheck() {
        using norvane::flash::SectorState;
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        // Five whole sectors of 4096 bytes, so that there are sectors before the difference, the
        // one that holds it, and one after it that the verify must not reach.
        const auto bytes = imageWithMarkerAt(5 * 4096, 100);
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), bytes));
        isp.enterIspButton->click();
        // This is a live view of the chip's flash and not a copy. Writing through it changes the
        // chip without any command, protection or erase, and reading through it later shows what
        // the operations did. The other tests rely on the same thing.
        auto contents = device.chip().flash().contents();
        std::copy(bytes.begin(), bytes.end(), contents.begin());
        // Two bytes of sector 3 are changed: 3 * 4096 + 17 is 0x003011, the address that the
        // failure must name, and 3 * 4096 + 40 is 0x003028. The second one checks that the map
        // counts the differences and doesn't stop at the first.
        contents[3 * 4096 + 17] ^= 0x01;
        contents[3 * 4096 + 40] ^= 0x02;

        // the cells read so far, half-way through the verify
        const ui::FlashMapWidget& map = *isp.flashMapView;
        // Minus one means that the half-way point hasn't been seen, and it also makes the lambda
        // count only once. Half of the 20480 bytes is 10240, which lies inside sector 2, so
        // sectors 0, 1 and 2 have been started and 3 is expected. A map filled in only at the end
        // would give 0.
        int readHalfWay = -1;
        QObject::connect(&world.form->view(), &ui::QtFlashView::progressed, &world.form->view(),
                         [&](norvane::flash::Phase phase, quint64 done, quint64 total) {
                             if (phase == norvane::flash::Phase::Verify && readHalfWay < 0 &&
                                 done * 2 >= total) {
                                 readHalfWay = 0;
                                 for (int i = 0; i < map.cellCount(); ++i) {
                                     readHalfWay += map.cellState(i) != SectorState::NotRead;
                                 }
                             }
                         });
        isp.verifyButton->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Verifying Fail at 0x003011"));
        QCOMPARE(readHalfWay, 3);
        // 256 KiB in cells of 4 KiB make 64 cells, far more than the five sectors of the image.
        QCOMPARE(map.cellCount(), 64);  // the first 256 KiB
        for (int i : {0, 1, 2}) {
            QCOMPARE(map.cellState(i), SectorState::Equal);
        }
        QCOMPARE(map.cellState(3), SectorState::Different);
        QCOMPARE(map.cellToolTip(3),
                 QStringLiteral("0x003000 - 0x003FFF: different, 2 bytes differ, the first at "
                                "0x003011"));
        QCOMPARE(map.cellState(4), SectorState::NotRead);  // the verify stopped before it
        QCOMPARE(map.cellToolTip(4), QStringLiteral("0x004000 - 0x004FFF: not read"));
        QCOMPARE(map.cellAt(map.cellRect(3).center()), 3);
        world.form->show();
        world.form->showEngineeringPages();
        world.form->pageTabs->setCurrentWidget(&isp);
        const QPoint over = map.cellRect(3).center();
        // The event carries the same point twice, relative to the widget and on the screen.
        // Sending it directly replaces hovering with a real mouse and the delay that goes with it.
        QHelpEvent help(QEvent::ToolTip, over, isp.flashMapView->mapToGlobal(over));
        QApplication::sendEvent(isp.flashMapView, &help);
        QCOMPARE(QToolTip::text(), map.cellToolTip(3));

        // the next operation starts a fresh map
        std::fill(contents.begin(), contents.end(), 0xFF);
        // One programmed byte in sector 1 stops the blank check there. Cell 2 was Equal after the
        // verify, so finding it NotRead now proves that the old map was cleared and not drawn
        // over.
        contents[4096 + 5] = 0x00;
        isp.blankCheckButton->click();
        QCOMPARE(map.cellState(0), SectorState::Blank);
        QCOMPARE(map.cellState(1), SectorState::Different);
        QCOMPARE(map.cellState(2), SectorState::NotRead);
        isp.enterIspButton->click();
    }

    // A page size of 0 means that the flash hasn't been identified yet. Program must find this out
    // and identify it first, since it can't split the data into pages without the size; afterwards
    // the state holds 256.
    void programBeforeIdentificationIdentifiesFirst() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world, false);
        ui::IspPage& isp = *world.form->ispPage;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(3000, 0)));
        isp.enterIspButton->click();
        auto contents = device.chip().flash().contents();
        std::fill(contents.begin(), contents.end(), 0xFF);
        device.chip().flash().setStatus(0x00);
        QCOMPARE(world.program->flashState.flashPageSize, std::uint16_t{0});
        isp.programButton->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Programming Success"));
        QCOMPARE(world.program->flashState.flashPageSize, std::uint16_t{256});
        QCOMPARE(device.chip().flash().contents()[0], std::uint8_t{'Z'});
        isp.enterIspButton->click();
    }

    // Nobody clicks Enter ISP here: the run has to enter the mode, erase, program, verify and
    // leave it again. The button's text and the running flag must be back as they were, or the
    // next click would not start a new run. The 5000 bytes fill sector 0 and 904 bytes of sector
    // 1, hence two Equal cells.
    void autoRunsAndEndsClean() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(5000, 100)));
        isp.protectBox->setChecked(true);
        isp.autoButton->click();
        QCOMPARE(isp.autoButton->text(), QStringLiteral("Auto"));
        QVERIFY(!world.program->flags.updateRunning);
        QVERIFY(!world.program->flags.updateFailed);
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Verifying Success"));
        QCOMPARE(device.chip().flash().contents()[100], std::uint8_t{'Z'});
        QVERIFY(!device.chip().ispMode());
        // the run's verify drew the map: the image's two sectors, the rest not read
        QCOMPARE(isp.flashMapView->cellState(0), norvane::flash::SectorState::Equal);
        QCOMPARE(isp.flashMapView->cellState(1), norvane::flash::SectorState::Equal);
        QCOMPARE(isp.flashMapView->cellState(2), norvane::flash::SectorState::NotRead);
    }

    void autoWithABadRangeStartsNoRun() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(5000, 100)));
        isp.assignedRangeRadio->setChecked(true);
        // Compared with the count after the three clicks: a range that can't be used has to be
        // refused before the device is touched, not after a run has entered ISP mode.
        const auto transfers = device.transfers();
        // One text is no number, one is negative, and one is a number whose size in bytes,
        // 99999999 * 1024, doesn't fit in 32 bits. Three clicks must give three errors and leave
        // the button and the flag ready for the next click.
        for (const char* start : {"6x4", "-1", "99999999"}) {
            isp.rangeStartEdit->setText(QString::fromLatin1(start));
            isp.autoButton->click();
            QCOMPARE(isp.autoButton->text(), QStringLiteral("Auto"));
            QVERIFY(!world.program->flags.updateRunning);
        }
        QCOMPARE(world.errors.size(), std::size_t{3});
        QCOMPARE(world.errors[0], QStringLiteral("'6x4' is not a valid integer value"));
        QCOMPARE(device.transfers(), transfers);
        // the next click with a good range runs at once
        isp.rangeStartEdit->setText(QStringLiteral("64"));
        isp.autoButton->click();
        // The field counts in KiB: 64 * 1024 is 65536. The image's byte 100 therefore lands at
        // 65636.
        QCOMPARE(world.program->flashRange.start, 65536u);
        QCOMPARE(device.chip().flash().contents()[65536 + 100], std::uint8_t{'Z'});
    }

    // The page sends a range off the sectors as typed (2 KB from 2 KB: one address, in sector
    // 0); the flash erases the whole sector, and the result says which.
    void anEraseOffTheSectorsNamesTheSectorsErased() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        auto contents = device.chip().flash().contents();
        // An erased byte reads 0xFF, so the flash is filled with 0x00 first; otherwise a sector
        // that was erased could not be told from one left alone.
        std::fill(contents.begin(), contents.end(), 0x00);
        isp.enterIspButton->click();
        device.chip().flash().setStatus(0x00);
        isp.rangeStartEdit->setText(QStringLiteral("2"));
        isp.rangeSizeEdit->setText(QStringLiteral("2"));
        isp.assignedRangeRadio->click();
        isp.eraseButton->click();
        QCOMPARE(
            world.label("lblUSBProcessInfo"),
            QStringLiteral("Erase Flash Success: sectors 0x000000..0x000FFF (1 sector of 4 KiB)"));
        QCOMPARE(contents[0], std::uint8_t{0xFF});  // before the range typed: erased too
        QCOMPARE(contents[4095], std::uint8_t{0xFF});
        QCOMPARE(contents[4096], std::uint8_t{0x00});
    }

    // The fields as they are at the click decide, not the range of the last radio click.
    void erasedRangeIsTheOneTyped() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        auto contents = device.chip().flash().contents();
        std::fill(contents.begin(), contents.end(), 0x00);
        isp.enterIspButton->click();
        device.chip().flash().setStatus(0x00);  // unprotected, as the erase needs it
        isp.rangeStartEdit->setText(QStringLiteral("64"));
        isp.rangeSizeEdit->setText(QStringLiteral("64"));
        // The click on the radio button happens while the fields say 64 and 64, and they are
        // retyped afterwards. If the page kept the range from this click, the erase would hit 64
        // KiB and up, and the check of the first 8 KiB would fail.
        isp.assignedRangeRadio->click();
        isp.rangeStartEdit->setText(QStringLiteral("0"));
        isp.rangeSizeEdit->setText(QStringLiteral("8"));
        isp.eraseButton->click();
        QCOMPARE(
            world.label("lblUSBProcessInfo"),
            QStringLiteral("Erase Flash Success: sectors 0x000000..0x001FFF (2 sectors of 4 KiB)"));
        // Tells whether all bytes in [from, to) have the expected value. It is used both ways:
        // 0xFF for the part that was erased, 0x00 for the rest, which must be untouched.
        const auto erased = [&](std::size_t from, std::size_t to, std::uint8_t expected) {
            return std::all_of(contents.begin() + static_cast<std::ptrdiff_t>(from),
                               contents.begin() + static_cast<std::ptrdiff_t>(to),
                               [expected](std::uint8_t b) { return b == expected; });
        };
        QVERIFY(erased(0, 8 * 1024, 0xFF));
        QVERIFY(erased(8 * 1024, contents.size(), 0x00));
        QCOMPARE(world.program->flashRange, (norvane::flash::AccessRange{0, 8 * 1024}));
        // the erase ended: the bar is neither busy nor short of its end
        const QProgressBar* bar = world.panel().updateProgress;
        // A Qt progress bar whose minimum and maximum are both 0 shows a busy animation without an
        // end. A maximum of 1000 shows that the bar is back on its normal scale, and a value of
        // 1000 that it is full.
        QCOMPARE(bar->maximum(), 1000);
        QCOMPARE(bar->value(), 1000);
        isp.enterIspButton->click();
    }

    // Program, Verify and Blank Check read the start field at their click too.
    void operationsActAtTheTypedStart() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        const auto bytes = imageWithMarkerAt(3000, 0);
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), bytes));
        auto contents = device.chip().flash().contents();
        std::fill(contents.begin(), contents.end(), 0xFF);
        isp.enterIspButton->click();
        device.chip().flash().setStatus(0x00);  // unprotected, as the erase needs it
        isp.rangeStartEdit->setText(QStringLiteral("64"));
        isp.assignedRangeRadio->click();
        // The start is retyped from 64 to 16 after the radio click, so the image must land at 16 *
        // 1024 = 0x004000, and the byte at 64 KiB must stay erased. The blank check then fails at
        // exactly 0x004000, since the image's first byte is Z; this shows that it starts at the
        // typed address as well.
        isp.rangeStartEdit->setText(QStringLiteral("16"));
        isp.programButton->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Programming Success"));
        QVERIFY(std::equal(bytes.begin(), bytes.end(), contents.begin() + 16 * 1024));
        QCOMPARE(contents[64 * 1024], std::uint8_t{0xFF});
        isp.verifyButton->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Verifying Success"));
        isp.blankCheckButton->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Blanking Fail at 0x004000"));
        isp.enterIspButton->click();
    }

    // Outside ISP mode the chip refuses the flash commands: the page says so.
    void commandsOutsideIspModeSayWhy() {
        UiWorld world;
        plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        // A file is needed for the blank check's case: with none loaded its range is empty, and it
        // would succeed without asking the chip anything.
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(3000, 0)));
        const QString why = QStringLiteral("the chip is not in ISP mode (click Enter ISP first)");
        const struct {
            QPushButton* button;
            const char* text;
        } cases[] = {
            {isp.chipIdButton, "Chip ID Fail: "},
            {isp.readStatusButton, "Read Status Fail: "},
            {isp.writeEnableButton, "Write Enable Fail: "},
            {isp.writeDisableButton, "Write Disable Fail: "},
            {isp.blankCheckButton, "Blanking Fail: "},
            {isp.verifyButton, "Verifying Fail: "},
            {isp.programButton, "Programming Fail: "},
            {isp.eraseButton, "Erase Flash Fail: "},
        };
        for (const auto& c : cases) {
            // Cleared before each click, so that the text compared is the one this click wrote and
            // not one left by the case before.
            isp.processStatusLabel->clear();
            c.button->click();
            QCOMPARE(world.label("lblUSBProcessInfo"), QString::fromLatin1(c.text) + why);
        }
        // no ID and no status were read: none is shown
        QCOMPARE(world.label("lblUSBChipID"), QStringLiteral("0x00"));
        QCOMPARE(world.label("lblUSBStatus"), QStringLiteral("0x00"));
    }

    // A status write without Write Enable does not take: read back, it is said.
    void writeStatusReadsTheValueBack() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        isp.enterIspButton->click();
        device.chip().flash().setStatus(0x00);
        isp.writeStatusEdit->setText(QStringLiteral("9C"));
        pressKey(isp.writeStatusEdit, Qt::Key_Return);
        QCOMPARE(world.label("lblUSBProcessInfo"),
                 QStringLiteral("Write Status Fail: 0x9C did not take, the status reads back "
                                "0x00 (the flash takes a status write only after Write Enable)"));
        QCOMPARE(device.chip().flash().status(), std::uint8_t{0x00});

        // Cleared because a status write that takes leaves this label alone: the empty text
        // checked below would otherwise still be the failure from the first attempt. The value
        // that was read back goes to the status label instead.
        isp.processStatusLabel->clear();
        isp.writeEnableButton->click();
        pressKey(isp.writeStatusEdit, Qt::Key_Return);
        QCOMPARE(world.label("lblUSBProcessInfo"), QString());
        QCOMPARE(world.label("lblUSBStatus"), QStringLiteral("0x9C"));
        QCOMPARE(device.chip().flash().status(), std::uint8_t{0x9C});
        isp.enterIspButton->click();
    }

    // Program and Erase on a write-protected flash fail, and say why.
    void protectedFlashIsSaid() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(3000, 0)));
        isp.enterIspButton->click();
        // The flash is made blank first, so the 0xFF found at address 0 after the failed program
        // shows that not even the first byte was written.
        auto contents = device.chip().flash().contents();
        std::fill(contents.begin(), contents.end(), 0xFF);
        device.chip().flash().setStatus(0x9C);
        isp.programButton->click();
        QVERIFY2(world.label("lblUSBProcessInfo")
                     .startsWith(QStringLiteral("Programming Fail at 0x000000: the flash is "
                                                "write-protected (status 0x")),
                 qPrintable(world.label("lblUSBProcessInfo")));
        QCOMPARE(contents[0], std::uint8_t{0xFF});
        // the status the failure names is the one both status labels show
        const QString named =
            world.label("lblUSBProcessInfo").section(QStringLiteral("status "), 1);
        // The value differs from the 0x9C set above by bit 1. It must therefore come from a status
        // read made during the attempt, and both labels have to show that same reading rather than
        // an older one.
        QCOMPARE(named.left(4), QStringLiteral("0x9E"));
        QCOMPARE(world.label("lblUSBStatus"), QStringLiteral("0x9E"));
        QCOMPARE(world.label("lblUSBISPStatusReg"), QStringLiteral("Status Register: 0x9E"));
        const QProgressBar* bar = world.panel().updateProgress;
        QVERIFY2(bar->text().startsWith(QStringLiteral("Failed: program")),
                 qPrintable(bar->text()));

        isp.eraseButton->click();
        QVERIFY2(world.label("lblUSBProcessInfo")
                     .startsWith(QStringLiteral("Erase Flash Fail: the flash is write-protected")),
                 qPrintable(world.label("lblUSBProcessInfo")));
        // the whole-chip erase's busy bar stopped
        QCOMPARE(bar->maximum(), 1000);
        QVERIFY2(bar->text().startsWith(QStringLiteral("Failed: erase")), qPrintable(bar->text()));
        isp.enterIspButton->click();
    }

    // No range is chosen, so the whole chip is erased. The last byte is the one checked, as it
    // would be missed by an erase that stopped early, and the message names no sectors, unlike the
    // one for a typed range.
    void eraseAllEndsWithItsResult() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        auto contents = device.chip().flash().contents();
        std::fill(contents.begin(), contents.end(), 0x00);
        isp.enterIspButton->click();
        device.chip().flash().setStatus(0x00);  // unprotected, as the erase needs it
        isp.eraseButton->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Erase Flash Success"));
        QCOMPARE(contents[contents.size() - 1], std::uint8_t{0xFF});
        const QProgressBar* bar = world.panel().updateProgress;
        QCOMPARE(bar->maximum(), 1000);
        QCOMPARE(bar->text(), QStringLiteral("Finished"));
        isp.enterIspButton->click();
    }

    // A failed identification leaves no page size to program with: the next Program
    // identifies the flash again instead of guessing.
    void programAfterAFailedIdentifyIdentifiesAgain() {
        UiWorld world;
        auto config = UiWorld::audioDevice();
        config.flashProfile = "c2-32";
        sim::SimDevice& device = world.plug(config);
        QVERIFY(world.tickUntilFound(8) > 0);
        ui::IspPage& isp = *world.form->ispPage;
        std::vector<std::uint8_t> bytes(600);
        // The pattern runs 1, 8, 15 and so on modulo 256, and as 7 is odd it repeats only after
        // 256 bytes. Neighbouring pages of 32 bytes thus differ, and data written with a wrong
        // page size would end up in the wrong place and be noticed. The 600 bytes are 18 full
        // pages and one of 24 bytes, which covers a short last page too.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), bytes));
        isp.enterIspButton->click();
        device.chip().flash().setStatus(0x00);  // unprotected, as the erase needs it
        auto contents = device.chip().flash().contents();
        std::fill(contents.begin(), contents.end(), 0xFF);
        // The flash can't be identified while its interface never becomes ready, so Program has to
        // fail before writing anything. Once this is lifted, the second click must end with a page
        // size of 32, the chip's own.
        device.faults().spiNeverReady = true;
        isp.programButton->click();
        QVERIFY2(world.label("lblUSBProcessInfo").startsWith(QStringLiteral("Programming Fail")),
                 qPrintable(world.label("lblUSBProcessInfo")));
        QCOMPARE(contents[0], std::uint8_t{0xFF});
        device.faults().spiNeverReady = false;
        isp.programButton->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Programming Success"));
        QCOMPARE(world.program->flashState.flashPageSize, std::uint16_t{32});
        QVERIFY(std::equal(bytes.begin(), bytes.end(), contents.begin()));
        isp.enterIspButton->click();
    }

    // After an erase that timed out the flash may still be busy: the blank check waits for it
    // rather than reading a busy flash (which ignores the reads).
    void blankCheckWaitsForAFlashStillErasing() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(3000, 0)));
        auto contents = device.chip().flash().contents();
        std::fill(contents.begin(), contents.end(), 0x00);
        isp.enterIspButton->click();
        device.chip().flash().setStatus(0x00);  // unprotected, as the erase needs it
        // Takes effect at the next transfer, which is the first one that the erase click makes.
        // The count is read just before the click for that reason: a transfer in between would use
        // up the busy time on something else.
        device.faults().flashBusyAtTransfer = device.transfers() + 1;
        device.faults().flashBusyFor = std::chrono::seconds(14);
        isp.eraseButton->click();
        QVERIFY2(world.label("lblUSBProcessInfo").startsWith(QStringLiteral("Erase Flash Fail")),
                 qPrintable(world.label("lblUSBProcessInfo")));
        // A busy flash drops commands and counts them. The count is taken after the failed erase,
        // so that an unchanged number shows that the blank check itself sent nothing the flash had
        // to drop. Its success then means that it read erased bytes.
        const auto ignored = device.chip().flash().ignoredCommands();
        isp.blankCheckButton->click();
        QCOMPARE(device.chip().flash().ignoredCommands(), ignored);
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Blanking Success"));
        QCOMPARE(contents[0], std::uint8_t{0xFF});
        isp.enterIspButton->click();
    }

    // With no file loaded the blank check's range is empty: it succeeds without reading a
    // byte, and says that nothing was checked, whatever the flash holds.
    void blankCheckWithNoFileSaysNothingWasChecked() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        auto contents = device.chip().flash().contents();
        // Were the check to read even the first sector, it would fail on these bytes, so the
        // success below can only come from the empty range.
        std::fill(contents.begin(), contents.begin() + 4096, 0x5A);  // firmware, not blank
        isp.enterIspButton->click();
        isp.blankCheckButton->click();
        QCOMPARE(
            world.label("lblUSBProcessInfo"),
            QStringLiteral("Blanking Success: nothing was checked, because no file is loaded"));
        isp.enterIspButton->click();
    }

    void autoWhileTheDeviceIsBusySaysSo() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(3000, 0)));
        const auto transfers = device.transfers();
        {
            // The block keeps the guard held during the click and gives it back before the checks.
            // owns() is tested first, because without the guard in hand the click would start an
            // ordinary run and the test would prove nothing.
            norvane::hold::DeviceGuard::Hold other(world.program->guard);
            QVERIFY(other.owns());
            isp.autoButton->click();
        }
        QCOMPARE(world.label("lblUSBProcessInfo"),
                 QStringLiteral("The device is busy with another action"));
        QCOMPARE(device.transfers(), transfers);
        QCOMPARE(isp.autoButton->text(), QStringLiteral("Auto"));
    }

    // Drawing is coalesced while a run works, and one phase follows the next without the
    // window painting in between: still the end of every phase reaches the screen, with its
    // last address and 100%.
    void theEndOfEveryPhaseIsPainted() {
        UiWorld world;
        plugAndFind(world);
        ui::IspPage& isp = *world.form->ispPage;
        // 40960 bytes are exactly the 40 KiB typed below, so the erase, which follows the typed
        // range, and the phases that follow the image all cover the same ten sectors.
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(40960, 100)));
        world.form->show();
        world.form->showEngineeringPages();
        world.form->pageTabs->setCurrentWidget(&isp);
        // A window that isn't on the screen gets no paint events, so the recorders would stay
        // empty. The page must be the current tab for the same reason.
        QVERIFY(QTest::qWaitForWindowExposed(world.form.get()));
        QProgressBar* bar = world.panel().updateProgress;
        // Declared after the world, so both recorders are destroyed before the widgets that their
        // callbacks use.
        PaintRecorder barPaints(bar, [bar] { return bar->text(); });
        PaintRecorder addressPaints(isp.processAddressLabel,
                                    [&isp] { return isp.processAddressLabel->text(); });
        isp.rangeStartEdit->setText(QStringLiteral("0"));
        isp.rangeSizeEdit->setText(QStringLiteral("40"));
        isp.assignedRangeRadio->click();
        isp.autoButton->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Verifying Success"));
        // What counts is that the text was on the screen at some moment, so the recorded list is
        // searched for it. On a failure the whole list is printed, which shows how far the
        // painting of that phase got.
        for (const char* end : {"erase 100%", "blank check 100%", "program 100%", "verify 100%"}) {
            QVERIFY2(barPaints.painted.contains(QString::fromLatin1(end)),
                     qPrintable(QStringLiteral("%1 never painted: %2")
                                    .arg(QString::fromLatin1(end),
                                         barPaints.painted.join(QStringLiteral(", ")))));
        }
        // The range ends at 0x00A000, and 0x009FC0 is 64 bytes before that, the start of the last
        // block read.
        for (const char* last : {"Blanking Addr: 0x009FC0", "Verifying Addr: 0x009FC0"}) {
            QVERIFY2(addressPaints.painted.contains(QString::fromLatin1(last)),
                     qPrintable(QStringLiteral("%1 never painted: %2")
                                    .arg(QString::fromLatin1(last),
                                         addressPaints.painted.join(QStringLiteral(", ")))));
        }
    }

    // No device is plugged, so Auto must answer with one dialog and nothing else. The text is
    // compared whole, including the four blanks at its end.
    void autoWithoutDeviceSaysSo() {
        UiWorld world;
        ui::IspPage& isp = *world.form->ispPage;
        isp.autoButton->click();
        QCOMPARE(world.messages.size(), std::size_t{1});
        QCOMPARE(world.messages[0].text, QStringLiteral("USB device is NOT available !!    "));
        QCOMPARE(world.messages[0].caption, QStringLiteral("Dialog"));
    }
};

// Creates the QApplication that the widgets need and runs the slots. The include after it is
// required because the class with Q_OBJECT is defined in a .cpp file: without the generated code
// the program would not link.
QTEST_MAIN(BenchPagesTest)
#include "BenchPagesTest.moc"
