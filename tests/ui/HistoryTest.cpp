// SPDX-License-Identifier: MIT
// The window and the update history: Start records its update, and a device found in boot
// mode after an interrupted update is said to be so.

#include <filesystem>

#include "UiWorld.h"
#include "history/History.h"

using norvane::flash::Answer;
using norvane::test::randomImage;
using norvane::test::UiWorld;
namespace history = norvane::history;

// Drives the real window against a history file in the test world's own directory, from both ends.
// One test clicks Start and reads back what the window wrote; the other writes a lone start record
// by hand and checks the note the window shows for it.
class HistoryTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { norvane::test::requireFont(); }

    void startRecordsTheUpdate() {
        UiWorld world;
        const std::filesystem::path file =
            world.dir.filePath(QStringLiteral("history.jsonl")).toStdString();
        world.form->setHistoryFile(file);
        world.form->show();
        auto& device = world.plug(UiWorld::audioDevice());
        QVERIFY(world.tickUntilFound(6) > 0);
        const QString path = world.writeFile(QStringLiteral("fw.bin"), randomImage(3000, 5));
        world.loadFile(path);
        // The answer must be in place before the click: click() runs its handlers before
        // returning, and the status label is compared straight after, with no wait.
        world.answers = {Answer::Ok};
        world.start()->click();
        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Firmware update success!"));

        const auto read = history::readHistory(file);
        QVERIFY(read.warnings.empty());
        const auto updates = history::pairUpdates(read.records);
        // QCOMPARE leaves the test function on a mismatch, so updates[0] below is not reached with
        // an empty list.
        QCOMPARE(updates.size(), std::size_t{1});
        QCOMPARE(history::resultText(updates[0]), std::string("passed"));
        QCOMPARE(updates[0].text("file"), path.toStdString());
        QCOMPARE(updates[0].text("port"), device.port());
        // A device without a serial number is expected to read back as empty text.
        QCOMPARE(updates[0].text("serial"), device.serialNumber().value_or(""));
        QCOMPARE(updates[0].text("modeBefore"), std::string("audio"));
        QCOMPARE(updates[0].started["imageLength"].get<int>(), 3000);
        QCOMPARE(updates[0].text("imageChecksum"),
                 norvane::checksumText(norvane::imageChecksum(*world.program->flashImage)));
        // Only the presence of the digest is checked, not its value.
        QVERIFY(!updates[0].text("fileSha256").empty());
    }

    void aDeviceLeftInBootModeByAnInterruptedUpdateIsSaidToBe() {
        UiWorld world;
        const std::filesystem::path file =
            world.dir.filePath(QStringLiteral("history.jsonl")).toStdString();
        world.form->setHistoryFile(file);
        world.form->show();
        auto& device = world.plug(UiWorld::bootDevice(0x2fc6));
        // Appended after plugging, because the record needs the device's port, and before the
        // ticks that find the device. No ending record follows it.
        QVERIFY(history::appendRecord(file, {{"kind", history::kStartedKind},
                                             {"id", "cut"},
                                             {"time", "2026-03-03T08:00:00.000Z"},
                                             {"port", device.port()},
                                             {"serial", nullptr},
                                             {"file", "lost.bin"}})
                    .empty());
        QVERIFY(world.tickUntilFound(6) > 0);
        QVERIFY(world.form->historyNote->isVisibleTo(world.form.get()));
        // A non-empty tooltip takes precedence over the label's text, so the full sentence may be
        // in either.
        const QString note = world.form->historyNote->toolTip().isEmpty()
                                 ? world.form->historyNote->text()
                                 : world.form->historyNote->toolTip();
        // The recorded 2026-03-03T08:00:00.000Z is shown as 2026-03-03 08:00:00 UTC, without
        // milliseconds.
        QCOMPARE(note, QStringLiteral("The last firmware update of this device was interrupted "
                                      "(2026-03-03 08:00:00 UTC, lost.bin). Updating it again "
                                      "restores it."));
    }
};

QTEST_MAIN(HistoryTest)
#include "HistoryTest.moc"
