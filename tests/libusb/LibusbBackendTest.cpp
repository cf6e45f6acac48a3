// SPDX-License-Identifier: MIT
// The libusb backend, unchanged, on an emulated usbfs whose control URBs the simulated chip
// answers: enumeration, probes, transfers on both driver paths, a whole small update, and
// stalls, timeouts and an unplug reported as failed calls.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/KnownDevices.h"
#include "device/NorvaneUsb.h"
#include "device/Protocol.h"
#include "flash/UpdateSequence.h"
#include "image/FlashImage.h"
#include "platform/HardwareDeviceIo.h"
#include "platform/libusb/LibusbDeviceIo.h"
#include "sim/SpiFlash.h"
#include "tests/flash/RecordingView.h"
#include "tests/libusb/EmulatedUsb.h"

namespace norvane {
namespace {

namespace proto = protocol;
using platform::LibusbDeviceIo;
using test::BusFaults;
using test::ControlUrb;
using test::EmulatedDevice;

const std::string kUsbClass = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const std::string kAudioClass = "{50894fa4-9206-4a91-8728-cf6f268f271d}";

sim::DeviceConfig audioConfig(std::uint16_t pid = 0xf080) {
    sim::DeviceConfig c;
    c.vid = 0x2fc6;
    c.pid = pid;
    c.mode = sim::DeviceMode::Audio;
    return c;
}

sim::DeviceConfig bootConfig(std::uint16_t vid = 0x2fc6) {
    sim::DeviceConfig c;
    c.vid = vid;
    c.pid = 0x6000;
    c.mode = sim::DeviceMode::Boot;
    return c;
}

std::vector<std::string> paths(const std::optional<std::vector<platform::InterfaceEntry>>& list) {
    std::vector<std::string> out;
    if (list) {
        for (const auto& e : *list) {
            out.push_back(e.path.value_or("<unreadable>"));
        }
    }
    return out;
}

// One driver path and the device identity found on it.
struct PathCase {
    const char* name;
    AccessPath path;
    sim::DeviceConfig config;
    std::string match;
};

std::vector<PathCase> bothPaths() {
    return {{"AudioDriver", AccessPath::AudioDriver, audioConfig(), "vid_2fc6&pid_f080"},
            {"IspDriver", AccessPath::IspDriver, bootConfig(), "vid_2fc6&pid_6000"}};
}

// A chip erase of 100 ms: ten status polls, not two hundred.
sim::DeviceConfig withQuickErase(sim::DeviceConfig config) {
    sim::FlashTiming timing = sim::findFlashProfile(config.flashProfile)->timing;
    timing.chipErase = std::chrono::milliseconds(100);
    config.flashTiming = timing;
    return config;
}

class LibusbBackendTest : public ::testing::Test {
  protected:
    test::SharedVirtualClock clock;
    test::EmulatedUsb bed{clock};
    std::unique_ptr<LibusbDeviceIo> io;
    std::unique_ptr<NorvaneUsb> usb;
    std::unique_ptr<ChipCommands> chip;
    std::optional<ChannelLease> channel;

    // Starts the backend and the channel on top of it (after the devices were plugged).
    void start(LibusbDeviceIo::Options options = {}) {
        io = std::make_unique<LibusbDeviceIo>(options);
        usb = std::make_unique<NorvaneUsb>(*io);
        chip = std::make_unique<ChipCommands>(*usb, clock);
    }

    void find(AccessPath path, const std::string& match) {
        usb->setAccessPath(path);
        usb->setMatchString(match);
        ASSERT_TRUE(usb->findDevice()) << "probe failed on " << match;
    }

    void TearDown() override {
        channel.reset();
        chip.reset();
        usb.reset();
        io.reset();
    }
};

TEST_F(LibusbBackendTest, ListsEveryDeviceUnderTheUsbClassAndAudioDevicesAlsoUnderTheAudioClass) {
    // Plugged out of port order: the listing follows bus, ports and address, not plug order.
    bed.plug(audioConfig(), 3);          // address 2
    bed.plug(bootConfig(0x0ea0), 2);     // address 3
    bed.plugForeign(0x046d, 0xc52b, 1);  // address 4
    start();

    EXPECT_EQ(paths(io->enumerate(proto::kUsbDeviceInterfaceGuid)),
              (std::vector<std::string>{
                  "\\\\?\\usb#vid_046d&pid_c52b#1-1&4#" + kUsbClass,
                  "\\\\?\\usb#vid_0ea0&pid_6000#1-2&3#" + kUsbClass,
                  "\\\\?\\usb#vid_2fc6&pid_f080#1-3&2#" + kUsbClass,
              }));
    EXPECT_EQ(paths(io->enumerate(proto::kAudioInterfaceGuid)),
              (std::vector<std::string>{
                  "\\\\?\\usb#vid_2fc6&pid_f080&mi_00#1-3&2#" + kAudioClass + "\\global",
              }));
    EXPECT_EQ(paths(io->enumerate(proto::kVendorPropertySetGuid)), std::vector<std::string>{});

    // The channel's own search finds the audio product first, then the boot identity.
    const auto first = findFirstDevice(*usb);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->path, AccessPath::AudioDriver);
    EXPECT_EQ(first->match, "vid_2fc6&pid_f080");

    usb->setAccessPath(AccessPath::IspDriver);
    usb->setMatchString("vid_0ea0&pid_6000");
    EXPECT_TRUE(usb->findDevice());
    EXPECT_EQ(usb->devicePath(), "\\\\?\\usb#vid_0ea0&pid_6000#1-2&3#" + kUsbClass);
    usb->setMatchString("VID_0EA0&PID_6000");  // the identifiers are lower case
    EXPECT_FALSE(usb->checkPresence());
}

// What enumeration reports of each entry: its serial number (or "<none>") and its port.
std::vector<std::pair<std::string, std::string>> serialsAndPorts(
    const std::optional<std::vector<platform::InterfaceEntry>>& list) {
    std::vector<std::pair<std::string, std::string>> out;
    if (list) {
        for (const auto& e : *list) {
            out.emplace_back(e.serial.value_or("<none>"), e.port);
        }
    }
    return out;
}

TEST_F(LibusbBackendTest, EntriesCarryTheSerialStringAndThePortAndBootModeHasNoSerial) {
    sim::DeviceConfig audio = audioConfig();
    audio.serialNumber = "QX-0042-B";
    bed.plug(audio, 3);                  // the descriptor names a serial string
    bed.plug(bootConfig(), 2);           // the boot loader's names none
    bed.plugForeign(0x046d, 0xc52b, 1);  // neither does this one
    start();

    EXPECT_EQ(serialsAndPorts(io->enumerate(proto::kUsbDeviceInterfaceGuid)),
              (std::vector<std::pair<std::string, std::string>>{
                  {"<none>", "1-1"}, {"<none>", "1-2"}, {"QX-0042-B", "1-3"}}));
    // The audio interface belongs to the same device: the same serial and port.
    EXPECT_EQ(serialsAndPorts(io->enumerate(proto::kAudioInterfaceGuid)),
              (std::vector<std::pair<std::string, std::string>>{{"QX-0042-B", "1-3"}}));
}

TEST_F(LibusbBackendTest, TheSerialIsReadOncePerAttachmentAndAgainAfterAReplug) {
    sim::DeviceConfig audio = audioConfig();
    audio.serialNumber = "QX-0001";
    EmulatedDevice& first = bed.plug(audio, 2);
    start();
    for (int tick = 0; tick < 3; ++tick) {  // the monitor enumerates at every tick
        ASSERT_EQ(serialsAndPorts(io->enumerate(proto::kUsbDeviceInterfaceGuid)),
                  (std::vector<std::pair<std::string, std::string>>{{"QX-0001", "1-2"}}));
    }
    const std::uint64_t afterFirstListing = first.stringRequests();
    EXPECT_GT(afterFirstListing, 0u);
    io->enumerate(proto::kAudioInterfaceGuid);
    EXPECT_EQ(first.stringRequests(), afterFirstListing)
        << "the other class asked the device again";

    // Another device on the same port (a new address): its own serial, read from it.
    bed.unplug(first);
    audio.serialNumber = "QX-0002";
    EmulatedDevice& second = bed.plug(audio, 2);
    EXPECT_EQ(serialsAndPorts(io->enumerate(proto::kUsbDeviceInterfaceGuid)),
              (std::vector<std::pair<std::string, std::string>>{{"QX-0002", "1-2"}}));
    EXPECT_GT(second.stringRequests(), 0u);
}

class LibusbPathTest : public LibusbBackendTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(LibusbPathTest, ProbeAnswersAndClaimsNothing) {
    const PathCase& c = GetParam();
    EmulatedDevice& dev = bed.plug(c.config, 2);
    start();
    find(c.path, c.match);

    if (c.path == AccessPath::IspDriver) {
        // GET_DESCRIPTOR(device) goes to the device as it is in the record.
        const auto urbs = dev.urbs();
        ASSERT_EQ(urbs.size(), 1u);
        EXPECT_EQ(urbs[0].requestType, 0x80);
        EXPECT_EQ(urbs[0].request, 0x06);
        EXPECT_EQ(urbs[0].value, 0x0100);
        EXPECT_EQ(urbs[0].index, 0x0001);
        EXPECT_EQ(urbs[0].length, 18);
        ASSERT_EQ(urbs[0].data.size(), 18u);
        EXPECT_EQ(urbs[0].data[0], 18) << "the device answered with its descriptor";
    } else {
        // "Set supported?" is the audio driver's own answer: nothing reaches the device.
        EXPECT_TRUE(dev.urbs().empty());
    }
    EXPECT_TRUE(dev.otherIoctls().empty()) << "claimed an interface or detached a driver";
}

TEST_P(LibusbPathTest, WritesARegisterAndReadsItBack) {
    const PathCase& c = GetParam();
    EmulatedDevice& dev = bed.plug(c.config, 2);
    start();
    find(c.path, c.match);
    channel.emplace(*usb);
    ASSERT_TRUE(channel->opened());

    ASSERT_TRUE(chip->selectBank(14));
    ASSERT_TRUE(chip->writeRegister(0x11, 0x5A));
    std::uint8_t back = 0;
    ASSERT_TRUE(chip->readRegister(0x11, back));
    usb->closeDevice();

    EXPECT_EQ(back, 0x5A);
    EXPECT_EQ(dev.chip().peekRegister(14, 0x11), 0x5A);
    const auto urbs = dev.urbs();
    ASSERT_GE(urbs.size(), 3u);
    // Vendor requests to recipient "other", 0x43 out and 0xC3 in, on either path; the
    // register in wIndex, the value in the data stage both ways.
    const std::vector<ControlUrb> last(urbs.end() - 3, urbs.end());
    EXPECT_EQ(last, (std::vector<ControlUrb>{{0x43, 0x90, 0, 0x00, 1, {14}},
                                             {0x43, 0x90, 0, 0x11, 1, {0x5A}},
                                             {0xC3, 0x91, 0, 0x11, 1, {0x5A}}}));
    EXPECT_TRUE(dev.otherIoctls().empty()) << "claimed an interface or detached a driver";
}

TEST_P(LibusbPathTest, ReadsTheFlashJedecId) {
    const PathCase& c = GetParam();
    bed.plug(c.config, 2);
    start();
    find(c.path, c.match);
    channel.emplace(*usb);
    ASSERT_TRUE(channel->opened());
    ASSERT_TRUE(chip->setIspMode(true));
    ASSERT_TRUE(chip->flashReadId());
    EXPECT_TRUE(chip->setIspMode(false));
    usb->closeDevice();
    EXPECT_EQ(chip->jedecId(), (JedecId{0xC2, 0x20, 0x12}));  // the "c2-256" part
}

TEST_P(LibusbPathTest, UpdatesASmallImageEndToEnd) {
    const PathCase& c = GetParam();
    EmulatedDevice& dev = bed.plug(withQuickErase(c.config), 2);
    {
        auto lock = dev.chip().lock();
        auto flash = dev.chip().flash().contents();
        std::fill(flash.begin(), flash.end(), 0x00);  // not blank before the erase
    }
    start();
    find(c.path, c.match);

    auto image = std::make_unique<FlashImage>();
    fillImage(*image, 0xFF);
    std::mt19937 random(7);
    constexpr std::uint32_t kLength = 3 * 1024 + 100;  // ends inside a page
    for (std::uint32_t i = 0; i < kLength; ++i) {
        image->bytes[i] = static_cast<std::uint8_t>(random());
    }
    image->imageLength = kLength;

    test::RecordingView view;
    flash::FlashState state;
    flash::SequenceFlags flags;
    hold::DeviceGuard guard;
    flash::UpdateSequence update(*chip, view, state, flags, guard, *image);
    EXPECT_EQ(update.onStartClicked(), flash::UpdateSequence::ClickResult::Updated);

    EXPECT_FALSE(flags.updateFailed);
    const auto status = view.texts(flash::Place::statusLine);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), flash::kUpdateSuccessText);
    const auto flash = dev.chip().flash().contents();
    EXPECT_TRUE(std::equal(image->bytes.begin(), image->bytes.begin() + kLength, flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + kLength, flash.end(), [](std::uint8_t b) {
        return b == 0xFF;
    })) << "the chip erase left the rest blank";
    EXPECT_FALSE(usb->isOpen());
    EXPECT_EQ(io->transfersFailed(), 0u);
    RecordProperty("transfers", static_cast<int>(dev.urbCount()));
}

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(BothDriverPaths, LibusbPathTest, ::testing::ValuesIn(bothPaths()),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed transfer on the bus fails the call, and the device goes on answering afterwards.
enum class BusFault { Stall, Timeout };

void PrintTo(BusFault f, std::ostream* os) {
    *os << (f == BusFault::Stall ? "Stall" : "Timeout");
}

class LibusbFaultTest : public LibusbBackendTest, public ::testing::WithParamInterface<BusFault> {};

TEST_P(LibusbFaultTest, AFaultOnTheBusFailsTheCallAndTheNextOneWorks) {
    EmulatedDevice& dev = bed.plug(audioConfig(), 2);
    start(LibusbDeviceIo::Options{.transferTimeout = std::chrono::milliseconds(200)});
    find(AccessPath::AudioDriver, "vid_2fc6&pid_f080");
    dev.chip().pokeRegister(0, proto::reg::kFirmwareMajor, 0x21);
    channel.emplace(*usb);
    ASSERT_TRUE(channel->opened());

    // The fault hits the register read's URB.
    BusFaults faults;
    (GetParam() == BusFault::Stall ? faults.stallAt : faults.hangAt) = dev.urbCount() + 1;
    dev.setFaults(faults);

    std::uint8_t value = 0xEE;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(chip->readRegister(proto::reg::kFirmwareMajor, value));
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(usb->lastFailure());
    EXPECT_EQ(usb->lastFailure()->cause, GetParam() == BusFault::Stall
                                             ? platform::IoFailure::Stall
                                             : platform::IoFailure::Timeout);
    EXPECT_EQ(usb->lastFailure()->request, proto::kRegisterRead);
    if (faults.hangAt) {
        EXPECT_EQ(dev.discarded(), 1u) << "the timed-out URB was not taken back";
        EXPECT_GE(took, std::chrono::milliseconds(200));
    }
    EXPECT_LT(took, std::chrono::seconds(5));

    value = 0;
    EXPECT_TRUE(chip->readRegister(proto::reg::kFirmwareMajor, value));
    EXPECT_EQ(value, 0x21);
    EXPECT_EQ(io->transfersFailed(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, LibusbFaultTest,
                         ::testing::Values(BusFault::Stall, BusFault::Timeout),
                         [](const auto& info) {
                             return info.param == BusFault::Stall ? "Stall" : "Timeout";
                         });

TEST(LibusbErrors, MapToTheCausesTheChannelReports) {
    using platform::IoFailure;
    const struct {
        int error;
        IoFailure cause;
    } cases[] = {
        {LIBUSB_ERROR_ACCESS, IoFailure::AccessDenied},
        {LIBUSB_ERROR_NO_DEVICE, IoFailure::DeviceGone},
        {LIBUSB_ERROR_NOT_FOUND, IoFailure::DeviceGone},
        {LIBUSB_ERROR_PIPE, IoFailure::Stall},
        {LIBUSB_ERROR_TIMEOUT, IoFailure::Timeout},
        {LIBUSB_ERROR_IO, IoFailure::Failed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::failureOfLibusbError(c.error), c.cause) << c.error;
    }
}

TEST_F(LibusbBackendTest, ARequestTheChipRefusesIsAFailedCall) {
    EmulatedDevice& dev = bed.plug(audioConfig(), 2);
    start();
    find(AccessPath::AudioDriver, "vid_2fc6&pid_f080");
    channel.emplace(*usb);
    ASSERT_TRUE(channel->opened());
    // SPI pass-through outside ISP mode: the chip stalls it.
    EXPECT_FALSE(chip->spiReady());
    EXPECT_GE(dev.chip().stalledRequests(), 1u);
    ASSERT_TRUE(usb->lastFailure());
    EXPECT_EQ(usb->lastFailure()->cause, platform::IoFailure::Stall);
    EXPECT_TRUE(chip->writeRegister(0x00, 0x00));
}

// Two devices driven at once through one backend, as `update --all` drives them: one's
// requests all stall, the other's all succeed. Each channel keeps its own transfers' cause,
// and the backend counts every transfer once.
TEST_F(LibusbBackendTest, TwoThreadsOnOneBackendEachGetTheirOwnResults) {
    bed.plug(audioConfig(), 2);
    bed.plug(audioConfig(), 3);
    start();
    const auto entries = io->enumerate(proto::kAudioInterfaceGuid);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    constexpr int kRounds = 150;
    constexpr std::uint8_t kUnknownRequest = 0x99;  // the chip stalls it
    std::vector<int> wrong(2, 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 0; k < 2; ++k) {
            threads.emplace_back([&, k] {
                NorvaneUsb channelOfDevice(*io);
                channelOfDevice.setAccessPath(AccessPath::AudioDriver);
                channelOfDevice.setMatchString("vid_2fc6&pid_f080");
                channelOfDevice.selectPath(*(*entries)[k].path);
                ASSERT_TRUE(channelOfDevice.findDevice());
                const ChannelLease lease(channelOfDevice);
                ASSERT_TRUE(lease.opened());
                const bool stalls = k == 1;
                for (int i = 0; i < kRounds; ++i) {
                    std::uint8_t byte = 0;
                    const bool ok = channelOfDevice.controlTransfer(
                        proto::kVendorIn,
                        stalls ? kUnknownRequest : static_cast<std::uint8_t>(proto::kRegisterRead),
                        0, 0x40, std::span<std::uint8_t>(&byte, 1));
                    const bool own = stalls ? !ok && channelOfDevice.lastFailure() &&
                                                  channelOfDevice.lastFailure()->cause ==
                                                      platform::IoFailure::Stall
                                            : ok;
                    wrong[k] += own ? 0 : 1;
                }
            });
        }
    }
    EXPECT_EQ(wrong, (std::vector<int>{0, 0}));
    EXPECT_EQ(io->transfersSent(), 2u * kRounds);
    EXPECT_EQ(io->transfersFailed(), static_cast<std::uint64_t>(kRounds));
}

TEST_F(LibusbBackendTest, AnUnplugDuringAnUpdateFailsItAndTheDeviceLeavesTheListing) {
    EmulatedDevice& dev = bed.plug(withQuickErase(bootConfig()), 2);
    start();
    find(AccessPath::IspDriver, "vid_2fc6&pid_6000");
    // Gone during the blank check that follows the erase.
    dev.setFaults(BusFaults{.vanishAt = dev.urbCount() + 110});

    auto image = std::make_unique<FlashImage>();
    fillImage(*image, 0xFF);
    for (std::uint32_t i = 0; i < 2048; ++i) {
        image->bytes[i] = static_cast<std::uint8_t>(i);
    }
    image->imageLength = 2048;
    test::RecordingView view;
    flash::FlashState state;
    flash::SequenceFlags flags;
    hold::DeviceGuard guard;
    flash::UpdateSequence update(*chip, view, state, flags, guard, *image);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(update.onStartClicked(), flash::UpdateSequence::ClickResult::Updated);
    const auto took = std::chrono::steady_clock::now() - began;

    EXPECT_TRUE(dev.gone());
    EXPECT_TRUE(flags.updateFailed);
    const auto status = view.texts(flash::Place::statusLine);
    EXPECT_TRUE(std::find(status.begin(), status.end(), flash::kUpdateSuccessText) == status.end())
        << "an update whose device vanished was reported as a success";
    // The transfer on the bus when the device went failed; every later one on that handle
    // failed at once without reaching libusb.
    EXPECT_EQ(io->transfersFailed(), 1u);
    EXPECT_EQ(io->transfersSent(), dev.urbCount());
    // the device is gone: every poll after it ends at once instead of running out its bound
    EXPECT_LT(took, std::chrono::seconds(3)) << "failed transfers must return promptly";
    ASSERT_TRUE(update.failure());
    EXPECT_EQ(update.failure()->cause, platform::IoFailure::DeviceGone) << update.failure()->text();
    EXPECT_FALSE(usb->isOpen());

    // The node has gone from sysfs too: the listing drops it, a new open fails.
    bed.unplug(dev);
    bool listed = true;
    for (int i = 0; i < 200 && listed; ++i) {
        listed = !paths(io->enumerate(proto::kUsbDeviceInterfaceGuid)).empty();
        if (listed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_FALSE(listed);
    EXPECT_FALSE(usb->checkPresence());
    channel.emplace(*usb);
    EXPECT_FALSE(channel->opened());
}

// Runs a program with the environment of this process (umockdev's preload library and test
// bed included), its output into `outputFile`; its exit code, or -1 when it had to be
// stopped after `limit`.
int runProgram(const std::vector<std::string>& args, const std::string& outputFile,
               std::chrono::seconds limit) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(LibusbBackendTest, IsTheHardwareBackendOnLinux) {
    bed.plug(audioConfig(), 2);
    const auto hardware = platform::makeHardwareDeviceIo();
    EXPECT_NE(dynamic_cast<LibusbDeviceIo*>(hardware.get()), nullptr);
    EXPECT_EQ(platform::hardwareBackendName(), "libusb-1.0");
    EXPECT_EQ(paths(hardware->enumerate(proto::kAudioInterfaceGuid)).size(), 1u);
}

// norvane-cli without --simulate, in a process of its own, updates the emulated device: the
// command line reaches real devices through this backend by default.
TEST_F(LibusbBackendTest, TheCommandLineUpdatesTheDeviceThroughItByDefault) {
    platform::RealClock realClock;  // the program waits in real time, so does its chip
    EmulatedDevice& dev = bed.plug(withQuickErase(audioConfig()), 2, &realClock);

    const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string firmware = dir + "/cli-firmware.bin";
    const std::string output = dir + "/cli-output.txt";
    std::vector<std::uint8_t> bytes(2048);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    std::ofstream(firmware, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    const int code = runProgram({NORVANE_CLI_PATH, "update", "--yes", firmware}, output,
                                std::chrono::seconds(60));
    const std::string text = readText(output);
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find("Firmware update success!"), std::string::npos) << text;
    EXPECT_NE(text.find("Yvo USB Audio SE"), std::string::npos) << text;
    const auto flash = dev.chip().flash().contents();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin()));
    EXPECT_TRUE(dev.otherIoctls().empty()) << "claimed an interface or detached a driver";
}

// norvane-cli reads a whole register bank of the emulated device through this backend.
TEST_F(LibusbBackendTest, TheCommandLineDumpsARegisterBankThroughIt) {
    platform::RealClock realClock;
    EmulatedDevice& dev = bed.plug(audioConfig(), 2, &realClock);
    for (int r = 1; r < 256; ++r) {
        dev.chip().pokeRegister(0, static_cast<std::uint8_t>(r),
                                static_cast<std::uint8_t>(r * 7 + 3));
    }

    const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string output = dir + "/cli-reg-dump.txt";
    const int code = runProgram({NORVANE_CLI_PATH, "--json", "reg", "dump", "--bank", "0"}, output,
                                std::chrono::seconds(60));
    const std::string text = readText(output);
    EXPECT_EQ(code, 0) << text;
    std::string expected = "\"registers\":[";
    for (int r = 0; r < 256; ++r) {
        expected += (r == 0 ? "" : ",") +
                    std::to_string(dev.chip().peekRegister(0, static_cast<std::uint8_t>(r)));
    }
    expected += "]";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find("\"bank\":0"), std::string::npos) << text;
}

}  // namespace
}  // namespace norvane
