// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/Echo.h"
#include "cli/Session.h"
#include "device/KnownDevices.h"
#include "image/FlashImage.h"
#include "tests/cli/TestDirectory.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

// Fixture for tests that call the command functions in process, without starting the program, and
// judge them by exit code and by the result a Reporter collected. A usual test builds options with
// fastSim, opens a Session on them, and passes it with a quietView and a Reporter to the command.
// Files live in a directory set up before a test and deleted after it, so a flash image survives
// between sessions of one test but not into the next test.
class CliTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override { dir = test::freshTestDirectory("norvane-cli-test"); }
    void TearDown() override { fs::remove_all(dir); }

    // Options for a simulated device with no added bus time. They come back by value, so a test
    // can change the mode, faults or state file of its copy without touching another session's
    // options.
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
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the path is handed to a command. Binary mode keeps "\r\n" and raw
        // bytes unchanged on Windows.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A binary image of `size` bytes counting up from `seed`.
    std::string writeBinary(const std::string& name, std::size_t size, std::uint8_t seed = 1) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // Bytes step by 7 and wrap at 256: seed 1 gives 0x01, 0x08, 0x0F and so on. Two files
            // with seeds 1 and 9 are 8 apart at every index, so they differ in every byte.
            bytes[i] = static_cast<char>(seed + i * 7);
        }
        return writeFile(name, bytes);
    }

    // With interactive off nobody can be asked, so `yes` alone decides how a confirmation ends:
    // true lets an update go ahead, false makes it end as cancelled.
    static ConsoleView quietView(bool yes = true) {
        return ConsoleView({.quiet = true, .assumeYes = yes, .interactive = false});
    }
};

// A bad record checksum is a warning, not an error: the load still ends with kExitOk and the
// record's bytes stay in the image. The second record's bytes 02 00 04 00 AA BB add up to 0x16B,
// so its checksum byte would have to be 0x95, not 00.
TEST_F(CliTest, ImageReportsTypeLengthChecksumAndWarnings) {
    // one good record and one whose checksum byte is wrong
    const auto path =
        writeFile("fw.hex", ":0400000001020304F2\r\n:02000400AABB00\r\n:00000001FF\r\n");
    Reporter out(true);
    FlashImage image;
    EXPECT_EQ(showImage(image, path, out), kExitOk);
    const auto& r = out.result();
    EXPECT_EQ(r["type"], "hex");
    // Four bytes at address 0 plus two at address 4, so the badly summed record is counted too.
    EXPECT_EQ(r["imageLength"], 6u);
    // The sum is not cut to a byte: 0x0A from the first record plus 0x165 from the second is
    // 0x16F, or 367.
    EXPECT_EQ(r["checksum"], 0x01 + 0x02 + 0x03 + 0x04 + 0xAA + 0xBB);  // every byte of the image
    ASSERT_TRUE(r["checksum"].is_number());
    ASSERT_FALSE(r["warnings"].empty());
}

TEST_F(CliTest, ImageOfUnknownTypeOrMissingFileIsBadInput) {
    Reporter out(true);
    FlashImage image;
    EXPECT_EQ(showImage(image, writeFile("notes.txt", "x"), out), kExitBadInput);
    EXPECT_FALSE(out.result()["loaded"]);
    // A fresh Reporter, so that the error checked below can come only from the missing file and
    // not from the call before.
    Reporter out2(true);
    EXPECT_EQ(showImage(image, (dir / "missing.bin").string(), out2), kExitBadInput);
    EXPECT_NE(out2.result()["error"].get<std::string>().find("cannot open"), std::string::npos);
}

// Three sessions run one after another on the same state file. The braces matter: a session is
// destroyed before the next one opens, so what verify and read see has gone through the file and
// not through memory.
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
        // Same length but seed 9, so the mismatch is in the content and not in the size.
        EXPECT_EQ(verifyDevice(session, writeBinary("other.bin", 5000, 9), view, other),
                  kExitFailed);
    }
    {
        Session session(sim, nullptr);
        auto view = quietView();
        Reporter out(true);
        const auto raw = (dir / "back.bin").string();
        // Reads back exactly the 5000 bytes written, so the whole files can be compared below.
        ASSERT_EQ(readFlash(session, raw, 0, 5000, view, out), kExitOk);
        std::ifstream a(firmware, std::ios::binary), b(raw, std::ios::binary);
        const std::string wrote((std::istreambuf_iterator<char>(a)), {});
        const std::string read((std::istreambuf_iterator<char>(b)), {});
        EXPECT_EQ(read, wrote);

        const auto text = (dir / "back.txt").string();
        // The same command given a .txt path writes the bytes as text, which is why the check
        // below looks for "0x01, 0x08", the first two bytes that seed 1 produces.
        ASSERT_EQ(readFlash(session, text, 0, 64, view, out), kExitOk);
        std::ifstream t(text, std::ios::binary);
        const std::string dump((std::istreambuf_iterator<char>(t)), {});
        // Lines of the dump end in "\r\n", and the file was opened in binary so that the '\r' is
        // still there to cut at.
        const std::string firstLine = dump.substr(0, dump.find('\r'));
        EXPECT_EQ(firstLine.substr(0, 10), "0x01, 0x08");
    }
}

TEST_F(CliTest, UnansweredConfirmationSendsNothing) {
    const auto firmware = writeBinary("fw.bin", 256);
    // Declared before the session because the trace callback holds a reference to it; it must
    // outlive the session.
    std::vector<platform::IoTrace> traces;
    Session session(fastSim(), [&](const platform::IoTrace& t) { traces.push_back(t); });
    auto view = quietView(/*yes=*/false);
    Reporter out(true);
    EXPECT_EQ(updateDevice(session, firmware, view, out), kExitCancelled);
    EXPECT_EQ(out.result()["status"], "Abort Firmware update process");
    // Transfers before the question are allowed, such as those that identify the device. What must
    // not appear is request 0x84, the step into ISP mode. The request is byte 5 of the input, so
    // the size is asserted before it is read.
    for (const auto& t : traces) {
        ASSERT_GE(t.input.size(), 6u);
        EXPECT_NE(t.input[5], 0x84) << "ISP mode entered without confirmation";
    }
}

// A flash that stays busy must end the update at the erase with a failure code, rather than hang
// or go on to programming.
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

// The number (from 1, as the simulated device counts them) of the first transfer of a clean
// run of `command` for which `match` holds: where to place a fault.
using Traces = std::vector<platform::IoTrace>;
// Runs the command once with a recording callback and returns the index of the first match plus
// one: a match at traces[4] gives 5. The result fits a later faulted run only if that run uses the
// same options and command, so that its transfers come in the same order. The command's own return
// value is dropped.
std::uint64_t transferNumber(const SimulationOptions& sim,
                             const std::function<void(Session&, ConsoleView&, Reporter&)>& command,
                             const std::function<bool(const Traces&, std::size_t)>& match) {
    Traces traces;
    Session session(sim, [&](const platform::IoTrace& t) { traces.push_back(t); });
    auto view = ConsoleView({.quiet = true, .assumeYes = true});
    Reporter out(true);
    command(session, view, out);
    for (std::size_t i = 0; i < traces.size(); ++i) {
        if (match(traces, i)) {
            return i + 1;
        }
    }
    // ADD_FAILURE records the failure but does not return, which a function with a return value
    // needs. 0 is no valid number, since counting starts at 1.
    ADD_FAILURE() << "no such transfer";
    return 0;
}

// A flash read start (ISP record: request 0x81, the data stage 03 and the address).
bool isReadStartOf(const platform::IoTrace& t, std::uint32_t address) {
    // The sizes are tested first, so the indexing after them stays in bounds. The address is sent
    // high byte first: output 03 00 08 40 is a read start at 0x000840.
    return t.input.size() == 24 && t.input[5] == 0x81 && t.output.size() == 4 &&
           t.output[0] == 0x03 &&
           (static_cast<std::uint32_t>(t.output[1]) << 16 | t.output[2] << 8 | t.output[3]) ==
               address;
}

// Every failed step ends with a line saying what failed, where and why, and the JSON result
// carries it.
TEST_F(CliTest, AFailedStepSaysWhatFailedWhereAndWhy) {
    const auto firmware = writeBinary("fw.bin", 8192);
    auto boot = fastSim();
    // Boot mode is set before the copy below, so both sets of options start from a device in that
    // mode.
    boot.mode = "boot";
    // a simulated flash that holds the firmware, for the commands that only read it
    auto programmed = boot;
    programmed.stateFile = (dir / "flash.img").string();
    {
        // This update fills the state file and has to run before the case table is built, because
        // goneAt already runs verify and read against that flash while the table is being
        // initialised.
        Session session(programmed, nullptr);
        auto view = quietView();
        Reporter out(true);
        ASSERT_EQ(updateDevice(session, firmware, view, out), kExitOk);
    }
    const auto update = [&](Session& s, ConsoleView& v, Reporter& o) {
        return updateDevice(s, firmware, v, o);
    };
    const auto verify = [&](Session& s, ConsoleView& v, Reporter& o) {
        return verifyDevice(s, firmware, v, o);
    };
    const auto read = [&](Session& s, ConsoleView& v, Reporter& o) {
        return readFlash(s, (dir / "back.bin").string(), 0, 8192, v, o);
    };
    const auto readStartOf = [](std::uint32_t address) {
        // The address is captured by value because the returned lambda outlives this call's
        // parameter.
        return [address](const Traces& t, std::size_t i) { return isReadStartOf(t[i], address); };
    };
    const auto other = writeBinary("other.bin", 8192, 9);
    const auto verifyOther = [&](Session& s, ConsoleView& v, Reporter& o) {
        return verifyDevice(s, other, v, o);
    };
    // Turns an address into a fault. If the read start at that address is transfer 50 of a clean
    // run, the fault is "unplug-after=49": the transfers up to there succeed and the read start is
    // the first to fail, so the message names exactly that address.
    const auto goneAt = [&](const std::function<void(Session&, ConsoleView&, Reporter&)>& command,
                            std::uint32_t address, const SimulationOptions& sim) {
        // unplugged right after the transfer before that read's start
        return "unplug-after=" +
               std::to_string(transferNumber(sim, command, readStartOf(address)) - 1);
    };
    const struct {
        const char* name;
        std::function<int(Session&, ConsoleView&, Reporter&)> command;
        // A reference, so the options named in the table must outlive it. The loop copies them
        // before adding a fault, which keeps one case's fault out of the next.
        const SimulationOptions& sim;
        std::string fault;
        std::string text;
        // Null where the step failed without a device error, as with a busy flash or a mismatch;
        // otherwise the text of the error underneath, which also ends the message.
        nlohmann::json cause;
    } cases[] = {
        {"update on a flash stuck busy", update, boot, "flash-busy",
         "update: erasing the flash: the flash stayed busy", nullptr},
        {"update on a device unplugged while entering ISP mode", update, boot, "unplug-after=3",
         "update: entering ISP mode: device gone", "device gone"},
        {"verify against a flash that holds something else", verifyOther, programmed, "",
         "verify: comparing 0x000000: the flash differs from the image", nullptr},
        {"verify on a device unplugged while reading", verify, programmed,
         goneAt(verify, 0x001000, programmed), "verify: reading 0x001000: device gone",
         "device gone"},
        {"read on a device unplugged while reading", read, programmed,
         goneAt(read, 0x000840, programmed), "read: reading 0x000840: device gone", "device gone"},
        {"update on a device unplugged during the blank check", update, boot,
         goneAt(update, 0x000400, boot), "update: blank check: reading 0x000400: device gone",
         "device gone"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to failures below, which would otherwise point at the same lines
        // for every case.
        SCOPED_TRACE(c.name);
        auto sim = c.sim;
        if (!c.fault.empty()) {
            sim.faults = {c.fault};
        }
        Session session(sim, nullptr);
        auto view = quietView();
        Reporter out(true);
        EXPECT_EQ(c.command(session, view, out), kExitFailed);
        const auto& r = out.result();
        // Asserted, not expected: `r` is const, and indexing a const JSON object with a key it
        // lacks is undefined behaviour.
        ASSERT_TRUE(r.contains("failure")) << r.dump();
        EXPECT_EQ(r["failure"]["text"], c.text);
        EXPECT_EQ(r["failure"]["cause"], c.cause);
        EXPECT_FALSE(r["success"]);
        if (!c.cause.is_null()) {
            // a device that is gone is not polled until the polls run out: no longer than
            // the chip erase the update waited for before it went
            EXPECT_LT(session.clock().now(), std::chrono::seconds(3));
        }
    }
}

// A verified update whose protection and ISP exit were lost (the device was unplugged right
// after the verify) passed with warnings, never plainly: exit 5, not "success", and the status
// line says what may be left behind.
TEST_F(CliTest, AnUpdateUnpluggedRightAfterItsVerifyWarnsOfWhatMayBeLeft) {
    const auto firmware = writeBinary("fw.bin", 1024);
    auto sim = fastSim();
    sim.mode = "boot";
    const auto update = [&](Session& s, ConsoleView& v, Reporter& o) {
        updateDevice(s, firmware, v, o);
    };
    // the verify's last data read: the first 0x82 after the last flash read start
    const auto lastRead = transferNumber(sim, update, [](const Traces& t, std::size_t i) {
        if (t[i].input[5] != 0x82) {
            return false;
        }
        // An update passes over these addresses more than once, so a candidate with another such
        // read start after it belongs to an earlier pass and is refused. 0x0003C0 is 960, and 64
        // bytes from there reach the end of the 1024-byte image.
        for (std::size_t k = i + 1; k < t.size(); ++k) {
            if (isReadStartOf(t[k], 0x000000) || isReadStartOf(t[k], 0x0003C0)) {
                return false;
            }
        }
        return i > 0 && isReadStartOf(t[i - 2], 0x0003C0);
    });
    // No minus one here, unlike goneAt: the last data read itself must succeed so that the verify
    // passes, and the device is gone for what follows it.
    sim.faults = {"unplug-after=" + std::to_string(lastRead)};
    Session session(sim, nullptr);
    auto view = quietView();
    Reporter out(true);
    // The firmware was verified, so this is not kExitFailed, yet `success` is false as well. A
    // caller has to tell three outcomes apart, not two.
    EXPECT_EQ(updateDevice(session, firmware, view, out), kExitWarnings);
    const auto& r = out.result();
    EXPECT_FALSE(r["success"]);
    EXPECT_EQ(r["result"], "passed with warnings");
    EXPECT_EQ(r["firmwareState"], "new firmware verified");
    // rfind with position 0 can match only at the start, so this is a "starts with" test; the
    // warnings follow the prefix.
    EXPECT_EQ(r["status"].get<std::string>().rfind("Firmware verified, with warnings: ", 0), 0u)
        << r["status"];
    EXPECT_FALSE(r["protectionConfirmed"]);
    EXPECT_FALSE(r["ispModeLeft"]);
    // The count is asserted before the entries are indexed. The order is fixed too: first the
    // protection, then the ISP mode.
    ASSERT_EQ(r["deviceWarnings"].size(), 2u) << r.dump();
    EXPECT_NE(r["deviceWarnings"][0].get<std::string>().find("may be left writable"),
              std::string::npos);
    EXPECT_NE(r["deviceWarnings"][1].get<std::string>().find("may be left in ISP mode"),
              std::string::npos);

    // a clean update has neither warning
    Session clean(fastSim(), nullptr);
    Reporter cleanOut(true);
    EXPECT_EQ(updateDevice(clean, firmware, view, cleanOut), kExitOk);
    EXPECT_EQ(cleanOut.result()["result"], "passed");
    EXPECT_EQ(cleanOut.result()["status"], "Firmware update success!");
    EXPECT_TRUE(cleanOut.result()["protectionConfirmed"]);
    EXPECT_TRUE(cleanOut.result()["ispModeLeft"]);
    EXPECT_TRUE(cleanOut.result()["deviceWarnings"].empty());
}

// Update and verify share one session here, so the simulated flash carries over without a state
// file. 3000 is not a multiple of 64 or 256, so the image ends in a partial block whichever of
// these sizes is used.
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
    // Without this, the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(traces.empty());
    for (const auto& t : traces) {
        EXPECT_EQ(accessPathOfCode(t.code), "AudioDriver");
        EXPECT_TRUE(t.ok);
        EXPECT_NE(t.devicePath.find("vid_2fc6&pid_f080"), std::string::npos);
    }
    // The traced calls all map to the audio driver, so the other answer of accessPathOfCode is
    // checked directly with a code.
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
    // The identity has to come from the chosen profile: "bf-aai" must report this ID and a
    // programming method that mentions AAI.
    EXPECT_EQ(out.result()["jedecId"], "BF 25 41");
    EXPECT_NE(out.result()["method"].get<std::string>().find("AAI"), std::string::npos);
}

TEST_F(CliTest, ListAndInfoCarryEachDevicesOwnSerialAndPort) {
    auto sim = fastSim();
    sim.devices = 3;
    Session session(sim, nullptr);
    Reporter listed(true);
    ASSERT_EQ(listDevices(session, listed), kExitOk);
    const auto& devices = listed.result()["devices"];
    ASSERT_EQ(devices.size(), 3u);
    // A second enumeration through the session's own backend gives the expected values, so the
    // test does not hard-code serials, ports or paths. It relies on both enumerations returning
    // the devices in the same order.
    const auto present = presentDevices(session.io());
    ASSERT_EQ(present.size(), 3u);
    for (std::size_t i = 0; i < present.size(); ++i) {
        // What the backend enumerated for that device, distinct for every device.
        ASSERT_TRUE(present[i].serial.has_value());
        EXPECT_EQ(devices[i]["serial"], *present[i].serial);
        EXPECT_EQ(devices[i]["port"], present[i].port);
        EXPECT_EQ(devices[i]["path"], present[i].path);
    }
    EXPECT_NE(devices[0]["serial"], devices[1]["serial"]);
    EXPECT_NE(devices[1]["port"], devices[2]["port"]);

    // info on the second device names the second device's serial, not the first one's.
    session.selectDevicePath(present[1].path);
    Reporter info(true);
    ASSERT_EQ(showInfo(session, info, false), kExitOk);
    EXPECT_EQ(info.result()["device"]["serial"], *present[1].serial);
    EXPECT_EQ(info.result()["device"]["port"], present[1].port);
}

TEST_F(CliTest, ADeviceInBootModeHasNoSerialAndListAndInfoSaySo) {
    auto sim = fastSim();
    sim.mode = "boot";
    Session session(sim, nullptr);
    const auto present = presentDevices(session.io());
    ASSERT_EQ(present.size(), 1u);
    ASSERT_FALSE(present[0].port.empty());

    Reporter listedJson(true);
    ASSERT_EQ(listDevices(session, listedJson), kExitOk);
    // JSON reports the absent serial as null rather than as an empty string; the text output below
    // writes "none".
    EXPECT_TRUE(listedJson.result()["devices"][0]["serial"].is_null());
    EXPECT_EQ(listedJson.result()["devices"][0]["port"], present[0].port);

    Reporter listedText(false);
    ::testing::internal::CaptureStdout();
    // The exit code is kept and asserted only after the capture has ended. An ASSERT returns from
    // the test at once, and doing so in between would leave stdout captured for the tests that
    // follow.
    const int listCode = listDevices(session, listedText);
    const std::string listText = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(listCode, kExitOk);
    EXPECT_NE(listText.find("serial: none (boot mode)  port: " + present[0].port),
              std::string::npos)
        << listText;

    Reporter infoText(false);
    ::testing::internal::CaptureStdout();
    const int infoCode = showInfo(session, infoText, false);
    const std::string shown = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(infoCode, kExitOk);
    // info puts serial and port on lines of their own, where list has them on one line separated
    // by two spaces.
    EXPECT_NE(shown.find("serial: none (boot mode)\nport: " + present[0].port + "\n"),
              std::string::npos)
        << shown;
}

TEST_F(CliTest, AnAudioDeviceShowsItsSerialInTheListLine) {
    Session session(fastSim(), nullptr);
    const auto present = presentDevices(session.io());
    ASSERT_EQ(present.size(), 1u);
    ASSERT_TRUE(present[0].serial.has_value());
    Reporter listed(false);
    ::testing::internal::CaptureStdout();
    const int code = listDevices(session, listed);
    const std::string text = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, kExitOk);
    // the path as all outside text is shown: its backslashes doubled
    EXPECT_NE(text.find("[audio mode]  serial: " + *present[0].serial + "  port: " +
                        present[0].port + "  " + echo(present[0].path, kEchoFieldCharacters)),
              std::string::npos)
        << text;
}

// What a device reports is outside text: a serial number with control characters and bytes
// that are not UTF-8 reaches the terminal escaped, in list and info alike.
TEST_F(CliTest, ASerialNumberFromTheDeviceIsShownEscaped) {
    // Built by hand, since the point is text that a simulated device would not report. listLine
    // needs no session.
    PresentDevice device;
    device.identity = allIdentities()[0];
    device.index = 1;
    device.path = "p";
    device.port = "1-1\x1b[2J";
    device.serial = "SN\n1  Forged device  [audio mode]\xff";
    const std::string text = listLine(device) + "\n";
    // The one newline allowed is the one appended above. A newline let through from the serial
    // would make a second line that looks like another device.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    // Control characters and the invalid byte become visible hex: newline turns into \x0A, 0xFF
    // into \xFF and escape into \x1B. Printable text around them stays as it was.
    EXPECT_NE(text.find("serial: SN\\x0A1  Forged device  [audio mode]\\xFF  port: 1-1\\x1B[2J"),
              std::string::npos)
        << text;
}

TEST_F(CliTest, NoDeviceAndBadArguments) {
    Session hardware(SimulationOptions{}, nullptr);
    Reporter out(true);
    EXPECT_EQ(listDevices(hardware, out), kExitNoDevice);

    auto unknown = fastSim("no-such-part");
    // Bad options are refused by the constructor, so no half-built session exists. EXPECT_THROW
    // also accepts types derived from the one named, which makes this check looser than the
    // invalid_argument one below.
    EXPECT_THROW(Session(unknown, nullptr), std::exception);
    auto badFault = fastSim();
    badFault.faults = {"fail-transfer=abc"};
    EXPECT_THROW(Session(badFault, nullptr), std::invalid_argument);

    Session session(fastSim(), nullptr);
    auto view = quietView();
    // The range starts at 262000 and ends at 263000. The start is below 262144, which is 256 KiB,
    // and the end is past it, so a check of the start address alone would not be enough to refuse
    // it.
    Reporter range(true);
    EXPECT_EQ(readFlash(session, (dir / "x.bin").string(), 262000, 1000, view, range),
              kExitBadInput);
}

}  // namespace
}  // namespace norvane::cli
