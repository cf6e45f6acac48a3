// SPDX-License-Identifier: MIT
// The device monitor driven tick by tick against the simulated chip.

#include "UiWorld.h"
#include "device/ChannelLease.h"
#include "device/KnownDevices.h"
#include "ui/QtDeviceMonitor.h"

using norvane::AccessPath;
using norvane::test::UiWorld;
namespace ui = norvane::ui;

namespace {

const QString kNoDevice = QStringLiteral("No device is available");
// All three audio products give this same text, so the label alone does not tell which one was
// found. Tests that need to know look at the match string or the cursor as well.
const QString kFound = QStringLiteral("Find Device Yvo USB Audio SE");

// The match string left by the latest search attempt, in the form "vid_2fc6&pid_f081". Comparing
// it after a tick shows which table row that tick tried.
QString match(UiWorld& world) {
    return QString::fromLatin1(world.program->usb.matchString());
}

}  // namespace

// Each test slot builds its own UiWorld, so the search starts from its first attempt and no
// device, flag or open channel carries over from another test. Ticks are mostly run by hand
// through world.tick(), which keeps the count of attempts exact; only the last tests involve the
// form's timer. A slot whose name ends in _data supplies the rows for the slot it is named after,
// which then runs once per row.
class MonitorTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // QtTest calls this slot once, before the first test.
    void initTestCase() { norvane::test::requireFont(); }

    // With nothing attached: the first attempt is row 1 on the audio path, then the path
    // alternates on every tick, every 100 ms.
    void attemptsWithNoDevice() {
        UiWorld world;
        struct Attempt {
            AccessPath path;
            const char* match;
            int interval;
        };
        // The two paths keep separate positions. The audio path goes through rows 1, 2, 0 and
        // round again, while the ISP path alternates between its two vendor ids. Eight ticks cover
        // one full audio round plus the step that wraps to row 1, and two full ISP rounds. A
        // change to the order or size of the device table has to be reflected here and in the tick
        // limits used below.
        const Attempt expected[] = {
            {AccessPath::AudioDriver, "vid_2fc6&pid_f081", 100},
            {AccessPath::IspDriver, "vid_2fc6&pid_6000", 100},
            {AccessPath::AudioDriver, "vid_2fc6&pid_f082", 100},
            {AccessPath::IspDriver, "vid_0ea0&pid_6000", 100},
            {AccessPath::AudioDriver, "vid_2fc6&pid_f080", 100},
            {AccessPath::IspDriver, "vid_2fc6&pid_6000", 100},
            {AccessPath::AudioDriver, "vid_2fc6&pid_f081", 100},
            {AccessPath::IspDriver, "vid_0ea0&pid_6000", 100},
        };
        for (const Attempt& a : expected) {
            // Taken before the tick, so that the difference counts this attempt alone.
            const int enumerations = world.io.enumerations;
            world.tick();
            QCOMPARE(world.program->usb.getAccessPath(), a.path);
            QCOMPARE(match(world), QString::fromLatin1(a.match));
            QCOMPARE(world.form->monitorTimer->interval(), a.interval);
            // One interface class enumerated per attempt.
            QCOMPARE(world.io.enumerations, enumerations + 1);
            QCOMPARE(world.label("lblDetectDevice"), kNoDevice);
            QVERIFY(!world.start()->isEnabled());
        }
        QCOMPARE(world.form->monitor().state(), ui::QtDeviceMonitor::State::Searching);
    }

    // A product 0xF080 plugged in while searching is found within six 100 ms ticks, on the
    // audio tick that tries row 0, and named with its version.
    void productF080FoundWithinSixTicks_data() {
        QTest::addColumn<int>("ticksBeforePlug");
        // Six consecutive starting points cover each phase of the audio round. By the order above
        // row 0 is tried on ticks 5 and 11: plugging in after 4 ticks finds it on the next one,
        // while plugging in after 5 has just missed it and needs all six.
        for (int n = 2; n < 8; ++n) {
            QTest::newRow(qPrintable(QString::number(n))) << n;
        }
    }
    void productF080FoundWithinSixTicks() {
        QFETCH(int, ticksBeforePlug);
        UiWorld world;
        world.tick(ticksBeforePlug);
        QCOMPARE(world.form->monitorTimer->interval(), 100);
        auto config = UiWorld::audioDevice(0xf080);
        config.firmwareMajor = 2;
        config.firmwareMinor = 10;
        world.plug(config);
        // A result of zero stands for not found within the limit, hence the check for a positive
        // count.
        const int ticks = world.tickUntilFound(6);
        QVERIFY2(ticks > 0, "not found within six ticks");
        QCOMPARE(world.program->usb.getAccessPath(), AccessPath::AudioDriver);
        QCOMPARE(match(world), QStringLiteral("vid_2fc6&pid_f080"));
        // The cursor stays on the row that matched, and row 0 is the product 0xF080.
        QCOMPARE(world.form->monitor().deviceCursor, std::uint8_t{0});
        QCOMPARE(world.label("lblDetectDevice"), kFound);
        // Major 2 and minor 10 are printed as two plain numbers, so this is V2.10 and not V2.1.
        QCOMPARE(world.label("lblFWVer"), QStringLiteral("Current Firmware:V2.10"));
        // Found is not a file loaded: Start stays disabled.
        QVERIFY(!world.start()->isEnabled());
        // The slower interval is checked one tick after the find, when the monitor is watching a
        // known device instead of searching.
        world.tick();
        QCOMPARE(world.form->monitor().state(), ui::QtDeviceMonitor::State::Watching);
        QCOMPARE(world.form->monitorTimer->interval(), 1000);
    }

    void everyKnownProductIsNamed_data() {
        QTest::addColumn<int>("pid");
        QTest::newRow("f081") << 0xf081;
        QTest::newRow("f082") << 0xf082;
    }
    void everyKnownProductIsNamed() {
        QFETCH(int, pid);
        UiWorld world;
        // The configuration leaves the firmware version at its default, which is the V1.0 expected
        // below.
        world.plug(UiWorld::audioDevice(static_cast<std::uint16_t>(pid)));
        QVERIFY(world.tickUntilFound(8) > 0);
        QCOMPARE(world.label("lblDetectDevice"), kFound);
        QCOMPARE(world.label("lblFWVer"), QStringLiteral("Current Firmware:V1.0"));
    }

    void bootIdentitiesAreNamed_data() {
        QTest::addColumn<int>("vid");
        QTest::addColumn<QString>("text");
        QTest::newRow("2fc6") << 0x2fc6 << "Firmware update device 2FC6 is exist";
        QTest::newRow("0ea0") << 0x0ea0 << "Firmware update device 0EA0 is exist";
    }
    void bootIdentitiesAreNamed() {
        QFETCH(int, vid);
        QFETCH(QString, text);
        UiWorld world;
        // Only ISP attempts can match a boot identity, and these fall on even ticks: 2FC6 is first
        // tried on tick 2 and 0EA0 on tick 4, both within the limit of eight.
        world.plug(UiWorld::bootDevice(static_cast<std::uint16_t>(vid)));
        QVERIFY(world.tickUntilFound(8) > 0);
        QCOMPARE(world.program->usb.getAccessPath(), AccessPath::IspDriver);
        QCOMPARE(world.label("lblDetectDevice"), text);
        // Watching keeps the name; a boot-mode device gets no version read.
        const int transfers = world.io.ioControls;
        world.tick(3);
        QCOMPARE(world.label("lblDetectDevice"), text);
        // The transfer count is the real proof that no version was read; the bare prefix in the
        // label could also be left by a read that failed.
        QCOMPARE(world.io.ioControls, transfers);
        QCOMPARE(world.label("lblFWVer"), QStringLiteral("Current Firmware:"));
    }

    void versionTexts_data() {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QString>("text");
        QTest::newRow("2.10") << 2 << 10 << "Current Firmware:V2.10";
        QTest::newRow("1.0") << 1 << 0 << "Current Firmware:V1.0";
        QTest::newRow("0.5") << 0 << 5 << "Current Firmware:V0.5";
        // Both parts at the largest value a byte can hold.
        QTest::newRow("255.255") << 255 << 255 << "Current Firmware:V255.255";
    }
    void versionTexts() {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QString, text);
        UiWorld world;
        auto& dev = world.plug(UiWorld::audioDevice());
        QVERIFY(world.tickUntilFound(6) > 0);
        // The version changes only after the device was found, so the expected text can come only
        // from a fresh read on the next watching tick, not from the one made at discovery.
        dev.chip().setFirmwareVersion(static_cast<std::uint8_t>(major),
                                      static_cast<std::uint8_t>(minor));
        world.tick();
        QCOMPARE(world.label("lblFWVer"), text);
    }

    void unreadableVersionKeepsTheLastText() {
        UiWorld world;
        auto config = UiWorld::audioDevice();
        config.firmwareMajor = 3;
        config.firmwareMinor = 7;
        auto& dev = world.plug(config);
        QVERIFY(world.tickUntilFound(6) > 0);
        QCOMPARE(world.label("lblFWVer"), QStringLiteral("Current Firmware:V3.7"));
        // The chip now holds another version. If a read got through, the label would show V4.0, so
        // the old V3.7 below proves that the failed read left the text alone.
        dev.chip().setFirmwareVersion(4, 0);
        // Counted from the transfers already made: after 12, for example, the 13th is the first to
        // fail. The long run of failures keeps a repeated attempt within the tick from succeeding.
        dev.faults().failTransferAt = dev.transfers() + 1;
        dev.faults().failTransferCount = 100;
        world.tick();
        QCOMPARE(world.label("lblDetectDevice"), kFound);
        QCOMPARE(world.label("lblFWVer"), QStringLiteral("Current Firmware:V3.7"));
    }

    // An unplug is reported on the same tick; searching goes on with the other path.
    void unplugIsReported() {
        UiWorld world;
        auto& dev = world.plug(UiWorld::audioDevice());
        QVERIFY(world.tickUntilFound(6) > 0);
        // The file is loaded after the device is found, because a searching tick would reset the
        // file text and disable Start again.
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), {1, 2, 3}));
        QVERIFY(world.start()->isEnabled());
        QCOMPARE(ui::colourOf(world.panel().presenceIndicator), norvane::test::kPresentLime);

        // Only the simulated bus changes here; the form learns of it on the next tick.
        world.backend.unplug(dev);
        world.tick();
        QCOMPARE(world.label("lblDetectDevice"), kNoDevice);
        QVERIFY(!world.start()->isEnabled());
        QCOMPARE(ui::colourOf(world.panel().presenceIndicator), ui::buttonFace());
        // The image and the file stay; only the panel says so.
        QCOMPARE(world.program->flashImage->imageLength, 3u);
        // This tick is the first new search attempt. The lost device was on the audio path, so the
        // ISP path is next, and by now the file text has been reset although the three image bytes
        // are still in memory.
        world.tick();
        QCOMPARE(world.program->usb.getAccessPath(), AccessPath::IspDriver);
        QCOMPARE(world.label("lblUpdaeFileStatus"), QStringLiteral("No Updated File !"));
    }

    void searchingResetsThePanelTexts() {
        UiWorld world;
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), {1, 2, 3}));
        QCOMPARE(world.label("lblUpdaeFileStatus"),
                 QStringLiteral("Update Hex file   fw.bin    is Ready!"));
        // Loading a file enables Start even with no device found; it is the searching tick below
        // that disables it.
        QVERIFY(world.start()->isEnabled());
        // A leftover text, so that the empty label after the tick shows that it was cleared and
        // not merely unused.
        ui::setCaption(world.panel().updateStatusLabel, QStringLiteral("Abort"));
        world.tick();
        QCOMPARE(world.label("lblUpdaeFileStatus"), QStringLiteral("No Updated File !"));
        QCOMPARE(world.label("lblISPProcStatus"), QString());
        QVERIFY(!world.start()->isEnabled());
    }

    void watchingLeavesTheFileTexts() {
        UiWorld world;
        world.plug(UiWorld::audioDevice());
        QVERIFY(world.tickUntilFound(6) > 0);
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), {1, 2, 3}));
        // The counterpart of the test above: while a device is watched, ticks leave the file text
        // and Start as loading set them.
        world.tick(3);
        QCOMPARE(world.label("lblUpdaeFileStatus"),
                 QStringLiteral("Update Hex file   fw.bin    is Ready!"));
        QVERIFY(world.start()->isEnabled());
    }

    void updateRunningPausesTheMonitor() {
        UiWorld world;
        auto& dev = world.plug(UiWorld::audioDevice());
        QVERIFY(world.tickUntilFound(6) > 0);
        world.program->flags.updateRunning = true;
        // The unplug gives a tick something to notice. A monitor that was not paused would
        // enumerate or change the label during the five ticks below.
        world.backend.unplug(dev);
        const int enumerations = world.io.enumerations;
        world.tick(5);
        QCOMPARE(world.form->monitor().state(), ui::QtDeviceMonitor::State::Paused);
        QCOMPARE(world.io.enumerations, enumerations);
        QCOMPARE(world.label("lblDetectDevice"), kFound);
        // The pause only delays the report: the first tick after it finds the device gone.
        world.program->flags.updateRunning = false;
        world.tick();
        QCOMPARE(world.label("lblDetectDevice"), kNoDevice);
    }

    void updateFinishedStopsTheMonitor() {
        UiWorld world;
        auto& dev = world.plug(UiWorld::audioDevice());
        QVERIFY(world.tickUntilFound(6) > 0);
        const norvane::ChannelLease held(world.program->usb);  // an action holding the channel
        QVERIFY(held.opened());
        world.program->flags.updateFinished = true;
        world.tick();
        QCOMPARE(world.form->monitor().state(), ui::QtDeviceMonitor::State::Finished);
        // The lease is still in scope here, so it is the tick that closed the channel and not the
        // end of the lease.
        QVERIFY(!world.program->usb.isOpen());

        // Start is enabled by hand and the device removed so that any further work by the monitor
        // would show, either as a disabled button or as a changed name. Finished is a resting
        // state: five more ticks change nothing.
        world.start()->setEnabled(true);
        world.backend.unplug(dev);
        const int enumerations = world.io.enumerations;
        world.tick(5);
        QCOMPARE(world.io.enumerations, enumerations);
        QCOMPARE(world.label("lblDetectDevice"), kFound);
        QVERIFY(world.start()->isEnabled());
    }

    void uncheckingDetectionGreysThePanel() {
        UiWorld world;
        world.plug(UiWorld::audioDevice());
        QVERIFY(world.tickUntilFound(6) > 0);
        // Unchecking takes effect at once through the box's signal; the checks up to the next
        // ticks need none. The device is still plugged in, yet it no longer counts as found.
        world.panel().detectDeviceBox->setChecked(false);
        QVERIFY(!world.form->monitor().detectionOn);
        QCOMPARE(ui::colourOf(world.panel().presenceIndicator), norvane::test::kDetectionOffGray);
        QVERIFY(!world.program->usb.isFound());
        QVERIFY(world.panel().vidEdit->isEnabled());
        QVERIFY(world.panel().pidEdit->isEnabled());
        const int enumerations = world.io.enumerations;
        world.tick(4);
        QCOMPARE(world.form->monitor().state(), ui::QtDeviceMonitor::State::Off);
        QCOMPARE(world.io.enumerations, enumerations);
        QCOMPARE(ui::colourOf(world.panel().presenceIndicator), norvane::test::kDetectionOffGray);
        QCOMPARE(world.label("lblDetectDevice"), kFound);

        // Checking it again takes the edits' texts and searches again.
        world.panel().vidEdit->setText(QStringLiteral("abcd"));
        world.panel().detectDeviceBox->setChecked(true);
        QVERIFY(world.form->monitor().detectionOn);
        QCOMPARE(world.program->vidText, std::string("abcd"));
        QVERIFY(!world.panel().vidEdit->isEnabled());
        // The device is found although the text taken is "abcd", so the typed ids do not narrow
        // the search through the known devices.
        QVERIFY(world.tickUntilFound(6) > 0);
    }

    void vidPidTakenOnEnterOnly() {
        UiWorld world;
        world.form->show();
        // The edits accept input only while detection is off, and Qt does not deliver key presses
        // to a disabled widget.
        world.panel().detectDeviceBox->setChecked(false);
        ui::LabeledEdit* vid = world.panel().vidEdit;
        ui::LabeledEdit* pid = world.panel().pidEdit;
        vid->setText(QStringLiteral("12"));
        // The typed 3 goes to the end of "12". The edit shows "123" while the program keeps its
        // earlier text until Return is pressed.
        QTest::keyClick(vid, Qt::Key_3);
        QCOMPARE(vid->text(), QStringLiteral("123"));
        QCOMPARE(world.program->vidText, std::string("2fc6"));
        QTest::keyClick(vid, Qt::Key_Return);
        QCOMPARE(world.program->vidText, std::string("123"));
        pid->setText(QStringLiteral("beef"));
        // The cursor is at the end after setText, so Delete removes nothing; it stands for a key
        // that must not hand the text over.
        QTest::keyClick(pid, Qt::Key_Delete);
        QCOMPARE(world.program->pidText, std::string("f800"));
        // Key_Enter is the keypad's key and Key_Return the main one; both must be accepted.
        QTest::keyClick(pid, Qt::Key_Enter);
        QCOMPARE(world.program->pidText, std::string("beef"));
        QCOMPARE(world.program->vidText, std::string("123"));
    }

    // While another action holds the device a tick stands aside entirely.
    void aBusyDeviceGuardMakesTicksStandAside() {
        UiWorld world;
        world.plug(UiWorld::audioDevice());
        QVERIFY(world.tickUntilFound(6) > 0);
        const norvane::ChannelLease held(world.program->usb);  // an action holding the channel
        QVERIFY(held.opened());
        QVERIFY(world.program->guard.tryAcquire());
        world.program->flags.updateFinished = true;  // a tick would now close the channel
        world.tick(3);
        QVERIFY(world.program->usb.isOpen());
        // The flag is still set, so the same tick that stood aside before now closes the channel.
        world.program->guard.release();
        world.tick();
        QVERIFY(!world.program->usb.isOpen());
    }

    void aBusyDeviceGuardHoldsOffSearching() {
        UiWorld world;
        QVERIFY(world.program->guard.tryAcquire());
        world.tick(3);
        QCOMPARE(world.io.enumerations, 0);
        world.program->guard.release();
        world.tick();
        QCOMPARE(world.io.enumerations, 1);
        // Ticks that stood aside did not use up places in the order. Had they done so, this would
        // be the fourth attempt, vid_0ea0&pid_6000, instead of the first.
        QCOMPARE(match(world), QStringLiteral("vid_2fc6&pid_f081"));
    }

    void getFwVersionTakesTheGuard() {
        UiWorld world;
        auto& dev = world.plug(UiWorld::audioDevice());
        QVERIFY(world.tickUntilFound(6) > 0);
        dev.chip().setFirmwareVersion(7, 1);
        QVERIFY(world.program->guard.tryAcquire());
        // With the guard taken the read gives up without touching the label, which keeps the
        // version from discovery. No tick runs in this test after the find, so the later V7.1
        // comes from the direct call alone.
        world.form->readFirmwareVersion();
        QCOMPARE(world.label("lblFWVer"), QStringLiteral("Current Firmware:V1.0"));
        world.program->guard.release();
        world.form->readFirmwareVersion();
        QCOMPARE(world.label("lblFWVer"), QStringLiteral("Current Firmware:V7.1"));
        QVERIFY(!world.program->usb.isOpen());
    }

    // The first tick does not wait for an interval: it runs as soon as the events of showing
    // the window are handled, with the first attempt of the order (row 1 on the audio path),
    // and the timer goes on at the search interval.
    void firstTickRunsWhenTheWindowIsShown() {
        UiWorld world;
        // A boot-mode device cannot match the first attempt, which is on the audio path. The
        // search therefore stays at its first step and the attempts can be counted one by one.
        world.plug(UiWorld::bootDevice(0x2fc6));
        world.form->monitorTimer->start();
        QCOMPARE(world.io.enumerations, 0);
        world.form->show();
        QCoreApplication::processEvents();
        QCOMPARE(world.io.enumerations, 1);
        QCOMPARE(world.program->usb.getAccessPath(), AccessPath::AudioDriver);
        QCOMPARE(match(world), QStringLiteral("vid_2fc6&pid_f081"));
        QVERIFY(world.form->monitorTimer->isActive());
        QCOMPARE(world.form->monitorTimer->interval(), 100);
        // Shown again (after a hide), the window does not tick out of turn.
        world.form->monitorTimer->stop();
        // The timer is stopped first, so an enumeration after this could come only from showing
        // the window.
        world.form->hide();
        world.form->show();
        QCoreApplication::processEvents();
        QCOMPARE(world.io.enumerations, 1);
        // The next tick is the boot identity's, found at once.
        world.tick();
        QCOMPARE(world.label("lblDetectDevice"),
                 QStringLiteral("Firmware update device 2FC6 is exist"));
    }

    // A window whose timer is stopped (detection driven by hand) gets no tick on showing.
    void noTickWhenTheTimerIsStopped() {
        UiWorld world;
        world.form->show();
        QCoreApplication::processEvents();
        QCOMPARE(world.io.enumerations, 0);
    }

    // The real timer drives the same ticks.
    void theTimerTicks() {
        UiWorld world;
        // The one-millisecond interval is only a start value. Its change to 100 shows that a
        // timeout ran a real searching tick, which sets the interval itself.
        world.form->monitorTimer->start(1);
        QTRY_COMPARE_WITH_TIMEOUT(world.form->monitorTimer->interval(), 100, 5000);
        world.form->monitorTimer->stop();
        QCOMPARE(world.label("lblDetectDevice"), kNoDevice);
    }
};

QTEST_MAIN(MonitorTest)
#include "MonitorTest.moc"
