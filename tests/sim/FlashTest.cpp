// SPDX-License-Identifier: MIT
// The SPI NOR flash profiles, driven through the chip's SPI pass-through.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "sim/FlashFile.h"
#include "tests/sim/SimHost.h"

namespace norvane::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// One row per flash profile, holding what its tests expect to read back. The last three fields are
// status register values as read once the chip is idle, so BUSY (0x01) and WEL (0x02) are clear in
// them.
struct ProfileCase {
    const char* name;
    Bytes id;
    std::uint32_t size;
    std::uint32_t pageSize;  // 0: no page program
    bool aai;
    std::uint8_t freshStatus;  // BP bits set
    // Status after a finished write of 0xFF. Bits that do not store read as 0: the first row's
    // 0x9C means that 0x63 was dropped from 0xFF.
    std::uint8_t after0xFF;
    std::uint8_t after0x7F;
};

// Order matters: PageFlashTest picks rows 0 to 2 by index and AaiFlashTest picks row 3. A row
// added at the end runs in FlashTest alone until one of those suites lists it too.
const ProfileCase kProfiles[] = {
    {"c2-256", {0xC2, 0x20, 0x12}, 256 * 1024, 256, false, 0x1C, 0x9C, 0x1C},
    {"c2-32", {0xC2, 0x22, 0x12}, 256 * 1024, 32, false, 0x1C, 0x9C, 0x1C},
    {"ef-256", {0xEF, 0x40, 0x14}, 1024 * 1024, 256, false, 0x1C, 0xFC, 0x7C},
    {"bf-aai", {0xBF, 0x25, 0x41}, 2 * 1024 * 1024, 0, true, 0x3C, 0xBC, 0x3C},
};

// Each test gets its own clock, backend, device and host, so nothing carries over between tests.
// Operations finish when a test advances the virtual clock, not by real waiting.
class FlashTest : public ::testing::TestWithParam<ProfileCase> {
  protected:
    // A fatal failure here makes gtest skip the test body, so tests can rely on a host that is
    // already in ISP mode.
    void SetUp() override {
        auto cfg = bootConfig(GetParam().name);
        dev = &backend.plug(cfg);
        host = std::make_unique<Host>(backend, *dev);
        ASSERT_TRUE(host->enterIsp());
    }
    // Direct access to the flash model, past the SPI path. Writes through contents() ignore
    // protection, write enable and busy state, which lets tests plant bytes and inspect the array
    // at any moment.
    SpiFlash& flash() { return dev->chip().flash(); }
    const FlashTiming& timing() { return flash().profile().timing; }

    // Clears the BP bits and waits until the status write is done. A failed ASSERT in this helper
    // returns from the helper only; the calling test carries on.
    void unprotect() {
        host->wren();
        host->writeStatus(0x00);
        clock.advance(timing().statusWrite);
        ASSERT_EQ(host->flashStatus(), 0x00);
    }

    // Programs `data` at `a` with the part's method, then waits for the flash.
    void program(std::uint32_t a, const Bytes& data) {
        // The AAI branch sends two bytes per command, so data needs an even length of at least 2;
        // an odd length would read past its end. The results are not checked, so tests can also
        // use this helper on a protected array and look at the contents afterwards.
        if (GetParam().aai) {
            host->wren();
            host->aaiFirst(a, data[0], data[1]);
            for (std::size_t i = 2; i < data.size(); i += 2) {
                host->aaiNext(data[i], data[i + 1]);
            }
            // WRDI ends the sequence; until then the part refuses other instructions such as
            // reads. No clock step is needed here, because the 10 us word time lies below the 125
            // us instantBelow limit.
            host->wrdi();
        } else {
            host->wren();
            host->pageProgram(a, data);
            clock.advance(timing().pageProgram);
        }
    }

    // Copies n bytes straight from the model, so it works while the flash is busy or in an AAI
    // sequence. There is no wrap or bounds check: a + n must not exceed the array size.
    Bytes pattern(std::uint32_t a, std::size_t n) {
        return Bytes(flash().contents().begin() + a, flash().contents().begin() + a + n);
    }

    // Declaration order matters: the backend is built from the clock, and members are destroyed in
    // reverse, so the host goes before the backend and device it was built on.
    platform::VirtualClock clock;
    SimBackend backend{clock};
    SimDevice* dev = nullptr;
    std::unique_ptr<Host> host;
};

// gtest accepts only letters, digits and underscores in test names, so "c2-256" becomes "c2_256".
INSTANTIATE_TEST_SUITE_P(Profiles, FlashTest, ::testing::ValuesIn(kProfiles), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& c : n) {
        if (c == '-')
            c = '_';
    }
    return n;
});

TEST_P(FlashTest, IdentityAndFreshState) {
    const auto& p = GetParam();
    EXPECT_EQ(host->jedecId(), p.id);
    EXPECT_EQ(flash().profile().size, p.size);
    EXPECT_EQ(host->flashStatus(), p.freshStatus);
    EXPECT_TRUE(flash().isProtected());
    EXPECT_EQ(host->read(0, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_P(FlashTest, ProtectionRefusesEraseAndProgram) {
    // A blank array reads 0xFF, the same as an erased one, so a non-0xFF byte is planted to make
    // an erase visible.
    flash().contents()[0x2000] = 0x12;
    host->wren();
    host->sectorErase(0x2000);
    // The latch is set again so that the chip erase is refused for protection and not for a
    // missing WREN.
    host->wren();
    host->chipErase();
    // Longer than the slowest chip erase in the table (4 s), so an erase that had wrongly started
    // would be over by now.
    clock.advance(10s);
    EXPECT_EQ(flash().contents()[0x2000], 0x12);
    EXPECT_EQ(flash().lastIgnored()->reason, "array protected by the BP bits");
    program(0x3000, Bytes(4, 0x00));
    EXPECT_EQ(pattern(0x3000, 4), Bytes(4, 0xFF));
    EXPECT_FALSE(flash().busy());
}

TEST_P(FlashTest, StatusWriteUnprotectsAndProtects) {
    const auto& p = GetParam();
    // without write enable a status write is ignored
    host->writeStatus(0x00);
    // Waiting the full write time makes sure a wrongly accepted write would show up in the status
    // below.
    clock.advance(timing().statusWrite);
    EXPECT_EQ(host->flashStatus(), p.freshStatus);

    unprotect();
    EXPECT_FALSE(flash().isProtected());

    host->wren();
    host->writeStatus(0xFF);
    clock.advance(timing().statusWrite);
    EXPECT_EQ(host->flashStatus(), p.after0xFF);
    EXPECT_TRUE(flash().isProtected());

    // Starting from 0x00 ensures that the next result comes from the 0x7F write and not from bits
    // left by 0xFF. It also shows that a stored 0x80 bit does not block later status writes.
    unprotect();
    host->wren();
    host->writeStatus(0x7F);
    clock.advance(timing().statusWrite);
    EXPECT_EQ(host->flashStatus(), p.after0x7F);
    EXPECT_TRUE(flash().isProtected());
}

TEST_P(FlashTest, EraseSetsFFAndProgrammingOnlyClearsBits) {
    unprotect();
    // Zeroes sectors 0 to 2 so that the erase of the middle one can be checked at both borders.
    std::fill_n(flash().contents().begin(), 3 * 4096, 0x00);
    // an unaligned address erases its whole 4 KiB sector
    host->wren();
    // 0x1234 lies in the sector 0x1000 to 0x1FFF. The bytes at 0x0FFF and 0x2000 must therefore
    // keep their zeros.
    host->sectorErase(0x1234);
    clock.advance(timing().sectorErase);
    EXPECT_EQ(flash().contents()[0x0FFF], 0x00);
    EXPECT_EQ(pattern(0x1000, 4), Bytes(4, 0xFF));
    EXPECT_EQ(flash().contents()[0x1FFF], 0xFF);
    EXPECT_EQ(flash().contents()[0x2000], 0x00);

    // Programming twice without an erase ANDs the values: 0x0F & 0xF5 = 0x05, 0xF0 & 0x5F = 0x50,
    // 0x3C & 0xFF = 0x3C and 0xFF & 0x00 = 0x00.
    program(0x1000, {0x0F, 0xF0, 0x3C, 0xFF});
    program(0x1000, {0xF5, 0x5F, 0xFF, 0x00});
    EXPECT_EQ(pattern(0x1000, 4), (Bytes{0x05, 0x50, 0x3C, 0x00}));

    host->wren();
    host->chipErase();
    clock.advance(timing().chipErase);
    EXPECT_TRUE(std::all_of(flash().contents().begin(), flash().contents().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_P(FlashTest, WriteEnableIsNeededAndClearedAfterEachOperation) {
    unprotect();
    EXPECT_EQ(host->flashStatus() & 0x02, 0);
    // no WREN: sector erase ignored
    flash().contents()[0] = 0;
    host->sectorErase(0);
    EXPECT_EQ(flash().contents()[0], 0);
    EXPECT_EQ(flash().lastIgnored()->reason, "write enable latch not set");

    host->wren();
    // The exact value means WEL alone: not busy, and no BP bit set.
    EXPECT_EQ(host->flashStatus(), 0x02);
    host->sectorErase(0);
    clock.advance(timing().sectorErase);
    // The finished erase has dropped WEL by itself, with no WRDI sent.
    EXPECT_EQ(host->flashStatus(), 0x00);
    EXPECT_EQ(flash().contents()[0], 0xFF);

    program(0x40, {1, 2});
    clock.advance(1ms);
    EXPECT_EQ(host->flashStatus(), 0x00);
    // and programming without WREN does nothing
    if (!GetParam().aai) {
        host->pageProgram(0x80, {0});
    } else {
        host->aaiFirst(0x80, 0, 0);
    }
    EXPECT_EQ(flash().contents()[0x80], 0xFF);
    EXPECT_FALSE(flash().aaiActive());
}

// Checks the end of each operation to the nanosecond. This works because SPI transfers do not move
// the virtual clock; otherwise the status and ID reads in between would use up part of the busy
// time.
TEST_P(FlashTest, BusyTimesComeFromTheClock) {
    unprotect();
    struct Op {
        const char* name;
        std::function<void()> start;
        Duration time;
    };
    // The status write sends 0x00, so the array stays unprotected whatever the order of the
    // entries.
    const std::vector<Op> ops = {
        {"sector erase", [&] { host->sectorErase(0); }, timing().sectorErase},
        {"chip erase", [&] { host->chipErase(); }, timing().chipErase},
        {"status write", [&] { host->writeStatus(0x00); }, timing().statusWrite},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        host->wren();
        op.start();
        EXPECT_EQ(host->flashStatus(), 0x03);  // BUSY and WEL
        // instructions but read-status are ignored while busy
        const auto ignored = flash().ignoredCommands();
        // A refused read instruction returns 0xFF bytes. The ID read and the WRDI count as one
        // ignored command each, hence the + 2, while status reads are not counted.
        EXPECT_EQ(host->jedecId(), (Bytes{0xFF, 0xFF, 0xFF}));
        host->wrdi();
        EXPECT_EQ(flash().ignoredCommands(), ignored + 2);
        clock.advance(op.time - 1ns);
        EXPECT_EQ(host->flashStatus() & 0x01, 0x01);
        // The end is inclusive: at exactly op.time after the start the flash is idle again.
        clock.advance(1ns);
        EXPECT_EQ(host->flashStatus(), 0x00);
    }
    EXPECT_EQ(host->jedecId(), GetParam().id);
}

TEST_P(FlashTest, ReadWrapsAtTheEndOfTheArray) {
    // For a 256 KiB part, end is 0x40000, so the read covers 0x3FFFE, 0x3FFFF, 0 and 1 in that
    // order.
    const std::uint32_t end = GetParam().size;
    flash().contents()[end - 2] = 0x01;
    flash().contents()[end - 1] = 0x02;
    flash().contents()[0] = 0x03;
    flash().contents()[1] = 0x04;
    EXPECT_EQ(host->read(end - 2, 4), (Bytes{1, 2, 3, 4}));
}

TEST_P(FlashTest, StuckBusyFault) {
    unprotect();
    dev->faults().flashStuckBusy = true;
    host->wren();
    host->chipErase();
    // Five times the longest chip erase in the table, so BUSY can only come from the fault.
    clock.advance(20s);
    EXPECT_EQ(host->flashStatus() & 0x01, 0x01);
    flash().contents()[0] = 0;
    EXPECT_EQ(flash().contents()[0], 0);
    // The erase's own time ran out long ago, so the status clears at once, without another clock
    // step.
    dev->faults().flashStuckBusy = false;
    EXPECT_EQ(host->flashStatus(), 0x00);
}

TEST_P(FlashTest, SlowFlashFaultStretchesTheNextOperation) {
    unprotect();
    // Arms the fault from the next transfer on. It then waits for an operation to stretch, and the
    // 3 s that pass below do not use it up.
    dev->faults().flashBusyAtTransfer = dev->transfers() + 1;
    dev->faults().flashBusyFor = 2s;
    // reads alone never make the flash busy
    EXPECT_EQ(host->flashStatus() & 0x01, 0x00);
    clock.advance(3s);
    EXPECT_EQ(host->flashStatus() & 0x01, 0x00);
    // the next operation lasts the fault's time, not its own
    host->wren();
    host->writeStatus(0x00);
    // A status write normally takes 10 or 15 ms, so BUSY after a full second shows that the
    // fault's 2 s are in force.
    clock.advance(1s);
    EXPECT_EQ(host->flashStatus() & 0x01, 0x01);
    host->wren();  // ignored while busy
    clock.advance(1s);
    EXPECT_EQ(host->flashStatus(), 0x00);
    // and only that one
    host->wren();
    host->writeStatus(0x00);
    clock.advance(1s);
    EXPECT_EQ(host->flashStatus() & 0x01, 0x00);
}

TEST_P(FlashTest, PowerUpProtection) {
    unprotect();
    // The same device object goes through a power cycle and keeps its flash, but the chip has to
    // be put into ISP mode again through a new host.
    backend.replug(*dev);
    host = std::make_unique<Host>(backend, *dev);
    ASSERT_TRUE(host->enterIsp());
    // BP bits are non-volatile, except on the part that protects itself at every power-up
    EXPECT_EQ(host->flashStatus(), GetParam().aai ? GetParam().freshStatus : 0x00);
}

TEST_P(FlashTest, SaveAndLoadKeepContentsAndStatus) {
    unprotect();
    program(0x100, {0x12, 0x34, 0x56, 0x78});
    // The directory name holds the profile name, so instances for different profiles that run in
    // parallel do not share files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("norvane-sim-" + std::string(GetParam().name));
    std::filesystem::create_directories(dir);
    const auto file = dir / "flash.bin";
    std::string error;
    ASSERT_TRUE(saveFlashImage(flash(), file, &error)) << error;
    // The image is the bare array. The status is kept beside it in a file with ".state" added to
    // the name.
    EXPECT_EQ(std::filesystem::file_size(file), GetParam().size);

    // A second clock and backend ensure that the state can reach the new device through the files
    // alone.
    platform::VirtualClock clock2;
    SimBackend other(clock2);
    auto& dev2 = other.plug(bootConfig(GetParam().name));
    ASSERT_TRUE(loadFlashImage(dev2.chip().flash(), file, &error)) << error;
    EXPECT_EQ(dev2.chip().flash().contents()[0x101], 0x34);
    // The status saved was 0x00, yet the AAI part reads its fresh value: loading acts like a
    // power-up for a part that protects itself then.
    EXPECT_EQ(dev2.chip().flash().status(), GetParam().aai ? GetParam().freshStatus : 0x00);

    // another profile's part refuses the image
    auto& wrong = other.plug(bootConfig(GetParam().aai ? "c2-256" : "bf-aai"));
    EXPECT_FALSE(loadFlashImage(wrong.chip().flash(), file, &error));
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

// --- page program ---

class PageFlashTest : public FlashTest {};
// A derived fixture forms its own suite, so these tests run on the page program parts only, and
// the FlashTest cases are not repeated for it.
INSTANTIATE_TEST_SUITE_P(PageParts, PageFlashTest,
                         ::testing::Values(kProfiles[0], kProfiles[1], kProfiles[2]),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (auto& c : n) {
                                 if (c == '-')
                                     c = '_';
                             }
                             return n;
                         });

TEST_P(PageFlashTest, PageProgramWrapsInsideItsPage) {
    unprotect();
    const std::uint32_t page = GetParam().pageSize;
    // A base above 0 leaves a byte before the page to check. With 256-byte pages, base is 0x400
    // and the write starts at 0x4FE: A1 and A2 land at 0x4FE and 0x4FF, then A3 and A4 wrap to
    // 0x400 and 0x401.
    const std::uint32_t base = 4 * page;
    program(base + page - 2, {0xA1, 0xA2, 0xA3, 0xA4});
    EXPECT_EQ(pattern(base + page - 2, 2), (Bytes{0xA1, 0xA2}));
    EXPECT_EQ(pattern(base, 2), (Bytes{0xA3, 0xA4}));
    EXPECT_EQ(flash().contents()[base + page], 0xFF);
    EXPECT_EQ(flash().contents()[base - 1], 0xFF);
}

TEST_P(PageFlashTest, MoreThanAPageKeepsTheLastBytesOfEachColumn) {
    unprotect();
    const std::uint32_t page = GetParam().pageSize;
    Bytes data(page + 3);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    program(0, data);
    // With 32-byte pages, bytes 32, 33 and 34 replace 0, 1 and 2 before anything is programmed.
    // ANDing both values into the array would give 0 in column 0 instead of 32.
    EXPECT_EQ(flash().contents()[0], static_cast<std::uint8_t>(page));
    EXPECT_EQ(flash().contents()[2], static_cast<std::uint8_t>(page + 2));
    EXPECT_EQ(flash().contents()[3], 3);
    EXPECT_EQ(flash().contents()[page], 0xFF);
}

TEST_P(PageFlashTest, ProgramBusyTimeAndAaiRefused) {
    unprotect();
    host->wren();
    host->pageProgram(0, {0x00});
    // BUSY and WEL together: the latch stays set until the operation ends.
    EXPECT_EQ(host->flashStatus(), 0x03);
    clock.advance(timing().pageProgram);
    EXPECT_EQ(host->flashStatus(), 0x00);

    // With the latch set, the refusal below can only be about AAI support, as its reason confirms.
    host->wren();
    host->aaiFirst(0x10, 0, 0);
    EXPECT_EQ(flash().contents()[0x10], 0xFF);
    EXPECT_EQ(flash().lastIgnored()->reason, "AAI programming not supported by this part");
}

// --- AAI word programming ---

class AaiFlashTest : public FlashTest {};
// The fixed name works because there is one parameter. Names within a suite must be unique, so a
// second AAI part would need a name generator like the ones above.
INSTANTIATE_TEST_SUITE_P(AaiPart, AaiFlashTest, ::testing::Values(kProfiles[3]),
                         [](const auto&) { return std::string("bf_aai"); });

TEST_P(AaiFlashTest, WordSequenceWithWrenAddressFirstAndWrdiLast) {
    unprotect();
    host->wren();
    ASSERT_TRUE(host->aaiFirst(0x201, 0x11, 0x22));  // A0 ignored: starts at 0x200
    EXPECT_TRUE(flash().aaiActive());
    EXPECT_EQ(host->flashStatus(), 0x42);  // AAI and WEL
    ASSERT_TRUE(host->aaiNext(0x33, 0x44));
    ASSERT_TRUE(host->aaiNext(0x55, 0x66));
    // other instructions are refused during the sequence
    EXPECT_EQ(host->read(0x200, 2), (Bytes{0xFF, 0xFF}));
    ASSERT_TRUE(host->wrdi());
    EXPECT_FALSE(flash().aaiActive());
    EXPECT_EQ(host->flashStatus(), 0x00);
    // Six bytes were sent, so the seventh, at 0x206, must still be blank.
    EXPECT_EQ(host->read(0x200, 7), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF}));
    // an 0xAD after WRDI without WREN starts nothing
    host->aaiNext(0x00, 0x00);
    host->aaiFirst(0x300, 0x00, 0x00);
    EXPECT_EQ(flash().contents()[0x300], 0xFF);
    EXPECT_FALSE(flash().aaiActive());
}

TEST_P(AaiFlashTest, MissingWrenStartsNoSequence) {
    unprotect();
    host->aaiFirst(0x400, 0x00, 0x00);
    host->aaiNext(0x00, 0x00);
    EXPECT_FALSE(flash().aaiActive());
    EXPECT_EQ(pattern(0x400, 4), Bytes(4, 0xFF));
    // The counter is not reset in this test, so earlier refusals would count too; hence at least 2
    // and not exactly 2.
    EXPECT_GE(flash().ignoredCommands(), 2u);
}

TEST_P(AaiFlashTest, PageProgramIsRefused) {
    unprotect();
    host->wren();
    host->pageProgram(0, {0x00, 0x00});
    EXPECT_EQ(pattern(0, 2), Bytes(2, 0xFF));
    EXPECT_EQ(flash().lastIgnored()->reason, "page program not supported by this part");
}

TEST(AaiFlashTiming, WordBusyIsObservableWhenMadeLong) {
    platform::VirtualClock clock;
    SimBackend backend(clock);
    auto cfg = bootConfig("bf-aai");
    FlashTiming t = findFlashProfile("bf-aai")->timing;
    // Times below instantBelow count as finished at once. A limit of 0 makes even the 10 us word
    // program show up as busy.
    t.instantBelow = 0ns;
    cfg.flashTiming = t;
    auto& dev = backend.plug(cfg);
    Host host(backend, dev);
    host.enterIsp();
    host.wren();
    host.writeStatus(0);
    clock.advance(t.statusWrite);
    host.wren();
    host.aaiFirst(0, 0x01, 0x02);
    EXPECT_EQ(host.flashStatus(), 0x43);  // AAI, WEL, BUSY
    host.aaiNext(0x03, 0x04);             // too early: ignored
    EXPECT_EQ(dev.chip().flash().lastIgnored()->reason, "busy");
    clock.advance(t.wordProgram);
    // The ignored word did not move the address on, so 0x05 and 0x06 go to addresses 2 and 3,
    // where 0x03 and 0x04 would have gone.
    host.aaiNext(0x05, 0x06);
    // WRDI is itself ignored while the flash is busy, so the last word has to finish first.
    clock.advance(t.wordProgram);
    host.wrdi();
    EXPECT_EQ(host.read(0, 4), (Bytes{0x01, 0x02, 0x05, 0x06}));
}

TEST(FlashProfiles, TimingTable) {
    struct Row {
        const char* name;
        Duration page, word, sector, chip, status;
    };
    // A time of 0 marks a programming method the part does not have.
    const Row rows[] = {
        {"c2-256", 1500us, 0us, 60ms, 2s, 10ms},
        {"c2-32", 1000us, 0us, 60ms, 2s, 10ms},
        {"ef-256", 800us, 0us, 45ms, 3s, 15ms},
        {"bf-aai", 0us, 10us, 25ms, 4s, 10ms},
    };
    // A profile added without a row here fails at this point.
    ASSERT_EQ(flashProfiles().size(), std::size(rows));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const FlashProfile* p = findFlashProfile(r.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->timing.pageProgram, r.page);
        EXPECT_EQ(p->timing.wordProgram, r.word);
        EXPECT_EQ(p->timing.sectorErase, r.sector);
        EXPECT_EQ(p->timing.chipErase, r.chip);
        EXPECT_EQ(p->timing.statusWrite, r.status);
        // Of the non-zero times above, only the 10 us word program falls under this limit.
        EXPECT_EQ(p->timing.instantBelow, 125us);
    }
    EXPECT_EQ(findFlashProfile("nope"), nullptr);
}

TEST(FlashFile, RefusesAnImageOfTheWrongSize) {
    platform::VirtualClock clock;
    SpiFlash flash(clock, *findFlashProfile("c2-256"));
    const auto file = std::filesystem::temp_directory_path() / "norvane-sim-short.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out << "short";
    }
    // Removes a sidecar that an earlier run may have left, so it cannot influence the result.
    std::filesystem::remove(file.string() + ".state");
    std::string error;
    EXPECT_FALSE(loadFlashImage(flash, file, &error));
    EXPECT_NE(error.find("bytes"), std::string::npos);
    EXPECT_FALSE(loadFlashImage(flash, file.string() + ".missing", &error));
    std::filesystem::remove(file);
}

TEST(FlashFile, MissingSidecarKeepsTheStatus) {
    platform::VirtualClock clock;
    SpiFlash flash(clock, *findFlashProfile("c2-32"));
    const auto file = std::filesystem::temp_directory_path() / "norvane-sim-raw.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> bytes(flash.profile().size, 0x11);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::remove(file.string() + ".state");
    ASSERT_TRUE(loadFlashImage(flash, file));
    EXPECT_EQ(flash.contents()[7], 0x11);
    // With no sidecar to read, the load replaces the contents but leaves the status at the fresh
    // value.
    EXPECT_EQ(flash.status(), 0x1C);
    std::filesystem::remove(file);
}

struct BadSidecarCase {
    const char* name;
    const char* text;
};

class FlashFileSidecarTest : public ::testing::TestWithParam<BadSidecarCase> {};

// The image itself has the right size, so the sidecar alone causes the refusal. Both streams are
// closed by the inner scope, which puts their data on disk before the load.
TEST_P(FlashFileSidecarTest, RefusesATruncatedOrCorruptSidecarAndChangesNothing) {
    platform::VirtualClock clock;
    SpiFlash flash(clock, *findFlashProfile("c2-32"));
    const auto file = std::filesystem::temp_directory_path() /
                      (std::string("norvane-sim-side-") + GetParam().name + ".bin");
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> bytes(flash.profile().size, 0x11);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream side(file.string() + ".state");
        side << GetParam().text;
    }
    std::string error;
    bool intact = true;
    EXPECT_FALSE(loadFlashImage(flash, file, &error, &intact));
    EXPECT_NE(error.find(".state"), std::string::npos) << error;
    // The file holds 0x11 throughout, so a blank byte here shows that the sidecar is checked
    // before the array is replaced.
    EXPECT_EQ(flash.contents()[7], 0xFF);  // not loaded half
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + ".state");
}

// Each text breaks one thing: a missing or cut line, a bad hex digit, a value above one byte
// (0x100), an unknown key or word, or one line too few or too many. Even two_lines, whose lines
// are well formed, is refused for lacking the firmware line.
INSTANTIATE_TEST_SUITE_P(
    Sidecars, FlashFileSidecarTest,
    ::testing::Values(BadSidecarCase{"empty", ""}, BadSidecarCase{"no_status", "profile c2-32\n"},
                      BadSidecarCase{"cut_line", "profile c2-32\nstat"},
                      BadSidecarCase{"bad_status", "profile c2-32\nstatus 0x1G\n"},
                      BadSidecarCase{"big_status", "profile c2-32\nstatus 0x100\n"},
                      BadSidecarCase{"unknown_key", "profile c2-32\nstatus 0x00\ncolour red\n"},
                      BadSidecarCase{"bad_firmware",
                                     "profile c2-32\nstatus 0x00\nfirmware maybe\n"},
                      BadSidecarCase{"two_lines", "profile c2-32\nstatus 0x00\n"},
                      BadSidecarCase{"four_lines",
                                     "profile c2-32\nstatus 0x00\nfirmware intact\nfirmware "
                                     "intact\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashFile, KeepsAnInterruptedUpdateAcrossRuns) {
    platform::VirtualClock clock;
    SpiFlash flash(clock, *findFlashProfile("c2-32"));
    const auto file = std::filesystem::temp_directory_path() / "norvane-sim-journal.bin";
    ASSERT_TRUE(saveFlashImage(flash, file));
    // Rewrites the sidecar alone, marking the firmware as not intact; the image stays as saved.
    ASSERT_TRUE(saveFlashSidecar(flash, file, false));
    // Starts as the opposite of the expected result, so the check passes only if the load really
    // sets it. The second load likewise starts from false and expects true.
    bool intact = true;
    // An interrupted update is not a load error: the call succeeds and reports the state through
    // intact.
    ASSERT_TRUE(loadFlashImage(flash, file, nullptr, &intact));
    EXPECT_FALSE(intact);
    // Saving the image anew also marks the firmware as intact again.
    ASSERT_TRUE(saveFlashImage(flash, file));
    ASSERT_TRUE(loadFlashImage(flash, file, nullptr, &intact));
    EXPECT_TRUE(intact);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + ".state");
}

}  // namespace
}  // namespace norvane::sim
