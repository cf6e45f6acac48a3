// SPDX-License-Identifier: MIT
// A hex file cut short at a line end (every record whole, its end-of-file record missing) is
// refused by every command that writes it, before anything is sent, unless --force.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/FirmwareCommands.h"
#include "cli/FlashBenchCommands.h"
#include "cli/Station.h"
#include "sim/SimBackend.h"
#include "tests/cli/FastSim.h"
#include "tests/cli/GroupRun.h"
#include "tests/cli/TestDirectory.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

std::string hex2(unsigned value) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// Records of 16 bytes from address 0 holding `length` bytes; with its end-of-file record, or
// cut after the last data record's line end.
std::string hexFile(std::size_t length, bool endRecord) {
    std::string text;
    for (std::size_t at = 0; at < length; at += 16) {
        const auto count = static_cast<unsigned>(std::min<std::size_t>(16, length - at));
        unsigned sum = count + static_cast<unsigned>(at >> 8) + static_cast<unsigned>(at & 0xFF);
        text += ":" + hex2(count) + hex2(static_cast<unsigned>(at >> 8)) +
                hex2(static_cast<unsigned>(at & 0xFF)) + "00";
        for (unsigned i = 0; i < count; ++i) {
            const unsigned byte = (static_cast<unsigned>(at) + i) * 7 + 3;
            text += hex2(byte & 0xFF);
            sum += byte & 0xFF;
        }
        text += hex2((0x100 - (sum & 0xFF)) & 0xFF) + "\n";
    }
    return text + (endRecord ? ":00000001FF\n" : "");
}

class CutShortFileTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override { dir = test::freshTestDirectory("norvane-cut-short"); }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& content) {
        const auto path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

std::unique_ptr<CommandGroup> groupOf(const std::string& line) {
    if (line.starts_with("flash ")) {
        return makeFlashBenchCommands();
    }
    if (line.starts_with("auto ")) {
        return makeAutoCommand();
    }
    if (line.starts_with("station ")) {
        return makeStationCommands();
    }
    return makeFirmwareCommands();
}

TEST_F(CutShortFileTest, EveryCommandThatWritesItRefusesItUnlessForced) {
    const std::string cut = write("cut.hex", hexFile(3000, false));
    const std::string part = write("part.h00", hexFile(3000, false));
    const std::string whole = write("whole.hex", hexFile(3000, true));
    const struct {
        std::string line;
        int code;
        std::string said;  // in the error; empty: none
    } cases[] = {
        {"update --yes " + cut, kExitBadInput, "not updating: no end-of-file record"},
        {"station --yes --count 1 " + cut, kExitBadInput, "not updating: no end-of-file record"},
        {"auto " + cut, kExitBadInput, "not programming: no end-of-file record"},
        {"flash program " + cut, kExitBadInput, "not programming: no end-of-file record"},
        {"update --yes --force " + cut, kExitOk, ""},
        {"station --yes --force --count 1 " + cut, kExitOk, ""},
        {"auto --force " + cut, kExitOk, ""},
        {"flash program --force " + cut, kExitOk, ""},
        {"update --yes " + whole, kExitOk, ""},
        {"auto " + whole, kExitOk, ""},
        {"flash program " + whole, kExitOk, ""},
        // one part of a split file: a warning; update refuses it as any file the loader warns
        // about, the bench goes on
        {"update --yes " + part, kExitBadInput, "may not be what the file means"},
        {"auto " + part, kExitOk, ""},
        {"flash program " + part, kExitOk, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::size_t transfers = 0;
        Session s(fastSim(), [&](const platform::IoTrace&) { ++transfers; });
        auto& flash = s.simulatedDevices().front()->chip().flash();
        flash.setStatus(0x00);  // the bench's program writes no protection of its own
        const auto r = runGroup(groupOf(c.line), s, c.line);
        EXPECT_EQ(r.code, c.code) << r.result.dump();
        // the 3000 bytes of the file: all of them, or none written
        const auto contents = flash.contents();
        bool wrote = true;
        for (std::size_t a = 0; a < 3000; ++a) {
            wrote = wrote && contents[a] == ((a * 7 + 3) & 0xFF);
        }
        if (c.code == kExitBadInput) {
            ASSERT_TRUE(r.result.contains("error")) << r.result.dump();
            EXPECT_NE(r.result["error"].get<std::string>().find(c.said), std::string::npos)
                << r.result["error"];
            EXPECT_NE(r.result["error"].get<std::string>().find("pass --force"), std::string::npos)
                << r.result["error"];
            EXPECT_EQ(transfers, 0u) << "sent before the refusal";
            EXPECT_FALSE(wrote);
        } else {
            EXPECT_TRUE(wrote);
        }
    }
}

}  // namespace
}  // namespace norvane::cli
