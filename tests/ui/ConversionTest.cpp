// SPDX-License-Identifier: MIT
// Typed numbers and the conversion error report, file dialog filters, the command line.

#include <QtTest>

#include "UiWorld.h"
#include "ui/Conversion.h"
#include "ui/Dialogs.h"
#include "ui/SimulateOptions.h"

using norvane::test::UiWorld;
namespace ui = norvane::ui;

// Checks how text becomes numbers, dialog filters and start options, and what a bad number does to
// an operation in the running window. The table tests come in pairs: a slot ending in _data fills
// the rows, then QtTest runs the slot of the same name once per row, and QFETCH picks the columns
// by name and type. The conversion, filter and command line slots call free functions directly,
// while rangeFieldErrorEndsTheOperation builds a window and works through its fields and buttons.
// No state passes from one slot to the next.
class ConversionTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // QtTest calls this once before the first test, so the font requirement is settled before a
    // window is built.
    void initTestCase() { norvane::test::requireFont(); }

    void strToIntAccepts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("decimal") << "64" << 64;
        QTest::newRow("leading blanks") << "  12" << 12;
        QTest::newRow("negative") << "-5" << -5;
        QTest::newRow("0x prefix") << "0x1FF" << 0x1FF;
        QTest::newRow("lower case") << "0xab" << 0xAB;
        QTest::newRow("dollar") << "$FF" << 0xFF;
        // Eight hex digits fill all 32 bits, and the int takes the same bit pattern, so this is -1
        // and not an overflow. The next digit up is refused in strToIntRefuses_data.
        QTest::newRow("eight hex digits") << "0xFFFFFFFF" << -1;
        QTest::newRow("largest decimal") << "2147483647" << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int: its negated literal
        // would have a wider type than the int column.
        QTest::newRow("smallest decimal") << "-2147483648" << (-2147483647 - 1);
    }
    void strToIntAccepts() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(ui::strToInt(text), value);
    }

    void strToIntRefuses_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("prefix alone") << "0x";
        QTest::newRow("letter in decimal") << "6x4";
        QTest::newRow("not hex") << "0xG1";
        // Blanks are accepted in front of a number ("  12") but not behind it.
        QTest::newRow("trailing blank") << "12 ";
        // One past the largest int, 2147483647. Decimal text is held to the signed range, although
        // hex text may use all 32 bits.
        QTest::newRow("decimal overflow") << "2147483648";
        QTest::newRow("nine hex digits") << "0x100000000";
        QTest::newRow("sign after prefix") << "0x-5";
    }
    void strToIntRefuses() {
        QFETCH(QString, text);
        try {
            ui::strToInt(text);
            // QFAIL leaves the slot, so text that converts after all is reported as a failure
            // instead of passing without a catch.
            QFAIL("converted");
        } catch (const ui::ConvertError& e) {
            // The message quotes the input exactly as given, blanks included: the text "12 " gives
            // '12 ' with its blank inside the quotes.
            QCOMPARE(QString::fromLatin1(e.what()),
                     QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }

    void hexTextTakesTheLowByte() {
        // The text is hex without a prefix. 1FF is 0x1FF, and its low byte 0xFF is kept without an
        // error; a single digit is the low digit, so 5 gives 0x05.
        QCOMPARE(ui::hexTextToByte(QStringLiteral("1FF")), std::uint8_t{0xFF});
        QCOMPARE(ui::hexTextToByte(QStringLiteral("5")), std::uint8_t{0x05});
        QVERIFY_THROWS_EXCEPTION(ui::ConvertError, ui::hexTextToByte(QStringLiteral("zz")));
    }

    void errorDisplayEndsWithAFullStop() {
        QCOMPARE(ui::errorDisplayText(QStringLiteral("'x' is not a valid integer value")),
                 QStringLiteral("'x' is not a valid integer value."));
        QCOMPARE(ui::errorDisplayText(QStringLiteral("Done.")), QStringLiteral("Done."));
        // Empty text stays empty; a full stop alone would show a report where there is none.
        QCOMPARE(ui::errorDisplayText(QString()), QString());
    }

    // The range radio buttons only choose; an operation reads the fields at its click, and
    // one that meets a bad number ends there: nothing is set or sent, and the error display
    // shows the conversion error.
    void rangeFieldErrorEndsTheOperation() {
        UiWorld world;
        ui::IspPage& isp = *world.form->ispPage;
        isp.rangeStartEdit->setText(QStringLiteral("6x4"));
        isp.assignedRangeRadio->click();
        // The bad text is already in the field, yet choosing the range reports nothing: the click
        // enables the edits without converting them.
        QVERIFY(world.errors.empty());
        QVERIFY(isp.rangeStartEdit->isEnabled());
        isp.eraseButton->click();
        QCOMPARE(world.errors.size(), std::size_t{1});
        // The collected error is the bare conversion text, without the full stop that
        // errorDisplayText adds.
        QCOMPARE(world.errors[0], QStringLiteral("'6x4' is not a valid integer value"));
        QCOMPARE(world.program->flashRange.start, 0u);
        QCOMPARE(world.program->flashRange.size, 32768u);

        // The start is now good and the size bad. The start must still read 0 and not 16384
        // afterwards, so both fields have to convert before either is stored.
        isp.rangeStartEdit->setText(QStringLiteral("16"));
        isp.rangeSizeEdit->setText(QStringLiteral("big"));
        isp.eraseButton->click();
        QCOMPARE(world.errors.size(), std::size_t{2});
        QCOMPARE(world.errors[1], QStringLiteral("'big' is not a valid integer value"));
        QCOMPARE(world.program->flashRange.start, 0u);
        QCOMPARE(world.program->flashRange.size, 32768u);

        isp.rangeSizeEdit->setText(QStringLiteral("64"));
        isp.eraseButton->click();
        QCOMPARE(world.errors.size(), std::size_t{2});
        // The fields count in units of 1024 bytes: 16 becomes 16384 and 64 becomes 65536.
        QCOMPARE(world.program->flashRange.start, 16u * 1024);
        QCOMPARE(world.program->flashRange.size, 65536u);
        // Unlike the assigned range, the whole flash is set by the radio button itself, with no
        // operation clicked in between.
        isp.wholeFlashRadio->click();
        QCOMPARE(world.program->flashRange.start, 0u);
        QCOMPARE(world.program->flashRange.size, 32768u);
        QVERIFY(!isp.rangeStartEdit->isEnabled());
    }

    void fileDialogFilters() {
        // The input alternates names and patterns between bars. Qt wants the patterns in brackets,
        // separated by blanks, and the entries separated by two semicolons.
        QCOMPARE(ui::toQtFilter("Hex File|*.hex;*.h00|Binary File|*.bin"),
                 QStringLiteral("Hex File (*.hex *.h00);;Binary File (*.bin)"));
        QCOMPARE(ui::toQtFilter("Binary File|*.bin"), QStringLiteral("Binary File (*.bin)"));
        QCOMPARE(ui::toDefaultSuffix("*.hex"), QStringLiteral("hex"));
        QCOMPARE(ui::toDefaultSuffix("*.bin"), QStringLiteral("bin"));
    }

    // The window's own words and Qt's options around the shared simulation options (whose
    // values the core's table test covers).
    void commandLine_data() {
        // A row with an error has just its error and simulate columns checked, so its profile,
        // boot and qt values have no effect.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("simulate");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("boot");
        QTest::addColumn<QStringList>("qt");
        QTest::addColumn<QString>("error");
        QTest::newRow("none") << QStringList{} << false << "c2-256" << false << QStringList{} << "";
        QTest::newRow("refused without --simulate")
            << QStringList{"--sim-mode", "boot"} << false << "c2-256" << true << QStringList{}
            << "--sim-mode: needs --simulate";
        QTest::newRow("simulate") << QStringList{"--simulate"} << true << "c2-256" << false
                                  << QStringList{} << "";
        // Covers both ways to give a value: as the next word and after an equals sign.
        QTest::newRow("profile and mode")
            << QStringList{"--simulate", "--sim-flash", "bf-aai", "--sim-mode=boot"} << true
            << "bf-aai" << true << QStringList{} << "";
        QTest::newRow("unknown profile")
            << QStringList{"--simulate", "--sim-flash=xx"} << true << "c2-256" << false
            << QStringList{}
            << "--sim-flash: unknown flash profile 'xx'; the profiles are c2-256, c2-32, "
               "ef-256, bf-aai";
        QTest::newRow("bad mode") << QStringList{"--simulate", "--sim-mode", "usb"} << true
                                  << "c2-256" << false << QStringList{}
                                  << "--sim-mode: must be audio or boot, not 'usb'";
        QTest::newRow("missing value")
            << QStringList{"--simulate", "--sim-flash"} << true << "c2-256" << false
            << QStringList{} << "--sim-flash needs a value (PROFILE)";
        QTest::newRow("unknown option") << QStringList{"--simulate", "--fast"} << true << "c2-256"
                                        << false << QStringList{} << "unknown option \"--fast\"";
        QTest::newRow("unknown word without --simulate")
            << QStringList{"whatever"} << false << "c2-256" << false << QStringList{}
            << "unknown option \"whatever\"";
        // The word after -platform belongs to it and must not be reported as unknown. The window's
        // own --simulate is taken out and the rest keeps its order.
        QTest::newRow("Qt's options are passed on")
            << QStringList{"-platform", "offscreen", "--simulate", "--style=fusion", "-reverse"}
            << true << "c2-256" << false
            << QStringList{"-platform", "offscreen", "--style=fusion", "-reverse"} << "";
        QTest::newRow("Qt option without its value")
            << QStringList{"--simulate", "-style"} << true << "c2-256" << false << QStringList{}
            << "-style needs a value";
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(bool, simulate);
        QFETCH(QString, profile);
        QFETCH(bool, boot);
        QFETCH(QStringList, qt);
        QFETCH(QString, error);
        std::vector<std::string> list;
        for (const QString& a : args) {
            list.push_back(a.toStdString());
        }
        const ui::CommandLine line = ui::parseCommandLine(list);
        QCOMPARE(QString::fromStdString(line.error), error);
        QCOMPARE(line.simulation.enabled, simulate);
        // After an error the other fields are not compared; the simulate flag above is, and it
        // stays true when --simulate was given beside a bad option.
        if (error.isEmpty()) {
            QCOMPARE(QString::fromStdString(line.simulation.flashProfile), profile);
            QCOMPARE(line.simulation.mode == "boot", boot);
            QStringList passed;
            for (const auto& a : line.qtArguments) {
                passed << QString::fromStdString(a);
            }
            QCOMPARE(passed, qt);
        }
    }

    void simulatedDeviceIdentity() {
        norvane::sim::SimulationOptions options;
        options.enabled = true;
        options.mode = "boot";
        options.flashProfile = "ef-256";
        const norvane::sim::DeviceConfig boot = ui::simulatedDevice(options);
        QCOMPARE(boot.vid, std::uint16_t{0x2fc6});
        QCOMPARE(boot.pid, std::uint16_t{0x6000});
        QCOMPARE(boot.flashProfile, std::string("ef-256"));
        QCOMPARE(boot.mode, norvane::sim::DeviceMode::Boot);
        // The exact bus time is left open; it just must not be zero.
        QVERIFY(boot.faults.busTime > norvane::platform::Clock::Duration::zero());
        // Only the mode changes between the two calls, so the different product id comes from the
        // mode.
        options.mode = "audio";
        QCOMPARE(ui::simulatedDevice(options).pid, std::uint16_t{0xf080});
    }
};

QTEST_MAIN(ConversionTest)
#include "ConversionTest.moc"
