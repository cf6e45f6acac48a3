// SPDX-License-Identifier: MIT
// What Start and Auto write: the image the update panel names, whatever changed it since the
// load (" Save", the Gen. Bin File page, a path typed into the file box), checked on the
// simulated flash afterwards.

#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <algorithm>
#include <random>

#include "UiWorld.h"
#include "image/UserTable.h"

using norvane::flash::Answer;
using norvane::test::randomImage;
using norvane::test::UiWorld;
namespace ui = norvane::ui;

namespace {

std::uint16_t sumOf(std::span<const std::uint8_t> bytes) {
    std::uint16_t sum = 0;
    for (const std::uint8_t b : bytes) {
        sum = static_cast<std::uint16_t>(sum + b);
    }
    return sum;
}

// The checksum a text names ("checksum 0x1A2B"); -1 when it names none.
int namedChecksum(const QString& text) {
    const auto match = QRegularExpression(QStringLiteral("checksum 0x([0-9A-F]{4})")).match(text);
    return match.hasMatch() ? match.captured(1).toInt(nullptr, 16) : -1;
}

// The window with its engineering pages, a found device whose flash holds an old firmware, and
// fw.bin loaded by the File button.
struct Bench {
    explicit Bench(UiWorld& w)
        : world(w),
          device(w.plug(UiWorld::audioDevice())),
          oldFirmware(randomImage(60000, 11)),
          image(randomImage(12000, 7)) {
        world.form->showEngineeringPages();
        world.form->show();
        auto flash = device.chip().flash().contents();
        std::copy(oldFirmware.begin(), oldFirmware.end(), flash.begin());
        QVERIFY(world.tickUntilFound(6) > 0);
        fwPath = world.writeFile(QStringLiteral("fw.bin"), image);
        world.loadFile(fwPath);
        QVERIFY(world.start()->isEnabled());
    }

    std::vector<std::uint8_t> flashPrefix(std::size_t length) const {
        const auto flash = device.chip().flash().contents();
        return {flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(length)};
    }
    bool flashHoldsOldFirmware() const { return flashPrefix(oldFirmware.size()) == oldFirmware; }
    // What the flash holds over [0, length) and nothing past it.
    bool flashHolds(const std::vector<std::uint8_t>& expected) const {
        return flashPrefix(expected.size()) == expected &&
               device.chip().flash().erasedAt(expected.size(), 1 << 20);
    }
    void typeIntoFileBox(const QString& path) {
        QComboBox* box = world.panel().firmwareFileBox;
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), path);
        QCOMPARE(box->currentText(), path);
    }
    // A click on a control of an engineering page, with its tab shown first as a person would.
    void clickOnPage(QWidget* page, QAbstractButton* button) {
        world.form->pageTabs->setCurrentWidget(page);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void clickAuto() { clickOnPage(world.form->ispPage, world.form->ispPage->autoButton); }
    void clickStartAndConfirm() {
        world.answers = {Answer::Ok};
        QTest::mouseClick(world.start(), Qt::LeftButton);
    }

    UiWorld& world;
    norvane::sim::SimDevice& device;
    std::vector<std::uint8_t> oldFirmware;
    std::vector<std::uint8_t> image;
    QString fwPath;
};

}  // namespace

class WrittenImageTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { norvane::test::requireFont(); }

    // " Save" puts the built-in block into what Start writes: the panel and the confirmation
    // say so with the checksum of the changed image, and the flash then holds exactly that.
    void saveChangesWhatThePanelAndTheConfirmationName() {
        UiWorld world;
        Bench bench(world);
        QCOMPARE(world.label("lblUpdaeFileStatus"),
                 QStringLiteral("Update Hex file   fw.bin    is Ready!"));

        bench.clickOnPage(world.form->ispPage, world.form->ispPage->ispSaveButton);

        std::vector<std::uint8_t> written = bench.image;
        const auto block = norvane::builtInBlock();
        std::copy_n(block.begin(), written.size(), written.begin());
        const int checksum = sumOf(written);
        const QString panel = world.label("lblUpdaeFileStatus");
        QVERIFY2(panel.contains(QStringLiteral("fw.bin")) &&
                     panel.contains(QStringLiteral("built-in block")),
                 qPrintable(panel));
        QCOMPARE(namedChecksum(panel), checksum);
        QCOMPARE(world.label("lblUSBChecksum"),
                 QStringLiteral("Checksum : 0x") +
                     QStringLiteral("%1").arg(checksum, 4, 16, QLatin1Char('0')).toUpper());

        bench.clickStartAndConfirm();

        QCOMPARE(world.confirms.size(), std::size_t{1});
        const QString subject = world.confirms[0].subject;
        QVERIFY2(subject.contains(QStringLiteral("fw.bin")) &&
                     subject.contains(QStringLiteral("Save")) &&
                     subject.contains(QStringLiteral("12000 bytes")),
                 qPrintable(subject));
        QCOMPARE(namedChecksum(subject), checksum);
        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Firmware update success!"));
        QVERIFY(bench.flashHolds(written));
        QCOMPARE(static_cast<int>(sumOf(bench.flashPrefix(written.size()))), namedChecksum(panel));
    }

    // "Current File" on the Gen. Bin File page replaces the image: the panel names that file,
    // and Start writes it.
    void aLoadOnTheBinFilePageIsNamedOnThePanel() {
        UiWorld world;
        Bench bench(world);
        const std::vector<std::uint8_t> other = randomImage(9000, 5);
        world.nextOpenPath = world.writeFile(QStringLiteral("page.bin"), other);
        bench.clickOnPage(world.form->binFilePage(), world.form->binFilePage()->openFileButton);

        const QString panel = world.label("lblUpdaeFileStatus");
        QVERIFY2(panel.contains(QStringLiteral("page.bin")) &&
                     panel.contains(QStringLiteral("Gen. Bin File")) &&
                     !panel.contains(QStringLiteral("fw.bin")),
                 qPrintable(panel));
        QCOMPARE(namedChecksum(panel), static_cast<int>(sumOf(other)));

        bench.clickStartAndConfirm();

        QVERIFY(world.confirms[0].subject.contains(QStringLiteral("page.bin")));
        QVERIFY(bench.flashHolds(other));
    }

    // A path in the file box that does not load stops Auto before anything is sent, and
    // leaves Start with the image the panel names.
    void aBadPathInTheFileBoxStopsAutoBeforeTheErase_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing file") << "missing.bin" << false;
        QTest::newRow("unknown type") << "notes.txt" << true;
    }
    void aBadPathInTheFileBoxStopsAutoBeforeTheErase() {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        UiWorld world;
        Bench bench(world);
        const QString bad =
            exists ? world.writeText(name, "not firmware") : world.dir.filePath(name);
        bench.typeIntoFileBox(bad);
        const std::uint64_t writes = bench.device.chip().flash().arrayWrites();

        bench.clickAuto();

        QCOMPARE(world.label("lblUSBProcessInfo"),
                 QStringLiteral("The file could not be reloaded: nothing was sent"));
        QVERIFY(world.form->loadWarningsNote->text().startsWith(QStringLiteral("Not loaded:")));
        QCOMPARE(bench.device.chip().flash().arrayWrites(), writes);
        QVERIFY(bench.flashHoldsOldFirmware());
        QVERIFY(!bench.device.chip().ispMode());
        // the panel still names the file whose image Start writes, and Start writes it
        QCOMPARE(world.label("lblUpdaeFileStatus"),
                 QStringLiteral("Update Hex file   fw.bin    is Ready!"));
        QVERIFY(world.start()->isEnabled());

        bench.clickStartAndConfirm();

        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Firmware update success!"));
        QVERIFY(world.confirms[0].subject.contains(QStringLiteral("fw.bin")));
        QVERIFY(bench.flashHolds(bench.image));
    }

    // Another file typed into the box is what Auto reloads and writes; from then on the panel
    // and Start's confirmation name it, and Start writes it too.
    void anotherFileInTheBoxIsNamedOnceAutoLoadedIt() {
        UiWorld world;
        Bench bench(world);
        const std::vector<std::uint8_t> other = randomImage(7000, 3);
        bench.typeIntoFileBox(world.writeFile(QStringLiteral("other.bin"), other));

        bench.clickAuto();

        QCOMPARE(world.label("lblUSBProcessInfo"), QStringLiteral("Verifying Success"));
        QVERIFY(bench.flashHolds(other));
        QCOMPARE(world.label("lblUpdaeFileStatus"),
                 QStringLiteral("Update Hex file   other.bin    is Ready!"));

        std::fill(bench.device.chip().flash().contents().begin(),
                  bench.device.chip().flash().contents().end(), std::uint8_t{0x00});
        bench.clickStartAndConfirm();

        const QString subject = world.confirms[0].subject;
        QVERIFY2(subject.contains(QStringLiteral("other.bin")), qPrintable(subject));
        QCOMPARE(namedChecksum(subject), static_cast<int>(sumOf(other)));
        QVERIFY(bench.flashHolds(other));
    }

    // The confirmation names the file and checksum it writes, not what the file box shows.
    void theConfirmationNamesTheFileNotTheBox() {
        UiWorld world;
        Bench bench(world);
        bench.typeIntoFileBox(world.writeFile(QStringLiteral("typed.bin"), randomImage(500, 1)));

        bench.clickStartAndConfirm();

        const QString subject = world.confirms[0].subject;
        QVERIFY2(subject.contains(QStringLiteral("fw.bin")) &&
                     !subject.contains(QStringLiteral("typed.bin")),
                 qPrintable(subject));
        QCOMPARE(namedChecksum(subject), static_cast<int>(sumOf(bench.image)));
        QVERIFY(bench.flashHolds(bench.image));
        // the real box shows it under the question
        const auto box = ui::makeConfirmBox(world.confirms[0].caption, world.confirms[0].text,
                                            world.confirms[0].details, subject);
        QCOMPARE(box->informativeText(), subject);
        QCOMPARE(box->text(), world.confirms[0].text);
    }

    // A load that fails leaves no green indicator beside "No Updated File !", and a load
    // clears a red result that an earlier click left.
    void aLoadLeavesNoStaleIndicatorOrResult_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::newRow("unknown type") << "notes.txt" << true;
        QTest::newRow("missing file") << "missing.bin" << false;
    }
    void aLoadLeavesNoStaleIndicatorOrResult() {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        UiWorld world;
        Bench bench(world);
        QCOMPARE(ui::colourOf(world.panel().presenceIndicator), norvane::test::kPresentLime);
        world.answers = {Answer::Cancel};
        QTest::mouseClick(world.start(), Qt::LeftButton);
        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Abort Firmware update process"));

        world.loadFile(exists ? world.writeText(name, "hello") : world.dir.filePath(name));

        QCOMPARE(world.label("lblUpdaeFileStatus"), QStringLiteral("No Updated File !"));
        QVERIFY(ui::colourOf(world.panel().presenceIndicator) != norvane::test::kPresentLime);
        QVERIFY(!world.start()->isEnabled());
        QCOMPARE(world.label("lblISPProcStatus"), QString());

        // and a good load after a red result starts afresh
        world.answers = {Answer::Cancel};
        world.loadFile(bench.fwPath);
        QTest::mouseClick(world.start(), Qt::LeftButton);
        world.loadFile(bench.fwPath);
        QCOMPARE(world.label("lblISPProcStatus"), QString());
        QCOMPARE(world.panel().updateStatusLabel->palette().color(QPalette::WindowText),
                 world.form->palette().color(QPalette::WindowText));
        QCOMPARE(ui::colourOf(world.panel().presenceIndicator), norvane::test::kPresentLime);
    }
};

QTEST_MAIN(WrittenImageTest)
#include "WrittenImageTest.moc"
