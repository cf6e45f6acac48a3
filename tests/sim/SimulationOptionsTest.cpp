// SPDX-License-Identifier: MIT
// The simulation options both programs read by one table: every value's check and meaning,
// the window's way of reading them from its arguments, and what the settings then hold.

#include "sim/SimulationOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/SpiFlash.h"

namespace norvane::sim {
namespace {

// One command line and what must come of it. If the error is empty, check looks at the options and
// the settings built from them; otherwise the text must match the message in full and check is not
// called.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*check)(const SimulationOptions&, const SimulationSettings&);
};

// Fills the check of the refused cases, so the pointer is not null in any row.
void noCheck(const SimulationOptions&, const SimulationSettings&) {}

// Every row but the last begins with --simulate; the last leaves it out on purpose, to show that
// the other options need it.
const Case kCases[] = {
    {"defaults",
     {"--simulate"},
     "",
     [](const SimulationOptions& o, const SimulationSettings& s) {
         // Only --simulate was typed, so apart from enabled, these are the values of a simulation
         // nobody has configured.
         EXPECT_TRUE(o.enabled);
         EXPECT_EQ(s.flashProfile, "c2-256");
         EXPECT_EQ(s.mode, DeviceMode::Audio);
         EXPECT_EQ(s.pid, 0xf080);
         EXPECT_EQ(s.firmwareMajor, 1);
         EXPECT_EQ(s.firmwareMinor, 12);
         EXPECT_EQ(s.busTime, std::chrono::microseconds(125));
         EXPECT_EQ(s.devices, 1);
         EXPECT_TRUE(s.faults.empty());
         EXPECT_FALSE(o.fast);
         EXPECT_FALSE(s.eeprom);
     }},
    {"flash and mode, both spellings",
     {"--simulate", "--sim-flash", "bf-aai", "--sim-mode=boot"},
     "",
     [](const SimulationOptions&, const SimulationSettings& s) {
         // One option takes its value from the next argument and the other from behind the equals
         // sign; both must arrive.
         EXPECT_EQ(s.flashProfile, "bf-aai");
         EXPECT_EQ(s.mode, DeviceMode::Boot);
     }},
    {"unknown flash",
     {"--simulate", "--sim-flash", "xx"},
     "--sim-flash: unknown flash profile 'xx'; the profiles are c2-256, c2-32, ef-256, bf-aai",
     noCheck},
    {"unknown mode",
     {"--simulate", "--sim-mode", "usb"},
     "--sim-mode: must be audio or boot, not 'usb'",
     noCheck},
    {"product by the number rule",
     {"--simulate", "--sim-pid", "0xF082"},
     "",
     [](const SimulationOptions&, const SimulationSettings& s) { EXPECT_EQ(s.pid, 0xf082); }},
    {"product decimal",
     {"--simulate", "--sim-pid", "61569"},
     "",
     [](const SimulationOptions&, const SimulationSettings& s) { EXPECT_EQ(s.pid, 0xf081); }},
    {"product without 0x",
     {"--simulate", "--sim-pid", "f081"},
     "--sim-pid: must be a number in 0..65535 (0x0..0xFFFF), decimal or 0x hexadecimal, not "
     "'f081' (write 0xf081)",
     noCheck},
    {"unknown product",
     {"--simulate", "--sim-pid", "0xf083"},
     "--sim-pid: must be 0xF080, 0xF081 or 0xF082, not '0xf083'",
     noCheck},
    {"version",
     {"--simulate", "--sim-version", "2.7"},
     "",
     [](const SimulationOptions&, const SimulationSettings& s) {
         // The text "2.7" is split at the dot into two separate numbers.
         EXPECT_EQ(s.firmwareMajor, 2);
         EXPECT_EQ(s.firmwareMinor, 7);
     }},
    {"version with three numbers",
     {"--simulate", "--sim-version", "1.2.3"},
     "--sim-version: firmware version must look like 1.12 (two numbers up to 255), not 1.2.3",
     noCheck},
    {"version above 255",
     {"--simulate", "--sim-version", "256.0"},
     "--sim-version: firmware version must look like 1.12 (two numbers up to 255), not 256.0",
     noCheck},
    {"faults, repeated, one for device 2",
     {"--simulate", "--sim-devices", "2", "--sim-fault", "flash-busy", "--sim-fault",
      "2:fail-transfer=0x10"},
     "",
     [](const SimulationOptions&, const SimulationSettings& s) {
         EXPECT_EQ(s.devices, 2);
         // The faults keep their typed order and text, including the prefix "2:" that names the
         // device. It is valid here because --sim-devices is 2; the row with "3:flash-busy" is
         // refused because there is only one device.
         EXPECT_EQ(s.faults, (std::vector<std::string>{"flash-busy", "2:fail-transfer=0x10"}));
     }},
    {"unknown fault",
     {"--simulate", "--sim-fault", "melt"},
     "--sim-fault: unknown fault melt",
     noCheck},
    {"fault without its count",
     {"--simulate", "--sim-fault", "unplug-after"},
     "--sim-fault: fault unplug-after needs a positive count, e.g. unplug-after=100, not \"\"",
     noCheck},
    {"fault for a device that is not there",
     {"--simulate", "--sim-fault", "3:flash-busy"},
     "fault 3:flash-busy names device 3 of 1",
     noCheck},
    {"state file",
     {"--simulate", "--sim-state", "flash.img"},
     "",
     [](const SimulationOptions& o, const SimulationSettings&) {
         // The file name is looked up in the options and not in the settings.
         EXPECT_EQ(o.stateFile, "flash.img");
     }},
    {"state file of several devices",
     {"--simulate", "--sim-state", "flash.img", "--sim-devices", "2"},
     "--sim-state keeps the flash of one device; it cannot be used with --sim-devices above 1",
     noCheck},
    {"flags",
     {"--simulate", "--sim-fast", "--sim-eeprom"},
     "",
     [](const SimulationOptions& o, const SimulationSettings& s) {
         // Flags take no value. One is found in the options and the other in the settings, so the
         // check needs both.
         EXPECT_TRUE(o.fast);
         EXPECT_TRUE(s.eeprom);
     }},
    {"flag with a value", {"--simulate", "--sim-fast=1"}, "--sim-fast takes no value", noCheck},
    {"stream",
     {"--simulate", "--sim-stream", "0x09,0x03"},
     "",
     [](const SimulationOptions&, const SimulationSettings& s) {
         // The assertion comes first because the next line dereferences the optional. On failure
         // it leaves only this lambda, and the loop goes on with the next row.
         ASSERT_TRUE(s.streamStatus.has_value());
         // Two numbers are typed but three bytes are stored: the rate goes first, the status last,
         // and the middle one stays 0.
         EXPECT_EQ(*s.streamStatus, (std::array<std::uint8_t, 3>{0x09, 0x00, 0x03}));
     }},
    {"stream without its status",
     {"--simulate", "--sim-stream", "0x04"},
     "--sim-stream: takes RATE,STATUS (e.g. 0x04,0x01), not 0x04",
     noCheck},
    {"I2C slaves",
     {"--simulate", "--sim-i2c-slave", "0x40", "--sim-i2c-slave=0x60"},
     "",
     [](const SimulationOptions&, const SimulationSettings& s) {
         // A repeated option adds to the list in the order typed, whichever spelling is used. Both
         // addresses have bit 0 clear; an odd one such as 0x41 is refused further down.
         EXPECT_EQ(s.i2cSlaves, (std::vector<std::uint8_t>{0x40, 0x60}));
     }},
    {"I2C slave in hexadecimal without 0x",
     {"--simulate", "--sim-i2c-slave", "A0"},
     "--sim-i2c-slave: the I2C address must be a number in 0..255 (0x0..0xFF), decimal or 0x "
     "hexadecimal, not 'A0' (write 0xA0)",
     noCheck},
    {"I2C slave read address",
     {"--simulate", "--sim-i2c-slave", "0x41"},
     "--sim-i2c-slave: the I2C address is given in its 8-bit write form (bit 0 clear): 0x40, "
     "not 0x41",
     noCheck},
    {"devices: a leading zero is decimal",
     {"--simulate", "--sim-devices", "010"},
     "",
     [](const SimulationOptions&, const SimulationSettings& s) { EXPECT_EQ(s.devices, 10); }},
    {"too many devices",
     {"--simulate", "--sim-devices", "65"},
     "--sim-devices: must be a number in 1..64 (0x1..0x40), decimal or 0x hexadecimal, not '65'",
     noCheck},
    {"no devices",
     {"--simulate", "--sim-devices", "0"},
     "--sim-devices: must be a number in 1..64 (0x1..0x40), decimal or 0x hexadecimal, not '0'",
     noCheck},
    {"bus time",
     {"--simulate", "--sim-bus-us", "0x10"},
     "",
     [](const SimulationOptions&, const SimulationSettings& s) {
         // Hexadecimal is accepted for times as well: 0x10 is 16 microseconds.
         EXPECT_EQ(s.busTime, std::chrono::microseconds(16));
     }},
    {"bus time with an exponent",
     {"--simulate", "--sim-bus-us", "1e3"},
     "--sim-bus-us: must be a number in 0..1000000 (0x0..0xF4240), decimal or 0x hexadecimal, "
     "not '1e3'",
     noCheck},
    {"missing value",
     {"--simulate", "--sim-flash"},
     "--sim-flash needs a value (PROFILE)",
     noCheck},
    {"an option without --simulate",
     {"--sim-fault", "flash-busy"},
     "--sim-fault: needs --simulate",
     noCheck},
};

TEST(SimulationOptionsTest, EveryOptionIsCheckedAndMeantAlike) {
    for (const Case& c : kCases) {
        // Names the row in the failure message, since all rows run in one test.
        SCOPED_TRACE(c.name);
        const SimulationArguments read = readSimulationArguments(c.args);
        EXPECT_EQ(read.error, c.error);
        // Simulation options must not be handed back as unknown arguments, not even when their
        // value was refused.
        EXPECT_TRUE(read.rest.empty());
        // Both texts are tested because simulationSettings throws on options it refuses. A row
        // that was refused unexpectedly has already failed above and must not go on to its check.
        if (c.error.empty() && read.error.empty()) {
            c.check(read.options, simulationSettings(read.options));
        }
    }
}

TEST(SimulationOptionsTest, OtherArgumentsAreGivenBackInOrder) {
    const auto read = readSimulationArguments(
        {"--engineering", "--simulate", "--sim-mode", "boot", "-platform", "offscreen", "x"});
    EXPECT_EQ(read.error, "");
    // The word "boot" is missing from the rest because it was taken as the value of --sim-mode.
    // The value "offscreen" belongs to an option this table does not know, so it is passed on
    // together with its option.
    EXPECT_EQ(read.rest,
              (std::vector<std::string>{"--engineering", "-platform", "offscreen", "x"}));
    EXPECT_EQ(read.options.mode, "boot");
}

// The table names every option once, and each has its help line in the usage.
TEST(SimulationOptionsTest, UsageNamesEveryOption) {
    const std::string usage = simulationUsage();
    for (const auto& row : simulationOptionTable()) {
        // The addresses are compared, not the names. If two rows had the same name, the search
        // could return only one of them and the other would fail here.
        EXPECT_EQ(findSimulationOption(row.name), &row);
        // The two spaces in front look for the name at the indent of its own help line, so a
        // mention in the middle of a sentence is less likely to satisfy the check.
        EXPECT_NE(usage.find("  " + std::string(row.name)), std::string::npos) << row.name;
    }
    EXPECT_NE(usage.find("--simulate"), std::string::npos);
}

// Settings built from a struct filled in by a program (not from typed text) are checked
// again: nothing unchecked reaches the simulated bus.
TEST(SimulationOptionsTest, SettingsRefuseWhatTheTableWouldRefuse) {
    SimulationOptions bad;
    // Set directly in the struct, so the reading of arguments has had no chance to refuse it.
    bad.firmwareVersion = "1.x";
    EXPECT_THROW(static_cast<void>(simulationSettings(bad)), std::invalid_argument);
    SimulationOptions faults;
    // A fault for device 2 while the number of devices is still the default 1. Raising it to 2
    // below makes the very same fault acceptable, so it is the combination that was refused.
    faults.faults = {"2:flash-busy"};
    EXPECT_THROW(checkSimulationOptions(faults), std::invalid_argument);
    faults.devices = 2;
    EXPECT_NO_THROW(checkSimulationOptions(faults));
}

// The defaults are one: what the help says each option defaults to is what the options, the
// settings and the device the simulate modes start with are when nothing is typed.
TEST(SimulationOptionsTest, TheHelpsDefaultsAreTheDefaultsEverywhere) {
    // Two sets of options are compared: one left as constructed, and one to which the default
    // texts of the help are applied as if typed.
    const SimulationOptions untouched;
    SimulationOptions typed;
    int withDefault = 0;
    for (const auto& row : simulationOptionTable()) {
        // Rows without a default text are skipped, as there is nothing to apply.
        if (!row.defaultText.empty()) {
            ++withDefault;
            row.apply(typed, row.defaultText);
        }
    }
    // Without this, a table that had lost its default texts would pass, because both structs would
    // then be untouched and equal.
    EXPECT_GT(withDefault, 0);
    EXPECT_EQ(typed.flashProfile, untouched.flashProfile);
    EXPECT_EQ(typed.mode, untouched.mode);
    EXPECT_EQ(typed.pid, untouched.pid);
    EXPECT_EQ(typed.firmwareVersion, untouched.firmwareVersion);
    EXPECT_EQ(typed.devices, untouched.devices);
    EXPECT_EQ(typed.busMicroseconds, untouched.busMicroseconds);

    // The second step compares settings derived from untouched options with settings constructed
    // directly, so that a program may start from either.
    const SimulationSettings fromOptions = simulationSettings(untouched);
    const SimulationSettings plain;
    EXPECT_EQ(fromOptions.flashProfile, plain.flashProfile);
    EXPECT_EQ(fromOptions.mode, plain.mode);
    EXPECT_EQ(fromOptions.pid, plain.pid);
    EXPECT_EQ(fromOptions.vid, plain.vid);
    EXPECT_EQ(fromOptions.firmwareMajor, plain.firmwareMajor);
    EXPECT_EQ(fromOptions.firmwareMinor, plain.firmwareMinor);
    EXPECT_EQ(fromOptions.busTime, plain.busTime);
    EXPECT_EQ(fromOptions.devices, plain.devices);

    // The third step covers the two ways to make a device configuration, from settings and from
    // flash profile and mode alone. The demo gets only those two, so its remaining fields must
    // come from its own defaults.
    const DeviceConfig device = deviceConfigFor(plain);
    const DeviceConfig demo = demoDeviceConfig(plain.flashProfile, plain.mode);
    // The loop goes over pointers, so both configurations are checked in place without being
    // copied.
    for (const DeviceConfig* config : {&device, &demo}) {
        EXPECT_EQ(config->flashProfile, plain.flashProfile);
        EXPECT_EQ(config->mode, plain.mode);
        EXPECT_EQ(config->vid, plain.vid);
        EXPECT_EQ(config->pid, plain.pid);
        EXPECT_EQ(config->firmwareMajor, plain.firmwareMajor);
        EXPECT_EQ(config->firmwareMinor, plain.firmwareMinor);
        // In a device configuration the bus time is kept with the faults, while the settings hold
        // it directly.
        EXPECT_EQ(config->faults.busTime, plain.busTime);
    }
    // and they are what the help has always said
    EXPECT_EQ(untouched.flashProfile, "c2-256");
    // The comparisons above show only that the places agree with one another. The literal values
    // here make the test fail if they all change together.
    EXPECT_EQ(untouched.mode, "audio");
    // The product id is checked through the help text of its row; the options' own value was
    // already found equal to that text once applied.
    EXPECT_EQ(findSimulationOption("--sim-pid")->defaultText, "0xF080");
    EXPECT_EQ(untouched.firmwareVersion, "1.12");
    EXPECT_EQ(untouched.busMicroseconds, 125u);
    EXPECT_EQ(untouched.devices, 1);
}

}  // namespace
}  // namespace norvane::sim
