// SPDX-License-Identifier: MIT
// The update panel: the File button and the whole update through the Start button.

#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>

#include "UiWorld.h"

using norvane::flash::Answer;
using norvane::flash::Phase;
using norvane::test::randomImage;
using norvane::test::UiWorld;
namespace ui = norvane::ui;

namespace {

// A note's whole text: an elided note carries it as its tooltip.
QString wholeNote(const QLabel* note) {
    // An empty tooltip means the label shows its full text. Checks that need the exact wording go
    // through here, so they don't depend on how wide the label happens to be.
    return note->toolTip().isEmpty() ? note->text() : note->toolTip();
}

// The colour comes from the label's palette, in the role used for its text. Checks built on this
// see only a colour that was set through the palette, so a status colour has to be set there to be
// noticed.
QColor textColour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// A found device and a loaded binary image: Start is enabled.
struct Ready {
    // Brings a world to the point where Start can be clicked: the device is plugged in with the
    // given flash profile, monitor ticks run until it is found, and the image goes through a real
    // file and the File button. A failed check in here ends only the constructor; the test that
    // made the Ready goes on, with the failure recorded.
    Ready(UiWorld& world, const std::string& profile, std::size_t imageSize)
        : device(world.plug([&] {
              auto config = UiWorld::audioDevice();
              config.flashProfile = profile;
              return config;
          }())),
          image(randomImage(imageSize, 7)) {
        // The device is found before the file is loaded, so the enabled Start below is seen with
        // both in place. The argument 6 goes to the world's tick helper; a result above zero is
        // what counts as found.
        QVERIFY(world.tickUntilFound(6) > 0);
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), image));
        QVERIFY(world.start()->isEnabled());
    }
    // True when the flash starts with the expected bytes and holds 0xFF, the erased value, from
    // there to its end. For {1, 2, 3, 4} the bytes at 0 to 3 are compared and those from 4 on must
    // be 0xFF, so leftovers of an older, longer image fail the check. The expected bytes must not
    // be longer than the flash, since the first comparison has no end bound for it.
    bool flashHolds(const std::vector<std::uint8_t>& expected) const {
        const auto flash = device.chip().flash().contents();
        return std::equal(expected.begin(), expected.end(), flash.begin()) &&
               std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                           flash.end(), [](std::uint8_t b) { return b == 0xFF; });
    }

    // A reference, not a copy: faults set through it and flash read through it belong to the
    // plugged device itself. A Ready must therefore not outlive that device.
    norvane::sim::SimDevice& device;
    std::vector<std::uint8_t> image;
};

// Counts the paint events a widget receives while `during` holds.
class PaintCounter : public QObject {
  public:
    // The condition is kept and called for each paint event, so it must be cheap and whatever it
    // captures must live as long as the counter.
    explicit PaintCounter(std::function<bool()> during) : during_(std::move(during)) {}
    int count = 0;

  protected:
    // Works only after installEventFilter on the watched widget. The event type is tested first,
    // so the condition is asked for paint events alone.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && during_()) {
            ++count;
        }
        // The base class returns false, which lets the event go on to the widget. Returning true
        // here would swallow the paint, and the widget under test would stop being drawn.
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<bool()> during_;
};

}  // namespace

// Each test builds its own UiWorld, so no state passes from one test or data row to the next. A
// click on Start returns only once the update has ended; whatever has to happen in the middle of
// an update is therefore hooked to the view's progressed signal or to a timer set up before the
// click. The world's list of answers stands in for the person at the confirmation box, and its
// list of confirms records what was asked.
class UpdateTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Qt Test runs this slot once, before the first test, so the font requirement is dealt with
    // before a window is built.
    void initTestCase() { norvane::test::requireFont(); }

    // The rows pair a file with the image it must give. In the hex row the data bytes 1, 2, 3 and
    // 4 add up to 10, hence the checksum 0x000A and the length 4. The last two rows are refused
    // for different reasons: one file does not exist, the other exists but has an unsupported
    // type.
    void fileButton_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");  // empty: the file is not written
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<int>("length");
        QTest::newRow("hex") << "fw.hex" << QByteArray(":0400000001020304F2\r\n:00000001FF\r\n")
                             << true << "Checksum : 0x000A" << 4;
        // The two data bytes sit at address 8, so the image runs from 0 to 9 and its length is 10,
        // not 2. The gap counts as 0xFF: 8 * 0xFF is 0x07F8, 0xAB + 0xCD is 0x0178, and together
        // they give 0x0970. The upper-case name shows that the type is recognised whatever the
        // letter case.
        QTest::newRow("h00 upper case") << "FW.H00" << QByteArray(":02000800ABCD7E\n:00000001FF\n")
                                        << true << "Checksum : 0x0970" << 10;
        // The length is given explicitly so that the array is built from exactly three raw bytes.
        // Their sum, 0x10 + 0x20 + 0x30, is 0x60.
        QTest::newRow("binary") << "fw.bin" << QByteArray("\x10\x20\x30", 3) << true
                                << "Checksum : 0x0060" << 3;
        QTest::newRow("unreadable")
            << "missing.bin" << QByteArray() << false << "Checksum : 0x0000" << 0;
        QTest::newRow("unknown type")
            << "notes.txt" << QByteArray("hello") << false << "Checksum : 0x0000" << 0;
    }
    void fileButton() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, loaded);
        QFETCH(QString, checksum);
        QFETCH(int, length);
        UiWorld world;
        // A child widget counts as visible only when its window is shown. Without this the checks
        // that the note is hidden would pass for the wrong reason and those that it is visible
        // would fail.
        world.form->show();
        // A row with empty content gets a path inside the temporary directory with no file behind
        // it, which is how the unreadable case is made.
        const QString path =
            content.isEmpty()
                ? world.dir.filePath(name)
                : world.writeFile(name, std::vector<std::uint8_t>(content.begin(), content.end()));
        world.loadFile(path);

        // One click opens one dialog; the recorded spec tells which dialog was asked for.
        QCOMPARE(world.openSpecs.size(), std::size_t{1});
        QCOMPARE(QString::fromLatin1(world.openSpecs[0]), QStringLiteral("OpenBinFileDialog"));
        QCOMPARE(world.label("lblUSBChecksum"), checksum);
        QCOMPARE(world.program->flashImage->imageLength, static_cast<std::uint32_t>(length));
        QCOMPARE(world.start()->isEnabled(), loaded);
        // The path enters the list and becomes the current entry even when the load is refused.
        QCOMPARE(world.panel().firmwareFileBox->count(), 1);
        QCOMPARE(world.panel().firmwareFileBox->currentText(), path);
        // This flag is true for refused files too, so it does not say that an image is usable.
        // Whether an update may start shows in the Start button, which follows the row's loaded
        // value.
        QVERIFY(world.program->firmware.fileLoaded);
        if (loaded) {
            QCOMPARE(world.label("lblUpdaeFileStatus"),
                     QStringLiteral("Update Hex file   ") + name + QStringLiteral("    is Ready!"));
            QCOMPARE(ui::colourOf(world.panel().presenceIndicator), norvane::test::kPresentLime);
            QVERIFY(!world.form->loadWarningsNote->isVisible());
        } else {
            QCOMPARE(world.label("lblUpdaeFileStatus"), QStringLiteral("No Updated File !"));
            QCOMPARE(ui::colourOf(world.panel().presenceIndicator), ui::buttonFace());
            // Why, beside the unchanged texts.
            QVERIFY(world.form->loadWarningsNote->isVisible());
            QVERIFY(world.form->loadWarningsNote->text().startsWith(QStringLiteral("Not loaded:")));
        }
        QVERIFY(world.messages.empty());
    }

    void cancelledDialogChangesNothing() {
        UiWorld world;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), {1, 2}));
        // With no path set, the next dialog returns as if it had been cancelled. The first load
        // before it gives the panel a state that could be lost.
        world.nextOpenPath.reset();
        world.panel().fileButton->click();
        // The second entry proves that the dialog did open again, so the unchanged texts below
        // come from the cancel and not from a click that did nothing.
        QCOMPARE(world.openSpecs.size(), std::size_t{2});
        QCOMPARE(world.label("lblUpdaeFileStatus"),
                 QStringLiteral("Update Hex file   fw.bin    is Ready!"));
        QVERIFY(world.start()->isEnabled());
        QCOMPARE(world.program->flashImage->imageLength, 2u);
    }

    void everyPathOnceInTheList() {
        UiWorld world;
        const QString a = world.writeFile(QStringLiteral("a.bin"), {1});
        const QString b = world.writeFile(QStringLiteral("b.bin"), {2});
        world.loadFile(a);
        world.loadFile(b);
        // The first file is loaded again to show what a repeated path does: the list stays at two
        // entries in their first order, and only the current entry moves back to the first.
        world.loadFile(a);
        QComboBox* combo = world.panel().firmwareFileBox;
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), a);
        QCOMPARE(combo->itemText(1), b);
        QCOMPARE(combo->currentText(), a);
        // A different letter case is another path.
        world.loadFile(world.dir.filePath(QStringLiteral("A.bin")));
        // No file of this name was written, so on a case-sensitive file system the load fails. The
        // entry is added either way, because a refused path is listed too.
        QCOMPARE(combo->count(), 3);
    }

    // Each row is a file that loads but deserves a warning, with a piece of the text that must
    // reach the user. The oversize file has 300000 bytes, 37856 more than the image holds.
    void loaderWarningsAreShown_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("said");  // in the confirmation's details
        QTest::newRow("oversize binary")
            << "big.bin" << QByteArray(300000, '\x5A') << "more than the image's 262144";
        // Both record checksums are wrong. The first record adds up to 0x0E, so its checksum
        // should be 0xF2 and not 0xF3; the second adds up to 0x22, which calls for 0xDE and not
        // 0xE0. The end-of-file record is right, so the mismatch is the one thing to report, and
        // both lines are gathered into a single warning.
        QTest::newRow("hex checksum mismatch")
            << "bad.hex" << QByteArray(":0400000001020304F3\n:0400040005060708E0\n:00000001FF\n")
            << "checksum mismatch in 2 records (lines 1, 2)";
        // cut at a line end: every record whole, the end-of-file record missing
        QTest::newRow("hex file cut short")
            << "cut.hex" << QByteArray(":0400000001020304F2\n:0400040005060708DE\n")
            << "no end-of-file record after the last record (line 2): the file did not arrive "
               "whole";
        // The same bytes as in the row before, under another extension. A missing end record can
        // be normal for a .h00 file, so the warning is worded as a possibility and not as a
        // damaged file.
        QTest::newRow("h00 part without its end record")
            << "part.h00" << QByteArray(":0400000001020304F2\n:0400040005060708DE\n")
            << "a .h00 file may be the first part of a file split in parts";
    }
    void loaderWarningsAreShown() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        UiWorld world;
        world.form->show();
        world.loadFile(
            world.writeFile(name, std::vector<std::uint8_t>(content.begin(), content.end())));
        // The load itself and its texts are as without the warning.
        QCOMPARE(world.label("lblUpdaeFileStatus"),
                 QStringLiteral("Update Hex file   ") + name + QStringLiteral("    is Ready!"));
        // A warning does not block the update, unlike a refused load. No device is plugged in by
        // this test, so the load alone is enough to enable Start.
        QVERIFY(world.start()->isEnabled());
        QVERIFY(world.form->loadWarningsNote->isVisible());
        QVERIFY(world.form->loadWarningsNote->text().startsWith(QStringLiteral("Warning: ")));
        // every warning is on the window, none only in a tooltip
        QVERIFY(world.form->loadWarningsNote->toolTip().isEmpty());

        // The confirmation carries them as its detailed text; the real box shows it.
        world.answers = {Answer::Cancel};
        // The answer is Cancel because only the content of the confirmation matters here; nothing
        // is to be written.
        QTest::mouseClick(world.start(), Qt::LeftButton);
        QCOMPARE(world.confirms.size(), std::size_t{1});
        QCOMPARE(world.confirms[0].caption, QStringLiteral("Warning"));
        QVERIFY(world.confirms[0].text.startsWith(
            QStringLiteral("Firmware Update is a critical operation.")));
        // The window and the confirmation must use the very same text, so a change to the wording
        // of one has to reach the other.
        QCOMPARE(world.confirms[0].details, world.form->loadWarningsNote->text());
        QVERIFY2(world.confirms[0].details.contains(said), qPrintable(world.confirms[0].details));
        // The box is built from the recorded texts but never run, so the test can look at its
        // detailed text without a modal loop.
        const auto box = ui::makeConfirmBox(world.confirms[0].caption, world.confirms[0].text,
                                            world.confirms[0].details);
        QCOMPARE(box->detailedText(), world.confirms[0].details);

        // A clean load clears them.
        world.loadFile(world.writeFile(QStringLiteral("ok.bin"), {1}));
        QVERIFY(!world.form->loadWarningsNote->isVisible());
        // The queue of answers is filled again for the second confirmation. Cancelling the first
        // one left Start usable, so the same button can be clicked again after the new load.
        world.answers = {Answer::Cancel};
        QTest::mouseClick(world.start(), Qt::LeftButton);
        QCOMPARE(world.confirms.size(), std::size_t{2});
        QVERIFY(world.confirms[1].details.isEmpty());
        QVERIFY(ui::makeConfirmBox(world.confirms[1].caption, world.confirms[1].text)
                    ->detailedText()
                    .isEmpty());
    }

    // A hex file cut at a line end: the confirmation names it, and only an accepted
    // confirmation sends anything.
    void aFileCutShortIsNamedAndWrittenOnlyWhenAccepted() {
        // The 3000-byte image loaded by Ready is replaced by a one-record hex file of four data
        // bytes. Its record is intact, with checksum 0xF2, and only the end-of-file record is
        // absent, so nothing but the warning tells the user that data may be missing.
        UiWorld world;
        world.form->show();
        Ready ready(world, "c2-256", 3000);
        world.loadFile(world.writeFile(
            QStringLiteral("cut.hex"),
            std::vector<std::uint8_t>({':', '0', '4', '0', '0', '0', '0', '0', '0', '0',
                                       '1', '0', '2', '0', '3', '0', '4', 'F', '2', '\n'})));
        QVERIFY(world.start()->isEnabled());
        // A real copy is needed. contents() gives access to the chip's own storage, so comparing
        // that with itself later would succeed whatever had been written in between.
        const auto flashBefore =
            std::vector<std::uint8_t>(ready.device.chip().flash().contents().begin(),
                                      ready.device.chip().flash().contents().end());
        // The count is taken after the device was found, because finding it may use transfers of
        // its own. Any transfer between here and the answer would change it.
        const int ioControls = world.io.ioControls;

        world.answers = {Answer::Cancel};
        QTest::mouseClick(world.start(), Qt::LeftButton);
        QCOMPARE(world.confirms.size(), std::size_t{1});
        QVERIFY2(world.confirms[0].details.contains(QStringLiteral(
                     "no end-of-file record after the last record (line 1): the file did not "
                     "arrive whole")),
                 qPrintable(world.confirms[0].details));
        QCOMPARE(world.io.ioControls, ioControls);  // not a transfer before the answer
        const auto after = ready.device.chip().flash().contents();
        QVERIFY(std::equal(after.begin(), after.end(), flashBefore.begin(), flashBefore.end()));

        world.answers = {Answer::Ok};
        // Cancelling does not use up the warning: the second confirmation, with no new load in
        // between, must carry it again.
        QTest::mouseClick(world.start(), Qt::LeftButton);
        QCOMPARE(world.confirms.size(), std::size_t{2});
        QVERIFY(world.confirms[1].details.contains(QStringLiteral("did not arrive whole")));
        QCOMPARE(world.panel().updateStatusLabel->text(),
                 QStringLiteral("Firmware update success!"));
        // Besides the four bytes this demands 0xFF in the rest of the flash, so the update wrote
        // the short file and nothing of the 3000-byte image that was loaded before.
        QVERIFY(ready.flashHolds({0x01, 0x02, 0x03, 0x04}));
    }

    void anEmptyImageIsRefusedOnTheStatusLine() {
        UiWorld world;
        world.form->show();
        // An image of size zero loads without complaint and Start becomes enabled, as Ready itself
        // checks. The refusal therefore has to come from the click.
        Ready ready(world, "c2-256", 0);
        const auto contents = ready.device.chip().flash().contents();
        const std::vector<std::uint8_t> flashBefore(contents.begin(), contents.end());
        const int ioControls = world.io.ioControls;
        // An OK is waiting although none should be asked for. If the refusal came after the
        // confirmation, the recorded confirms would show it.
        world.answers = {Answer::Ok};

        QTest::mouseClick(world.start(), Qt::LeftButton);

        QVERIFY(world.confirms.empty());
        QLabel* status = world.panel().updateStatusLabel;
        QCOMPARE(status->text(),
                 QStringLiteral("The firmware file holds no data: nothing to update"));
        QCOMPARE(textColour(status), QColor(255, 0, 0));
        QCOMPARE(world.io.ioControls, ioControls);  // not a transfer: no ISP mode, no erase
        QVERIFY(!ready.device.chip().ispMode());
        const auto after = ready.device.chip().flash().contents();
        QVERIFY(std::equal(after.begin(), after.end(), flashBefore.begin(), flashBefore.end()));
        // The refusal counts as an update that never began: the caption stays at Start and neither
        // flag is set, so the user can load another file and try again.
        QCOMPARE(world.start()->text(), QStringLiteral("Start"));
        QVERIFY(!world.program->flags.updateFinished);
        QVERIFY(!world.program->flags.updateRunning);
    }

    void emptyPathAsksForAFile() {
        UiWorld world;
        // The state is set by hand, because the File button always supplies a path: the flag
        // claims a file while the path is empty.
        world.program->firmware.fileLoaded = true;
        world.program->firmware.firmwarePath.clear();
        // Reading must fail before it touches the panel. The flag is taken back, the list stays
        // empty and the checksum label keeps its bare caption, whereas a file that was tried and
        // refused shows 0x0000.
        QVERIFY(!world.form->readFirmwareFile());
        QCOMPARE(world.messages.size(), std::size_t{1});
        QCOMPARE(world.messages[0].caption, QStringLiteral("Dialog"));
        QCOMPARE(world.messages[0].text, QStringLiteral("Program File Not Ready !!    "));
        QVERIFY(!world.program->firmware.fileLoaded);
        QCOMPARE(world.panel().firmwareFileBox->count(), 0);
        QCOMPARE(world.label("lblUSBChecksum"), QStringLiteral("Checksum :"));
    }

    // One row per flash profile, each with its own image size, so the whole sequence is run for
    // every profile named here.
    void wholeUpdate_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("size");
        QTest::newRow("c2-256") << "c2-256" << 40000;
        QTest::newRow("c2-32 pages") << "c2-32" << 5000;
        QTest::newRow("bf-aai") << "bf-aai" << 9000;
    }
    void wholeUpdate() {
        QFETCH(QString, profile);
        QFETCH(int, size);
        UiWorld world;
        world.form->show();
        Ready ready(world, profile.toStdString(), static_cast<std::size_t>(size));
        world.answers = {Answer::Ok};
        int ticksDuringRun = 0;
        bool aTickEnumerated = false;
        std::vector<Phase> phases;
        // The slot runs inside the update, between its steps. It notes a phase only when it
        // differs from the last one: Erase, Erase, BlankCheck, Program, Program becomes Erase,
        // BlankCheck, Program. Going back to an earlier phase would thus show up as an extra
        // entry.
        QObject::connect(&world.form->view(), &ui::QtFlashView::progressed, world.form.get(),
                         [&](Phase phase, quint64, quint64) {
                             if (phases.empty() || phases.back() != phase) {
                                 phases.push_back(phase);
                             }
                             // The count is read before and after the tick, so an enumeration made
                             // by something else earlier in the update is not blamed on the
                             // monitor.
                             const int enumerations = world.io.enumerations;
                             world.form->onMonitorTick();  // stands aside while it runs
                             aTickEnumerated =
                                 aTickEnumerated || world.io.enumerations != enumerations;
                             ++ticksDuringRun;
                         });

        QTest::mouseClick(world.start(), Qt::LeftButton);

        QCOMPARE(world.confirms.size(), std::size_t{1});
        QCOMPARE(world.confirms[0].caption, QStringLiteral("Warning"));
        QVERIFY(world.confirms[0].text.startsWith(
            QStringLiteral("Firmware Update is a critical operation.")));
        QLabel* status = world.panel().updateStatusLabel;
        QCOMPARE(status->text(), QStringLiteral("Firmware update success!"));
        QCOMPARE(textColour(status), QColor(0, 0, 255));
        QCOMPARE(status->font().pointSize(), 10);
        QCOMPARE(world.start()->text(), QStringLiteral("Finish"));
        QVERIFY(!world.start()->isEnabled());
        QVERIFY(ready.flashHolds(ready.image));
        // The update has to clean up after itself: the chip leaves ISP mode, the channel is closed
        // and the guard is free again, so another action can take the device.
        QVERIFY(!ready.device.chip().ispMode());
        QVERIFY(!world.program->usb.isOpen());
        QVERIFY(world.program->flags.updateFinished);
        QVERIFY(!world.program->flags.updateRunning);
        QVERIFY(!world.program->guard.busy());
        QCOMPARE(world.backend.malformedRecords(), std::uint64_t{0});

        // Progress followed the steps and ended full; the ticks meanwhile did nothing.
        QVERIFY(ticksDuringRun > 0);
        QVERIFY(!aTickEnumerated);
        QCOMPARE(phases.front(), Phase::Erase);
        QProgressBar* bar = world.panel().updateProgress;
        QVERIFY(bar->isVisible());
        if (size > 0) {
            QCOMPARE(phases, (std::vector<Phase>{Phase::Erase, Phase::BlankCheck, Phase::Program,
                                                 Phase::Verify}));
            QCOMPARE(bar->value(), bar->maximum());
        }

        // Finished: the monitor leaves the panel alone from now on.
        world.backend.unplug(ready.device);
        world.tick(3);
        QCOMPARE(world.label("lblDetectDevice"), QStringLiteral("Find Device Yvo USB Audio SE"));
        QCOMPARE(status->text(), QStringLiteral("Firmware update success!"));
    }

    void cancelShowsTheAbortText() {
        UiWorld world;
        Ready ready(world, "c2-256", 1000);
        const auto before = ready.device.chip().flash().contents();
        const std::vector<std::uint8_t> flashBefore(before.begin(), before.end());
        const int transfers = world.io.ioControls;
        world.answers = {Answer::Cancel};
        world.start()->click();

        QCOMPARE(world.confirms.size(), std::size_t{1});
        QLabel* status = world.panel().updateStatusLabel;
        QCOMPARE(status->text(), QStringLiteral("Abort Firmware update process"));
        QCOMPARE(textColour(status), QColor(255, 0, 0));
        QCOMPARE(status->font().pointSize(), 10);
        QCOMPARE(world.io.ioControls, transfers);
        // The flash is still empty of the image here, and the transfer count above is unchanged as
        // well, so a write that happened to leave the same bytes would not go unnoticed.
        QVERIFY(std::equal(flashBefore.begin(), flashBefore.end(),
                           ready.device.chip().flash().contents().begin()));
        QCOMPARE(world.start()->text(), QStringLiteral("Start"));
        QVERIFY(world.start()->isEnabled());
        QVERIFY(!world.program->flags.updateRunning);
        // The monitor goes on as before.
        const int enumerations = world.io.enumerations;
        world.tick();
        // One tick makes exactly one enumeration again. This is the counterpart of the running
        // update, during which a tick makes none.
        QCOMPARE(world.io.enumerations, enumerations + 1);

        // A later OK runs the update.
        world.answers = {Answer::Ok};
        // The same click works without loading again or plugging in again: a cancelled
        // confirmation leaves the device and the image ready.
        world.start()->click();
        QCOMPARE(status->text(), QStringLiteral("Firmware update success!"));
    }

    // After "Finish" a new load arms Start for a new update: the confirmation it asks for is
    // followed by that update, which writes the new file.
    void aLoadAfterFinishArmsANewUpdate() {
        UiWorld world;
        world.form->show();
        Ready ready(world, "c2-256", 2000);
        world.answers = {Answer::Ok};
        world.start()->click();
        QCOMPARE(world.start()->text(), QStringLiteral("Finish"));
        QVERIFY(!world.start()->isEnabled());

        // A different size and different content, so the flash check at the end can tell the
        // second update from the first.
        const std::vector<std::uint8_t> next = randomImage(3000, 99);
        world.loadFile(world.writeFile(QStringLiteral("next.bin"), next));
        QVERIFY(world.start()->isEnabled());
        QCOMPARE(world.start()->text(), QStringLiteral("Start"));
        // the last update's result is gone from the panel
        QCOMPARE(world.label("lblISPProcStatus"), QString());
        QVERIFY(!world.panel().updateProgress->isVisible());

        world.answers = {Answer::Ok};
        world.start()->click();
        QCOMPARE(world.confirms.size(), std::size_t{2});
        // The subject of the second confirmation must name the new file. A confirmation still
        // naming the first would ask the user to approve the wrong one.
        QVERIFY(world.confirms[1].subject.contains(QStringLiteral("next.bin")));
        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Firmware update success!"));
        QVERIFY(!world.form->firmwareStateNote->isVisible());  // a pass needs no words
        QCOMPARE(world.start()->text(), QStringLiteral("Finish"));
        QVERIFY(ready.flashHolds(next));
        QVERIFY(!world.program->flags.updateRunning);
    }

    void failedEraseEndsInFinish() {
        UiWorld world;
        world.form->show();
        Ready ready(world, "c2-256", 3000);
        // The fault is set after the device was found and the file loaded, so only the update
        // itself meets it. The flash never reports ready and the erase cannot finish.
        ready.device.faults().flashStuckBusy = true;
        world.answers = {Answer::Ok};
        world.start()->click();
        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Erase Flash Fail"));
        // beside the Part's text: what the device holds now, in words a person acts on
        QVERIFY(world.form->firmwareStateNote->isVisible());
        QCOMPARE(world.form->firmwareStateNote->text(),
                 QStringLiteral("The device has no working firmware now. Update it again."));
        QCOMPARE(world.start()->text(), QStringLiteral("Finish"));
        QVERIFY(!world.start()->isEnabled());
        QVERIFY(world.program->flags.updateFailed);
        QVERIFY(world.program->flags.updateFinished);
        QVERIFY(!world.program->flags.updateRunning);
        // A failed update has the same duty to clean up as a successful one: ISP mode is left and
        // the channel closed, even though the flash holds no usable firmware.
        QVERIFY(!ready.device.chip().ispMode());
        QVERIFY(!world.program->usb.isOpen());
    }

    // Stop before the erase: no box, the update ends at once, nothing is erased, the flash
    // keeps its firmware and the chip leaves ISP mode; the note says so.
    void stopBeforeTheEraseKeepsTheFirmware() {
        UiWorld world;
        world.form->show();
        Ready ready(world, "c2-256", 20000);
        const std::vector<std::uint8_t> old = randomImage(30000, 4);
        // The old firmware is put straight into the chip's storage. It is longer than the new
        // image, 30000 bytes against 20000, so a partial write or an erase in either range would
        // be seen.
        std::copy(old.begin(), old.end(), ready.device.chip().flash().contents().begin());
        // Read after the copy, so that preparing the flash cannot count as a write of the update.
        const std::uint64_t writes = ready.device.chip().flash().arrayWrites();
        // The second answer is a spare. Should the click on Stop open a box, it would be answered,
        // and the count of confirms would then give it away.
        world.answers = {Answer::Ok, Answer::Ok};
        QString captionWhenClicked;
        // the first messages the update lets through come right after "Enter ISP Mode"
        QTimer::singleShot(0, world.form.get(), [&] {
            captionWhenClicked = world.start()->text();
            world.start()->click();
        });

        world.start()->click();

        QCOMPARE(captionWhenClicked, QStringLiteral("Stop"));
        QCOMPARE(world.confirms.size(), std::size_t{1});  // the click asked nothing
        // Comparing the bytes alone would miss an erase followed by a rewrite; the unchanged write
        // count rules that out.
        QCOMPARE(ready.device.chip().flash().arrayWrites(), writes);
        const auto flash = ready.device.chip().flash().contents();
        QVERIFY(std::equal(old.begin(), old.end(), flash.begin()));
        QVERIFY(!ready.device.chip().ispMode());
        QVERIFY(world.program->flags.updateFailed);
        QCOMPARE(world.start()->text(), QStringLiteral("Finish"));
        QVERIFY(world.form->stopNote->isVisible());
        QCOMPARE(
            wholeNote(world.form->stopNote),
            QStringLiteral(
                "Stopped before the erase: nothing was erased, the device keeps its firmware."));
        QVERIFY(world.label("lblISPProcStatus") != QStringLiteral("Firmware update success!"));
    }

    // Stop once the erase has begun: no box; the note says that stopping leaves no firmware,
    // and the update, left alone, finishes. A second click stops after the current step, and
    // the flash is still protected and ISP mode left.
    void stopAfterTheEraseWarnsAndStopsOnlyOnASecondClick_data() {
        QTest::addColumn<int>("clicks");
        QTest::newRow("one click: the update finishes") << 1;
        QTest::newRow("two clicks: stops after the erase") << 2;
    }
    void stopAfterTheEraseWarnsAndStopsOnlyOnASecondClick() {
        QFETCH(int, clicks);
        UiWorld world;
        world.form->show();
        Ready ready(world, "c2-256", 20000);
        world.answers = {Answer::Ok, Answer::Ok, Answer::Ok};
        int eraseReads = 0;
        QString noteAfterFirstClick;
        std::vector<Phase> phases;
        // The slot plays the user during the erase. The first erase report clicks Stop once, the
        // second clicks again if the row asks for it. The counter goes up before the click, so a
        // report arriving while the click is handled cannot take the first branch again.
        QObject::connect(
            &world.form->view(), &ui::QtFlashView::progressed, world.form.get(),
            [&](Phase phase, quint64, quint64) {
                if (phases.empty() || phases.back() != phase) {
                    phases.push_back(phase);
                }
                if (phase != Phase::Erase) {
                    return;
                }
                ++eraseReads;
                if (eraseReads == 1) {
                    // an erase long enough for a second click
                    ready.device.chip().flash().slowDown(std::chrono::milliseconds(300));
                    world.start()->click();
                    // The text is saved at once, because the note is hidden or replaced by the
                    // time the update has ended.
                    noteAfterFirstClick = wholeNote(world.form->stopNote);
                } else if (eraseReads == 2 && clicks == 2) {
                    world.start()->click();
                }
            });

        world.start()->click();

        // With a single erase report the second click would never have happened, and the two-click
        // row would be testing the wrong thing.
        QVERIFY(eraseReads >= 2);
        QCOMPARE(world.confirms.size(), std::size_t{1});
        QCOMPARE(noteAfterFirstClick,
                 QStringLiteral("Stopping now leaves the device without firmware. Click Stop "
                                "again to stop after the current step, or let the update finish."));
        QCOMPARE(world.start()->text(), QStringLiteral("Finish"));
        // This and the protection check hold for both rows: stopping early must leave the chip in
        // the same closed state as finishing.
        QVERIFY(!ready.device.chip().ispMode());
        QVERIFY(ready.device.chip().flash().isProtected());
        if (clicks == 1) {
            QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Firmware update success!"));
            QVERIFY(ready.flashHolds(ready.image));
            QVERIFY(!world.form->stopNote->isVisible());
        } else {
            QCOMPARE(phases, std::vector<Phase>{Phase::Erase});  // nothing after the erase
            QVERIFY(ready.device.chip().flash().erasedAt(0, 1 << 20));
            QVERIFY(world.program->flags.updateFailed);
            // one outcome, said alike by the status line and the bar: the update stopped
            QCOMPARE(world.label("lblISPProcStatus"),
                     QStringLiteral("Stopped before blank check: the update is incomplete"));
            // Both texts name the same moment from its two sides: the erase is the last step done
            // and the blank check the first one not begun.
            QCOMPARE(world.panel().updateProgress->format(), QStringLiteral("Stopped after erase"));
            QVERIFY(world.form->stopNote->isVisible());
            const QString note = wholeNote(world.form->stopNote);
            QVERIFY2(note.startsWith(QStringLiteral("Stopped after the erase had begun")) &&
                         note.contains(QStringLiteral("no working firmware")) &&
                         note.contains(QStringLiteral("protected again")),
                     qPrintable(note));
        }
    }

    // The window stays alive while it programs: a timer started before the click fires, and
    // the status line is repainted, while the flash is being programmed.
    void eventsAreHandledWhileProgramming() {
        UiWorld world;
        world.form->show();
        Ready ready(world, "c2-256", 20000);
        world.answers = {Answer::Ok};
        std::optional<Phase> phase;
        // The phase stays empty until the first report. An empty optional is not equal to any
        // phase, so timer shots before that are not counted.
        QObject::connect(&world.form->view(), &ui::QtFlashView::progressed, world.form.get(),
                         [&](Phase p, quint64, quint64) { phase = p; });
        int timerDuringProgram = 0;
        QTimer timer;
        // With an interval of zero the timer fires whenever events are handled. Each shot adds 1
        // while the flash is being programmed and 0 otherwise, so the sum stays zero if the update
        // blocks the event loop in that phase.
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            timerDuringProgram += world.program->flags.updateRunning && phase == Phase::Program;
        });
        // Showing the window paints the label as well. The condition leaves those paints out and
        // counts only the ones made while an update runs.
        PaintCounter paints([&] { return world.program->flags.updateRunning; });
        world.panel().updateStatusLabel->installEventFilter(&paints);
        timer.start();

        world.start()->click();

        timer.stop();
        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Firmware update success!"));
        QVERIFY(timerDuringProgram > 0);
        QVERIFY(paints.count > 0);
    }

    // What changes with every block (the block's address, the bar's value) is drawn at most
    // once per interval; every progress point still reaches the listeners, and the window
    // ends showing the last address and a full bar.
    void blockProgressIsDrawnCoalesced() {
        UiWorld world;
        world.form->show();
        // 65536 bytes in 1024 blocks makes 64 bytes a block. The last block starts at 65536 - 64 =
        // 65472, or 0xFFC0, which is the address expected on the label at the end.
        Ready ready(world, "c2-256", 65536);
        world.answers = {Answer::Ok};
        int points = 0;
        QObject::connect(&world.form->view(), &ui::QtFlashView::progressed, world.form.get(),
                         [&](Phase, quint64, quint64) { ++points; });
        int drawnValues = 0;
        QProgressBar* bar = world.panel().updateProgress;
        // The bar emits valueChanged only when its value really changes, so this counts the
        // updates that reach the bar, while the slot above counts every progress report.
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int) { ++drawnValues; });

        world.start()->click();

        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Firmware update success!"));
        QVERIFY(points >= 1024);  // the verify alone reads 1024 blocks
        // The limit is relative to the number of reports: with 1024 points fewer than 256 changes
        // are allowed. It therefore needs no assumption about how long the update takes.
        QVERIFY2(drawnValues < points / 4,
                 qPrintable(
                     QStringLiteral("%1 values drawn for %2 points").arg(drawnValues).arg(points)));
        QCOMPARE(world.label("lblUSBISPProcess"), QStringLiteral("Verifying Addr: 0x00FFC0"));
        // Holding back drawing must not lose the last value: the final state has to be drawn even
        // if it falls within the interval.
        QCOMPARE(bar->value(), bar->maximum());
    }

    // The real confirmation box: its title, text, warning icon and the OK and Cancel buttons,
    // answered as a person would.
    void realConfirmationBox_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("status");
        QTest::newRow("OK") << true << "Firmware update success!";
        QTest::newRow("Cancel") << false << "Abort Firmware update process";
    }
    void realConfirmationBox() {
        QFETCH(bool, ok);
        QFETCH(QString, status);
        // This world is told to use the real message box instead of the prepared answers, so the
        // click on Start waits inside the box until someone presses a button.
        UiWorld world(std::nullopt, /*realConfirmBox=*/true);
        world.form->show();
        Ready ready(world, "c2-256", 2000);
        struct Seen {
            QString title;
            QString text;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            bool hasOk = false;
            bool hasCancel = false;
            int buttons = 0;
        };
        // Stays empty if no box ever appears, which is told apart from a box with wrong contents.
        std::optional<Seen> seen;
        QTimer look;
        look.setInterval(10);
        // While the box is open the click does not return, so the box can be examined only from
        // its own event loop. The timer looks every 10 ms through the top-level windows until a
        // visible message box is among them.
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box == nullptr || !box->isVisible()) {
                    continue;
                }
                // Stopped before the answer is given, so the timer cannot fire again and examine
                // the box a second time.
                look.stop();
                seen = Seen{box->windowTitle(),
                            box->text(),
                            box->icon(),
                            box->button(QMessageBox::Ok) != nullptr,
                            box->button(QMessageBox::Cancel) != nullptr,
                            static_cast<int>(box->buttons().size())};
                // If the wanted button is missing, the first one is pressed instead. The box then
                // closes, and the checks below report the missing button instead of the test
                // hanging in the modal loop.
                QAbstractButton* answer = box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel);
                (answer != nullptr ? answer : box->buttons().constFirst())->click();
                return;
            }
        });
        look.start();

        world.start()->click();

        look.stop();
        QVERIFY(seen.has_value());
        QCOMPARE(seen->title, QStringLiteral("Warning"));
        QCOMPARE(seen->text,
                 QStringLiteral("Firmware Update is a critical operation. Please make sure the "
                                "power stays on and do not disconnect the device before the "
                                "update is complete. Would you like to proceed?"));
        QCOMPARE(seen->icon, QMessageBox::Warning);
        QVERIFY(seen->hasOk);
        QVERIFY(seen->hasCancel);
        QCOMPARE(seen->buttons, 2);
        QCOMPARE(world.label("lblISPProcStatus"), status);
        // One check for both rows: after OK the flash must hold the image, after Cancel it must
        // not.
        QCOMPARE(ready.flashHolds(ready.image), ok);
    }

    // A file loaded while the update runs does not change what reaches the flash.
    void fileLoadDuringTheUpdate() {
        UiWorld world;
        Ready ready(world, "c2-256", 12000);
        const QString other = world.writeFile(QStringLiteral("other.bin"), randomImage(500, 3));
        world.answers = {Answer::Ok};
        bool loaded = false;
        QObject::connect(&world.form->view(), &ui::QtFlashView::progressed, world.form.get(),
                         [&](Phase phase, quint64, quint64) {
                             // The blank check comes before programming, so nothing of the first
                             // image is in the flash yet when the other file is loaded. The flag
                             // is set before the load, so a further report cannot start a second
                             // one.
                             if (phase == Phase::BlankCheck && !loaded) {
                                 loaded = true;
                                 world.loadFile(other);
                             }
                         });
        world.start()->click();
        QVERIFY(loaded);
        // The new file did take effect for the panel, with 500 bytes, while the flash holds the
        // 12000 bytes the update began with. The running update must keep using its own image and
        // not the current one.
        QCOMPARE(world.program->flashImage->imageLength, 500u);
        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Firmware update success!"));
        QVERIFY(ready.flashHolds(ready.image));
    }

    // After the update the progress bar is never left in its busy state: it stops where
    // the update ended and says how it ended, whichever step failed.
    void progressBarAfterTheEnd_data() {
        // The value -1 matches no phase, so nothing is injected in that row. In the formats %p is
        // the progress bar's own placeholder for the percentage; format() returns it unreplaced,
        // which is why it appears literally here.
        QTest::addColumn<int>("failIn");  // the phase whose transfers fail; -1: none
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("full");
        QTest::newRow("success") << -1 << "Finished" << true;
        QTest::newRow("erase never ends")
            << static_cast<int>(Phase::Erase) << "Failed: erase" << false;
        QTest::newRow("blank check")
            << static_cast<int>(Phase::BlankCheck) << "Failed: blank check at %p%" << false;
        QTest::newRow("program") << static_cast<int>(Phase::Program) << "Failed: program at %p%"
                                 << false;
        QTest::newRow("verify") << static_cast<int>(Phase::Verify) << "Failed: verify at %p%"
                                << false;
    }
    void progressBarAfterTheEnd() {
        QFETCH(int, failIn);
        QFETCH(QString, format);
        QFETCH(bool, full);
        UiWorld world;
        world.form->show();
        Ready ready(world, "c2-256", 12000);
        // The erase is made to fail by a chip that stays busy, not by failing transfers, so the
        // fault is set before the start and the slot below skips this phase.
        if (failIn == static_cast<int>(Phase::Erase)) {
            ready.device.faults().flashStuckBusy = true;
        }
        bool injected = false;
        QObject::connect(&world.form->view(), &ui::QtFlashView::progressed, world.form.get(),
                         [&](Phase phase, quint64 done, quint64 total) {
                             // Half-way through the phase every later transfer fails.
                             if (!injected && static_cast<int>(phase) == failIn &&
                                 phase != Phase::Erase && done * 2 >= total) {
                                 injected = true;
                                 // The fault starts at the transfer after those already made: with
                                 // 500 so far it is set to 501. The large count keeps it active
                                 // for the rest of the update, so repeating a transfer does not
                                 // get past it.
                                 ready.device.faults().failTransferAt =
                                     ready.device.transfers() + 1;
                                 ready.device.faults().failTransferCount = 1000000;
                             }
                         });
        world.answers = {Answer::Ok};
        world.start()->click();

        QProgressBar* bar = world.panel().updateProgress;
        QCOMPARE(world.start()->text(), QStringLiteral("Finish"));
        QVERIFY(bar->isVisible());
        // A progress bar whose minimum and maximum are both zero shows the moving busy display. A
        // real range proves that it has left that state.
        QVERIFY2(bar->maximum() > bar->minimum(), "the bar is still in its busy state");
        QCOMPARE(bar->format(), format);
        QCOMPARE(world.program->flags.updateFailed, !full);
        if (full) {
            QCOMPARE(bar->value(), bar->maximum());
        } else {
            // A failed update must not look complete, so the bar stays short of its end and turns
            // red.
            QVERIFY(bar->value() < bar->maximum());
            QCOMPARE(bar->palette().color(QPalette::Highlight), QColor(255, 0, 0));
            QVERIFY(world.label("lblISPProcStatus") != QStringLiteral("Firmware update success!"));
        }
    }

    // Closing the window during the update waits for its end (closing the channel under it
    // would leave the flash half written and the chip in ISP mode), says so at once, and
    // keeps the result on screen until the next close request.
    void closeDuringTheUpdateWaitsAndKeepsTheResult() {
        UiWorld world;
        world.form->show();
        // The window has to be on screen before its closing is tested; the later visibility checks
        // depend on it.
        QVERIFY(QTest::qWaitForWindowExposed(world.form.get()));
        Ready ready(world, "c2-256", 12000);
        world.answers = {Answer::Ok};
        bool asked = false;
        bool closedAtOnce = true;
        QString noteDuringTheUpdate;
        QObject::connect(&world.form->view(), &ui::QtFlashView::progressed, world.form.get(),
                         [&](Phase phase, quint64, quint64) {
                             if (phase == Phase::Program && !asked) {
                                 asked = true;
                                 // close() returns false when the window refuses the request. The
                                 // result is kept for later, since a failed check inside the slot
                                 // would leave only the slot and not the test. The flag set before
                                 // it makes sure that one request is sent, not one per report.
                                 closedAtOnce = world.form->close();
                                 // The text is saved only if the note is visible at this moment,
                                 // so a note with the right text that stays hidden fails the
                                 // comparison below.
                                 if (world.form->closeNote->isVisible()) {
                                     noteDuringTheUpdate = wholeNote(world.form->closeNote);
                                 }
                             }
                         });
        world.start()->click();

        QVERIFY(asked);
        QVERIFY(!closedAtOnce);
        QCOMPARE(noteDuringTheUpdate,
                 QStringLiteral("The update is still running: the window stays open until it "
                                "has ended, to show its result."));
        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Firmware update success!"));
        QVERIFY(ready.flashHolds(ready.image));
        QVERIFY(!ready.device.chip().ispMode());
        // The result stays readable; the next request closes.
        QVERIFY(world.form->isVisible());
        QCOMPARE(wholeNote(world.form->closeNote),
                 QStringLiteral("The update has ended. Close the window again to quit."));
        QVERIFY(world.form->close());
        QVERIFY(!world.form->isVisible());
    }

    // The notes below the update panel lie clear of the engineering pages' tabs, and of each
    // other, in either size of the window.
    void notesOverlapNothing_data() {
        QTest::addColumn<int>("pixelsPerInch");
        QTest::newRow("96") << 96;
        QTest::newRow("120") << 120;
    }
    void notesOverlapNothing() {
        QFETCH(int, pixelsPerInch);
        // The resolution is passed to the world, so the same layout checks run for both sizes of
        // the window.
        UiWorld world(pixelsPerInch);
        const std::vector<QLabel*> notes = {world.form->loadWarningsNote, world.form->closeNote,
                                            world.form->stopNote, world.form->historyNote,
                                            world.form->firmwareStateNote};
        // each note with a text of several lines
        for (QLabel* note : notes) {
            // 40 letters and " note " make 46 characters, repeated five times 230. The spaces give
            // the label places to wrap, so the text needs several lines.
            note->setText(
                QString(40, QLatin1Char('w')).append(QStringLiteral(" note ")).repeated(5));
            note->show();
        }
        world.form->showEngineeringPages();
        world.form->show();
        // Geometry is read only after the window is on screen, when the layout has given the
        // widgets their final places.
        QVERIFY(QTest::qWaitForWindowExposed(world.form.get()));
        QWidget* pagesWidget = world.form->pageTabs;
        // The tabs' position is relative to their parent, so it is converted to the form's
        // coordinates. The notes and the panel are compared by their plain geometry, which fits
        // only as long as they are direct children of the form.
        const QRect pages(pagesWidget->parentWidget()->mapTo(world.form.get(), pagesWidget->pos()),
                          pagesWidget->size());
        const QRect panel = world.panel().geometry();
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const QRect note = notes[i]->geometry();
            QVERIFY2(!note.intersects(pages), qPrintable(notes[i]->objectName()));
            QVERIFY2(!note.intersects(panel), qPrintable(notes[i]->objectName()));
            QVERIFY(world.form->rect().contains(note));
            // The height the text needs at the note's width must not exceed the height it got;
            // otherwise the note would be clear of its neighbours but cut off.
            QVERIFY(notes[i]->heightForWidth(note.width()) <= note.height());
            // Starting at i + 1 compares each pair once, 10 pairs for the five notes, and never a
            // note with itself.
            for (std::size_t j = i + 1; j < notes.size(); ++j) {
                QVERIFY(!note.intersects(notes[j]->geometry()));
            }
        }
    }

    // A close asked for while any action holds the device is carried out when the guard is
    // released, without the action's handler having to report its end.
    void theGuardCarriesOutAPendingClose() {
        UiWorld world;
        world.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(world.form.get()));
        {
            // The hold lasts until the end of this block, and its destruction frees the guard. It
            // stands for any action that uses the device.
            norvane::hold::DeviceGuard::Hold hold(world.program->guard);
            QVERIFY(hold.owns());
            QVERIFY(!world.form->close());
            QVERIFY(world.form->isVisible());
            QCOMPARE(wholeNote(world.form->closeNote),
                     QStringLiteral("The window will close when the device is free."));
        }
        // Checked right after the block, with no event handling in between, so the release itself
        // must carry out the close.
        QVERIFY(!world.form->isVisible());
    }
};

// Provides main(), with the application object that widgets need, and runs the slots. The moc
// output is included below because the class with Q_OBJECT is defined in this source and not in a
// header.
QTEST_MAIN(UpdateTest)
#include "UpdateTest.moc"
