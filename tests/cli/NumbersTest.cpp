// SPDX-License-Identifier: MIT
// The one number rule of the command line: the parser itself, every subcommand's numeric
// options and arguments through it, and the bounded echo of what was typed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/Echo.h"
#include "cli/EngineeringCommands.h"
#include "cli/FlashBenchCommands.h"
#include "cli/Numbers.h"
#include "cli/ParamCommands.h"
#include "sim/SimBackend.h"
#include "tests/cli/FastSim.h"
#include "tests/cli/GroupRun.h"
#include "tests/cli/TestDirectory.h"

namespace norvane::cli {
namespace {

TEST(NumberRule, DecimalOrPrefixedHexadecimalAndNothingElse) {
    struct Case {
        std::string text;
        std::uint32_t max;
        std::optional<std::uint32_t> value;
        std::string hint;  // in the refusal; empty: none expected
    };
    const std::vector<Case> cases = {
        {"10", 255, 10, ""},
        {"010", 255, 10, ""},  // a leading zero is decimal, not octal
        {"0", 255, 0, ""},
        {"0x10", 255, 0x10, ""},
        {"0X1f", 255, 0x1F, ""},
        {"0x00ff", 255, 0xFF, ""},
        {"255", 255, 255, ""},
        {"4294967295", 0xFFFFFFFF, 0xFFFFFFFFu, ""},
        {"0xFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFFu, ""},
        {"A1", 255, std::nullopt, "(write 0xA1)"},
        {"9C", 255, std::nullopt, "(write 0x9C)"},
        {"1FF", 255, std::nullopt, ""},  // no hint towards a value out of range
        {"256", 255, std::nullopt, ""},
        {"0x100", 255, std::nullopt, ""},
        {"4294967296", 0xFFFFFFFF, std::nullopt, ""},
        {"0x", 255, std::nullopt, ""},
        {"0x1g", 255, std::nullopt, ""},
        {"1e3", 16384, std::nullopt, ""},  // not the hexadecimal 0x1E3 it also spells
        {"-1", 255, std::nullopt, ""},
        {"+1", 255, std::nullopt, ""},
        {" 5", 255, std::nullopt, "(write 5, without blanks)"},
        {"5 ", 255, std::nullopt, "(write 5, without blanks)"},
        {"", 255, std::nullopt, ""},
        {"0b1", 255, std::nullopt, ""},
        {"1.0", 255, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        const auto reading = readNumber(c.text, 0, c.max);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.refusal.empty(), c.value.has_value()) << reading.refusal;
        if (!c.value) {
            EXPECT_NE(reading.refusal.find("not '" + c.text + "'"), std::string::npos)
                << reading.refusal;
            EXPECT_EQ(reading.refusal.find("(write"),
                      c.hint.empty() ? std::string::npos : reading.refusal.find(c.hint))
                << reading.refusal;
        }
    }
    EXPECT_EQ(readNumber("0", 1, 3).value, std::nullopt);
    EXPECT_EQ(readNumber("3", 1, 3).value, 3u);
    EXPECT_THROW(parseByte("A1", "byte 0"), std::invalid_argument);
    try {
        parseByte("A1", "byte 0");
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("byte 0 must be a number in 0..255", 0), 0u)
            << e.what();
    }
}

TEST(EchoOfUserText, IsBoundedAndValidUtf8) {
    EXPECT_EQ(echo("fw.bin"), "fw.bin");
    EXPECT_EQ(echo("my fw \xc3\xbc.bin"), "my fw \xc3\xbc.bin");  // valid UTF-8 kept
    EXPECT_EQ(echo("bad\xff\xfename"), "bad\\xFF\\xFEname");
    EXPECT_EQ(echo("\xc0\xaf"), "\\xC0\\xAF");           // overlong form
    EXPECT_EQ(echo("\xed\xa0\x80"), "\\xED\\xA0\\x80");  // a surrogate
    EXPECT_EQ(echo("\xe2\x82"), "\\xE2\\x82");           // cut short
    EXPECT_EQ(echo("a\x1b[2Jb\n"), "a\\x1B[2Jb\\x0A");   // control characters
    EXPECT_EQ(echo("\xc2\x9b"), "\\xC2\\x9B");           // C1 control sequence introducer
    const std::string longName(200, 'n');
    EXPECT_EQ(echo(longName), std::string(kEchoCharacters, 'n') + "...");
    EXPECT_EQ(echo(std::string(kEchoCharacters, 'n')), std::string(kEchoCharacters, 'n'));
    // characters, not bytes: 80 two-byte letters are kept whole
    std::string umlauts;
    for (int i = 0; i < 100; ++i) {
        umlauts += "\xc3\xbc";
    }
    EXPECT_EQ(echo(umlauts), umlauts.substr(0, 2 * kEchoCharacters) + "...");
}

// The shown form is unambiguous and cannot act on a terminal: a backslash is doubled, so the
// four characters "\x1B" never look like the escape byte, and the characters that break a line
// or show text in another order are escaped like control characters.
TEST(EchoOfUserText, IsUnambiguousAndCannotForgeALine) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"C:\\fw\\new.hex", "C:\\\\fw\\\\new.hex"},
        {"\\x1B", "\\\\x1B"},
        {"\x1b", "\\x1B"},
        {"fake\n2026-01-01T00:00:00.000Z  SIM0000009  1-9  passed",
         "fake\\x0A2026-01-01T00:00:00.000Z  SIM0000009  1-9  passed"},
        {"a\rb", "a\\x0Db"},
        {"x\x7fy", "x\\x7Fy"},
        {"line\xe2\x80\xa8sep", "line\\xE2\\x80\\xA8sep"},                 // U+2028
        {"evil\xe2\x80\xaegnp.hex", "evil\\xE2\\x80\\xAEgnp.hex"},         // U+202E
        {"iso\xe2\x81\xa6late", "iso\\xE2\\x81\\xA6late"},                 // U+2066
        {"dash \xe2\x80\x93 ok", "dash \xe2\x80\x93 ok"},                  // U+2013 kept
        {"\xe6\x97\xa5\xe6\x9c\xac.bin", "\xe6\x97\xa5\xe6\x9c\xac.bin"},  // kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(echo(c.text), c.shown) << c.text;
    }
    // the bound counts what is shown per character of the text, an escaped one too
    EXPECT_EQ(echo(std::string(100, '\\'), 3), "\\\\\\\\\\\\...");
}

using GroupMaker = std::unique_ptr<CommandGroup> (*)();

class CommandNumbersTest : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    std::string fw;

    void SetUp() override {
        dir = test::freshTestDirectory("norvane-cli-numbers");
        fw = (dir / "fw.bin").string();
        std::ofstream(fw, std::ios::binary) << std::string(512, '\x5A');
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

// Every numeric option and argument of the in-process groups, with TOKEN where the number
// goes; the text that names it in the refusal.
struct NumberSlot {
    GroupMaker group;
    std::vector<std::string> args;
    std::string named;
};

std::vector<std::string> withToken(std::vector<std::string> args, const std::string& token) {
    for (auto& a : args) {
        if (a == "TOKEN") {
            a = token;
        }
    }
    return args;
}

TEST_F(CommandNumbersTest, EveryNumericArgumentRefusesWhatTheRuleRefusesAndSendsNothing) {
    const std::vector<NumberSlot> slots = {
        {makeFlashBenchCommands, {"flash", "erase", "--start", "TOKEN"}, "--start"},
        {makeFlashBenchCommands, {"flash", "erase", "--size", "TOKEN"}, "--size"},
        {makeFlashBenchCommands,
         {"flash", "blank", "--length", "16", "--start", "TOKEN"},
         "--start"},
        {makeFlashBenchCommands, {"flash", "program", fw, "--start", "TOKEN"}, "--start"},
        {makeFlashBenchCommands, {"flash", "verify", fw, "--start", "TOKEN"}, "--start"},
        {makeFlashBenchCommands, {"flash", "blank", "--length", "TOKEN"}, "--length"},
        {makeFlashBenchCommands, {"flash", "write-status", "TOKEN"}, "the status value"},
        {makeAutoCommand, {"auto", fw, "--start", "TOKEN"}, "--start"},
        {makeAutoCommand, {"auto", fw, "--size", "TOKEN"}, "--size"},
        {makeParamCommands, {"param", "set", "TOKEN", "0", "0", "0"}, "byte 0"},
        {makeParamCommands, {"param", "set", "0", "0", "0", "TOKEN"}, "byte 3"},
        {makeParamCommands, {"param", "string", "TOKEN", "x"}, "N"},
        {makeRegisterCommands, {"reg", "get", "TOKEN"}, "the register"},
        {makeRegisterCommands, {"reg", "set", "1", "TOKEN"}, "the value"},
        {makeRegisterCommands, {"reg", "dump", "--bank", "TOKEN"}, "the bank"},
        {makeI2cCommands, {"i2c", "get", "TOKEN", "1"}, "the I2C address"},
        {makeI2cCommands, {"i2c", "set", "0x20", "1", "TOKEN"}, "the value"},
        {makeI2cCommands, {"i2c", "dump", "--addr", "TOKEN"}, "the I2C address"},
        {makeI2cCommands, {"i2c", "xfer", "0x20", "--cmd", "TOKEN", "--read", "1"}, "--cmd"},
        {makeI2cCommands, {"i2c", "xfer", "0x20", "--cmd", "1", "--write", "TOKEN"}, "--write"},
        {makeI2cCommands, {"i2c", "xfer", "0x20", "--cmd", "1", "--read", "TOKEN"}, "--read"},
    };
    const std::vector<std::string> refused = {"A1", "0x",   "1e3",         "-1",  " 5",
                                              "",   "0x1g", "99999999999", "3.0", "0x1000000000"};
    Session s(fastSim(), nullptr);
    const auto& device = *s.simulatedDevices().front();
    for (const auto& slot : slots) {
        for (const auto& token : refused) {
            const auto args = withToken(slot.args, token);
            SCOPED_TRACE(args[0] + " " + args[1] + " '" + token + "' in " + slot.named);
            const auto before = device.transfers();
            const auto r = runGroup(slot.group(), s, args);
            EXPECT_EQ(r.code, kExitBadInput) << r.result.dump();
            EXPECT_EQ(device.transfers(), before);
            EXPECT_NE(r.result.value("error", "").find(slot.named), std::string::npos)
                << r.result.dump();
        }
    }
    // the count above does see what a command sends
    const auto before = device.transfers();
    ASSERT_EQ(runGroup(makeRegisterCommands(), s, "reg get 0x10").code, kExitOk);
    EXPECT_GT(device.transfers(), before);
}

TEST_F(CommandNumbersTest, ALeadingZeroIsDecimalInEveryOption) {
    Session s(fastSim(), nullptr);
    // --start is in KB: 010 is ten of them, not eight
    const auto blank = runGroup(makeFlashBenchCommands(), s, "flash blank --length 16 --start 010");
    ASSERT_EQ(blank.code, kExitOk) << blank.result.dump();
    EXPECT_EQ(blank.result["from"], 10 * 1024);
    // the record's bytes read as every other number: 10 is ten
    ASSERT_EQ(runGroup(makeParamCommands(), s, "param set 10 010 0x10 0").code, kExitOk);
    EXPECT_EQ(runGroup(makeParamCommands(), s, "param get").result["record"], "0A 0A 10 00");
    const auto reg = runGroup(makeRegisterCommands(), s, "reg set 010 010 --bank 02");
    ASSERT_EQ(reg.code, kExitOk) << reg.result.dump();
    EXPECT_EQ(reg.result["register"], 10);
    EXPECT_EQ(reg.result["written"], 10);
    EXPECT_EQ(reg.result["bank"], 2);
}

TEST_F(CommandNumbersTest, TheDocumentedHexadecimalFormsAreTaken) {
    Session s(fastSim(), nullptr);
    const auto set = runGroup(makeParamCommands(), s, "param set 0xA1 0x00 0x00 0x80");
    ASSERT_EQ(set.code, kExitOk) << set.result.dump();
    EXPECT_EQ(set.result["record"], "A1 00 00 80");  // as sent (the chip owns bit 7 of byte 3)
    const auto status =
        runGroup(makeFlashBenchCommands(), s, "flash write-status 0x9C --write-enable");
    ASSERT_EQ(status.code, kExitOk) << status.result.dump();
    EXPECT_EQ(status.result["written"], "0x9C");
    // the bare form of the window's edit is refused with the prefixed one as a hint
    const auto bare = runGroup(makeParamCommands(), s, "param set A1 00 00 80");
    EXPECT_EQ(bare.code, kExitBadInput);
    EXPECT_NE(bare.result["error"].get<std::string>().find("write 0xA1"), std::string::npos);
}

TEST_F(CommandNumbersTest, AStatusValueWiderThanAByteIsRefusedNotCutToItsLowByte) {
    auto sim = fastSim();
    sim.flashProfile = "ef-256";
    Session s(sim, nullptr);
    auto& flashChip = s.simulatedDevices().front()->chip().flash();
    flashChip.setStatus(flashChip.profile().protectBits);
    for (const std::string value : {"0x100", "256", "0x19C"}) {
        SCOPED_TRACE(value);
        const auto r = runGroup(makeFlashBenchCommands(), s,
                                "flash write-status " + value + " --write-enable");
        EXPECT_EQ(r.code, kExitBadInput) << r.result.dump();
        EXPECT_EQ(flashChip.status() & flashChip.profile().protectBits,
                  flashChip.profile().protectBits);  // still protected
    }
    // decimal 100 is 0x64, whatever the window's edit would make of the same digits
    const auto r = runGroup(makeFlashBenchCommands(), s, "flash write-status 100 --write-enable");
    ASSERT_EQ(r.code, kExitOk) << r.result.dump();
    EXPECT_EQ(r.result["written"], "0x64");
}

}  // namespace
}  // namespace norvane::cli
