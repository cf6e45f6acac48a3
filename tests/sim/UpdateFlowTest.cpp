// SPDX-License-Identifier: MIT
// A whole firmware update as the tool performs it, driven with hand-built records against
// each flash profile: the model must carry the real sequence end to end (including AAI
// word programming, which never polls between words) on a virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>

#include "tests/sim/SimHost.h"

namespace norvane::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct FlowCase {
    const char* profile;
    DeviceMode mode;
    std::optional<Duration> busTime;  // nullopt: the default
};

class UpdateFlowTest : public ::testing::TestWithParam<FlowCase> {
  protected:
    std::uint8_t status(Host& h) {
        Bytes cmd{proto::spi::kReadStatus};
        if (!h.out(proto::kSpiReadStart, 1, 1, cmd)) {
            return 0xFF;
        }
        for (int i = 0; i < 10; ++i) {
            if (h.spiReady().value_or(false)) {
                return h.in(proto::kSpiReadData, 0, 0, 1).value_or(Bytes{0xFF})[0];
            }
        }
        return 0xFF;
    }
    bool pollReady(Host& h, int reads, int sleepMs) {
        for (int i = 0; i < reads; ++i) {
            if ((status(h) & 1) == 0) {
                return true;
            }
            clock.sleepMs(static_cast<std::uint32_t>(sleepMs));
        }
        return false;
    }
    bool readBlock(Host& h, std::uint32_t a, Bytes& out) {
        if (!h.out(proto::kSpiReadStart, 64, 1, Host::withAddress(proto::spi::kRead, a))) {
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (h.spiReady().value_or(false)) {
                auto d = h.in(proto::kSpiReadData, 0, 0, 64);
                if (d) {
                    out = *d;
                }
                return d.has_value();
            }
            clock.sleepMs(1);
        }
        return false;
    }
    // Blank check or verify: 64-byte blocks, each with up to three attempts.
    bool compare(Host& h, const Bytes& image, bool blank) {
        for (std::uint32_t a = 0; a < image.size(); a += 64) {
            bool passed = false;
            for (int attempt = 0; attempt < 3 && !passed; ++attempt) {
                Bytes block;
                if (!readBlock(h, a, block)) {
                    continue;
                }
                passed = true;
                for (std::uint32_t i = 0; i < 64 && a + i < image.size(); ++i) {
                    passed = passed && block[i] == (blank ? 0xFF : image[a + i]);
                }
            }
            if (!passed) {
                return false;
            }
        }
        return true;
    }

    platform::VirtualClock clock;
    SimBackend backend{clock};
};

TEST_P(UpdateFlowTest, WholeUpdate) {
    auto cfg = GetParam().mode == DeviceMode::Boot ? bootConfig(GetParam().profile)
                                                   : audioConfig(GetParam().profile);
    cfg.faults.busTime = GetParam().busTime.value_or(DeviceConfig{}.faults.busTime);
    auto& dev = backend.plug(cfg);
    // something to erase
    std::fill_n(dev.chip().flash().contents().begin(), 4096, 0x00);

    // a 64 KiB image with an empty stretch in the middle
    Bytes image(64 * 1024);
    std::mt19937 rng(7);
    for (auto& b : image) {
        b = static_cast<std::uint8_t>(rng());
    }
    std::fill(image.begin() + 0x4000, image.begin() + 0x5000, 0xFF);

    Host h(backend, dev);
    ASSERT_TRUE(h.enterIsp());
    h.selectBank(13);
    h.writeReg(0x07, 0x10);
    h.writeReg(0x01, 0x03);

    const Bytes id = h.jedecId();
    ASSERT_EQ(id.size(), 3u);
    const std::uint32_t page = (id[0] == 0xC2 && id[1] == 0x22) ? 32 : 256;
    const bool aai = id[0] == 0xBF;

    status(h);
    h.wren();
    h.writeStatus(0x00);
    pollReady(h, 1000, 10);

    h.wren();
    h.chipErase();
    clock.sleepMs(10);
    ASSERT_TRUE(pollReady(h, 1000, 10));
    ASSERT_TRUE(compare(h, image, true));

    const auto end = static_cast<std::uint32_t>(image.size());
    if (!aai) {
        for (std::uint32_t a = 0; a < end; a += page) {
            const Bytes chunk(image.begin() + a, image.begin() + a + page);
            if (std::all_of(chunk.begin(), chunk.end(), [](auto b) { return b == 0xFF; })) {
                continue;
            }
            ASSERT_TRUE(pollReady(h, 101, 1));
            h.wren();
            h.pageProgram(a, chunk);
            for (int i = 0; i < 10; ++i) {
                clock.sleepMs(1);
                if (h.spiReady().value_or(false)) {
                    break;
                }
            }
        }
    } else {
        ASSERT_TRUE(pollReady(h, 101, 1));
        for (std::uint32_t a = 0; a < end; a += page) {
            h.wren();
            const Bytes chunk(image.begin() + a, image.begin() + a + page);
            if (std::all_of(chunk.begin(), chunk.end(), [](auto b) { return b == 0xFF; })) {
                continue;
            }
            h.aaiFirst(a, chunk[0], chunk[1]);
            for (std::uint32_t k = 2; k < page; k += 2) {
                h.aaiNext(chunk[k], chunk[k + 1]);
            }
            h.wrdi();
        }
    }
    EXPECT_TRUE(compare(h, image, false));

    h.wren();
    h.writeStatus(aai ? 0x7F : 0xFF);
    pollReady(h, 1000, 10);
    ASSERT_TRUE(h.leaveIsp());
    h.selectBank(13);
    h.writeReg(0x07, 0x00);

    const auto& flash = dev.chip().flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.contents().begin()));
    EXPECT_TRUE(flash.isProtected());
    EXPECT_EQ(backend.malformedRecords(), 0u);
    EXPECT_EQ(dev.chip().stalledRequests(), 0u);
    EXPECT_FALSE(dev.chip().ispMode());
    // the chip erase, the bus and the host's 1 ms waits make up the virtual time
    const auto bus = cfg.faults.busTime * static_cast<long>(dev.transfers());
    EXPECT_GE(clock.now(), flash.profile().timing.chipErase);
    EXPECT_LT(clock.now(), flash.profile().timing.chipErase + bus + 3s);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, UpdateFlowTest,
    ::testing::Values(FlowCase{"c2-256", DeviceMode::Boot, std::nullopt},
                      FlowCase{"c2-32", DeviceMode::Audio, std::nullopt},
                      FlowCase{"ef-256", DeviceMode::Boot, std::nullopt},
                      FlowCase{"bf-aai", DeviceMode::Audio, std::nullopt},
                      // AAI words need no bus time: they end within one microframe
                      FlowCase{"bf-aai", DeviceMode::Boot, 0ns},
                      FlowCase{"c2-256", DeviceMode::Audio, 1ms}),
    [](const auto& info) {
        std::string n = info.param.profile;
        for (auto& c : n) {
            if (c == '-')
                c = '_';
        }
        n += info.param.mode == DeviceMode::Boot ? "_boot" : "_audio";
        if (info.param.busTime) {
            n += "_bus" + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                             *info.param.busTime)
                                             .count());
        }
        return n;
    });

}  // namespace
}  // namespace norvane::sim

namespace norvane::sim {
namespace {

class FirmwareJournalTest : public UpdateFlowTest {};

// What a later run finds after an ISP session is what the flash holds: an erase left behind
// (an update stopped after it) comes back in boot mode, and the flash is journalled each
// time the host turns from writing it to reading it, so a run killed later keeps that flash.
TEST_F(FirmwareJournalTest, AnEraseLeftBehindComesBackInBootModeAndIsJournalledOnTheWay) {
    auto& dev = backend.plug(audioConfig("c2-256"));
    std::fill_n(dev.chip().flash().contents().begin(), 4096, 0x00);
    struct Entry {
        bool intact;
        std::uint8_t firstByte;
    };
    std::vector<Entry> journal;
    dev.chip().setFirmwareJournal([&](bool intact) {
        journal.push_back({intact, dev.chip().flash().contents()[0]});
    });

    Host h(backend, dev);
    ASSERT_TRUE(h.enterIsp());
    h.wren();
    h.writeStatus(0x00);
    ASSERT_TRUE(pollReady(h, 1000, 10));
    h.wren();
    h.chipErase();
    clock.sleepMs(10);
    ASSERT_TRUE(pollReady(h, 1000, 10));
    ASSERT_TRUE(compare(h, Bytes(4096, 0xFF), true));  // the blank check reads
    ASSERT_GE(journal.size(), 2u);
    EXPECT_FALSE(journal.back().intact);
    EXPECT_EQ(journal.back().firstByte, 0xFF);  // the erased flash, not the one before
    const auto duringBlankCheck = journal.size();
    ASSERT_TRUE(compare(h, Bytes(4096, 0xFF), true));
    EXPECT_EQ(journal.size(), duringBlankCheck);  // nothing new written: nothing journalled

    h.wren();
    h.writeStatus(0xFF);
    ASSERT_TRUE(pollReady(h, 1000, 10));
    ASSERT_TRUE(h.leaveIsp());
    EXPECT_FALSE(journal.back().intact);
    EXPECT_FALSE(dev.chip().firmwareIntact());
    backend.powerCycle(dev);
    EXPECT_EQ(dev.chip().identity().mode, DeviceMode::Boot);

    // programmed again from its start, the session ends with firmware that starts
    Host again(backend, dev);
    ASSERT_TRUE(again.enterIsp());
    again.wren();
    again.writeStatus(0x00);
    ASSERT_TRUE(pollReady(again, 1000, 10));
    again.wren();
    again.pageProgram(0, Bytes(256, 0x5A));
    ASSERT_TRUE(pollReady(again, 100, 1));
    ASSERT_TRUE(again.leaveIsp());
    EXPECT_TRUE(journal.back().intact);
    backend.powerCycle(dev);
    EXPECT_EQ(dev.chip().identity().mode, DeviceMode::Audio);
}

}  // namespace
}  // namespace norvane::sim

namespace norvane::sim {
namespace {

class RestartAfterUpdateTest : public UpdateFlowTest {
  protected:
    // Writes `firstPage` at the start of the flash in one ISP session and leaves ISP mode.
    void update(SimDevice& dev, const Bytes& firstPage) {
        Host h(backend, dev);
        ASSERT_TRUE(h.enterIsp());
        h.wren();
        h.writeStatus(0x00);
        ASSERT_TRUE(pollReady(h, 1000, 10));
        h.wren();
        h.sectorErase(0);
        ASSERT_TRUE(pollReady(h, 1000, 10));
        h.wren();
        h.pageProgram(0, firstPage);
        ASSERT_TRUE(pollReady(h, 100, 1));
        ASSERT_TRUE(h.leaveIsp());
        // the rest of the session still reaches the chip
        EXPECT_TRUE(h.selectBank(13));
        EXPECT_TRUE(h.writeReg(0x07, 0x00));
    }
    static Bytes firmwarePage(std::uint8_t major, std::uint8_t minor) {
        Bytes page(256, 0x5A);
        const Bytes header = {'N', 'V', 'F', 'W', major, minor};
        std::copy(header.begin(), header.end(), page.begin());
        return page;
    }
    bool listed(SimDevice& dev) {
        const auto audio = backend.enumerate(proto::kAudioInterfaceGuid)
                               .value_or(std::vector<platform::InterfaceEntry>{});
        const auto boot = backend.enumerate(proto::kUsbDeviceInterfaceGuid)
                              .value_or(std::vector<platform::InterfaceEntry>{});
        for (const auto* list : {&audio, &boot}) {
            for (const auto& entry : *list) {
                if (entry.path == dev.interfacePath()) {
                    return true;
                }
            }
        }
        return false;
    }
    static DeviceConfig restarting(DeviceMode mode) {
        auto config = demoDeviceConfig("c2-256", mode);
        config.faults.busTime = {};
        return config;
    }
};

TEST_F(RestartAfterUpdateTest, TheChipRestartsAfterAnUpdateAndRunsTheVersionItsImageCarries) {
    auto& dev = backend.plug(restarting(DeviceMode::Audio));
    const auto port = dev.port();
    update(dev, firmwarePage(2, 7));
    EXPECT_TRUE(listed(dev));  // still there for the session's last requests
    clock.sleepMs(25);
    EXPECT_FALSE(listed(dev));  // restarting
    clock.sleepMs(800);
    ASSERT_TRUE(listed(dev));
    EXPECT_EQ(dev.identity().mode, DeviceMode::Audio);
    EXPECT_EQ(dev.port(), port);
    Host h(backend, dev);
    ASSERT_TRUE(h.selectBank(0));
    EXPECT_EQ(h.reg(0xAE), 2);
    EXPECT_EQ(h.reg(0xAF), 7);
}

TEST_F(RestartAfterUpdateTest, ADeviceMadeInBootModeComesBackWithItsFirmwareEveryTimeOnceUpdated) {
    auto& dev = backend.plug(restarting(DeviceMode::Boot));
    Bytes plain(256, 0x33);  // no header: the version the device was made with
    update(dev, plain);
    clock.sleepMs(1000);
    ASSERT_TRUE(listed(dev));
    EXPECT_EQ(dev.identity().mode, DeviceMode::Audio);
    EXPECT_EQ(dev.identity().pid, kDefaultAudioPid);
    {
        Host h(backend, dev);
        ASSERT_TRUE(h.selectBank(0));
        EXPECT_EQ(h.reg(0xAE), kDefaultFirmwareMajor);
        EXPECT_EQ(h.reg(0xAF), kDefaultFirmwareMinor);
    }
    backend.powerCycle(dev);
    EXPECT_EQ(dev.identity().mode, DeviceMode::Audio);
}

TEST_F(RestartAfterUpdateTest, OnlyASessionThatWroteTheFlashRestartsTheChip) {
    auto& dev = backend.plug(restarting(DeviceMode::Audio));
    {
        Host h(backend, dev);
        ASSERT_TRUE(h.enterIsp());
        EXPECT_EQ(h.jedecId().size(), 3u);
        ASSERT_TRUE(h.leaveIsp());
    }
    clock.sleepMs(1000);
    EXPECT_TRUE(listed(dev));
    // an erased start: the chip restarts without firmware, in boot mode
    update(dev, Bytes(256, 0xFF));
    clock.sleepMs(1000);
    ASSERT_TRUE(listed(dev));
    EXPECT_EQ(dev.identity().mode, DeviceMode::Boot);
}

TEST_F(RestartAfterUpdateTest, ADevicePulledOutBeforeItRestartsStaysOut) {
    auto& dev = backend.plug(restarting(DeviceMode::Audio));
    update(dev, firmwarePage(1, 13));
    backend.unplug(dev);
    clock.sleepMs(1000);
    EXPECT_FALSE(listed(dev));
}

}  // namespace
}  // namespace norvane::sim
