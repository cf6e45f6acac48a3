// SPDX-License-Identifier: MIT
// The chip model: register banks, vendor request checks, ISP mode and keys, the SPI
// pass-through state machine, the firmware mailbox and the HID key command.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/sim/SimHost.h"

namespace norvane::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Exercises the simulated chip through host requests and then looks inside the model to see what
// they did. Tests on this fixture run once in boot mode and once in audio mode, since both must
// reach the same chip behaviour; the mailbox tests have their own fixture because only audio mode
// runs firmware. A refused request shows up as a failed transfer and a higher stall count. Order
// matters throughout: the bank before a register, ISP mode before SPI traffic, and mailbox
// arguments before the command. Time is virtual, so delays pass only when a test advances the
// clock.
class ChipTest : public ::testing::TestWithParam<DeviceMode> {
  protected:
    DeviceConfig config() const {
        return GetParam() == DeviceMode::Audio ? audioConfig() : bootConfig();
    }
    platform::VirtualClock clock;
    SimBackend backend{clock};
};

INSTANTIATE_TEST_SUITE_P(BothPaths, ChipTest,
                         ::testing::Values(DeviceMode::Boot, DeviceMode::Audio),
                         [](const auto& info) {
                             // The returned text becomes the suffix of each test's name, so a
                             // failure says which mode it happened in.
                             return info.param == DeviceMode::Boot ? "Boot" : "Audio";
                         });

TEST_P(ChipTest, SixteenBanksOf256RegistersWithBankSelectEverywhere) {
    auto& dev = backend.plug(config());
    Host host(backend, dev);
    for (std::uint8_t bank = 1; bank < 16; ++bank) {
        ASSERT_TRUE(host.selectBank(bank));
        EXPECT_EQ(host.reg(0x00), bank);
        // Each bank gets its own marker, bank 5 for example 0x15, and all are written before any
        // is read back. If banks shared storage, every read would return the last marker, 0x1F.
        ASSERT_TRUE(host.writeReg(0x55, static_cast<std::uint8_t>(0x10 + bank)));
    }
    for (std::uint8_t bank = 1; bank < 16; ++bank) {
        host.selectBank(bank);
        EXPECT_EQ(host.reg(0x55), 0x10 + bank);
        EXPECT_EQ(dev.chip().peekRegister(bank, 0x55), 0x10 + bank);
    }
    // four bank bits: 0x13 selects bank 3
    host.selectBank(0x13);
    EXPECT_EQ(host.reg(0x00), 0x03);
    EXPECT_EQ(dev.chip().selectedBank(), 3);
    EXPECT_EQ(dev.chip().stalledRequests(), 0u);
}

TEST_P(ChipTest, Bank13WritesAreRecorded) {
    auto& dev = backend.plug(config());
    Host host(backend, dev);
    host.enterIsp();
    host.selectBank(13);
    host.writeReg(0x07, 0x10);
    host.writeReg(0x01, 0x03);
    host.leaveIsp();
    // Bank 13 is still selected after ISP mode is left, so this write is recorded too. The log
    // keeps the order of the writes and leaves out the bank selections themselves.
    host.writeReg(0x07, 0x00);
    const std::vector<RegisterWrite> expected = {
        {13, 0x07, 0x10}, {13, 0x01, 0x03}, {13, 0x07, 0x00}};
    EXPECT_EQ(dev.chip().ispSetupWrites(), expected);
}

TEST_P(ChipTest, IspEntryAndExitCheckTheConfiguredKeys) {
    auto cfg = config();
    cfg.ispKeys = IspKeys{0x1111, 0x2222, 0x3333, 0x4444};
    auto& dev = backend.plug(cfg);
    Host host(backend, dev);
    // The default keys are refused because this chip is configured with others. The next two
    // attempts each have one half of the pair wrong, so both value and index must match.
    EXPECT_FALSE(host.enterIsp(defaultIspKeys()));
    EXPECT_FALSE(host.out(0x84, 0x1111, 0x2223));
    EXPECT_FALSE(host.out(0x84, 0x1112, 0x2222));
    EXPECT_FALSE(dev.chip().ispMode());
    EXPECT_TRUE(host.out(0x84, 0x1111, 0x2222));
    EXPECT_TRUE(dev.chip().ispMode());
    EXPECT_FALSE(host.out(0x85, 0x1111, 0x2222));  // the entry pair does not leave
    EXPECT_TRUE(dev.chip().ispMode());
    EXPECT_TRUE(host.out(0x85, 0x3333, 0x4444));
    EXPECT_FALSE(dev.chip().ispMode());
    // Three refused entries and one refused exit; the two accepted requests add nothing.
    EXPECT_EQ(dev.chip().stalledRequests(), 4u);
    // The reason for the last stall is kept although a successful request came after it.
    EXPECT_NE(dev.chip().lastStall().find("key"), std::string::npos);
}

TEST_P(ChipTest, IspEntryWithDataIsStalled) {
    auto& dev = backend.plug(config());
    Host host(backend, dev);
    const auto k = defaultIspKeys();
    // The keys are right here; the single data byte alone is enough for the refusal.
    EXPECT_FALSE(host.out(0x84, k.enterValue, k.enterIndex, {0}));
    EXPECT_FALSE(dev.chip().ispMode());
}

TEST_P(ChipTest, SpiPassThroughIsRefusedOutsideIspMode) {
    auto& dev = backend.plug(config());
    Host host(backend, dev);
    EXPECT_FALSE(host.spiWrite({0x06}));
    EXPECT_FALSE(host.out(0x81, 3, 1, {0x9F}));
    EXPECT_FALSE(host.in(0x82, 0, 0, 3));
    // The ready poll is refused as well: the count of 4 below includes it, so this is a stall and
    // not an answer of "not ready".
    EXPECT_FALSE(host.spiReady());
    EXPECT_EQ(dev.chip().stalledRequests(), 4u);
    // The refusal happens before the flash: no command reached it, not even the write enable.
    EXPECT_EQ(dev.chip().flash().executedCommands(), 0u);
    ASSERT_TRUE(host.enterIsp());
    EXPECT_EQ(host.jedecId(), (Bytes{0xC2, 0x20, 0x12}));
    ASSERT_TRUE(host.leaveIsp());
    // Leaving ISP mode closes the pass-through again, so access depends on the current mode and
    // not on having entered it once.
    EXPECT_FALSE(host.spiWrite({0x06}));
}

TEST_P(ChipTest, SpiPassThroughOutsideIspModeWhenAllowed) {
    auto cfg = config();
    cfg.allowSpiOutsideIsp = true;
    auto& dev = backend.plug(cfg);
    Host host(backend, dev);
    EXPECT_EQ(host.jedecId(), (Bytes{0xC2, 0x20, 0x12}));
    EXPECT_EQ(dev.chip().stalledRequests(), 0u);
}

// One control request as its setup fields plus the number of data bytes; the name only labels a
// failure.
struct RequestCase {
    const char* name;
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::size_t length;
};

// Checked on the ISP path, where requestType travels as it is.
TEST(ChipRequests, WrongSetupsAreStalled) {
    // In the USB request type, bit 7 gives the direction (0xC3 is IN, 0x43 is OUT) and the low
    // bits the recipient, which is why 0x40 and 0x41 count as wrong although they are vendor
    // requests too. The rows mostly vary one field around a request: 0x90, for example, appears
    // with another direction, recipient, length, register number and value.
    const std::vector<RequestCase> cases = {
        {"register write as IN", 0xC3, 0x90, 0, 0x10, 1},
        {"register read as OUT", 0x43, 0x91, 0, 0x10, 1},
        {"register write, type 0x40", 0x40, 0x90, 0, 0x10, 1},
        {"register write, type 0x41", 0x41, 0x90, 0, 0x10, 1},
        {"register read, type 0xC0", 0xC0, 0x91, 0, 0x10, 1},
        {"register write of 2 bytes", 0x43, 0x90, 0, 0x10, 2},
        {"register write without data", 0x43, 0x90, 0, 0x10, 0},
        {"register 0x100", 0x43, 0x90, 0, 0x100, 1},
        {"register write with a value", 0x43, 0x90, 1, 0x10, 1},
        {"SPI write with index 2", 0x43, 0x80, 0, 2, 1},
        {"SPI write with a value", 0x43, 0x80, 1, 1, 1},
        {"SPI read start with index 0", 0x43, 0x81, 1, 0, 1},
        {"SPI read start with 2 bytes", 0x43, 0x81, 1, 1, 2},
        {"SPI read start of 257 bytes", 0x43, 0x81, 257, 1, 1},
        {"SPI ready of 2 bytes", 0xC3, 0x83, 0, 0, 2},
        {"SPI read data of 257 bytes", 0xC3, 0x82, 0, 0, 257},
        {"ISP entry as IN", 0xC3, 0x84, 0, 0, 0},
        {"unknown vendor request", 0x43, 0x86, 0, 0, 0},
        {"unknown vendor request 0x92", 0xC3, 0x92, 0, 0, 1},
        {"standard request other than the probe", 0x80, 0x00, 0, 0, 2},
        {"class request", 0xA1, 0x01, 0, 0, 1},
    };
    platform::VirtualClock clock;
    SimBackend backend(clock);
    auto& dev = backend.plug(bootConfig());
    Host host(backend, dev);
    // ISP mode comes first so that the SPI rows are refused for their setup; outside it they would
    // stall anyway and prove nothing.
    ASSERT_TRUE(host.enterIsp());
    std::uint64_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(c.length, 0);
        EXPECT_FALSE(host.transfer(c.requestType, c.request, c.value, c.index, data));
        // Counting up with each row demands exactly one stall per request, so a row that fails for
        // another reason is noticed at once.
        EXPECT_EQ(dev.chip().stalledRequests(), ++expected);
    }
    // The backend found every request well formed, which leaves the chip as the one that refused
    // them.
    EXPECT_EQ(backend.malformedRecords(), 0u);
}

TEST_P(ChipTest, SpiWriteContinuesWithIndex0AndEndsWithIndex1) {
    auto& dev = backend.plug(config());
    Host host(backend, dev);
    host.enterIsp();
    auto& flash = dev.chip().flash();
    // WREN in two pieces: nothing happens until chip select rises
    EXPECT_TRUE(host.spiWrite({}, false));
    EXPECT_TRUE(flash.selected());
    EXPECT_TRUE(host.spiWrite({0x06}, false));
    EXPECT_EQ(flash.executedCommands(), 0u);
    // No byte is sent here either: ending the transfer raises chip select, and that is what
    // carries out the 0x06 sent before.
    EXPECT_TRUE(host.spiWrite({}, true));
    EXPECT_FALSE(flash.selected());
    EXPECT_EQ(flash.executedCommands(), 1u);
    // Bit 1 of the status register is the write enable latch, so the command sent in pieces had
    // its full effect.
    EXPECT_EQ(host.flashStatus() & 0x02, 0x02);
}

TEST_P(ChipTest, SpiReadStartFillsTheReadBuffer) {
    auto& dev = backend.plug(config());
    auto& flash = dev.chip().flash();
    for (std::size_t i = 0; i < 256; ++i) {
        // Each byte holds the low part of its own address, so a read from the wrong place shows in
        // the values.
        flash.contents()[0x1000 + i] = static_cast<std::uint8_t>(i);
    }
    Host host(backend, dev);
    host.enterIsp();
    // The value is the number of bytes to read, and the data is what goes to the flash first: the
    // read command 0x03 and the address. The result waits in the chip's buffer until request 0x82
    // fetches it.
    ASSERT_TRUE(host.out(0x81, 64, 1, Host::withAddress(0x03, 0x1040)));
    EXPECT_EQ(host.spiReady(), true);
    auto data = host.in(0x82, 0, 0, 64);
    ASSERT_TRUE(data);
    for (std::size_t i = 0; i < 64; ++i) {
        // Reading 64 bytes from 0x1040 must give 0x40 up to 0x7F.
        EXPECT_EQ((*data)[i], 0x40 + i);
    }
    // 0x82 may fetch fewer bytes than were read
    EXPECT_EQ(host.in(0x82, 0, 0, 2), (Bytes{0x40, 0x41}));
}

TEST_P(ChipTest, SpiReadyAfterInjectedNotReadyPolls) {
    auto cfg = config();
    // With 3 set, the first three polls after a transfer say not ready and the fourth and later
    // ones say ready.
    cfg.faults.spiNotReadyPolls = 3;
    auto& dev = backend.plug(cfg);
    Host host(backend, dev);
    host.enterIsp();
    ASSERT_TRUE(host.out(0x81, 3, 1, {0x9F}));
    EXPECT_EQ(host.spiReady(), false);
    EXPECT_EQ(host.spiReady(), false);
    EXPECT_EQ(host.spiReady(), false);
    EXPECT_EQ(host.spiReady(), true);
    EXPECT_EQ(host.spiReady(), true);
    // every SPI transfer starts the count again
    ASSERT_TRUE(host.spiWrite({0x06}));
    EXPECT_EQ(host.spiReady(), false);
}

TEST_P(ChipTest, SpiNeverReady) {
    auto& dev = backend.plug(config());
    Host host(backend, dev);
    host.enterIsp();
    dev.faults().spiNeverReady = true;
    // The host's read must give up and return no value when the chip never becomes ready, instead
    // of polling forever.
    EXPECT_FALSE(host.spiRead({0x9F}, 3).has_value());
    dev.faults().spiNeverReady = false;
    // Once the fault is cleared the next read works, so the abandoned one leaves nothing behind
    // that blocks it.
    EXPECT_EQ(host.jedecId().size(), 3u);
}

TEST_P(ChipTest, FirmwareRegistersAndDescriptorVersion) {
    auto cfg = config();
    cfg.firmwareMajor = 2;
    cfg.firmwareMinor = 10;
    cfg.streamStatus = {0x09, 0x5A, 0x03};
    auto& dev = backend.plug(cfg);
    Host host(backend, dev);
    host.selectBank(0);
    const bool audio = GetParam() == DeviceMode::Audio;
    // no firmware runs in boot mode: the registers it keeps read 0
    EXPECT_EQ(host.reg(0xAE), audio ? 2 : 0);
    EXPECT_EQ(host.reg(0xAF), audio ? 10 : 0);
    EXPECT_EQ(host.reg(0xA4), audio ? 0x09 : 0);
    EXPECT_EQ(host.reg(0xA5), audio ? 0x5A : 0);
    EXPECT_EQ(host.reg(0xA6), audio ? 0x03 : 0);
    // read-only for the host
    EXPECT_TRUE(host.writeReg(0xAE, 7));
    EXPECT_EQ(host.reg(0xAE), audio ? 2 : 0);
    // Changes made on the model show at once in audio mode without a replug; in boot mode the
    // registers go on reading 0.
    dev.chip().setFirmwareVersion(3, 1);
    dev.chip().setStreamStatus({0x01, 0, 0x05});
    EXPECT_EQ(host.reg(0xAE), audio ? 3 : 0);
    EXPECT_EQ(host.reg(0xA6), audio ? 0x05 : 0);
}

// --- mailbox (audio mode: firmware running) ---

class MailboxTest : public ::testing::Test {
  protected:
    // The host side of one mailbox command, as the tool does it.
    bool command(Host& host, std::uint8_t cmd, std::uint8_t sub, std::uint8_t arg, Bytes& data) {
        // The mailbox registers are in bank 0; with another bank selected, the writes below would
        // land elsewhere.
        host.selectBank(0);
        // The lowest bit of the subcommand gives the direction: 0x20 writes the parameter record
        // and 0x21 reads it. For a write, the data must be in the registers from 0x93 on before
        // the command starts.
        if ((sub & 1) == 0) {
            for (std::size_t i = 0; i < data.size(); ++i) {
                host.writeReg(static_cast<std::uint8_t>(0x93 + i), data[i]);
            }
        }
        host.writeReg(0x91, sub);
        host.writeReg(0x92, arg);
        // Written last because this register starts the command; the firmware would otherwise work
        // with old arguments.
        host.writeReg(0x90, cmd);
        bool done = false;
        // Polls for the answer 0xEE at most 20 times, 10 ms apart, which gives up after 200 ms of
        // virtual time.
        for (int i = 0; i < 20 && !done; ++i) {
            clock.sleepMs(10);
            done = host.reg(0x90) == 0xEE;
        }
        // This runs with or without an answer. A read copies whatever the registers hold and
        // leaves the command register alone, so data counts only if the result is true; a write
        // clears the command register for the next command.
        if (sub & 1) {
            for (std::size_t i = 0; i < data.size(); ++i) {
                data[i] = host.reg(static_cast<std::uint8_t>(0x93 + i));
            }
        } else {
            host.writeReg(0x90, 0);
        }
        return done;
    }

    platform::VirtualClock clock;
    SimBackend backend{clock};
};

TEST_F(MailboxTest, ParameterRecordSetAndReadBack) {
    auto& dev = backend.plug(audioConfig());
    Host host(backend, dev);
    Bytes rec(4, 0);
    ASSERT_TRUE(command(host, 0x10, 0x21, 0, rec));
    // A fresh device answers with its default record, whose first byte 0xA1 later tests use to
    // recognise an unchanged store.
    EXPECT_EQ(rec, (Bytes{0xA1, 0x00, 0x00, 0x00}));

    Bytes set{0x35, 0x12, 0x34, 0xFF};
    ASSERT_TRUE(command(host, 0x10, 0x20, 0, set));
    EXPECT_EQ(host.reg(0x90), 0x00);  // cleared by the host after a write
    rec.assign(4, 0);
    ASSERT_TRUE(command(host, 0x10, 0x21, 0, rec));
    // byte 3 bit 7 is the chip's: no EEPROM here
    EXPECT_EQ(rec, (Bytes{0x35, 0x12, 0x34, 0x7F}));

    const auto log = dev.chip().mailboxLog();
    // Read, write, read: entry 1 is the write checked below.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].command, 0x10);
    EXPECT_EQ(log[1].subCommand, 0x20);
    EXPECT_EQ(log[1].data[0], 0x35);
    EXPECT_TRUE(log[1].answered);
}

TEST_F(MailboxTest, CompletionTakesTheConfiguredDelay) {
    auto cfg = audioConfig();
    cfg.mailboxDelay = 25ms;
    auto& dev = backend.plug(cfg);
    Host host(backend, dev);
    host.selectBank(0);
    host.writeReg(0x91, 0x21);
    host.writeReg(0x92, 0);
    host.writeReg(0x90, 0x10);
    clock.advance(24ms);
    // Until the delay is over the register still shows the command itself, so the host can tell
    // waiting (0x10) from done (0xEE). At 24 ms of 25 it is still waiting.
    EXPECT_EQ(host.reg(0x90), 0x10);
    clock.advance(1ms);
    EXPECT_EQ(host.reg(0x90), 0xEE);
}

TEST_F(MailboxTest, EepromPresentBitAndTheStoreSurvivesReplugOnlyWithEeprom) {
    for (bool eeprom : {false, true}) {
        SCOPED_TRACE(eeprom);
        auto cfg = audioConfig();
        cfg.eepromPresent = eeprom;
        auto& dev = backend.plug(cfg);
        {
            Host host(backend, dev);
            Bytes rec(4, 0);
            ASSERT_TRUE(command(host, 0x10, 0x21, 0, rec));
            // The record is all the default except for the chip's own bit in byte 3, which reads
            // 0x80 with an EEPROM.
            EXPECT_EQ(rec[3], eeprom ? 0x80 : 0x00);
            Bytes set{0x91, 0, 0, 0};
            ASSERT_TRUE(command(host, 0x10, 0x20, 0, set));
        }
        backend.replug(dev);
        // A new host is needed because handles opened before the replug stay dead.
        Host host(backend, dev);
        Bytes rec(4, 0);
        ASSERT_TRUE(command(host, 0x10, 0x21, 0, rec));
        // With an EEPROM the written 0x91 survives the power cycle; without one the record falls
        // back to the default 0xA1.
        EXPECT_EQ(rec[0], eeprom ? 0x91 : 0xA1);
    }
}

TEST_F(MailboxTest, VidPidAndStringsInChunks) {
    auto& dev = backend.plug(audioConfig());
    Host host(backend, dev);
    // The ID travels as four text characters, not as a number, and is read back with the next odd
    // subcommand.
    Bytes vid{'2', 'f', 'c', '0'};
    ASSERT_TRUE(command(host, 0x10, 0x08, 0, vid));
    Bytes pid{'6', '0', '1', '2'};
    ASSERT_TRUE(command(host, 0x10, 0x0A, 0, pid));
    Bytes back(4, 0);
    ASSERT_TRUE(command(host, 0x10, 0x09, 0, back));
    EXPECT_EQ(back, vid);
    ASSERT_TRUE(command(host, 0x10, 0x0B, 0, back));
    EXPECT_EQ(back, pid);

    // "Norvane-inc": chunk 0 = length byte and "Norvane", chunk 1 = "-inc"
    const std::string text = "Norvane-inc";
    // The length byte counts the text only, 11 here, so the whole packet is 12 bytes: one chunk of
    // 8 and one of 4. The third argument of each command is the chunk number.
    Bytes packet{static_cast<std::uint8_t>(text.size())};
    packet.insert(packet.end(), text.begin(), text.end());
    Bytes chunk0(packet.begin(), packet.begin() + 8);
    Bytes chunk1(packet.begin() + 8, packet.end());
    ASSERT_TRUE(command(host, 0x10, 0x14, 0, chunk0));
    ASSERT_TRUE(command(host, 0x10, 0x14, 1, chunk1));
    const auto store = dev.chip().parameterStore();
    EXPECT_EQ(store.text(1), "Norvane-inc");
    // The neighbouring strings keep their configured values, so a write to one string does not
    // spill into the others.
    EXPECT_EQ(store.text(0), dev.config().manufacturer);
    EXPECT_EQ(store.text(2), dev.config().serialNumber);
    EXPECT_EQ(std::string(store.vidText.begin(), store.vidText.end()), "2fc0");

    // read back in chunks of eight
    Bytes r0(8, 0);
    Bytes r1(8, 0);
    ASSERT_TRUE(command(host, 0x10, 0x15, 0, r0));
    ASSERT_TRUE(command(host, 0x10, 0x15, 1, r1));
    EXPECT_EQ(r0, chunk0);
    // Only the first 4 of the 8 bytes belong to the text; the rest of the last chunk is not
    // checked.
    EXPECT_EQ(Bytes(r1.begin(), r1.begin() + 4), chunk1);

    // an empty string is one chunk with the length byte 0
    Bytes empty{0};
    ASSERT_TRUE(command(host, 0x10, 0x18, 0, empty));
    EXPECT_EQ(dev.chip().parameterStore().text(2), "");
}

TEST_F(MailboxTest, SilentFirmwareNeverAnswers) {
    auto cfg = audioConfig();
    cfg.faults.mailboxSilent = true;
    auto& dev = backend.plug(cfg);
    Host host(backend, dev);
    Bytes set{1, 2, 3, 4};
    const auto start = clock.now();
    EXPECT_FALSE(command(host, 0x10, 0x20, 0, set));
    // 20 polls of 10 ms, to the exact millisecond, because register transfers cost no time in this
    // configuration.
    EXPECT_EQ(clock.now() - start, 200ms);
    EXPECT_EQ(host.reg(0x90), 0x00);  // the host cleared it
    // Silent firmware does not even log the command, unlike an unknown command, which is logged as
    // unanswered.
    EXPECT_TRUE(dev.chip().mailboxLog().empty());
    EXPECT_EQ(dev.chip().parameterStore().record[0], 0xA1);
}

TEST_F(MailboxTest, NoFirmwareInBootMode) {
    auto& dev = backend.plug(bootConfig());
    Host host(backend, dev);
    Bytes rec(4, 0);
    EXPECT_FALSE(command(host, 0x10, 0x21, 0, rec));
    EXPECT_EQ(rec, Bytes(4, 0));  // the data registers were never filled
    // The command is still there: no firmware took it, and the host clears the register only after
    // a write.
    EXPECT_EQ(host.reg(0x90), 0x10);
    EXPECT_TRUE(dev.chip().mailboxLog().empty());
}

TEST_F(MailboxTest, UnknownCommandIsLoggedButNotAnswered) {
    auto& dev = backend.plug(audioConfig());
    Host host(backend, dev);
    Bytes none;
    EXPECT_FALSE(command(host, 0x55, 0x00, 0, none));
    const auto log = dev.chip().mailboxLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, 0x55);
    EXPECT_FALSE(log[0].answered);
}

TEST_F(MailboxTest, HidKeyIsAnsweredWith0x31) {
    auto& dev = backend.plug(audioConfig());
    Host host(backend, dev);
    host.selectBank(0);
    for (std::uint8_t key : {0x40, 0x02, 0x10, 0x01, 0x20}) {
        host.writeReg(0x91, key);
        // Key commands use the same registers but answer with 0x31 instead of 0xEE. Nobody clears
        // the register between keys; writing 0x30 again replaces the previous answer, so each
        // round waits for a new one.
        host.writeReg(0x90, 0x30);
        EXPECT_EQ(host.reg(0x90), 0x30);  // not yet
        bool seen = false;
        for (int i = 0; i < 10 && !seen; ++i) {
            clock.sleepMs(10);
            seen = host.reg(0x90) == 0x31;
        }
        EXPECT_TRUE(seen);
    }
    // Keys are recorded in the order sent and in a list of their own, apart from the mailbox log.
    EXPECT_EQ(dev.chip().hidKeys(), (std::vector<std::uint8_t>{0x40, 0x02, 0x10, 0x01, 0x20}));
    EXPECT_TRUE(dev.chip().mailboxLog().empty());
}

TEST_F(MailboxTest, HidKeyUnansweredWhenSilent) {
    auto& dev = backend.plug(audioConfig());
    dev.faults().mailboxSilent = true;
    Host host(backend, dev);
    host.selectBank(0);
    host.writeReg(0x91, 0x01);
    host.writeReg(0x90, 0x30);
    clock.sleepMs(100);
    // After the 100 ms in which a working firmware answers, the register still holds the command,
    // and the key was not recorded either.
    EXPECT_EQ(host.reg(0x90), 0x30);
    EXPECT_TRUE(dev.chip().hidKeys().empty());
}

}  // namespace
}  // namespace norvane::sim
