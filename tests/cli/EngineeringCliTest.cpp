// SPDX-License-Identifier: MIT
// reg, i2c, status and hid against the simulated chip, as scripts call them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/EngineeringCommands.h"
#include "cli/FailureReport.h"
#include "cli/Numbers.h"
#include "cli/Session.h"
#include "platform/TracingDeviceIo.h"
#include "tests/cli/FastSim.h"

namespace norvane::cli {
namespace {

// Counts the vendor transfers the session sends (probes aside: everything through ioControl).
struct CliRun {
    // The trace callback captures this and counts into ioControls, so a CliRun has to stay at the
    // address where it was built; every test keeps it as a local and builds a new one for a new
    // count.
    explicit CliRun(SimulationOptions sim = fastSim())
        : session(sim, [this](const platform::IoTrace&) { ++ioControls; }) {}
    Session session;
    Reporter out{true};
    int ioControls = 0;
    // Gives a reference to the reporter's own JSON, so it is read after the command has run. Being
    // const, its operator[] cannot insert and expects the key to exist; a field that may be absent
    // is asked for with contains().
    const nlohmann::json& result() { return out.result(); }
};

TEST(EngineeringCli, RegDumpReadsTheWholeBankAndShowsIt) {
    CliRun run;
    // ASSERT rather than EXPECT: after a failed dump there would be no registers to index below.
    ASSERT_EQ(regDump(run.session, run.out, "0"), kExitOk);
    const auto& r = run.result();
    EXPECT_EQ(r["bank"], 0);
    ASSERT_EQ(r["registers"].size(), 256u);
    EXPECT_EQ(r["registers"][0xAE], 1);  // firmware 1.12
    EXPECT_EQ(r["registers"][0xAF], 12);
    EXPECT_EQ(r["registers"][0xA6], 1);  // connected
    // the counter the refusals below rely on sees every transfer: one read per register at least
    EXPECT_GE(run.ioControls, 256);
}

TEST(EngineeringCli, GridHasThePageHeadingsAndXXForUnreadValues) {
    // The braces leave all 256 entries without a value; only the two set below have one, so every
    // other cell has to print as XX.
    std::array<std::optional<std::uint8_t>, 256> values{};
    values[0x00] = 0x5A;
    values[0x3A] = 0x0F;
    const auto lines = formatRegisterGrid(values);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], "    00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ(lines[1].substr(0, 10), "00: 5A XX ");
    EXPECT_EQ(lines[4].substr(0, 3), "30:");
    EXPECT_EQ(lines[4].substr(3 + 3 * 0xA, 3), " 0F");
    EXPECT_EQ(lines[16].substr(0, 3), "F0:");
}

TEST(EngineeringCli, RegSetReadsBackAndFailsWhenTheRegisterDoesNotKeepTheValue) {
    {
        CliRun run;
        // The arguments are register, value, bank. The value goes in as decimal 171 and comes back
        // as 0xAB, 10 * 16 + 11.
        EXPECT_EQ(regSet(run.session, run.out, "0x40", "171", "2"), kExitOk);
        EXPECT_EQ(run.result()["readBack"], 0xAB);
        // A separate read of the same bank, so the value is confirmed by more than regSet's own
        // read-back.
        EXPECT_EQ(regGet(run.session, run.out, "0x40", "2"), kExitOk);
        EXPECT_EQ(run.result()["value"], 0xAB);
    }
    {
        // the stream status register is the firmware's: it reads back what the stream is
        CliRun run;
        // The simulated stream is connected, so the register still reads 1 after 0 is written.
        // That mismatch alone makes the command fail, and the result carries the value found as
        // well as the error.
        EXPECT_EQ(regSet(run.session, run.out, "0xA6", "0x00", "0"), kExitFailed);
        EXPECT_EQ(run.result()["readBack"], 1);
        EXPECT_NE(run.result()["error"].get<std::string>().find("reads back 0x01"),
                  std::string::npos);
    }
}

TEST(EngineeringCli, BadNumbersAreUsageErrorsAndSendNothing) {
    struct Case {
        const char* name;
        // One signature for commands that take different arguments, so a single loop can run them
        // all.
        std::function<int(Session&, Reporter&)> call;
    };
    // The numeric rows sit just past a limit where there is one: register 256 after 255, bank 16
    // after 15, value 0x100 after 0xFF. Address 0x21 has the lowest bit set, which in the 8-bit
    // form of an I2C address marks a read; commands take the even form, such as 0x20.
    const std::vector<Case> cases = {
        {"register too large",
         [](Session& s, Reporter& o) { return regGet(s, o, "256", std::nullopt); }},
        {"register not a number",
         [](Session& s, Reporter& o) { return regGet(s, o, "1z", std::nullopt); }},
        {"empty bank", [](Session& s, Reporter& o) { return regDump(s, o, ""); }},
        {"bank too large", [](Session& s, Reporter& o) { return regDump(s, o, "16"); }},
        {"value too large",
         [](Session& s, Reporter& o) { return regSet(s, o, "1", "0x100", std::nullopt); }},
        {"empty hex",
         [](Session& s, Reporter& o) { return regSet(s, o, "0x", "1", std::nullopt); }},
        {"negative", [](Session& s, Reporter& o) { return i2cGet(s, o, "0x20", "-1"); }},
        {"read-form address", [](Session& s, Reporter& o) { return i2cDump(s, o, "0x21"); }},
        {"six command bytes",
         [](Session& s, Reporter& o) {
             // The address and the single data byte are valid here, which leaves the number of
             // command bytes as the reason for the refusal.
             return i2cTransfer(s, o, "0x20", {"1", "2", "3", "4", "5", "6"}, {"1"}, "");
         }},
        {"neither write nor read",
         [](Session& s, Reporter& o) { return i2cTransfer(s, o, "0x20", {"1"}, {}, ""); }},
        {"read of zero",
         [](Session& s, Reporter& o) { return i2cTransfer(s, o, "0x20", {"1"}, {}, "0"); }},
        {"unknown key", [](Session& s, Reporter& o) { return sendHid(s, o, "mute"); }},
    };
    for (const Case& c : cases) {
        // A new run for each case starts the transfer count at zero, so a transfer is charged to
        // the case that caused it.
        CliRun run;
        EXPECT_EQ(c.call(run.session, run.out), kExitBadInput) << c.name;
        EXPECT_EQ(run.ioControls, 0) << c.name;
        EXPECT_TRUE(run.result().contains("error")) << c.name;
    }
}

TEST(EngineeringCli, NumbersTakeDecimalAndHexadecimal) {
    EXPECT_EQ(parseNumber("0x1F", 255, "x"), 0x1Fu);
    EXPECT_EQ(parseNumber("0X1f", 255, "x"), 0x1Fu);
    EXPECT_EQ(parseNumber("31", 255, "x"), 31u);
    EXPECT_EQ(parseNumber("0", 255, "x"), 0u);
    // The address comes back as typed, not shifted down to its 7-bit form.
    EXPECT_EQ(parseI2cAddress("0x60"), 0x60);
    // The whole text has to be a number: without the 0x prefix, "1F" is refused and not read as 1
    // with a rest, and a leading blank is not skipped.
    EXPECT_THROW(parseNumber("1F", 255, "x"), std::invalid_argument);
    EXPECT_THROW(parseNumber(" 1", 255, "x"), std::invalid_argument);
}

TEST(EngineeringCli, I2cDumpGetAndSetReachTheSlaveAtItsAddress) {
    SimulationOptions sim = fastSim();
    // The simulated slave has to be listed before the session is built from these options.
    sim.i2cSlaves = {"0x60"};
    CliRun run(sim);
    EXPECT_EQ(i2cSet(run.session, run.out, "0x60", "0x10", "0x5A"), kExitOk);
    EXPECT_EQ(run.result()["readBack"], 0x5A);
    EXPECT_EQ(i2cGet(run.session, run.out, "0x60", "0x10"), kExitOk);
    EXPECT_EQ(run.result()["value"], 0x5A);
    EXPECT_EQ(i2cDump(run.session, run.out, "0x60"), kExitOk);
    EXPECT_EQ(run.result()["registers"][0x10], 0x5A);
    // The neighbour still holds 0, so the write touched one register and the dump does not repeat
    // a single value.
    EXPECT_EQ(run.result()["registers"][0x11], 0);
}

TEST(EngineeringCli, SlaveThatNeverAcknowledgesIsAnErrorNamingTheAddress) {
    SimulationOptions sim = fastSim();
    sim.faults = {"i2c-nack"};
    // Each command that talks to a slave runs in its own session with the same fault, so all four
    // have to report it alike.
    for (const auto& call : std::vector<std::function<int(Session&, Reporter&)>>{
             [](Session&s, Reporter&o) { return i2cDump(s, o, "0x20"); },
             [](Session&s, Reporter&o) { return i2cGet(s, o, "0x20", "0"); },
             [](Session&s, Reporter&o) { return i2cSet(s, o, "0x20", "0", "1"); },
             [](Session&s, Reporter&o) { return i2cTransfer(s, o, "0x20", {"0xA0"}, {}, "2"); }}) {
        CliRun run(sim);
        EXPECT_EQ(call(run.session, run.out), kExitFailed);
        const auto error = run.result()["error"].get<std::string>();
        EXPECT_NE(error.find("I2C slave at 0x20"), std::string::npos) << error;
        // what happened, not a guess between two causes: no transfer failed
        EXPECT_NE(error.find(": the I2C slave did not acknowledge its address"), std::string::npos)
            << error;
        // Here the text must be absent: find() returning npos is the pass.
        EXPECT_EQ(error.find("or a transfer failed"), std::string::npos) << error;
        EXPECT_EQ(run.result()["failure"]["cause"], nullptr) << run.result().dump();
    }
}

TEST(EngineeringCli, XferWritesThenReadsBackThroughTheRegisterPointer) {
    CliRun run;
    // The command byte 0x05 sets the register pointer and the three data bytes follow it into
    // registers 5, 6 and 7. The next call sends 0x05 again without data and reads three bytes from
    // there, in the same session so the slave still holds them.
    EXPECT_EQ(i2cTransfer(run.session, run.out, "0x20", {"0x05"}, {"0x11", "0x22", "0x33"}, ""),
              kExitOk);
    EXPECT_EQ(i2cTransfer(run.session, run.out, "0x20", {"0x05"}, {}, "3"), kExitOk);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(run.result()["read"], (nlohmann::json{0x11, 0x22, 0x33}));
}

TEST(EngineeringCli, StatusShowsWhatThePageShows) {
    struct Case {
        const char* stream;
        const char* connection;
        const char* mute;  // nullptr: not shown
        const char* format;
        const char* rate;
    };
    // The second byte carries the state: 0x00 is disconnected and shows nothing more, 0x01 and
    // 0x03 play, 0x05 is muted and hides format and rate.
    for (const Case& c : {Case{"0x04,0x01", "USB connected", "Playing", "PCM", "176.4KHz"},
                          Case{"0x09,0x03", "USB connected", "Playing", "DSD", "DSD 128"},
                          Case{"0x04,0x05", "USB connected", "Mute", nullptr, nullptr},
                          Case{"0x04,0x00", "USB Disconnected", nullptr, nullptr, nullptr}}) {
        SimulationOptions sim = fastSim();
        sim.stream = c.stream;
        CliRun run(sim);
        ASSERT_EQ(showStatus(run.session, run.out), kExitOk) << c.stream;
        const auto& r = run.result();
        EXPECT_EQ(r["connection"], c.connection) << c.stream;
        // A field that does not apply has to be missing from the result, not present with a null
        // or empty value.
        EXPECT_EQ(r.contains("mute"), c.mute != nullptr) << c.stream;
        if (c.mute) {
            EXPECT_EQ(r["mute"], c.mute);
        }
        EXPECT_EQ(r.contains("format"), c.format != nullptr) << c.stream;
        if (c.format) {
            EXPECT_EQ(r["format"], c.format);
            EXPECT_EQ(r["rate"], c.rate);
        }
        // Skips the five characters of "0x04," and parses the rest as hexadecimal, so "0x04,0x05"
        // gives 5. The first byte of every row therefore has to be written with exactly four
        // characters.
        EXPECT_EQ(r["bytes"]["A6"], std::stoi(std::string(c.stream).substr(5), nullptr, 16));
    }
    SimulationOptions bad = fastSim();
    bad.stream = "0x04";
    // A stream with one byte instead of two is refused while the session is built, before a
    // command can run.
    EXPECT_THROW(Session(bad, nullptr), std::invalid_argument);
}

TEST(EngineeringCli, HidKeyIsAcknowledgedOrFailsWhenTheFirmwareIsSilent) {
    {
        CliRun run;
        EXPECT_EQ(sendHid(run.session, run.out, "vol+"), kExitOk);
        EXPECT_EQ(run.result()["code"], 0x01);
        EXPECT_EQ(run.result()["acknowledged"], true);
    }
    SimulationOptions sim = fastSim();
    sim.faults = {"mailbox-silent"};
    CliRun run(sim);
    // Without an acknowledgement the command fails, yet its result still says acknowledged: false,
    // so a script can read the field in both outcomes.
    EXPECT_EQ(sendHid(run.session, run.out, "next"), kExitFailed);
    EXPECT_EQ(run.result()["acknowledged"], false);
}

// The one mapping of a device action's result to what the command line says and its exit
// code, as README documents them: 0 done, 3 no device, 1 every other failure.
TEST(ResultExit, EachOutcomeHasItsMessageAndExitCode) {
    using hold::DeviceOutcome;
    using hold::DeviceResult;
    // This failure has a cause and no detail, the next one a detail and no cause; the expected
    // messages show that either one can supply the text after the action.
    hold::OperationFailure gone;
    gone.action = "reading register 0x05";
    gone.cause = platform::IoFailure::DeviceGone;
    hold::OperationFailure silent;
    silent.action = "sending the HID key 0x10";
    silent.detail = "the chip did not answer in time";
    const DeviceResult timedOut{DeviceOutcome::TimedOut, silent};
    struct Case {
        DeviceResult result;
        std::string message;
        int code;
    };
    // A message is built as command, action, reason. A result where nothing was sent has no
    // action, so its reason follows the command directly; success gives an empty message.
    const std::vector<Case> cases = {
        Case{DeviceResult::done(), "", kExitOk},
        Case{DeviceResult::nothingSent(DeviceOutcome::NoDevice), "cmd: No device", kExitNoDevice},
        Case{DeviceResult::nothingSent(DeviceOutcome::Busy),
             "cmd: Device busy: another action is running", kExitFailed},
        Case{DeviceResult::failed(gone), "cmd: reading register 0x05: device gone", kExitFailed},
        Case{timedOut, "cmd: sending the HID key 0x10: the chip did not answer in time",
             kExitFailed},
    };
    for (const Case& c : cases) {
        const ResultExit said = resultExit("cmd", c.result);
        EXPECT_EQ(said.message, c.message);
        EXPECT_EQ(said.code, c.code) << c.message;
    }
}

TEST(EngineeringCli, NoDeviceIsExitThree) {
    SimulationOptions none = fastSim();
    none.vid = 0x1234;  // nothing the tool knows
    // The session is built even though no device matches; the lack of one is reported by each
    // command, with its own exit code.
    CliRun run(none);
    EXPECT_EQ(regDump(run.session, run.out, std::nullopt), kExitNoDevice);
    EXPECT_EQ(showStatus(run.session, run.out), kExitNoDevice);
    EXPECT_EQ(sendHid(run.session, run.out, "play"), kExitNoDevice);
}

}  // namespace
}  // namespace norvane::cli
