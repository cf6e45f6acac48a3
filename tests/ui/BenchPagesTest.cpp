// The parameter page, the user-parameter table page and the flash bench, driven through
// their controls against the simulated chip.

#include <QCheckBox>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QRadioButton>
#include <QToolTip>
#include <QtTest>
#include <fstream>
#include <string>

#include "tests/ui/UiWorld.h"

using norvane::test::UiWorld;
namespace ui = norvane::ui;
namespace sim = norvane::sim;

namespace {

void pressKey(QWidget* edit, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
}

// A device found by the monitor, in audio mode.
sim::SimDevice& plugAndFind(UiWorld& world, bool eeprom = false) {
    auto config = UiWorld::audioDevice();
    config.eepromPresent = eeprom;
    sim::SimDevice& device = world.plug(config);
    if (world.tickUntilFound(8) < 0) {
        qFatal("the simulated device was not found");
    }
    return device;
}

std::vector<std::uint8_t> imageWithMarkerAt(std::size_t size, std::size_t at) {
    std::vector<std::uint8_t> bytes(size, 0x5A);
    const std::string marker = "ZAROR_Table01";
    std::copy(marker.begin(), marker.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

}  // namespace

class BenchPagesTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { norvane::test::requireFont(); }

    void parameterClicksRewriteTheirBitsAndSetSendsThem() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::ParameterPage& page = *world.form->Parameter;
        page.rbnMCLKOutFreq[1]->click();
        QCOMPARE(world.program->DeviceParameters[0], std::uint8_t{0x91});
        page.rbnMCLKOutFreq[3]->click();
        QCOMPARE(world.program->DeviceParameters[0], std::uint8_t{0xB1});
        page.rbnI2SFormat1->click();
        QCOMPARE(world.program->DeviceParameters[0], std::uint8_t{0xF1});
        page.chkSPDIFOutOff->click();
        QCOMPARE(world.program->DeviceParameters[1], std::uint8_t{0x20});
        page.btnSetPara->click();
        const ui::ParameterRecord sent{0xF1, 0x20, 0x00, 0x00};
        QCOMPARE(device.chip().parameterStore().record, sent);
        QVERIFY(world.label("lblParaStatus").contains(QStringLiteral("done")));
    }

    void readBackRedrawsTheControls() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world, /*eeprom=*/true);
        auto store = device.chip().parameterStore();
        store.record = {0x35, 0x00, 0x00, 0x80};
        device.chip().setParameterStore(store);
        ui::ParameterPage& page = *world.form->Parameter;
        page.btnReadPara->click();
        const ui::ParameterRecord read{0x35, 0x00, 0x00, 0x80};
        QCOMPARE(world.program->DeviceParameters, read);
        QCOMPARE(world.label("lblEepAvail"), QStringLiteral("EEPROM Exist"));
        QVERIFY(page.rbnI2Slen0->isChecked());
        QVERIFY(page.rbnSPDIFlen1->isChecked());
        QVERIFY(page.chkI2SLRSwap->isChecked());
        QVERIFY(!page.chkDSDLRSwap->isChecked());
        QVERIFY(page.rbnMCLKOutFreq[3]->isChecked());
        QVERIFY(page.rbnI2SFormat0->isChecked());
        QVERIFY(page.rbnDSDOut1->isChecked());
        QVERIFY(!page.chkMCLKOutOff->isChecked());
    }

    void failedReadBackKeepsRecordAndControls() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        device.faults().mailboxSilent = true;
        ui::ParameterPage& page = *world.form->Parameter;
        page.btnReadPara->click();
        const ui::ParameterRecord start{0xA1, 0x00, 0x00, 0x00};
        QCOMPARE(world.program->DeviceParameters, start);
        QVERIFY(page.rbnMCLKOutFreq[2]->isChecked());
        QVERIFY(world.label("lblParaStatus").contains(QStringLiteral("failed")));
    }

    void vidPidAndStringEditsActOnEnterWithTheirChecks() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::ParameterPage& page = *world.form->Parameter;
        const auto commands = [&] { return device.chip().mailboxLog().size(); };
        const auto before = commands();
        pressKey(page.lbledSysVID, Qt::Key_A);
        QCOMPARE(commands(), before);
        pressKey(page.lbledSysVID, Qt::Key_Return);
        QCOMPARE(commands(), before + 1);
        const auto store = device.chip().parameterStore();
        QCOMPARE(std::string(store.vidText.begin(), store.vidText.end()), std::string("2fc0"));

        page.lbledSysPID->setText(QStringLiteral("601"));
        pressKey(page.lbledSysPID, Qt::Key_Return);
        QCOMPARE(commands(), before + 1);
        QVERIFY(world.label("lblParaStatus").contains(QStringLiteral("exactly four")));

        page.lbledSysStr3->setText(QStringLiteral("\u20AC serial"));  // no 8-bit code
        pressKey(page.lbledSysStr3, Qt::Key_Return);
        QCOMPARE(commands(), before + 1);
        QVERIFY(world.label("lblParaStatus").contains(QStringLiteral("8-bit")));

        pressKey(page.lbledSysStr1, Qt::Key_Return);  // "Norvane-inc": two chunks
        QCOMPARE(commands(), before + 3);
        QCOMPARE(device.chip().parameterStore().text(0), std::string("Norvane-inc"));
        // a string too long for the device is kept whole in the edit and refused on Enter
        page.lbledSysStr2->setText(QString(40, QLatin1Char('x')));
        QCOMPARE(page.lbledSysStr2->text().size(), 40);
        pressKey(page.lbledSysStr2, Qt::Key_Return);
        QCOMPARE(commands(), before + 3);
        QVERIFY(world.label("lblParaStatus").contains(QStringLiteral("at most 31")));
    }

    void currentFileSearchesForTheMarker() {
        UiWorld world;
        ui::BinFilePage& page = *world.form->BinFile;
        world.nextOpenPath = world.writeFile(QStringLiteral("plain.bin"), {1, 2, 3});
        page.CurrentFileBitBtn->click();
        QCOMPARE(world.label("lblStatusReport"), QStringLiteral("Load file is invalid for modify"));
        QVERIFY(!page.GroupBox9->isEnabled());
        QVERIFY(page.btnCheck->isEnabled());

        world.nextOpenPath =
            world.writeFile(QStringLiteral("table.bin"), imageWithMarkerAt(40000, 33024));
        page.CurrentFileBitBtn->click();
        QCOMPARE(world.label("lblStatusReport"), QStringLiteral("Load file ready"));
        QVERIFY(page.GroupBox9->isEnabled());
        QVERIFY(page.btnSaveBitBin->isEnabled());
        QCOMPARE(world.program->flashImage->imageLength, 40000u);

        // New File shows the path and writes nothing
        const QString target = world.dir.filePath(QStringLiteral("new.bin"));
        world.nextSavePath = target;
        page.btnSaveBitBin->click();
        QCOMPARE(world.label("lblSaveBinPath"), target);
        QVERIFY(page.btnSaveBin->isEnabled());
        page.btnSaveBin->click();
        QVERIFY(!QFile::exists(target));
    }

    void loadAndSaveAreRefusedWhileARunHoldsTheImage() {
        UiWorld world;
        ui::BinFilePage& page = *world.form->BinFile;
        world.program->flags.updateRunning = true;
        world.program->flashImage->bytes[0] = 0x42;
        world.nextOpenPath =
            world.writeFile(QStringLiteral("table.bin"), imageWithMarkerAt(4000, 10));
        page.CurrentFileBitBtn->click();
        QVERIFY(!page.btnSaveBinClick());
        QCOMPARE(world.program->flashImage->bytes[0], std::uint8_t{0x42});
        QCOMPARE(world.program->flashImage->imageLength, 0u);
        QVERIFY(world.label("lblStatusReport").startsWith(QStringLiteral("Busy")));
        QVERIFY(world.openSpecs.empty());  // the dialog was not even shown
        world.program->flags.updateRunning = false;
    }

    void benchSingleCommands() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->PageISPCtrl;
        isp.btnEnterISP->click();
        QVERIFY(device.chip().ispMode());
        QCOMPARE(isp.btnEnterISP->text(), QStringLiteral("Exit ISP"));
        isp.btnUSBChipID->click();
        QCOMPARE(world.label("lblUSBChipID"), QStringLiteral("0xC2,  0x20,  0x12,  "));
        isp.lbledtUSBWriteStatus->setText(QStringLiteral("zz"));
        pressKey(isp.lbledtUSBWriteStatus, Qt::Key_Return);
        QCOMPARE(world.errors.size(), std::size_t{1});
        QCOMPARE(world.errors[0], QStringLiteral("'0xzz' is not a valid integer value"));

        // Read Flash: always 0 to 32 KiB, into the dump file
        world.nextSavePath = world.dir.filePath(QStringLiteral("dump.txt"));
        isp.btnReadBack->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Read Flash content Success"));
        std::ifstream in(world.dir.filePath(QStringLiteral("dump.txt")).toStdString(),
                         std::ios::binary);
        const std::string dump((std::istreambuf_iterator<char>(in)), {});
        QCOMPARE(dump.size(), std::size_t{2048 * 97});
        const auto contents = device.chip().flash().contents();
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
        isp.btnEnterISP->click();
        QVERIFY(!device.chip().ispMode());
    }

    void flashMapFillsInDuringVerifyAndBlankCheck() {
        using norvane::flash::SectorState;
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->PageISPCtrl;
        const auto bytes = imageWithMarkerAt(5 * 4096, 100);
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), bytes));
        isp.btnEnterISP->click();
        auto contents = device.chip().flash().contents();
        std::copy(bytes.begin(), bytes.end(), contents.begin());
        contents[3 * 4096 + 17] ^= 0x01;
        contents[3 * 4096 + 40] ^= 0x02;

        // the cells read so far, half-way through the verify
        const ui::FlashMapWidget& map = *isp.pnlFlashMap;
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
        isp.btnUSBVerify->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Verifying Fail at 0x003011"));
        QCOMPARE(readHalfWay, 3);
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
        world.form->MainPageControl->setCurrentWidget(&isp);
        const QPoint over = map.cellRect(3).center();
        QHelpEvent help(QEvent::ToolTip, over, isp.pnlFlashMap->mapToGlobal(over));
        QApplication::sendEvent(isp.pnlFlashMap, &help);
        QCOMPARE(QToolTip::text(), map.cellToolTip(3));

        // the next operation starts a fresh map
        std::fill(contents.begin(), contents.end(), 0xFF);
        contents[4096 + 5] = 0x00;
        isp.btnUSBBlank->click();
        QCOMPARE(map.cellState(0), SectorState::Blank);
        QCOMPARE(map.cellState(1), SectorState::Different);
        QCOMPARE(map.cellState(2), SectorState::NotRead);
        isp.btnEnterISP->click();
    }

    void programBeforeIdentificationIdentifiesFirst() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world, false);
        ui::IspPage& isp = *world.form->PageISPCtrl;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(3000, 0)));
        isp.btnEnterISP->click();
        auto contents = device.chip().flash().contents();
        std::fill(contents.begin(), contents.end(), 0xFF);
        device.chip().flash().setStatus(0x00);
        QCOMPARE(world.program->flashState.flashPageSize, std::uint16_t{0});
        isp.btnUSBProgram->click();
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Programming Success"));
        QCOMPARE(world.program->flashState.flashPageSize, std::uint16_t{256});
        QCOMPARE(device.chip().flash().contents()[0], std::uint8_t{'Z'});
        isp.btnEnterISP->click();
    }

    void autoRunsAndEndsClean() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->PageISPCtrl;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(5000, 100)));
        isp.chkProtect->setChecked(true);
        isp.btnUSBISPAuto->click();
        QCOMPARE(isp.btnUSBISPAuto->text(), QStringLiteral("Auto"));
        QVERIFY(!world.program->flags.updateRunning);
        QVERIFY(!world.program->flags.updateFailed);
        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Verifying Success"));
        QCOMPARE(device.chip().flash().contents()[100], std::uint8_t{'Z'});
        QVERIFY(!device.chip().ispMode());
        // the run's verify drew the map: the image's two sectors, the rest not read
        QCOMPARE(isp.pnlFlashMap->cellState(0), norvane::flash::SectorState::Equal);
        QCOMPARE(isp.pnlFlashMap->cellState(1), norvane::flash::SectorState::Equal);
        QCOMPARE(isp.pnlFlashMap->cellState(2), norvane::flash::SectorState::NotRead);
    }

    void autoWithABadRangeStartsNoRun() {
        UiWorld world;
        sim::SimDevice& device = plugAndFind(world);
        ui::IspPage& isp = *world.form->PageISPCtrl;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), imageWithMarkerAt(5000, 100)));
        isp.rbnRange1->setChecked(true);
        const auto transfers = device.transfers();
        for (const char* start : {"6x4", "-1", "99999999"}) {
            isp.lbledISPStart->setText(QString::fromLatin1(start));
            isp.btnUSBISPAuto->click();
            QCOMPARE(isp.btnUSBISPAuto->text(), QStringLiteral("Auto"));
            QVERIFY(!world.program->flags.updateRunning);
        }
        QCOMPARE(world.errors.size(), std::size_t{3});
        QCOMPARE(world.errors[0], QStringLiteral("'6x4' is not a valid integer value"));
        QCOMPARE(device.transfers(), transfers);
        // the next click with a good range runs at once
        isp.lbledISPStart->setText(QStringLiteral("64"));
        isp.btnUSBISPAuto->click();
        QCOMPARE(world.program->flashRange.start, 65536u);
        QCOMPARE(device.chip().flash().contents()[65536 + 100], std::uint8_t{'Z'});
    }

    void autoWithoutDeviceSaysSo() {
        UiWorld world;
        ui::IspPage& isp = *world.form->PageISPCtrl;
        isp.btnUSBISPAuto->click();
        QCOMPARE(world.messages.size(), std::size_t{1});
        QCOMPARE(world.messages[0].text, QStringLiteral("USB device is NOT available !!    "));
        QCOMPARE(world.messages[0].caption, QStringLiteral("Dialog"));
    }
};

QTEST_MAIN(BenchPagesTest)
#include "BenchPagesTest.moc"
