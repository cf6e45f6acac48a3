#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/Session.h"
#include "image/FlashImage.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

class CliTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("norvane-cli-test-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static SimulationOptions fastSim(std::string profile = "c2-256") {
        SimulationOptions sim;
        sim.enabled = true;
        sim.fast = true;
        sim.flashProfile = std::move(profile);
        sim.busMicroseconds = 0;
        return sim;
    }

    std::string writeFile(const std::string& name, const std::string& content) {
        const auto path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A binary image of `size` bytes counting up from `seed`.
    std::string writeBinary(const std::string& name, std::size_t size, std::uint8_t seed = 1) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(seed + i * 7);
        }
        return writeFile(name, bytes);
    }

    static ConsoleView quietView(bool yes = true) {
        return ConsoleView({.quiet = true, .assumeYes = yes, .interactive = false});
    }
};

TEST_F(CliTest, ImageReportsTypeLengthChecksumAndWarnings) {
    // one good record and one whose checksum byte is wrong
    const auto path =
        writeFile("fw.hex", ":0400000001020304F2\r\n:02000400AABB00\r\n:00000001FF\r\n");
    Reporter out(true);
    FlashImage image;
    EXPECT_EQ(showImage(image, path, out), kExitOk);
    const auto& r = out.result();
    EXPECT_EQ(r["type"], "hex");
    EXPECT_EQ(r["imageLength"], 6u);
    EXPECT_EQ(r["checksum"], imageChecksum(image));
    ASSERT_TRUE(r["checksum"].is_number());
    ASSERT_FALSE(r["warnings"].empty());
}

TEST_F(CliTest, ImageOfUnknownTypeOrMissingFileIsBadInput) {
    Reporter out(true);
    FlashImage image;
    EXPECT_EQ(showImage(image, writeFile("notes.txt", "x"), out), kExitBadInput);
    EXPECT_FALSE(out.result()["loaded"]);
    Reporter out2(true);
    EXPECT_EQ(showImage(image, (dir / "missing.bin").string(), out2), kExitBadInput);
    EXPECT_NE(out2.result()["error"].get<std::string>().find("cannot open"), std::string::npos);
}

TEST_F(CliTest, UpdateKeepsTheFlashForALaterVerifyAndRead) {
    const auto firmware = writeBinary("fw.bin", 5000);
    auto sim = fastSim();
    sim.stateFile = (dir / "flash.img").string();
    {
        Session session(sim, nullptr);
        auto view = quietView();
        Reporter out(true);
        ASSERT_EQ(updateDevice(session, firmware, view, out), kExitOk);
        EXPECT_EQ(out.result()["status"], "Firmware update success!");
    }
    {
        Session session(sim, nullptr);
        auto view = quietView();
        Reporter out(true);
        EXPECT_EQ(verifyDevice(session, firmware, view, out), kExitOk);
        Reporter other(true);
        EXPECT_EQ(verifyDevice(session, writeBinary("other.bin", 5000, 9), view, other),
                  kExitFailed);
    }
    {
        Session session(sim, nullptr);
        auto view = quietView();
        Reporter out(true);
        const auto raw = (dir / "back.bin").string();
        ASSERT_EQ(readFlash(session, raw, 0, 5000, view, out), kExitOk);
        std::ifstream a(firmware, std::ios::binary), b(raw, std::ios::binary);
        const std::string wrote((std::istreambuf_iterator<char>(a)), {});
        const std::string read((std::istreambuf_iterator<char>(b)), {});
        EXPECT_EQ(read, wrote);

        const auto text = (dir / "back.txt").string();
        ASSERT_EQ(readFlash(session, text, 0, 64, view, out), kExitOk);
        std::ifstream t(text, std::ios::binary);
        const std::string dump((std::istreambuf_iterator<char>(t)), {});
        const std::string firstLine = dump.substr(0, dump.find('\r'));
        EXPECT_EQ(firstLine.substr(0, 10), "0x01, 0x08");
    }
}

TEST_F(CliTest, UnansweredConfirmationSendsNothing) {
    const auto firmware = writeBinary("fw.bin", 256);
    std::vector<platform::IoTrace> traces;
    Session session(fastSim(), [&](const platform::IoTrace& t) { traces.push_back(t); });
    auto view = quietView(/*yes=*/false);
    Reporter out(true);
    EXPECT_EQ(updateDevice(session, firmware, view, out), kExitCancelled);
    EXPECT_EQ(out.result()["status"], "Abort Firmware update process");
    for (const auto& t : traces) {
        ASSERT_GE(t.input.size(), 6u);
        EXPECT_NE(t.input[5], 0x84) << "ISP mode entered without confirmation";
    }
}

TEST_F(CliTest, StuckFlashEndsAsAFailedUpdate) {
    auto sim = fastSim();
    sim.faults = {"flash-busy"};
    Session session(sim, nullptr);
    auto view = quietView();
    Reporter out(true);
    EXPECT_EQ(updateDevice(session, writeBinary("fw.bin", 512), view, out), kExitFailed);
    EXPECT_EQ(out.result()["status"], "Erase Flash Fail");
    EXPECT_FALSE(out.result()["success"]);
}

TEST_F(CliTest, EveryProfileUpdatesAndVerifies) {
    for (const char* profile : {"c2-256", "c2-32", "ef-256", "bf-aai"}) {
        Session session(fastSim(profile), nullptr);
        auto view = quietView();
        Reporter out(true);
        const auto firmware = writeBinary(std::string(profile) + ".bin", 3000);
        EXPECT_EQ(updateDevice(session, firmware, view, out), kExitOk) << profile;
        Reporter again(true);
        EXPECT_EQ(verifyDevice(session, firmware, view, again), kExitOk) << profile;
    }
}

TEST_F(CliTest, TraceSeesEveryIoControlWithItsDriverPath) {
    std::vector<platform::IoTrace> traces;
    Session session(fastSim(), [&](const platform::IoTrace& t) { traces.push_back(t); });
    Reporter out(true);
    ASSERT_EQ(showInfo(session, out, false), kExitOk);
    ASSERT_FALSE(traces.empty());
    for (const auto& t : traces) {
        EXPECT_EQ(accessPathOfCode(t.code), "AudioDriver");
        EXPECT_TRUE(t.ok);
        EXPECT_NE(t.devicePath.find("vid_2fc6&pid_f080"), std::string::npos);
    }
    EXPECT_EQ(accessPathOfCode(0x0022242E), "IspDriver");
    EXPECT_EQ(out.result()["firmwareVersion"], "1.12");
}

TEST_F(CliTest, BootModeInfoIdentifiesTheFlash) {
    auto sim = fastSim("bf-aai");
    sim.mode = "boot";
    Session session(sim, nullptr);
    Reporter out(true);
    ASSERT_EQ(showInfo(session, out, false), kExitOk);
    EXPECT_EQ(out.result()["device"]["mode"], "boot");
    EXPECT_EQ(out.result()["jedecId"], "BF 25 41");
    EXPECT_NE(out.result()["method"].get<std::string>().find("AAI"), std::string::npos);
}

TEST_F(CliTest, NoDeviceAndBadArguments) {
    Session hardware(SimulationOptions{}, nullptr);
    Reporter out(true);
    EXPECT_EQ(listDevices(hardware, out), kExitNoDevice);

    auto unknown = fastSim("no-such-part");
    EXPECT_THROW(Session(unknown, nullptr), std::exception);
    auto badFault = fastSim();
    badFault.faults = {"fail-transfer=abc"};
    EXPECT_THROW(Session(badFault, nullptr), std::invalid_argument);

    Session session(fastSim(), nullptr);
    auto view = quietView();
    Reporter range(true);
    EXPECT_EQ(readFlash(session, (dir / "x.bin").string(), 262000, 1000, view, range),
              kExitBadInput);
}

}  // namespace
}  // namespace norvane::cli
