// SPDX-License-Identifier: MIT
// The param, flash and auto subcommands against the simulated chip, parsed as the command
// line parses them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/CommandGroup.h"
#include "cli/FlashBenchCommands.h"
#include "cli/ParamCommands.h"
#include "sim/SimBackend.h"
#include "tests/cli/FastSim.h"
#include "tests/cli/GroupRun.h"
#include "tests/cli/TestDirectory.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

using Run = GroupRun;

Run param(Session& s, const std::string& line) {
    return runGroup(makeParamCommands(), s, "param " + line);
}
Run flash(Session& s, const std::string& line) {
    return runGroup(makeFlashBenchCommands(), s, "flash " + line);
}
Run autoRun(Session& s, const std::string& line) {
    return runGroup(makeAutoCommand(), s, "auto " + line);
}

class BenchCommandsTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override { dir = test::freshTestDirectory("norvane-bench-cli"); }
    void TearDown() override { fs::remove_all(dir); }

    // A binary image of `size` bytes counting up from `seed`.
    std::string firmware(std::size_t size, std::uint8_t seed = 1) {
        const auto path = (dir / ("fw" + std::to_string(seed) + ".bin")).string();
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(seed + i * 7);
        }
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static bool flashHolds(Session& s, const std::string& path, std::uint32_t at) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const auto contents = s.simulatedDevices().front()->chip().flash().contents();
        return std::equal(bytes.begin(), bytes.end(), contents.begin() + at,
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    }
};

TEST_F(BenchCommandsTest, ParamGetShowsBytesFieldsAndTheEepromBit) {
    for (const bool eeprom : {false, true}) {
        auto sim = fastSim();
        sim.eeprom = eeprom;
        Session s(sim, nullptr);
        const auto r = param(s, "get");
        ASSERT_EQ(r.code, kExitOk) << r.result.dump();
        EXPECT_EQ(r.result["record"], eeprom ? "A1 00 00 80" : "A1 00 00 00");
        EXPECT_EQ(r.result["eeprom"], eeprom);
        EXPECT_EQ(r.result["fields"]["mclk"], "512");
        EXPECT_EQ(r.result["fields"]["dsd-out"], "dsd");
        EXPECT_EQ(r.result["fields"]["i2s-len"], "32");
        EXPECT_EQ(r.result["fields"]["spdif-len"], "24");
    }
}

TEST_F(BenchCommandsTest, ParamSetTakesFourBytesOrFieldsAppliedToTheDevicesRecord) {
    Session s(fastSim(), nullptr);
    ASSERT_EQ(param(s, "set 0x35 0x1f 0x42 0x00").code, kExitOk);
    EXPECT_EQ(param(s, "get").result["record"], "35 1F 42 00");
    // fields change only their bits of the record read from the device
    const auto r = param(s, "set --mclk 128 --dsd-out dsd --spdif-off on --i2s-swap off");
    ASSERT_EQ(r.code, kExitOk) << r.result.dump();
    EXPECT_EQ(param(s, "get").result["record"], "81 3F 42 00");
}

TEST_F(BenchCommandsTest, ParamRefusalsSendNothingNotEvenTheSearchForTheDevice) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"set --mclk 333", "--mclk takes 128|256|512|1024"},
        {"set 0xA1 0 0", "exactly four bytes"},
        {"set 0xA1 0 0 G0", "byte 3 must be a number in 0..255"},
        {"set A1 00 00 80", "(write 0xA1)"},
        {"set 0xA1 0 0 0x80 --mclk 128", "not both"},
        {"vid 2fc", "VID takes exactly four hexadecimal digits"},
        {"vid 0x2f", "VID takes exactly four hexadecimal digits"},
        {"vid 2fcg", "VID takes exactly four hexadecimal digits"},
        {"pid 60123", "PID takes exactly four hexadecimal digits"},
        {"string 2 " + std::string(32, 'x'), "at most 31 characters"},
        {"string 1 \"\xE2\x82\xAC uro\"", "no 8-bit code"},
    };
    for (const bool present : {true, false}) {
        auto sim = fastSim();
        if (!present) {
            sim.vid = 0x1234;  // nothing the tool knows: a usage error still comes first
        }
        Session s(sim, nullptr);
        const auto& device = *s.simulatedDevices().front();
        for (const auto& [line, why] : refused) {
            SCOPED_TRACE(line);
            const auto before = device.transfers();
            const auto r = param(s, line);
            EXPECT_EQ(r.code, kExitBadInput);
            EXPECT_NE(r.result.value("error", "").find(why), std::string::npos) << r.result.dump();
            EXPECT_EQ(device.transfers(), before);
        }
    }
    // the count sees what a command sends: the search for the device included
    Session s(fastSim(), nullptr);
    const auto before = s.simulatedDevices().front()->transfers();
    ASSERT_EQ(param(s, "vid 2fc0").code, kExitOk);
    EXPECT_GT(s.simulatedDevices().front()->transfers(), before);
}

TEST_F(BenchCommandsTest, VidPidAndStringsReachTheDevice) {
    Session s(fastSim(), nullptr);
    EXPECT_EQ(param(s, "vid 2fc0").code, kExitOk);
    EXPECT_EQ(param(s, "pid 6012").code, kExitOk);
    const auto r = param(s, "string 2 \"Norvane-inc UAC2 22\"");
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_EQ(r.result["chunks"], 3);
    const auto store = s.simulatedDevices().front()->chip().parameterStore();
    EXPECT_EQ(std::string(store.vidText.begin(), store.vidText.end()), "2fc0");
    EXPECT_EQ(std::string(store.pidText.begin(), store.pidText.end()), "6012");
    EXPECT_EQ(store.text(1), "Norvane-inc UAC2 22");
}

TEST_F(BenchCommandsTest, ASilentFirmwareIsAFailedExchange) {
    auto sim = fastSim();
    sim.faults = {"mailbox-silent"};
    Session s(sim, nullptr);
    const auto r = param(s, "get");
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_EQ(r.result["exchange"], "failed");
    // the cause, not a list of what it might have been
    EXPECT_EQ(r.result["error"],
              "param get: reading the parameter record: the chip did not answer in time");
    EXPECT_EQ(r.result["failure"]["cause"], nullptr) << "no transfer failed";
}

TEST_F(BenchCommandsTest, SingleFlashCommands) {
    Session s(fastSim(), nullptr);
    const auto id = flash(s, "id");
    ASSERT_EQ(id.code, kExitOk);
    EXPECT_EQ(id.result["jedecId"], "0xC2,  0x20,  0x12,  ");
    EXPECT_FALSE(s.simulatedDevices().front()->chip().ispMode());  // left again

    // sent without a write enable first: the flash ignores it, and the value read back says so
    s.simulatedDevices().front()->chip().flash().setStatus(0x00);
    const auto before = flash(s, "status").result["status"];
    const auto written = flash(s, "write-status 0xFF");
    EXPECT_EQ(written.code, kExitFailed);
    EXPECT_EQ(written.result["written"], "0xFF");
    EXPECT_EQ(written.result["error"],
              "flash write-status: Write Status Fail: 0xFF did not take, the status reads back "
              "0x00 (the flash "
              "takes a status write only after Write Enable)");
    EXPECT_EQ(flash(s, "status").result["status"], before);
    const auto enabled = flash(s, "write-status 0x9C --write-enable");
    ASSERT_EQ(enabled.code, kExitOk) << enabled.result.dump();
    EXPECT_EQ(enabled.result["readBack"], "0x9C");
    EXPECT_EQ(flash(s, "write-status zz").code, kExitBadInput);
}

TEST_F(BenchCommandsTest, EraseBlankProgramVerifyOverTheRange) {
    Session s(fastSim("ef-256"), nullptr);
    const auto fw = firmware(5000);
    auto contents = s.simulatedDevices().front()->chip().flash().contents();
    std::fill(contents.begin(), contents.end(), 0x00);
    // the flash starts protected: unprotect it as a person at the bench would
    ASSERT_EQ(flash(s, "write-status 0x00 --write-enable").code, kExitOk);
    ASSERT_EQ(flash(s, "status").result["status"], "0x00");
    EXPECT_EQ(flash(s, "erase --start 64 --size 8").code, kExitOk);
    EXPECT_EQ(flash(s, "blank " + fw + " --start 64").code, kExitOk);
    // the range's size does not limit the program: 5000 bytes from 64 KB
    const auto programmed = flash(s, "program " + fw + " --start 64");
    ASSERT_EQ(programmed.code, kExitOk) << programmed.result.dump();
    EXPECT_EQ(programmed.result["from"], 65536);
    EXPECT_TRUE(flashHolds(s, fw, 65536));
    EXPECT_EQ(flash(s, "verify " + fw + " --start 64").code, kExitOk);
    EXPECT_EQ(flash(s, "verify " + firmware(5000, 9) + " --start 64").code, kExitFailed);
    EXPECT_EQ(flash(s, "blank --length 4096 --start 64").code, kExitFailed);
    EXPECT_EQ(flash(s, "erase --start -1").code, kExitBadInput);
    EXPECT_EQ(flash(s, "program " + fw + " --start 16383").code, kExitBadInput);
}

TEST_F(BenchCommandsTest, EraseOfAProtectedFlashFailsInsteadOfErasingNothing) {
    Session s(fastSim("c2-256"), nullptr);
    auto& flashChip = s.simulatedDevices().front()->chip().flash();
    auto contents = flashChip.contents();
    std::fill(contents.begin(), contents.end(), 0x00);
    flashChip.setStatus(flashChip.profile().protectBits);
    for (const std::string line : {"erase", "erase --start 64 --size 8"}) {
        const auto r = flash(s, line);
        EXPECT_EQ(r.code, kExitFailed) << line << r.result.dump();
        EXPECT_EQ(r.result["messages"].back(),
                  "Erase Flash Fail: the flash is write-protected (status 0x1E)")
            << line;
        EXPECT_NE(r.result["failure"]["text"].get<std::string>().find("write-protected"),
                  std::string::npos)
            << r.result.dump();
        EXPECT_EQ(contents[65536], 0x00);  // the flash ignored it
    }
    // unprotected, the same erase goes through
    ASSERT_EQ(flash(s, "write-status 0x00 --write-enable").code, kExitOk);
    EXPECT_EQ(flash(s, "erase --start 64 --size 8").code, kExitOk);
    EXPECT_EQ(contents[65536], 0xFF);
}

TEST_F(BenchCommandsTest, AutoRunsEndToEndOnEveryPart) {
    for (const char* profile : {"c2-256", "c2-32", "ef-256", "bf-aai"}) {
        Session s(fastSim(profile), nullptr);
        const auto fw = firmware(3000);
        const auto r = autoRun(s, fw + " --protect");
        ASSERT_EQ(r.code, kExitOk) << profile << r.result.dump();
        EXPECT_TRUE(flashHolds(s, fw, 0)) << profile;
        EXPECT_EQ(r.result["steps"].size(), 10u);
        EXPECT_FALSE(s.simulatedDevices().front()->chip().ispMode());
    }
}

TEST_F(BenchCommandsTest, AutoOptionsAndRefusals) {
    Session s(fastSim(), nullptr);
    const auto fw = firmware(3000);
    const auto r = autoRun(s, fw + " --no-blank --no-verify --start 64 --size 4");
    ASSERT_EQ(r.code, kExitOk) << r.result.dump();
    EXPECT_EQ(r.result["steps"],
              nlohmann::json({"enter ISP mode", "identify flash", "clear status register", "erase",
                              "reopen channel", "program", "leave ISP mode"}));
    EXPECT_TRUE(flashHolds(s, fw, 65536));
    // without the erase the blank check meets the image just written
    EXPECT_EQ(autoRun(s, fw + " --no-erase --start 64").code, kExitFailed);
    const auto before = s.simulatedDevices().front()->transfers();
    EXPECT_EQ(autoRun(s, fw + " --start 99999").code, kExitBadInput);
    EXPECT_EQ(s.simulatedDevices().front()->transfers(),
              before);  // refused before looking for the device
    // fits the address space, but the image from there does not
    const auto refused = autoRun(s, fw + " --start 16383 --size 1 --no-erase");
    EXPECT_EQ(refused.code, kExitBadInput);
    EXPECT_NE(refused.result["boxes"][0].get<std::string>().find("24-bit address space"),
              std::string::npos);
    EXPECT_TRUE(refused.result["steps"].empty());
}

// A program the flash cannot have taken is no success: a write-protected flash (as a new part
// leaves the factory) ignores it.
TEST_F(BenchCommandsTest, ProgramOfAProtectedFlashFailsInsteadOfWritingNothing) {
    Session s(fastSim("c2-256"), nullptr);
    auto& flashChip = s.simulatedDevices().front()->chip().flash();
    flashChip.setStatus(flashChip.profile().protectBits);
    const auto fw = firmware(3000);
    const auto r = flash(s, "program " + fw);
    EXPECT_EQ(r.code, kExitFailed) << r.result.dump();
    EXPECT_FALSE(r.result["ok"].get<bool>());
    EXPECT_NE(r.result["failure"]["text"].get<std::string>().find(
                  "programming 0x000000: the flash is write-protected"),
              std::string::npos)
        << r.result.dump();
    EXPECT_EQ(flashChip.arrayWrites(), 0u);
    // unprotected, the same program goes through
    ASSERT_EQ(flash(s, "write-status 00 --write-enable").code, kExitOk);
    EXPECT_EQ(flash(s, "program " + fw).code, kExitOk);
    EXPECT_TRUE(flashHolds(s, fw, 0));
}

// The range of every flash command is held to the flash that is there (its size from the
// JEDEC ID); past its end the addresses wrap round onto the firmware at its start.
TEST_F(BenchCommandsTest, RangesPastTheEndOfTheFlashAreRefusedWithNothingWritten) {
    Session s(fastSim("c2-256"), nullptr);  // 256 KiB
    auto& flashChip = s.simulatedDevices().front()->chip().flash();
    ASSERT_EQ(flash(s, "write-status 00 --write-enable").code, kExitOk);
    auto contents = flashChip.contents();
    std::fill_n(contents.begin(), 4096, 0x42);  // the firmware at the start
    const auto fw = firmware(3000);
    for (const std::string& line :
         {"program " + fw + " --start 254", "verify " + fw + " --start 254",
          std::string("blank --length 3000 --start 254"),
          std::string("erase --start 252 --size 8")}) {
        const auto writes = flashChip.arrayWrites();
        const auto r = flash(s, line);
        EXPECT_EQ(r.code, kExitBadInput) << line << r.result.dump();
        EXPECT_NE(r.result["error"].get<std::string>().find("beyond the end of the flash (256 KB"),
                  std::string::npos)
            << line << r.result.dump();
        EXPECT_EQ(flashChip.arrayWrites(), writes) << line;
        EXPECT_FALSE(s.simulatedDevices().front()->chip().ispMode()) << line;
    }
    const auto refused = autoRun(s, fw + " --start 254 --no-erase");
    EXPECT_EQ(refused.code, kExitBadInput) << refused.result.dump();
    EXPECT_EQ(contents[0], 0x42);
    EXPECT_EQ(contents[4095], 0x42);
    // the last 2 KB take an image of 2 KB
    EXPECT_EQ(flash(s, "program " + firmware(2048, 5) + " --start 254").code, kExitOk);
}

// The flash erases whole 4 KiB sectors: on the command line a range off their bounds (which
// would take bytes before its start, or leave some of its own), an empty one and one past the
// flash's end are refused, and one on the bounds erases exactly itself.
TEST_F(BenchCommandsTest, AnEraseRangeMustLieOnTheSectorsOfTheFlash) {
    Session s(fastSim("c2-256"), nullptr);  // 256 KiB
    ASSERT_EQ(flash(s, "write-status 00 --write-enable").code, kExitOk);
    auto& device = *s.simulatedDevices().front();
    auto contents = device.chip().flash().contents();
    const struct {
        std::string line;
        int code;
        std::string said;  // part of the error, or of the sectors erased
        bool sendsNothing;
    } cases[] = {
        {"erase --start 2 --size 1", kExitBadInput,
         "the sectors that cover it are 0x000000..0x000FFF (1 sector of 4 KiB): --start 0 --size 4",
         true},
        {"erase --start 254 --size 4", kExitBadInput,
         "0x03F000..0x040FFF (2 sectors of 4 KiB): --start 252 --size 8", true},
        {"erase --start 65 --size 5", kExitBadInput, "--start 64 --size 8", true},
        {"erase --start 64 --size 6", kExitBadInput, "--start 64 --size 8", true},
        {"erase --start 64 --size 0", kExitBadInput, "--size 0: a range of no bytes", true},
        {"erase --size 0", kExitBadInput, "--size 0", true},
        {"erase --start 2", kExitBadInput, "--start 0 --size 36", true},  // 32 KB by default
        {"erase --start 256 --size 4", kExitBadInput, "beyond the end of the flash (256 KB", false},
        {"erase --start 248 --size 16", kExitBadInput, "beyond the end of the flash (256 KB",
         false},
        {"erase --start 252 --size 4", kExitOk, "sectors 0x03F000..0x03FFFF (1 sector of 4 KiB)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::fill(contents.begin(), contents.end(), 0x00);
        const auto transfers = device.transfers();
        const auto r = flash(s, c.line);
        EXPECT_EQ(r.code, c.code) << r.result.dump();
        const std::string said =
            r.result.value(c.code == kExitOk ? "sectors" : "error", std::string());
        EXPECT_NE(said.find(c.said), std::string::npos) << r.result.dump();
        if (c.sendsNothing) {
            EXPECT_EQ(device.transfers(), transfers);  // refused before the device is looked for
        }
        const bool erasedOne = c.code == kExitOk;
        for (std::uint32_t a = 0; a < contents.size(); a += 4096) {
            const bool erased = erasedOne && a == 252 * 1024;
            ASSERT_EQ(contents[a], erased ? 0xFF : 0x00) << a;
            ASSERT_EQ(contents[a + 4095], erased ? 0xFF : 0x00) << a;
        }
    }
    // auto erases over its range too: the same rule
    const auto fw = firmware(3000);
    const auto refused = autoRun(s, fw + " --start 2 --size 4");
    EXPECT_EQ(refused.code, kExitBadInput);
    EXPECT_NE(refused.result["error"].get<std::string>().find("--start 0 --size 8"),
              std::string::npos)
        << refused.result.dump();
    // without the erase its start is only where the image goes
    std::fill(contents.begin(), contents.end(), 0xFF);
    const auto programmed = autoRun(s, fw + " --start 2 --no-erase");
    EXPECT_EQ(programmed.code, kExitOk) << programmed.result.dump();
    EXPECT_TRUE(flashHolds(s, fw, 2048));
}

// Auto's closing steps count: an unplug after the verify leaves the flash writable, and the
// run says it failed.
TEST_F(BenchCommandsTest, AutoWhoseProtectionDidNotHappenFails) {
    const auto fw = firmware(3000);
    std::uint64_t total = 0;
    {
        Session clean(fastSim(), nullptr);
        const auto before = clean.simulatedDevices().front()->transfers();
        ASSERT_EQ(autoRun(clean, fw + " --protect").code, kExitOk);
        total = clean.simulatedDevices().front()->transfers() - before;
    }
    for (const std::uint64_t early : {12u, 6u, 2u}) {
        Session s(fastSim(), nullptr);
        auto& device = *s.simulatedDevices().front();
        device.faults().unplugAfterTransfers = device.transfers() + total - early;
        const auto r = autoRun(s, fw + " --protect");
        EXPECT_EQ(r.code, kExitFailed) << early << r.result.dump();
        EXPECT_TRUE(r.result["failed"].get<bool>());
        EXPECT_NE(r.result["failure"]["step"], "") << r.result.dump();
    }
}

}  // namespace
}  // namespace norvane::cli
