// SPDX-License-Identifier: MIT
// A device whose earlier update was interrupted comes back in boot mode: the window names it
// as a firmware-update device and Start brings its firmware back.

#include <random>

#include "UiWorld.h"

using norvane::flash::Answer;
using norvane::test::UiWorld;

class RecoveryTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { norvane::test::requireFont(); }

    void startRestoresADeviceLeftInBootModeByAnInterruptedUpdate() {
        UiWorld world;
        auto& device = world.plug(UiWorld::audioDevice());
        // The state an update unplugged half-way leaves: no firmware to start at power-up.
        device.chip().setFirmwareIntact(false);
        world.backend.powerCycle(device);
        QCOMPARE(device.identity().mode, norvane::sim::DeviceMode::Boot);

        QVERIFY(world.tickUntilFound(8) > 0);
        QCOMPARE(world.label("lblDetectDevice"),
                 QStringLiteral("Firmware update device 2FC6 is exist"));
        QCOMPARE(world.label("lblFWVer"), QStringLiteral("Current Firmware:"));

        std::mt19937 random(3);
        std::vector<std::uint8_t> image(12000);
        for (auto& b : image) {
            b = static_cast<std::uint8_t>(random());
        }
        world.loadFile(world.writeFile(QStringLiteral("fw.bin"), image));
        world.answers.push_back(Answer::Ok);
        QTest::mouseClick(world.start(), Qt::LeftButton);

        QCOMPARE(world.label("lblISPProcStatus"), QStringLiteral("Firmware update success!"));
        const auto flash = device.chip().flash().contents();
        QVERIFY(std::equal(image.begin(), image.end(), flash.begin()));

        world.backend.powerCycle(device);
        QCOMPARE(device.identity().mode, norvane::sim::DeviceMode::Audio);
    }
};

QTEST_MAIN(RecoveryTest)
#include "RecoveryTest.moc"
