// SPDX-License-Identifier: MIT
// The register, I2C access, special I2C and information pages against the simulated chip.

#include <QClipboard>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include "UiWorld.h"
#include "params/ParameterRecord.h"
#include "sim/I2cBus.h"
#include "ui/Conversion.h"
#include "ui/FlashMapWidget.h"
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
    // Set from the reference that plug returns. This struct does not delete it, and tests use it
    // to reach the chip and the fault switches behind the window's back.
    sim::SimDevice* device = nullptr;
    // A failed QVERIFY in the constructor would leave only the constructor, so the result is kept
    // here and each test that needs the device checks it first.
    bool found = false;

    explicit PagesWorld(sim::DeviceConfig config = withSlaves()) {
        device = &world.plug(config);
        found = world.tickUntilFound(12) > 0;
    }
    // Static because it is the constructor's default argument. Tests that need another firmware
    // number, fixed registers or parameters change the returned copy and pass it in.
    static sim::DeviceConfig withSlaves() {
        sim::DeviceConfig config = UiWorld::audioDevice();
        sim::I2cSlaveConfig at20;
        at20.address = 0x20;
        sim::I2cSlaveConfig at60;
        at60.address = 0x60;
        // The two patterns differ at every register, so a value tells which slave was read:
        // register 0x10 gives 0x11 at 0x20 but 0x90 at 0x60. The cast wraps the last register of
        // the first slave, 0xFF + 1, to 0x00.
        for (int r = 0; r < 256; ++r) {
            at20.registers[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(r + 1);
            at60.registers[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(0x80 ^ r);
        }
        config.i2cSlaves = {at20, at60};
        return config;
    }
    ui::MainWindow& form() { return *world.form; }
    ui::RegisterPage& reg() { return *world.form->registerPage(); }
    ui::I2cAccessPage& i2c() { return *world.form->i2cAccessPage(); }
    ui::InformationPage& info() { return *world.form->informationPage(); }
    ui::I2cTransactionGroup& special() { return *world.form->informationPage()->specialI2cGroup; }
    // The bus traffic as text: S is a start, Sr a repeated start and P a stop; W and R carry a
    // byte in hex, followed by + when it was acknowledged and - when not.
    std::string busLog() const { return sim::formatI2cLog(device->chip().i2c().log()); }
    // Called just before the action under test, so that busLog then holds the traffic of that
    // action and not of earlier reads.
    void clearBus() { device->chip().i2c().clearLog(); }
};

// The whole text of a note is drawn: it fits the label (wrapped where the label wraps), the
// label lies inside its parent and overlaps no other control there. `why` says what failed.
bool wholeTextShown(const QLabel* label, QString& why) {
    const QString text = label->text();
    // An empty label would fit anywhere, so a note that was not set has to fail here rather than
    // pass.
    if (text.isEmpty()) {
        why = label->objectName() + QStringLiteral(": no text");
        return false;
    }
    const QRect room = label->contentsRect();
    // The measuring must break lines as the label does: without the wrap flag a long wrapped note
    // would be measured as one line and judged too wide.
    const int flags = Qt::AlignLeft | Qt::AlignTop | (label->wordWrap() ? Qt::TextWordWrap : 0);
    // The rectangle returned may be larger than the room passed in; that is how text that does not
    // fit is found.
    const QRect needed = label->fontMetrics().boundingRect(room, flags, text);
    if (!room.contains(needed)) {
        why = QStringLiteral("%1: \"%2\" needs %3 x %4 but has %5 x %6")
                  .arg(label->objectName(), text)
                  .arg(needed.width())
                  .arg(needed.height())
                  .arg(room.width())
                  .arg(room.height());
        return false;
    }
    const QWidget* parent = label->parentWidget();
    // The label's geometry is given in its parent's coordinates, the same ones as the parent's own
    // rect, so the two can be compared directly.
    if (!parent->rect().contains(label->geometry())) {
        why = label->objectName() + QStringLiteral(" reaches past its parent");
        return false;
    }
    for (const QObject* child : parent->children()) {
        // The children may include objects that are not widgets, such as a layout; the cast gives
        // null for those and they are skipped.
        const auto* sibling = qobject_cast<const QWidget*>(child);
        // isHidden asks about the sibling itself, not about its ancestors, so a control counts
        // here even while its page is not on screen.
        if (sibling != nullptr && sibling != label && !sibling->isHidden() &&
            sibling->geometry().intersects(label->geometry())) {
            why = label->objectName() + QStringLiteral(" overlaps ") + sibling->objectName();
            return false;
        }
    }
    return true;
}

// Collects the messages Qt writes while it is installed.
class MessageLog {
  public:
    MessageLog() {
        // Qt's handler is a plain function without a context argument, so a static pointer leads
        // it to the lines of the live object. It is set before the handler is installed, so the
        // first message already has a place to go. This allows one MessageLog at a time: a second
        // would take over the pointer and clear it when it ends.
        messages_ = &lines_;
        previous_ = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog() {
        // The former handler goes back first, then the pointer is cleared, so that no message
        // reaches a list about to be destroyed.
        qInstallMessageHandler(previous_);
        messages_ = nullptr;
    }
    // A copy would share the static pointer and put the former handler back a second time, so
    // copying is ruled out.
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    const QStringList& lines() const { return lines_; }

  private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (messages_ != nullptr) {
            // Messages are kept here and not passed on to the former handler, so they do not
            // appear in the test output while the log is alive.
            messages_->append(message);
        }
    }
    static inline QStringList* messages_ = nullptr;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace

// Each test builds its own world, acts through the widgets and then compares several sides: the
// cells and labels, the simulated chip's registers or bus log, and the count of device calls where
// nothing may be sent. Values poked into the chip bypass the window, so they can show up in a page
// only through a real read. Most failures are produced by the device's fault switches, which
// affect the actions that follow them.
class EngineeringPagesTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The text measurements in wholeTextShown depend on font metrics, so a font has to be there
    // before the tests run.
    void initTestCase() { norvane::test::requireFont(); }

    void readBankFillsEveryCellInRegisterOrder() {
        sim::DeviceConfig config = PagesWorld::withSlaves();
        config.firmwareMinor = 12;
        PagesWorld w(config);
        QVERIFY(w.found);
        w.device->chip().pokeRegister(0, 0x3A, 0x5C);
        QVERIFY(w.world.program->usb.isFound());
        // The click returns when the read is over, so the cells can be compared straight after it.
        w.reg().readAllButton->click();
        ui::StringGrid& grid = *w.reg().registerGrid;
        // cell takes the column first. Row 0 and column 0 are headers, so a cell stands for
        // register (row - 1) * 16 + (column - 1): column 11 of row 4 is 3 * 16 + 10 = 0x3A.
        QCOMPARE(grid.cell(11, 4), QStringLiteral("5C"));   // row 30, column 0A
        QCOMPARE(grid.cell(15, 11), QStringLiteral("01"));  // 0xAE: firmware major
        QCOMPARE(grid.cell(16, 11), QStringLiteral("0C"));  // 0xAF: firmware minor 12
        QCOMPARE(w.reg().readAllButton->text(), QStringLiteral("Read Bank"));
        // Caption and tag both have to return to their idle state, since the same button serves as
        // Stop while a read runs.
        QCOMPARE(w.reg().readAllButton->property("tag").toInt(), 0);
        QVERIFY(!w.world.program->guard.busy());
        // The read must also give back what it took: the guard is free and the device is closed
        // again.
        QVERIFY(!w.world.program->usb.isOpen());
    }

    void stopDuringReadBankLeavesLaterCellsUntouched() {
        PagesWorld w;
        QVERIFY(w.found);
        // Stays -1 if the timer does not fire during the read, and the check for a value above
        // zero then fails.
        int filledAtStop = -1;
        ui::StringGrid& grid = *w.reg().registerGrid;
        // Counts the filled register cells and leaves out the header row and column.
        const auto filled = [&grid] {
            int n = 0;
            for (int r = 1; r <= 16; ++r) {
                for (int c = 1; c <= 16; ++c) {
                    n += grid.cell(c, r).isEmpty() ? 0 : 1;
                }
            }
            return n;
        };
        // A zero timer fires as soon as events are processed. The read processes events while it
        // runs, so this code runs inside the click made below.
        QTimer::singleShot(0, &w.form(), [&] {
            QCOMPARE(w.reg().readAllButton->text(), QStringLiteral("Stop"));
            filledAtStop = filled();
            w.reg().readAllButton->click();  // Stop
        });
        w.reg().readAllButton->click();
        QVERIFY(filledAtStop > 0);
        // The same count as at the Stop click: the cell in progress was not finished and none was
        // added after it.
        QCOMPARE(filled(), filledAtStop);
        QVERIFY(grid.cell(16, 16).isEmpty());
        QCOMPARE(w.reg().readAllButton->text(), QStringLiteral("Read Bank"));
        QVERIFY(!w.world.program->guard.busy());
    }

    void closingDuringABankReadWaitsForItsEnd() {
        PagesWorld w;
        QVERIFY(w.found);
        // The window has to be shown first, or isVisible would be false during the read whatever
        // close did.
        w.form().show();
        bool openDuringRead = false;
        QTimer::singleShot(0, &w.form(), [&] {
            // Asked for in the middle of the read, the close must be put off: the window is still
            // visible right after this call.
            w.form().close();
            openDuringRead = w.form().isVisible();
        });
        w.reg().readAllButton->click();
        QVERIFY(openDuringRead);
        // Register 0xFF is the last of the bank, so a filled cell here proves the read was not cut
        // short by the close.
        QCOMPARE(w.reg().registerGrid->cell(16, 16), QStringLiteral("00"));  // read to the end
        // No second close is requested; the one from the timer takes effect once the read is over.
        QVERIFY(!w.form().isVisible());
    }

    void selectingACellReadsItsRegister() {
        PagesWorld w;
        QVERIFY(w.found);
        w.device->chip().pokeRegister(0, 0x3A, 0x5C);
        // setCurrentCell takes the row first, the reverse of cell and setCell. Row 4, column 11
        // here is the cell that cell(11, 4) reads below.
        w.reg().registerGrid->setCurrentCell(4, 11);  // row 30, column 0A
        QCOMPARE(w.world.label("lblRegAddr"), QStringLiteral("Reg 0x3A"));
        QCOMPARE(w.world.label("lblRegData"), QStringLiteral("= 0x5C"));
        QCOMPARE(w.reg().registerGrid->cell(11, 4), QStringLiteral("5C"));
        // Listed from bit 0 upwards: 0x5C is 0101 1100 in binary, so bits 2, 3, 4 and 6 are set.
        const bool bits[8] = {false, false, true, true, true, false, true, false};  // 0x5C
        for (int n = 0; n < 8; ++n) {
            QCOMPARE(w.reg().bitBoxes[static_cast<std::size_t>(n)]->isChecked(), bits[n]);
        }
        // Column 0 holds the row's header, which turns grey to mark the row of the current
        // register.
        QCOMPARE(w.reg().registerGrid->item(4, 0)->background().color(), QColor(0xC0, 0xC0, 0xC0));
    }

    void keysWriteAndShowTheReadBack() {
        sim::DeviceConfig config = PagesWorld::withSlaves();
        // Bank 0, register 0x50, value 0x3C: this register keeps its value whatever is written to
        // it.
        config.fixedRegisters = {{0, 0x50, 0x3C}};
        PagesWorld w(config);
        QVERIFY(w.found);
        ui::StringGrid& grid = *w.reg().registerGrid;
        grid.setCurrentCell(2, 2);  // register 0x11
        // Three digits in the cell are no error: the low byte 0xFF is written, and the cell then
        // shows the two digits read back.
        grid.setCell(2, 2, QStringLiteral("1FF"));
        // Calls the page's key handler directly with a key code; the Insert and Delete steps below
        // go through real key events on the grid.
        w.reg().onGridKeyDown(ui::kVkReturn);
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
        w.reg().onGridKeyDown(ui::kVkReturn);
        QCOMPARE(grid.cell(1, 6), QStringLiteral("3C"));
        // The boxes follow the read-back as well: bit 2 is set in 0x3C but not in the written
        // 0xAA, and bit 7 is the other way round.
        QVERIFY(w.reg().bitBoxes[2]->isChecked());
        QVERIFY(!w.reg().bitBoxes[7]->isChecked());
    }

    void bitBoxesWriteTheValueAndUpdateTheLabels() {
        PagesWorld w;
        QVERIFY(w.found);
        w.reg().registerGrid->setCurrentCell(3, 5);  // register 0x24
        // Each click writes the whole register with one bit changed: bit 7 gives 0x80, then bit 0
        // gives 0x81. The second write must keep the bit set by the first.
        w.reg().bitBoxes[7]->click();
        w.reg().bitBoxes[0]->click();
        QCOMPARE(w.device->chip().peekRegister(0, 0x24), std::uint8_t{0x81});
        QCOMPARE(w.world.label("lblRegData"), QStringLiteral("= 0x81"));
        QCOMPARE(w.reg().registerGrid->cell(5, 3), QStringLiteral("81"));
    }

    void badTextGivesTheConversionReportAndSendsNothing() {
        PagesWorld w;
        QVERIFY(w.found);
        ui::StringGrid& grid = *w.reg().registerGrid;
        grid.setCurrentCell(1, 1);
        grid.setCell(1, 1, QStringLiteral("zz"));
        // Taken after setCurrentCell, which reads the register itself. From here on each of the
        // four bad inputs has to leave the count as it is.
        const int before = w.world.io.ioControls;
        QTest::keyClick(&grid, Qt::Key_Return);
        QCOMPARE(w.world.errors.size(), std::size_t{1});
        // The page puts 0x in front of the cell text before converting it, so the report shows a
        // prefix the user did not type.
        QCOMPARE(w.world.errors[0], QStringLiteral("'0xzz' is not a valid integer value"));

        // the I2C page: Insert on an empty cell, and the address edit
        ui::StringGrid& i2cGrid = *w.i2c().registerGrid;
        {
            const QSignalBlocker quiet(&i2cGrid);  // a current register without its read
            i2cGrid.setCurrentCell(1, 1);
        }
        QTest::keyClick(&i2cGrid, Qt::Key_Insert);
        QCOMPARE(w.world.errors.size(), std::size_t{2});
        w.i2c().addressEdit->setText(QStringLiteral("x1"));
        QTest::keyClick(w.i2c().addressEdit, Qt::Key_Return);
        QCOMPARE(w.world.errors.size(), std::size_t{3});
        // The shared slave address keeps its former value when the typed one does not convert.
        QCOMPARE(w.world.program->i2cSlaveAddress, std::uint8_t{0x20});

        // the special group's address edit
        w.special().addressEdit->setText(QStringLiteral("6z"));
        QTest::keyClick(w.special().addressEdit, Qt::Key_Return);
        QCOMPARE(w.world.errors.size(), std::size_t{4});
        // The refused address of the special group must not spill over into the I2C page's edit,
        // which still shows its own bad text.
        QCOMPARE(w.i2c().addressEdit->text(), QStringLiteral("x1"));
        QCOMPARE(w.world.program->i2cSlaveAddress, std::uint8_t{0x20});

        QCOMPARE(w.world.io.ioControls, before);
        QVERIFY(!w.world.program->usb.isOpen());
    }

    // The shipped start-up hides the flash bench's option boxes and groups; asking for the
    // engineering pages shows them again, with the first page in front.
    void engineeringPagesShowTheBenchControls() {
        PagesWorld w;
        ui::IspPage& isp = *w.form().ispPage;
        // Checks the starting state first; without it the loop below would also pass if the
        // controls had been visible all along.
        QVERIFY(isp.functionTestGroup->isHidden());
        w.form().showEngineeringPages();
        QCOMPARE(w.form().pageTabs->currentWidget(), w.form().registerPage());
        for (QWidget* control : std::initializer_list<QWidget*>{
                 isp.rangeGroup, isp.flashCommandGroup, isp.ispModeBox, isp.protectBox,
                 isp.readFileBox, isp.eraseBox, isp.blankCheckBox, isp.programBox, isp.verifyBox,
                 isp.functionTestGroup}) {
            // The window itself is not shown in this test, so isVisible would be false for every
            // control; isHidden tells whether the control's own hiding was lifted.
            QVERIFY2(!control->isHidden(), qPrintable(control->objectName()));
        }
    }

    void i2cTabSetsTheMasterUpEachTimeItBecomesActive() {
        PagesWorld w;
        QVERIFY(w.found);
        w.form().showEngineeringPages();
        w.form().pageTabs->setCurrentWidget(&w.i2c());
        // Activating the tab leaves bank 14 selected, with 0x04 written to its register 0x11.
        QCOMPARE(w.device->chip().selectedBank(), std::uint8_t{14});
        QCOMPARE(w.device->chip().peekRegister(14, 0x11), std::uint8_t{0x04});
        w.form().pageTabs->setCurrentWidget(w.form().registerPage());
        // Undoes the set-up while another tab is in front. Finding 0x04 again after the return
        // proves that it runs on each activation and not just once.
        w.device->chip().pokeRegister(14, 0x11, 0x00);
        w.form().pageTabs->setCurrentWidget(&w.i2c());
        QCOMPARE(w.device->chip().peekRegister(14, 0x11), std::uint8_t{0x04});
    }

    void i2cAddressEditTakesTheLowByte() {
        PagesWorld w;
        QVERIFY(w.found);
        // Each entry is the typed text, the address it gives and the text shown afterwards. 1A0
        // keeps its low byte 0xA0, and 5 is filled up to two digits.
        for (const auto& [text, address, shown] :
             {std::tuple{"5", 0x05, "05"}, std::tuple{"1A0", 0xA0, "A0"},
              std::tuple{"60", 0x60, "60"}}) {
            w.i2c().addressEdit->setText(QString::fromLatin1(text));
            QTest::keyClick(w.i2c().addressEdit, Qt::Key_Return);
            QCOMPARE(int(w.world.program->i2cSlaveAddress), address);
            QCOMPARE(w.i2c().addressEdit->text(), QString::fromLatin1(shown));
        }
    }

    void i2cReadFillsTheGridFromTheSlaveAndAnAbsentSlaveShowsNothingRead() {
        PagesWorld w;
        QVERIFY(w.found);
        w.i2c().readI2cButton->click();
        QCOMPARE(w.i2c().registerGrid->cell(1, 1), QStringLiteral("01"));
        QCOMPARE(w.i2c().registerGrid->cell(16, 16), QStringLiteral("00"));  // 0xFF + 1
        // Register 0x3A of this slave holds 0x3A + 1, so a shift of the grid by one cell would
        // show here.
        QCOMPARE(w.i2c().registerGrid->cell(11, 4), QStringLiteral("3B"));
        // An empty status is how the page reports a read that went through.
        QVERIFY(w.world.label("lblMI2CStatus").isEmpty());

        // A second world starts with an unread grid, so its XX comes from this failed read and not
        // from an earlier one.
        PagesWorld absent;
        QVERIFY(absent.found);
        absent.world.program->i2cSlaveAddress = 0x40;
        absent.i2c().readI2cButton->click();
        QCOMPARE(absent.i2c().registerGrid->cell(1, 1), QStringLiteral("XX"));
        QVERIFY(absent.world.label("lblMI2CStatus").contains(QStringLiteral("could not be read")));
    }

    // A slave that is not there is asked for its first register only, as the command line's
    // dump does, and the page says the read stopped there; no cell keeps the value of the
    // slave read before, each shows that it was not read.
    void i2cReadOfAnAbsentSlaveStopsAtItsFirstRegisterAndSaysSo() {
        PagesWorld w;
        QVERIFY(w.found);
        w.i2c().readI2cButton->click();
        // Cell (5, 5) is register 0x44 and holds 0x45. It is checked now so that the XX expected
        // later is known to replace a real value.
        QCOMPARE(w.i2c().registerGrid->cell(5, 5), QStringLiteral("45"));
        w.world.program->i2cSlaveAddress = 0x40;
        // what asking the absent slave for one register costs on the bus
        w.clearBus();
        // Selecting a cell reads that one register. Counting the refused address bytes it causes
        // gives the measure for the full read, however often one register is tried.
        w.i2c().registerGrid->setCurrentCell(2, 2);
        const qsizetype oneRegister =
            QString::fromStdString(w.busLog()).count(QStringLiteral("W40-"));
        QVERIFY(oneRegister > 0);
        w.clearBus();
        w.i2c().readI2cButton->click();
        const QString log = QString::fromStdString(w.busLog());
        // The same count as for one register; going on to a second one would add to it.
        QCOMPARE(log.count(QStringLiteral("W40-")), oneRegister);
        const QString status = w.world.label("lblMI2CStatus");
        // what happened, then why: the slave never acknowledged its address
        QCOMPARE(status, QStringLiteral("I2C: ") +
                             QString::fromLatin1(norvane::eng::kNoAnswerText) +
                             QStringLiteral(": the I2C slave did not acknowledge its address"));
        // The first, a middle and the last cell stand for the whole grid, although the bus was
        // asked for one register.
        for (const auto& [col, row] : {std::pair{1, 1}, std::pair{5, 5}, std::pair{16, 16}}) {
            QCOMPARE(w.i2c().registerGrid->cell(col, row), QStringLiteral("XX"));
        }
        QCOMPARE(w.i2c().readI2cButton->text(), QStringLiteral("Read"));
    }

    // A read whose set-up did not go through (the bank select, the I2C master's set-up) read
    // nothing, and the page says so instead of showing an empty status.
    void aReadWhoseSetUpFailedSaysNothingWasRead() {
        PagesWorld w;
        QVERIFY(w.found);
        // transfers() counts those already made, so one more is the next transfer: the first that
        // the click below causes, which belongs to the set-up.
        w.device->faults().failTransferAt = w.device->transfers() + 1;
        w.reg().readAllButton->click();
        // what happened, then the cause of the lost transfer
        QCOMPARE(w.world.label("lblRegStatus"),
                 QStringLiteral("Register: ") + QString::fromLatin1(norvane::eng::kNotSetUpText) +
                     QStringLiteral(": timeout"));
    }

    void i2cKeysStepFromTheCellText() {
        PagesWorld w;
        QVERIFY(w.found);
        ui::StringGrid& grid = *w.i2c().registerGrid;
        grid.setCurrentCell(1, 3);  // register 0x02, the slave holds 0x03
        QCOMPARE(grid.cell(3, 1), QStringLiteral("03"));
        // The cell now says 10 while the slave still holds 0x03. Insert counts from the text, so
        // 0x11 is written and not 0x04.
        grid.setCell(3, 1, QStringLiteral("10"));
        QTest::keyClick(&grid, Qt::Key_Insert);
        QCOMPARE(w.device->chip().i2c().slave(0x20)->registers[0x02], std::uint8_t{0x11});
        QCOMPARE(grid.cell(3, 1), QStringLiteral("11"));
        grid.setCell(3, 1, QStringLiteral("FF"));
        w.clearBus();
        QTest::keyClick(&grid, Qt::Key_Insert);  // at FF nothing is sent
        QVERIFY(w.busLog().empty());
        // The page's table takes the typed FF, where it held 0x11 before, even though nothing went
        // out on the bus.
        QCOMPARE(w.i2c().registers().entry(0x02), std::uint8_t{0xFF});
    }

    void scrollBarsEnableTheirEdits() {
        PagesWorld w;
        QVERIFY(w.found);
        // Only the command length is moved. The data length stays at its starting value, so a
        // single data edit is enabled while three command edits are.
        w.special().commandLengthBar->setValue(3);
        QCOMPARE(w.world.label("lbllencmd"), QStringLiteral("3"));
        for (int n = 0; n < 5; ++n) {
            QCOMPARE(w.special().commandEdits[static_cast<std::size_t>(n)]->isEnabled(), n < 3);
            QCOMPARE(w.special().dataEdits[static_cast<std::size_t>(n)]->isEnabled(), n < 1);
        }
    }

    void specialWriteGoesTo20RightAfterStartAsOneTransaction() {
        PagesWorld w;
        QVERIFY(w.found);
        QCOMPARE(w.special().addressEdit->text(), QStringLiteral("20"));
        w.special().commandLengthBar->setValue(3);
        w.special().dataLengthBar->setValue(2);
        const char* texts[] = {"A0", "01", "02"};
        for (int n = 0; n < 3; ++n) {
            w.special().commandEdits[static_cast<std::size_t>(n)]->setText(
                QString::fromLatin1(texts[n]));
        }
        w.special().dataEdits[0]->setText(QStringLiteral("55"));
        w.special().dataEdits[1]->setText(QStringLiteral("aa"));
        w.clearBus();
        w.special().writeButton->click();
        // One start and one stop enclose the address, the three command bytes and the two data
        // bytes. The command follows the address directly, and the lower case text aa goes out as
        // the byte 0xAA.
        QCOMPARE(QString::fromStdString(w.busLog()),
                 QStringLiteral("S W20+ WA0+ W01+ W02+ W55+ WAA+ P"));
        QCOMPARE(w.world.label("lblSpecI2CStatus"),
                 QStringLiteral("Write: sent to the slave at 0x20 (command A0 01 02, data 55 AA)"));
    }

    void specialAddressEditSetsTheSharedAddressAndReadFillsTheDataEdits() {
        PagesWorld w;
        QVERIFY(w.found);
        w.special().addressEdit->setText(QStringLiteral("60"));
        QTest::keyClick(w.special().addressEdit, Qt::Key_Return);
        QCOMPARE(w.world.program->i2cSlaveAddress, std::uint8_t{0x60});
        // The address typed in the special group also appears in the I2C page's edit, since both
        // pages use one shared address.
        QCOMPARE(w.i2c().addressEdit->text(), QStringLiteral("60"));
        w.special().dataLengthBar->setValue(2);
        // A single digit in a command edit is the high digit, so 1 is sent as 0x10. The address
        // edits read it as the low digit instead, where 5 gives 0x05.
        w.special().commandEdits[0]->setText(QStringLiteral("1"));  // 0x10
        // Lies beyond the data length of 2, so the read must leave it alone; the text is not even
        // a number.
        w.special().dataEdits[2]->setText(QStringLiteral("kept"));
        w.clearBus();
        w.special().readButton->click();
        // The command is written first; a repeated start then turns to reading with address 0x61,
        // which is 0x60 with the read bit set. The master acknowledges the first byte and refuses
        // the last to end the read. The values are 0x80 ^ 0x10 and 0x80 ^ 0x11.
        QCOMPARE(QString::fromStdString(w.busLog()),
                 QStringLiteral("S W60+ W10+ Sr W61+ R90+ R91- P"));
        QCOMPARE(w.special().dataEdits[0]->text(), QStringLiteral("90"));
        QCOMPARE(w.special().dataEdits[1]->text(), QStringLiteral("91"));
        QCOMPARE(w.special().dataEdits[2]->text(), QStringLiteral("kept"));
    }

    void failedSpecialTransactionsSaySoAndKeepTheDataEdits() {
        PagesWorld w;
        QVERIFY(w.found);
        w.device->faults().i2cNeverAck = true;
        w.special().dataEdits[0]->setText(QStringLiteral("7E"));
        w.special().readButton->click();
        // A failed read must not overwrite the edit, or a stale or made-up byte would look like
        // data from the slave.
        QCOMPARE(w.special().dataEdits[0]->text(), QStringLiteral("7E"));
        QVERIFY(w.world.label("lblSpecI2CStatus").startsWith(QStringLiteral("Read failed")));
        w.special().writeButton->click();
        QVERIFY(w.world.label("lblSpecI2CStatus").startsWith(QStringLiteral("Write failed")));
    }

    // A failure shows what happened after the page's own words: the slave that did not
    // acknowledge, the chip that did not answer, or the transfer failure the channel met.
    void failuresShowTheirCause() {
        PagesWorld w;
        QVERIFY(w.found);
        w.device->faults().i2cNeverAck = true;
        w.special().readButton->click();
        QCOMPARE(w.world.label("lblSpecI2CStatus"),
                 QStringLiteral("Read failed: the slave at 0x20 did not acknowledge its address"));
        // Each fault is switched off before the next one is set, so that every message has a
        // single possible cause.
        w.device->faults().i2cNeverAck = false;

        w.device->faults().mailboxSilent = true;
        w.form().parameterPage()->readButton->click();
        QCOMPARE(w.world.label("lblParaStatus"),
                 QStringLiteral("Read back: failed: the chip did not answer in time"));
        w.device->faults().mailboxSilent = false;

        // every transfer from now on is lost
        w.device->faults().failTransferAt = w.device->transfers() + 1;
        // Large enough to cover the rest of the test: the update, the special write and the
        // register read all have to fail the same way.
        w.device->faults().failTransferCount = 100000;
        w.info().updateStatusButton->click();
        QCOMPARE(w.world.label("lblInfoStatus"), QStringLiteral("Update failed: timeout"));
        w.special().writeButton->click();
        // Here the slave's address stands in brackets beside the cause, because the transfer was
        // lost and the slave did not refuse anything.
        QCOMPARE(w.world.label("lblSpecI2CStatus"),
                 QStringLiteral("Write failed (the slave at 0x20): timeout"));
        // Selecting the cell starts a read of register 0x3A, so no button is needed to get this
        // failure.
        w.reg().registerGrid->setCurrentCell(4, 11);
        QCOMPARE(w.world.label("lblRegStatus"),
                 QStringLiteral("Register: reading 0x3A failed: timeout"));
    }

    void updateShowsTheStreamState_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("connect");
        QTest::addColumn<QString>("mute");
        QTest::addColumn<bool>("muteEnabled");
        QTest::addColumn<bool>("detailsEnabled");
        // The expected rate texts are eight characters wide, with blanks in front: a 48KHz text
        // starts with three blanks, and a rate without a text gives eight.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("freq");
        // Format and rate are still filled in without a connection, but the labels are disabled.
        QTest::newRow("disconnected") << 0x04 << 0x00 << "USB Disconnected"
                                      << "Unmute" << false << false << "PCM"
                                      << "176.4KHz";
        // The status bytes of the rows differ bit by bit: 0x01 is connected and playing PCM, 0x05
        // adds bit 2 for mute, and 0x03 adds bit 1 for DSD.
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
        // The three bytes are the rate, one left at zero here, and the status.
        w.device->chip().setStreamStatus(
            {static_cast<std::uint8_t>(rate), 0, static_cast<std::uint8_t>(status)});
        w.info().updateStatusButton->click();
        // QTEST compares with the column of the given name, so the expected values need no QFETCH.
        QTEST(w.world.label("lblConnect"), "connect");
        QTEST(w.world.label("lblMute"), "mute");
        QTEST(w.info().muteLabel->isEnabled(), "muteEnabled");
        QTEST(w.info().inputFormatLabel->isEnabled(), "detailsEnabled");
        QTEST(w.info().inputRateCaption->isEnabled(), "detailsEnabled");
        QTEST(w.world.label("lblCurrentFormat1"), "format");
        QTEST(w.world.label("lblCurrentFreq1"), "freq");
    }

    void updateAndHidWithoutADeviceSayIt() {
        // No device is plugged into this world.
        UiWorld world;
        auto* page = world.form->informationPage();
        page->updateStatusButton->click();
        QCOMPARE(world.label("lblInfoStatus"), QStringLiteral("No device"));
        // The label keeps the text it had at the start; a refused update does not change the
        // stream display.
        QCOMPARE(world.label("lblConnect"), QStringLiteral("USB connected"));
        page->hidButtons[3]->click();
        QCOMPARE(world.label("lblInfoStatus"), QStringLiteral("No device"));
        QCOMPARE(world.io.ioControls, 0);
    }

    void hidKeysAreSentOrReportedUnanswered() {
        PagesWorld w;
        QVERIFY(w.found);
        w.info().hidButtons[3]->click();
        // The whole log is compared, so the click must have sent exactly one key, with the value
        // 0x01.
        QCOMPARE(w.device->chip().hidKeys(), std::vector<std::uint8_t>{0x01});
        QCOMPARE(w.world.label("lblInfoStatus"),
                 QStringLiteral("HID Vol +: sent; the chip acknowledged it"));
        // Nothing is cleared in between, so the second button's report has to replace the first
        // one's text.
        w.device->faults().mailboxSilent = true;
        w.info().hidButtons[0]->click();
        QCOMPARE(w.world.label("lblInfoStatus"),
                 QStringLiteral("HID Prev: the chip did not answer"));
    }

    void aHeldGuardOnlySaysTheDeviceIsBusy() {
        PagesWorld w;
        QVERIFY(w.found);
        // Holds the guard until the end of the test, as another running action would.
        norvane::hold::DeviceGuard::Hold other(w.world.program->guard);
        const int before = w.world.io.ioControls;
        w.reg().readAllButton->click();
        QCOMPARE(w.reg().readAllButton->text(), QStringLiteral("Read Bank"));
        // The cell is still empty and the button was not turned into Stop, so the read was refused
        // before it changed anything on the page.
        QVERIFY(w.reg().registerGrid->cell(1, 1).isEmpty());
        QCOMPARE(w.world.label("lblRegStatus"), QString::fromLatin1(norvane::eng::kDeviceBusyText));
        w.info().updateStatusButton->click();
        QCOMPARE(w.world.label("lblInfoStatus"),
                 QString::fromLatin1(norvane::eng::kDeviceBusyText));
        QCOMPARE(w.world.label("lblConnect"), QStringLiteral("USB connected"));
        QCOMPARE(w.world.io.ioControls, before);
    }

    // Every note of the engineering pages shows its whole text at the window's size.
    void everyNoteShowsItsWholeText() {
        PagesWorld w;
        QVERIFY(w.found);
        w.form().showEngineeringPages();
        w.form().show();
        // The measurements need the sizes the controls have in the shown window, so the test waits
        // until it is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&w.form()));
        QString why;

        // the register page: another action holds the device
        {
            // Held in a scope of its own, so that the guard is free again for the I2C read below.
            norvane::hold::DeviceGuard::Hold other(w.world.program->guard);
            w.reg().readAllButton->click();
        }
        QCOMPARE(w.world.label("lblRegStatus"), QString::fromLatin1(norvane::eng::kDeviceBusyText));
        QVERIFY2(wholeTextShown(w.reg().statusNote, why), qPrintable(why));

        // the I2C page: no slave answers
        w.form().pageTabs->setCurrentWidget(&w.i2c());
        // No simulated slave has this address. It stays set, and the special read further down
        // fails because of it as well.
        w.world.program->i2cSlaveAddress = 0x40;
        w.i2c().readI2cButton->click();
        QVERIFY(w.world.label("lblMI2CStatus").contains(QStringLiteral("could not be read")));
        QVERIFY2(wholeTextShown(w.i2c().statusNote, why), qPrintable(why));

        // the Information page and its Special I2C group
        w.form().pageTabs->setCurrentWidget(&w.info());
        w.device->faults().mailboxSilent = true;
        w.info().hidButtons[0]->click();
        QCOMPARE(w.world.label("lblInfoStatus"),
                 QStringLiteral("HID Prev: the chip did not answer"));
        QVERIFY2(wholeTextShown(w.info().statusNote, why), qPrintable(why));
        w.special().readButton->click();
        QVERIFY(w.world.label("lblSpecI2CStatus").startsWith(QStringLiteral("Read failed")));
        QVERIFY2(wholeTextShown(w.special().statusNote, why), qPrintable(why));

        // the parameter page: the longest of its notes
        w.form().pageTabs->setCurrentWidget(w.form().parameterPage());
        // Forty characters are over the limit of 31, which the note has to name.
        w.form().parameterPage()->manufacturerEdit->setText(QString(40, QLatin1Char('m')));
        QTest::keyClick(w.form().parameterPage()->manufacturerEdit, Qt::Key_Return);
        QVERIFY(w.world.label("lblParaStatus").contains(QStringLiteral("31")));
        QVERIFY2(wholeTextShown(w.form().parameterPage()->statusNote, why), qPrintable(why));
        // The string is still too long when Set is clicked, so the whole action is refused with a
        // second long note.
        w.form().parameterPage()->setButton->click();
        QVERIFY(w.world.label("lblParaStatus").contains(QStringLiteral("nothing was written")));
        QVERIFY2(wholeTextShown(w.form().parameterPage()->statusNote, why), qPrintable(why));
    }

    // The special group's address box shows the shared address its transactions go to,
    // whichever page set it last.
    void specialAddressBoxShowsWhereItsTransactionsGo() {
        PagesWorld w;
        QVERIFY(w.found);
        w.form().showEngineeringPages();
        w.form().show();
        QCOMPARE(w.special().addressEdit->text(), QStringLiteral("20"));
        w.form().pageTabs->setCurrentWidget(&w.i2c());
        w.i2c().addressEdit->setText(QStringLiteral("60"));
        QTest::keyClick(w.i2c().addressEdit, Qt::Key_Return);
        w.form().pageTabs->setCurrentWidget(&w.info());
        // The address was typed on the I2C page; the special group's box has to have followed by
        // the time its page is in front.
        QCOMPARE(w.special().addressEdit->text(), QStringLiteral("60"));
        w.clearBus();
        w.special().writeButton->click();
        // The start of the bus log proves that the shown address is also the one used, not just
        // displayed.
        QVERIFY(w.busLog().starts_with("S W60+"));
        QVERIFY(w.world.label("lblSpecI2CStatus").contains(QStringLiteral("0x60")));
    }

    void specialTransactionsWithoutADeviceSaySo() {
        UiWorld world;
        auto& group = *world.form->informationPage()->specialI2cGroup;
        group.writeButton->click();
        QCOMPARE(world.label("lblSpecI2CStatus"), QStringLiteral("No device"));
        // A recognisable value, to see that the read without a device leaves the edit unchanged.
        group.dataEdits[0]->setText(QStringLiteral("7E"));
        group.readButton->click();
        QCOMPARE(world.label("lblSpecI2CStatus"), QStringLiteral("No device"));
        QCOMPARE(group.dataEdits[0]->text(), QStringLiteral("7E"));
        QCOMPARE(world.io.ioControls, 0);
    }

    // A bank chosen through register 0x00 stays chosen: the monitor's tick selects bank 0
    // for its version read, and the page selects the chosen bank again before its next
    // action, so reads and writes reach that bank and never bank 0's mailbox.
    void theBankChosenThroughRegisterZeroOutlivesAMonitorTick() {
        PagesWorld w;
        QVERIFY(w.found);
        sim::SimChip& chip = w.device->chip();
        // Register 0x44 gets a different value in each bank, so the value shown tells which bank
        // was really read.
        chip.pokeRegister(3, 0x44, 0x9E);
        chip.pokeRegister(0, 0x44, 0x11);
        ui::StringGrid& grid = *w.reg().registerGrid;
        grid.setCurrentCell(1, 1);  // register 0x00
        grid.setCell(1, 1, QStringLiteral("03"));
        QTest::keyClick(&grid, Qt::Key_Return);
        QCOMPARE(chip.selectedBank(), std::uint8_t{3});

        w.world.tick();
        QCOMPARE(chip.selectedBank(), std::uint8_t{0});  // the version read

        grid.setCurrentCell(5, 5);  // register 0x44
        QCOMPARE(w.world.label("lblRegData"), QStringLiteral("= 0x9E"));

        w.world.tick();
        // Taken after the tick, so that nothing the tick does to this register can upset the
        // comparison below.
        const std::uint8_t mailbox = chip.peekRegister(0, 0x90);
        grid.setCurrentCell(10, 1);  // register 0x90
        // Bit 6 set in a register that held zero gives 0x40. It has to arrive in bank 3 while bank
        // 0 keeps its value.
        w.reg().bitBoxes[6]->click();
        QCOMPARE(chip.peekRegister(3, 0x90), std::uint8_t{0x40});
        QCOMPARE(chip.peekRegister(0, 0x90), mailbox);

        w.world.tick();
        w.reg().readAllButton->click();
        // The bank read starts after another tick and covers register 0x00 too, which reads back
        // the chosen bank number.
        QCOMPARE(grid.cell(1, 1), QStringLiteral("03"));
        QCOMPARE(grid.cell(5, 5), QStringLiteral("9E"));
        QCOMPARE(chip.selectedBank(), std::uint8_t{3});
    }

    // Header cells stand for no register: neither a click nor a key makes one current, so
    // no key or bit box acts on a register the user did not choose.
    void headerCellsCannotBecomeCurrent() {
        PagesWorld w;
        QVERIFY(w.found);
        w.form().showEngineeringPages();
        w.form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form()));
        for (ui::StringGrid* grid : {w.reg().registerGrid, w.i2c().registerGrid}) {
            w.form().pageTabs->setCurrentWidget(grid->parentWidget());
            // The rectangle is in viewport coordinates, so the click is sent to the viewport and
            // not to the grid.
            const QRect header = grid->visualItemRect(grid->item(0, 5));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, header.center());
            QVERIFY2(grid->currentRow() != 0, qPrintable(grid->objectName()));
            // The same rule has to hold when code sets the current cell: row 4, column 0 is a row
            // header.
            grid->setCurrentCell(4, 0);
            QVERIFY(grid->currentColumn() != 0);

            grid->setCurrentCell(1, 3);  // register 0x02
            QTest::keyClick(grid, Qt::Key_Up);
            QCOMPARE(grid->currentRow(), 1);
            // From column 3, two steps lead to column 1, and the third would reach the header
            // column.
            QTest::keyClick(grid, Qt::Key_Left);
            QTest::keyClick(grid, Qt::Key_Left);
            QTest::keyClick(grid, Qt::Key_Left);
            QVERIFY(grid->currentColumn() >= 1);
        }

        // a fresh page: a click on a header leaves no register current, and Delete writes
        // nothing (it used to step register 0x04, the cell under the header)
        PagesWorld fresh;
        QVERIFY(fresh.found);
        fresh.form().showEngineeringPages();
        fresh.form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh.form()));
        // 0x21 shows an unwanted write either way: Delete would make it 0x20, and a click on bit 0
        // would change it too.
        fresh.device->chip().pokeRegister(0, 0x04, 0x21);
        ui::StringGrid& grid = *fresh.reg().registerGrid;
        // The header of column 5 stands above register 0x04, the cell a wrong click would fall
        // through to.
        const QRect header = grid.visualItemRect(grid.item(0, 5));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, header.center());
        QTest::keyClick(&grid, Qt::Key_Delete);
        QCOMPARE(fresh.device->chip().peekRegister(0, 0x04), std::uint8_t{0x21});
        fresh.reg().bitBoxes[0]->click();
        QCOMPARE(fresh.device->chip().peekRegister(0, 0x04), std::uint8_t{0x21});
        // The click itself ticks the box, so the page has to clear it again; a ticked box would
        // claim a bit that was not written.
        QVERIFY(!fresh.reg().bitBoxes[0]->isChecked());
        QCOMPARE(fresh.world.label("lblRegStatus"),
                 QString::fromLatin1(norvane::eng::kNoRegisterChosenText));
    }

    // A string longer than the device takes is refused whole with the page's message, as
    // the core refuses it, however it got into the edit (a paste included).
    void aPastedStringTooLongIsRefusedNotCut() {
        PagesWorld w;
        QVERIFY(w.found);
        ui::ParameterPage& page = *w.world.form->parameterPage();
        const QString text = QStringLiteral("A model name that is forty chars long...");
        QCOMPARE(text.size(), 40);
        QApplication::clipboard()->setText(text);
        // Cleared first so that the pasted text stands alone and can be compared whole.
        page.modelNameEdit->clear();
        page.modelNameEdit->paste();
        // The edit keeps all 40 characters. If it cut them to its own limit, a shortened name
        // would be sent without a word.
        QCOMPARE(page.modelNameEdit->text(), text);
        const auto before = w.device->chip().mailboxLog().size();
        const std::string kept = w.device->chip().parameterStore().text(1);
        QTest::keyClick(page.modelNameEdit, Qt::Key_Return);
        // The refusal comes before any exchange with the chip: no entry is added to the mailbox
        // log, and the stored string is the same as before.
        QCOMPARE(w.device->chip().mailboxLog().size(), before);
        QCOMPARE(w.device->chip().parameterStore().text(1), kept);
        // The expected text is taken from the core's own function, so page and core cannot drift
        // apart in their wording.
        QCOMPARE(w.world.label("lblParaStatus"),
                 QString::fromStdString(
                     norvane::params::parameterStringPacket(text.toStdString()).error));
    }

    // Set before any Read back reads the device's record first: the bits the page does not
    // show stay as the device had them, and the page then shows what was written.
    void parameterSetBeforeAReadBackKeepsTheDevicesOtherBits() {
        sim::DeviceConfig config = PagesWorld::withSlaves();
        // Byte 0 is 0x35, or 0011 0101 in binary: bits 0, 2, 4 and 5 are set. Its other bits and
        // the other three bytes must come through the write unchanged.
        config.parameters = {0x35, 0x1F, 0x42, 0x05};
        PagesWorld w(config);
        QVERIFY(w.found);
        ui::ParameterPage& page = *w.world.form->parameterPage();
        page.i2s24BitRadio->click();  // 24 bit: byte 0 bit 0 cleared
        page.setButton->click();
        // Clearing bit 0 turns 0x35 into 0x34. A record built from the page alone would lose the
        // rest.
        const std::array<std::uint8_t, 4> written{0x34, 0x1F, 0x42, 0x05};
        QCOMPARE(w.device->chip().parameterStore().record, written);
        // The program's own copy has to match what the device now stores, or a later Set would
        // start from old bits.
        QCOMPARE(w.world.program->deviceParameters, written);
        QVERIFY(page.i2s24BitRadio->isChecked());
        QVERIFY(page.i2sSwapBox->isChecked());              // bit 2, from the device
        // Bits 4 and 5 of 0x34 are both set, which gives the number 3 and so the last of these
        // radios.
        QVERIFY(page.mclkFrequencyRadios[3]->isChecked());  // bits 4-5, from the device
        QVERIFY(w.world.label("lblParaStatus").contains(QStringLiteral("read first")));
    }

    // Drawing every page, the flash map included, writes no font warning.
    void drawingThePagesWritesNoFontWarning() {
        PagesWorld w;
        QVERIFY(w.found);
        // Created after the world, so that messages from building the window and finding the
        // device are not collected.
        MessageLog log;
        w.form().showEngineeringPages();
        w.form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form()));
        for (int i = 0; i < w.form().pageTabs->count(); ++i) {
            w.form().pageTabs->setCurrentIndex(i);
            (void)w.form().grab();  // paints every visible control of the page
        }
        ui::FlashMapWidget& map = *w.form().ispPage->flashMapView;
        map.resize(map.width(), 600);  // rows tall enough to carry their addresses
        (void)map.grab();
        // Other messages are tolerated; only lines that contain QFont count, and they are printed
        // when the check fails.
        const QStringList fontWarnings = log.lines().filter(QStringLiteral("QFont"));
        QVERIFY2(fontWarnings.isEmpty(), qPrintable(fontWarnings.join(QLatin1Char('\n'))));
    }

    void engineeringOptionShowsAllSixTabs() {
        // The option stands by itself: it needs no --simulate, unlike the --sim options.
        QVERIFY(ui::parseCommandLine({"--engineering"}).engineering);
        QVERIFY(ui::parseCommandLine({"--simulate", "--engineering"}).engineering);
        QVERIFY(ui::parseCommandLine({"--engineering"}).error.empty());
        QVERIFY(!ui::parseCommandLine({}).engineering);
        PagesWorld w;
        QVERIFY(w.found);
        // The window is not shown here. isVisibleTo tells whether the tabs would be visible if it
        // were, which isVisible cannot.
        QVERIFY(!w.form().pageTabs->isVisibleTo(&w.form()));
        w.form().showEngineeringPages();
        QVERIFY(w.form().pageTabs->isVisibleTo(&w.form()));
        for (int i = 0; i < 6; ++i) {
            QVERIFY(w.form().pageTabs->isTabVisible(i));
        }
        QWidget* pages = w.form().pageTabs;
        // The tabs sit inside a container, so their position is mapped to the window before it is
        // compared with the update panel.
        const QPoint top = pages->parentWidget()->mapTo(&w.form(), pages->pos());
        QVERIFY(top.y() >= w.form().updatePanel->geometry().bottom());
        // The lower edge of the container has to lie within the window's height, or the last rows
        // of the pages would be cut off.
        QVERIFY(pages->parentWidget()->mapTo(&w.form(), QPoint(0, 0)).y() +
                    pages->parentWidget()->height() <=
                w.form().height());
    }
};

QTEST_MAIN(EngineeringPagesTest)
#include "EngineeringPagesTest.moc"
