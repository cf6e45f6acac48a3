// The register, I2C access, special I2C and information pages against the simulated chip.

#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include "UiWorld.h"
#include "sim/I2cBus.h"
#include "ui/Conversion.h"
#include "ui/IspPage.h"
#include "ui/SimulateOptions.h"

using norvane::test::UiWorld;
namespace ui = norvane::ui;
namespace sim = norvane::sim;

namespace {

// A world with an audio-mode device found, with slaves at 0x20 (register r holds r + 1)
// and 0x60 (register r holds 0x80 ^ r).
struct PagesWorld {
    UiWorld world;
    sim::SimDevice* device = nullptr;
    bool found = false;

    explicit PagesWorld(sim::DeviceConfig config = withSlaves()) {
        device = &world.plug(config);
        found = world.tickUntilFound(12) > 0;
    }
    static sim::DeviceConfig withSlaves() {
        sim::DeviceConfig config = UiWorld::audioDevice();
        sim::I2cSlaveConfig at20;
        at20.address = 0x20;
        sim::I2cSlaveConfig at60;
        at60.address = 0x60;
        for (int r = 0; r < 256; ++r) {
            at20.registers[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(r + 1);
            at60.registers[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(0x80 ^ r);
        }
        config.i2cSlaves = {at20, at60};
        return config;
    }
    ui::TForm1& form() { return *world.form; }
    ui::RegisterPage& reg() { return *world.form->TabSheet1; }
    ui::I2cAccessPage& i2c() { return *world.form->PageMI2CCtrl; }
    ui::InformationPage& info() { return *world.form->Information; }
    ui::I2cTransactionGroup& special() { return *world.form->Information->GroupBox7; }
    std::string busLog() const { return sim::formatI2cLog(device->chip().i2c().log()); }
    void clearBus() { device->chip().i2c().clearLog(); }
};

}  // namespace

class EngineeringPagesTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { norvane::test::requireFont(); }

    void readBankFillsEveryCellInRegisterOrder() {
        sim::DeviceConfig config = PagesWorld::withSlaves();
        config.firmwareMinor = 12;
        PagesWorld w(config);
        QVERIFY(w.found);
        w.device->chip().pokeRegister(0, 0x3A, 0x5C);
        QVERIFY(w.world.program->usb.isFound());
        w.reg().btnReadAll->click();
        ui::StringGrid& grid = *w.reg().RegStringGrid1;
        QCOMPARE(grid.cell(11, 4), QStringLiteral("5C"));   // row 30, column 0A
        QCOMPARE(grid.cell(15, 11), QStringLiteral("01"));  // 0xAE: firmware major
        QCOMPARE(grid.cell(16, 11), QStringLiteral("0C"));  // 0xAF: firmware minor 12
        QCOMPARE(w.reg().btnReadAll->text(), QStringLiteral("Read Bank"));
        QCOMPARE(w.reg().btnReadAll->property("tag").toInt(), 0);
        QVERIFY(!w.world.program->guard.busy());
        QVERIFY(!w.world.program->usb.isOpen());
    }

    void stopDuringReadBankLeavesLaterCellsUntouched() {
        PagesWorld w;
        QVERIFY(w.found);
        int filledAtStop = -1;
        ui::StringGrid& grid = *w.reg().RegStringGrid1;
        const auto filled = [&grid] {
            int n = 0;
            for (int r = 1; r <= 16; ++r) {
                for (int c = 1; c <= 16; ++c) {
                    n += grid.cell(c, r).isEmpty() ? 0 : 1;
                }
            }
            return n;
        };
        QTimer::singleShot(0, &w.form(), [&] {
            QCOMPARE(w.reg().btnReadAll->text(), QStringLiteral("Stop"));
            filledAtStop = filled();
            w.reg().btnReadAll->click();  // Stop
        });
        w.reg().btnReadAll->click();
        QVERIFY(filledAtStop > 0);
        QCOMPARE(filled(), filledAtStop);
        QVERIFY(grid.cell(16, 16).isEmpty());
        QCOMPARE(w.reg().btnReadAll->text(), QStringLiteral("Read Bank"));
        QVERIFY(!w.world.program->guard.busy());
    }

    void closingDuringABankReadWaitsForItsEnd() {
        PagesWorld w;
        QVERIFY(w.found);
        w.form().show();
        bool openDuringRead = false;
        QTimer::singleShot(0, &w.form(), [&] {
            w.form().close();
            openDuringRead = w.form().isVisible();
        });
        w.reg().btnReadAll->click();
        QVERIFY(openDuringRead);
        QCOMPARE(w.reg().RegStringGrid1->cell(16, 16), QStringLiteral("00"));  // read to the end
        QVERIFY(!w.form().isVisible());
    }

    void selectingACellReadsItsRegister() {
        PagesWorld w;
        QVERIFY(w.found);
        w.device->chip().pokeRegister(0, 0x3A, 0x5C);
        w.reg().RegStringGrid1->setCurrentCell(4, 11);  // row 30, column 0A
        QCOMPARE(w.world.label("lblRegAddr"), QStringLiteral("Reg 0x3A"));
        QCOMPARE(w.world.label("lblRegData"), QStringLiteral("= 0x5C"));
        QCOMPARE(w.reg().RegStringGrid1->cell(11, 4), QStringLiteral("5C"));
        const bool bits[8] = {false, false, true, true, true, false, true, false};  // 0x5C
        for (int n = 0; n < 8; ++n) {
            QCOMPARE(w.reg().chkBit[static_cast<std::size_t>(n)]->isChecked(), bits[n]);
        }
        QCOMPARE(w.reg().RegStringGrid1->item(4, 0)->background().color(),
                 QColor(0xC0, 0xC0, 0xC0));
    }

    void keysWriteAndShowTheReadBack() {
        sim::DeviceConfig config = PagesWorld::withSlaves();
        config.fixedRegisters = {{0, 0x50, 0x3C}};
        PagesWorld w(config);
        QVERIFY(w.found);
        ui::StringGrid& grid = *w.reg().RegStringGrid1;
        grid.setCurrentCell(2, 2);  // register 0x11
        grid.setCell(2, 2, QStringLiteral("1FF"));
        w.reg().RegStringGridKeyDown(ui::kVkReturn);
        QCOMPARE(w.device->chip().peekRegister(0, 0x11), std::uint8_t{0xFF});
        QCOMPARE(grid.cell(2, 2), QStringLiteral("FF"));
        QTest::keyClick(&grid, Qt::Key_Insert);  // at FF: nothing sent
        QCOMPARE(w.device->chip().peekRegister(0, 0x11), std::uint8_t{0xFF});
        QTest::keyClick(&grid, Qt::Key_Delete);
        QCOMPARE(w.device->chip().peekRegister(0, 0x11), std::uint8_t{0xFE});
        QCOMPARE(grid.cell(2, 2), QStringLiteral("FE"));

        // a register that does not keep what is written shows what it reads back
        grid.setCurrentCell(6, 1);  // register 0x50
        grid.setCell(1, 6, QStringLiteral("AA"));
        w.reg().RegStringGridKeyDown(ui::kVkReturn);
        QCOMPARE(grid.cell(1, 6), QStringLiteral("3C"));
        QVERIFY(w.reg().chkBit[2]->isChecked());
        QVERIFY(!w.reg().chkBit[7]->isChecked());
    }

    void bitBoxesWriteTheValueAndUpdateTheLabels() {
        PagesWorld w;
        QVERIFY(w.found);
        w.reg().RegStringGrid1->setCurrentCell(3, 5);  // register 0x24
        w.reg().chkBit[7]->click();
        w.reg().chkBit[0]->click();
        QCOMPARE(w.device->chip().peekRegister(0, 0x24), std::uint8_t{0x81});
        QCOMPARE(w.world.label("lblRegData"), QStringLiteral("= 0x81"));
        QCOMPARE(w.reg().RegStringGrid1->cell(5, 3), QStringLiteral("81"));
    }

    void badTextGivesTheConversionReportAndSendsNothing() {
        PagesWorld w;
        QVERIFY(w.found);
        ui::StringGrid& grid = *w.reg().RegStringGrid1;
        grid.setCurrentCell(1, 1);
        grid.setCell(1, 1, QStringLiteral("zz"));
        const int before = w.world.io.ioControls;
        QTest::keyClick(&grid, Qt::Key_Return);
        QCOMPARE(w.world.errors.size(), std::size_t{1});
        QCOMPARE(w.world.errors[0], QStringLiteral("'0xzz' is not a valid integer value"));

        // the I2C page: Insert on an empty cell, and the address edit
        ui::StringGrid& i2cGrid = *w.i2c().StringGridMIIC;
        QTest::keyClick(&i2cGrid, Qt::Key_Insert);
        QCOMPARE(w.world.errors.size(), std::size_t{2});
        w.i2c().edtMI2CAddr->setText(QStringLiteral("x1"));
        QTest::keyClick(w.i2c().edtMI2CAddr, Qt::Key_Return);
        QCOMPARE(w.world.errors.size(), std::size_t{3});
        QCOMPARE(w.world.program->i2cSlaveAddress, std::uint8_t{0x20});

        // the special group's address edit
        w.special().edtMI2CAddr1->setText(QStringLiteral("6z"));
        QTest::keyClick(w.special().edtMI2CAddr1, Qt::Key_Return);
        QCOMPARE(w.world.errors.size(), std::size_t{4});
        QCOMPARE(w.i2c().edtMI2CAddr->text(), QStringLiteral("x1"));
        QCOMPARE(w.world.program->i2cSlaveAddress, std::uint8_t{0x20});

        QCOMPARE(w.world.io.ioControls, before);
        QVERIFY(!w.world.program->usb.isOpen());
    }

    // The shipped start-up hides the flash bench's option boxes and groups; asking for the
    // engineering pages shows them again, with the first page in front.
    void engineeringPagesShowTheBenchControls() {
        PagesWorld w;
        ui::IspPage& isp = *w.form().PageISPCtrl;
        QVERIFY(isp.GroupBox1->isHidden());
        w.form().showEngineeringPages();
        QCOMPARE(w.form().MainPageControl->currentWidget(), w.form().TabSheet1);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 isp.gbxISPRange, isp.gbxFlashCMD, isp.chkISPMode, isp.chkProtect, isp.chkReadFile,
                 isp.chkErase, isp.chkBlank, isp.chkProgram, isp.chkVerify, isp.GroupBox1}) {
            QVERIFY2(!control->isHidden(), qPrintable(control->objectName()));
        }
    }

    void i2cTabSetsTheMasterUpEachTimeItBecomesActive() {
        PagesWorld w;
        QVERIFY(w.found);
        w.form().showEngineeringPages();
        w.form().MainPageControl->setCurrentWidget(&w.i2c());
        QCOMPARE(w.device->chip().selectedBank(), std::uint8_t{14});
        QCOMPARE(w.device->chip().peekRegister(14, 0x11), std::uint8_t{0x04});
        w.form().MainPageControl->setCurrentWidget(w.form().TabSheet1);
        w.device->chip().pokeRegister(14, 0x11, 0x00);
        w.form().MainPageControl->setCurrentWidget(&w.i2c());
        QCOMPARE(w.device->chip().peekRegister(14, 0x11), std::uint8_t{0x04});
    }

    void i2cAddressEditTakesTheLowByte() {
        PagesWorld w;
        QVERIFY(w.found);
        for (const auto& [text, address, shown] :
             {std::tuple{"5", 0x05, "05"}, std::tuple{"1A0", 0xA0, "A0"},
              std::tuple{"60", 0x60, "60"}}) {
            w.i2c().edtMI2CAddr->setText(QString::fromLatin1(text));
            QTest::keyClick(w.i2c().edtMI2CAddr, Qt::Key_Return);
            QCOMPARE(int(w.world.program->i2cSlaveAddress), address);
            QCOMPARE(w.i2c().edtMI2CAddr->text(), QString::fromLatin1(shown));
        }
    }

    void i2cReadFillsTheGridFromTheSlaveAndAnAbsentSlaveLeavesZeros() {
        PagesWorld w;
        QVERIFY(w.found);
        w.i2c().btnReadMI2C->click();
        QCOMPARE(w.i2c().StringGridMIIC->cell(1, 1), QStringLiteral("01"));
        QCOMPARE(w.i2c().StringGridMIIC->cell(16, 16), QStringLiteral("00"));  // 0xFF + 1
        QCOMPARE(w.i2c().StringGridMIIC->cell(11, 4), QStringLiteral("3B"));
        QVERIFY(w.world.label("lblMI2CStatus").isEmpty());

        PagesWorld absent;
        QVERIFY(absent.found);
        absent.world.program->i2cSlaveAddress = 0x40;
        absent.i2c().btnReadMI2C->click();
        QCOMPARE(absent.i2c().StringGridMIIC->cell(5, 5), QStringLiteral("00"));
        QVERIFY(absent.world.label("lblMI2CStatus").contains(QStringLiteral("could not be read")));
    }

    void i2cKeysStepFromTheCellText() {
        PagesWorld w;
        QVERIFY(w.found);
        ui::StringGrid& grid = *w.i2c().StringGridMIIC;
        grid.setCurrentCell(1, 3);  // register 0x02, the slave holds 0x03
        QCOMPARE(grid.cell(3, 1), QStringLiteral("03"));
        grid.setCell(3, 1, QStringLiteral("10"));
        QTest::keyClick(&grid, Qt::Key_Insert);
        QCOMPARE(w.device->chip().i2c().slave(0x20)->registers[0x02], std::uint8_t{0x11});
        QCOMPARE(grid.cell(3, 1), QStringLiteral("11"));
        grid.setCell(3, 1, QStringLiteral("FF"));
        w.clearBus();
        QTest::keyClick(&grid, Qt::Key_Insert);  // at FF nothing is sent
        QVERIFY(w.busLog().empty());
        QCOMPARE(w.i2c().registers().entry(0x02), std::uint8_t{0xFF});
    }

    void scrollBarsEnableTheirEdits() {
        PagesWorld w;
        QVERIFY(w.found);
        w.special().srblen0->setValue(3);
        QCOMPARE(w.world.label("lbllencmd"), QStringLiteral("3"));
        for (int n = 0; n < 5; ++n) {
            QCOMPARE(w.special().edtI2Ccmd[static_cast<std::size_t>(n)]->isEnabled(), n < 3);
            QCOMPARE(w.special().edtI2Cdat[static_cast<std::size_t>(n)]->isEnabled(), n < 1);
        }
    }

    void specialWriteGoesTo20RightAfterStartAsOneTransaction() {
        PagesWorld w;
        QVERIFY(w.found);
        QCOMPARE(w.special().edtMI2CAddr1->text(), QStringLiteral("60"));
        w.special().srblen0->setValue(3);
        w.special().srblen1->setValue(2);
        const char* texts[] = {"A0", "01", "02"};
        for (int n = 0; n < 3; ++n) {
            w.special().edtI2Ccmd[static_cast<std::size_t>(n)]->setText(
                QString::fromLatin1(texts[n]));
        }
        w.special().edtI2Cdat[0]->setText(QStringLiteral("55"));
        w.special().edtI2Cdat[1]->setText(QStringLiteral("aa"));
        w.clearBus();
        w.special().btnWriteSpecI2C->click();
        QCOMPARE(QString::fromStdString(w.busLog()),
                 QStringLiteral("S W20+ WA0+ W01+ W02+ W55+ WAA+ P"));
        QVERIFY(w.world.label("lblSpecI2CStatus").isEmpty());
    }

    void specialAddressEditSetsTheSharedAddressAndReadFillsTheDataEdits() {
        PagesWorld w;
        QVERIFY(w.found);
        QTest::keyClick(w.special().edtMI2CAddr1, Qt::Key_Return);
        QCOMPARE(w.world.program->i2cSlaveAddress, std::uint8_t{0x60});
        QCOMPARE(w.i2c().edtMI2CAddr->text(), QStringLiteral("60"));
        w.special().srblen1->setValue(2);
        w.special().edtI2Ccmd[0]->setText(QStringLiteral("1"));  // 0x10
        w.special().edtI2Cdat[2]->setText(QStringLiteral("kept"));
        w.clearBus();
        w.special().btnReadSpecI2C->click();
        QCOMPARE(QString::fromStdString(w.busLog()),
                 QStringLiteral("S W60+ W10+ Sr W61+ R90+ R91- P"));
        QCOMPARE(w.special().edtI2Cdat[0]->text(), QStringLiteral("90"));
        QCOMPARE(w.special().edtI2Cdat[1]->text(), QStringLiteral("91"));
        QCOMPARE(w.special().edtI2Cdat[2]->text(), QStringLiteral("kept"));
    }

    void failedSpecialTransactionsSaySoAndKeepTheDataEdits() {
        PagesWorld w;
        QVERIFY(w.found);
        w.device->faults().i2cNeverAck = true;
        w.special().edtI2Cdat[0]->setText(QStringLiteral("7E"));
        w.special().btnReadSpecI2C->click();
        QCOMPARE(w.special().edtI2Cdat[0]->text(), QStringLiteral("7E"));
        QVERIFY(w.world.label("lblSpecI2CStatus").startsWith(QStringLiteral("Read failed")));
        w.special().btnWriteSpecI2C->click();
        QVERIFY(w.world.label("lblSpecI2CStatus").startsWith(QStringLiteral("Write failed")));
    }

    void updateShowsTheStreamState_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("connect");
        QTest::addColumn<QString>("mute");
        QTest::addColumn<bool>("muteEnabled");
        QTest::addColumn<bool>("detailsEnabled");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("freq");
        QTest::newRow("disconnected") << 0x04 << 0x00 << "USB Disconnected"
                                      << "Unmute" << false << false << "PCM"
                                      << "176.4KHz";
        QTest::newRow("muted") << 0x04 << 0x05 << "USB connected"
                               << "Mute" << true << false << "PCM"
                               << "176.4KHz";
        QTest::newRow("pcm") << 0xF1 << 0x01 << "USB connected"
                             << "Playing" << true << true << "PCM"
                             << "   48KHz";
        QTest::newRow("dsd") << 0x09 << 0x03 << "USB connected"
                             << "Playing" << true << true << "DSD"
                             << " DSD 128";
        QTest::newRow("no rate text") << 0x0C << 0x01 << "USB connected"
                                      << "Playing" << true << true << "PCM"
                                      << "        ";
    }
    void updateShowsTheStreamState() {
        QFETCH(int, rate);
        QFETCH(int, status);
        PagesWorld w;
        QVERIFY(w.found);
        w.device->chip().setStreamStatus(
            {static_cast<std::uint8_t>(rate), 0, static_cast<std::uint8_t>(status)});
        w.info().btnUpdateStatus->click();
        QTEST(w.world.label("lblConnect"), "connect");
        QTEST(w.world.label("lblMute"), "mute");
        QTEST(w.info().lblMute->isEnabled(), "muteEnabled");
        QTEST(w.info().lblCurrentFormat1->isEnabled(), "detailsEnabled");
        QTEST(w.info().lblCurrentFreq0->isEnabled(), "detailsEnabled");
        QTEST(w.world.label("lblCurrentFormat1"), "format");
        QTEST(w.world.label("lblCurrentFreq1"), "freq");
    }

    void updateAndHidWithoutADeviceSayIt() {
        UiWorld world;
        auto* page = world.form->Information;
        page->btnUpdateStatus->click();
        QCOMPARE(world.label("lblInfoStatus"), QStringLiteral("No device"));
        QCOMPARE(world.label("lblConnect"), QStringLiteral("USB connected"));
        page->btnHID[3]->click();
        QCOMPARE(world.label("lblInfoStatus"), QStringLiteral("No device"));
        QCOMPARE(world.io.ioControls, 0);
    }

    void hidKeysAreSentOrReportedUnanswered() {
        PagesWorld w;
        QVERIFY(w.found);
        w.info().btnHID[3]->click();
        QCOMPARE(w.device->chip().hidKeys(), std::vector<std::uint8_t>{0x01});
        QVERIFY(w.world.label("lblInfoStatus").isEmpty());
        w.device->faults().mailboxSilent = true;
        w.info().btnHID[0]->click();
        QCOMPARE(w.world.label("lblInfoStatus"),
                 QStringLiteral("HID Prev: the chip did not answer"));
    }

    void aHeldGuardOnlySaysTheDeviceIsBusy() {
        PagesWorld w;
        QVERIFY(w.found);
        norvane::flash::DeviceGuard::Hold other(w.world.program->guard);
        const int before = w.world.io.ioControls;
        w.reg().btnReadAll->click();
        QCOMPARE(w.reg().btnReadAll->text(), QStringLiteral("Read Bank"));
        QVERIFY(w.reg().RegStringGrid1->cell(1, 1).isEmpty());
        QCOMPARE(w.world.label("lblRegStatus"), QString::fromLatin1(norvane::eng::kDeviceBusyText));
        w.info().btnUpdateStatus->click();
        QCOMPARE(w.world.label("lblInfoStatus"),
                 QString::fromLatin1(norvane::eng::kDeviceBusyText));
        QCOMPARE(w.world.label("lblConnect"), QStringLiteral("USB connected"));
        QCOMPARE(w.world.io.ioControls, before);
    }

    void engineeringOptionShowsAllSixTabs() {
        QVERIFY(ui::parseCommandLine({"--engineering"}).engineering);
        QVERIFY(ui::parseCommandLine({"--simulate", "--engineering"}).engineering);
        QVERIFY(ui::parseCommandLine({"--engineering"}).error.empty());
        QVERIFY(!ui::parseCommandLine({}).engineering);
        PagesWorld w;
        QVERIFY(w.found);
        QVERIFY(!w.form().MainPageControl->isVisibleTo(&w.form()));
        w.form().showEngineeringPages();
        QVERIFY(w.form().MainPageControl->isVisibleTo(&w.form()));
        for (int i = 0; i < 6; ++i) {
            QVERIFY(w.form().MainPageControl->isTabVisible(i));
        }
        QVERIFY(w.form().MainPageControl->geometry().bottom() < w.form().height());
        QVERIFY(w.form().MainPageControl->y() >= w.form().pnlUSB->geometry().bottom());
    }
};

QTEST_MAIN(EngineeringPagesTest)
#include "EngineeringPagesTest.moc"
