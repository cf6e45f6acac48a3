// SPDX-License-Identifier: MIT
// The engineering operations against the simulated chip: I2C slaves at chosen addresses,
// free-form transactions on the bus, stream status, HID keys; and the pure decoding rules.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "device/ChannelLease.h"
#include "device/I2cMaster.h"
#include "eng/HidKeys.h"
#include "eng/I2cTransaction.h"
#include "eng/RegisterGrid.h"
#include "eng/StreamStatus.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/support/DeviceResultPrint.h"

namespace norvane::eng {
namespace {

// Runs register grids, bus transactions, stream status reads and HID keys against a simulated
// chip, and checks both what the caller gets back and what the simulated side saw. A fixture test
// first calls plug(), since dev is null until then, and acts through device or a grid built on a
// register space. It then looks at the shadow entries, the bus log or the chip's registers, which
// can be read without going through the channel. The plain tests at the decoding tables and page
// notes need no device and compare pure functions with literal rows.
class SimChipTest : public ::testing::Test {
  protected:
    // Each object below is constructed from ones above it, so the declaration order is also the
    // required construction order.
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    NorvaneUsb usb{backend};
    ChipCommands chip{usb, clock};
    I2cMaster master{chip};
    hold::DeviceGuard guard;
    DeviceAccess device{chip, guard};
    sim::SimDevice* dev = nullptr;

    // Finding the device is part of the setup, because the operations answer NoDevice without it.
    // The function returns void because ASSERT_TRUE can only be used in such a function.
    void plug(sim::DeviceConfig config = {}) {
        dev = &backend.plug(config);
        usb.setAccessPath(AccessPath::AudioDriver);
        usb.setMatchString("vid_2fc6&pid_f080");
        ASSERT_TRUE(usb.findDevice());
    }
    static sim::DeviceConfig withSlaveAt(std::uint8_t address) {
        sim::DeviceConfig config;
        sim::I2cSlaveConfig slave;
        slave.address = address;
        // Each register holds 255 minus its own number, so a byte read back shows which register
        // it came from: 0x05 holds 0xFA and 0x10 holds 0xEF. The counter is an int because an
        // 8-bit one would wrap to 0 before reaching 256.
        for (int r = 0; r < 256; ++r) {
            slave.registers[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(255 - r);
        }
        config.i2cSlaves = {slave};
        return config;
    }
    // In the log text S, Sr and P are start, repeated start and stop, W and R are bytes written
    // and read, and + or - tells whether the byte was acknowledged. Slave addresses appear in
    // their 8-bit form, so a slave at 0x60 is read through 0x61.
    std::string busLog() const { return sim::formatI2cLog(dev->chip().i2c().log()); }
    void expectWellFormed() const { EXPECT_EQ(backend.malformedRecords(), 0u); }
};

TEST_F(SimChipTest, I2cGridReadsTheSlaveAtTheSharedAddressEvenAfterBankZeroWasSelected) {
    plug(withSlaveAt(0x60));
    std::uint8_t address = 0x20;
    // The space refers to the address variable instead of keeping its value, so the later
    // assignment of 0x60 redirects this same grid without rebuilding it.
    I2cRegisterSpace space(master, address);
    RegisterGrid grid(device, space, kI2cPageRules);

    // no slave at 0x20: the read fails and the entry keeps its value
    EXPECT_EQ(grid.readOne(0x05), DeviceOutcome::NotAcknowledged);
    EXPECT_EQ(grid.entry(0x05), 0x00);

    address = 0x60;  // set through an address edit
    {
        // The lease holds the channel open for the one direct chip command, and the braces end it
        // before the grid starts an action of its own.
        const ChannelLease open(usb);
        ASSERT_TRUE(chip.selectBank(0));  // what the device monitor's version read leaves behind
    }
    // Drops the unanswered attempt at 0x20, so that the log compared below holds just the one
    // successful read.
    dev->chip().i2c().clearLog();
    EXPECT_EQ(grid.readOne(0x05), DeviceOutcome::Done);
    EXPECT_EQ(grid.entry(0x05), 255 - 0x05);
    // The register number goes out on the write address, then a repeated start turns the bus
    // around. The single data byte, 0xFA, is also the last one, so the master ends the read by not
    // acknowledging it.
    EXPECT_EQ(busLog(), "S W60+ W05+ Sr W61+ RFA- P");
    expectWellFormed();
}

TEST_F(SimChipTest, I2cReadAllFillsEveryShadowEntryFromTheSlave) {
    plug(withSlaveAt(0x20));
    const std::uint8_t address = 0x20;
    I2cRegisterSpace space(master, address);
    RegisterGrid grid(device, space, kI2cPageRules);
    // The first callback returns true every time and the second ignores its arguments, so nothing
    // here cuts the read short and Done has to mean that all 256 entries were filled.
    EXPECT_EQ(grid.readAll(
                      16, 16, [] { return true; }, [](std::uint8_t, bool) {})
                  .result,
              DeviceOutcome::Done);
    for (int r = 0; r < 256; ++r) {
        ASSERT_EQ(grid.entry(static_cast<std::uint8_t>(r)), 255 - r) << r;
    }
    expectWellFormed();
}

TEST_F(SimChipTest, I2cWriteReadsBackAfterThirtyMilliseconds) {
    plug(withSlaveAt(0x20));
    const std::uint8_t address = 0x20;
    I2cRegisterSpace space(master, address);
    RegisterGrid grid(device, space, kI2cPageRules);
    // The slave starts with 0xEF in register 0x10, so finding 0xA5 there shows that the write
    // arrived. It is checked twice, as the value the grid read back and directly in the slave.
    const WriteResult r = grid.writeBits(0x10, 0xA5);
    EXPECT_EQ(r.outcome, DeviceOutcome::Done);
    EXPECT_EQ(r.readBack, 0xA5);
    EXPECT_EQ(dev->chip().i2c().slave(0x20)->registers[0x10], 0xA5);
}

TEST_F(SimChipTest, ChipRegisterThatDoesNotKeepItsValueReadsBackTheChipsValue) {
    sim::DeviceConfig config;
    // Register 0x50 stays at 0x3C whatever is written to it. The result therefore keeps the two
    // values apart, 0xFF as written and 0x3C as read back, and the shadow entry follows the chip
    // and not the request.
    config.fixedRegisters = {{0, 0x50, 0x3C}};
    plug(config);
    ChipRegisterSpace space(chip);
    RegisterGrid grid(device, space, kRegisterPageRules);
    const WriteResult r = grid.key(0x50, GridKey::Enter, 0xFF);
    EXPECT_EQ(r.written, 0xFF);
    EXPECT_EQ(r.readBack, 0x3C);
    EXPECT_EQ(grid.entry(0x50), 0x3C);
}

TEST_F(SimChipTest, WritingRegisterZeroSwitchesTheBankTheGridReads) {
    sim::DeviceConfig config;
    plug(config);
    // The value is placed straight into bank 3 while the grid has not yet selected it. Entry 0x44
    // can only become 0x9E if the write of 0x03 to register 0x00 really moved the following reads
    // to that bank.
    dev->chip().pokeRegister(3, 0x44, 0x9E);
    ChipRegisterSpace space(chip);
    RegisterGrid grid(device, space, kRegisterPageRules);
    grid.key(0x00, GridKey::Enter, 0x03);
    EXPECT_EQ(grid.entry(0x00), 0x03);
    EXPECT_EQ(grid.readAll(
                      16, 16, [] { return true; }, [](std::uint8_t, bool) {})
                  .result,
              DeviceOutcome::Done);
    EXPECT_EQ(grid.entry(0x44), 0x9E);
}

TEST_F(SimChipTest, SpecialWriteIsOneTransactionOfCommandThenData) {
    plug(withSlaveAt(0x20));
    const std::array<std::uint8_t, 3> command{0xA0, 0x01, 0x02};
    const std::array<std::uint8_t, 2> data{0x55, 0xAA};
    EXPECT_EQ(writeCommandData(device, 0x20, command, data), DeviceOutcome::Done);
    // Command and data follow each other after a single address byte, with no repeated start
    // between them, so the slave sees five bytes in a row.
    EXPECT_EQ(busLog(), "S W20+ WA0+ W01+ W02+ W55+ WAA+ P");
    expectWellFormed();
}

TEST_F(SimChipTest, SpecialReadUsesTheReadAddressAndFillsOnlyOnSuccess) {
    plug(withSlaveAt(0x60));
    const std::array<std::uint8_t, 1> command{0x10};
    std::array<std::uint8_t, 2> out{0x11, 0x22};
    EXPECT_EQ(readCommandData(device, 0x60, command, out), DeviceOutcome::Done);
    // The answer starts at the register named by the command and moves on by one for each byte:
    // 255 - 0x10 is 0xEF, then 0xEE. Only the last byte is left unacknowledged.
    EXPECT_EQ(busLog(), "S W60+ W10+ Sr W61+ REF+ REE- P");
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xEF, 0xEE}));

    // No slave sits at 0x20, so the buffer must still hold its starting bytes afterwards. A caller
    // can thus keep showing old data after a failed read.
    std::array<std::uint8_t, 2> untouched{0x11, 0x22};
    EXPECT_EQ(readCommandData(device, 0x20, command, untouched), DeviceOutcome::NotAcknowledged);
    EXPECT_EQ(untouched, (std::array<std::uint8_t, 2>{0x11, 0x22}));
    EXPECT_EQ(writeCommandData(device, 0x20, command, command), DeviceOutcome::NotAcknowledged);
}

TEST_F(SimChipTest, SpecialTransactionsWithoutADeviceSendNothing) {
    plug(withSlaveAt(0x20));
    // The slave is still plugged in and would answer, so an empty bus log shows that the calls
    // were refused and not merely left unanswered.
    usb.clearFound();
    const std::array<std::uint8_t, 1> command{0x10};
    std::array<std::uint8_t, 1> out{0x7E};
    EXPECT_EQ(writeCommandData(device, 0x20, command, command), DeviceOutcome::NoDevice);
    EXPECT_EQ(readCommandData(device, 0x20, command, out), DeviceOutcome::NoDevice);
    EXPECT_TRUE(dev->chip().i2c().log().empty());
}

TEST(ByteFromText, FirstTwoCharactersAsHexAnythingElseIsZero) {
    struct Case {
        const char* text;
        std::uint8_t value;
    };
    // The first character gives the high digit and the second the low one, each judged by itself,
    // and a missing or non-hex character counts as 0. So "5" becomes 0x50 and not 0x05, "x7"
    // becomes 0x07, and "1234" stops at 0x12.
    for (const Case c :
         {Case{"5", 0x50}, Case{"g", 0x00}, Case{"", 0x00}, Case{"ab", 0xAB}, Case{"1234", 0x12},
          Case{"A0", 0xA0}, Case{"x7", 0x07}, Case{" F", 0x0F}, Case{"FF", 0xFF}}) {
        EXPECT_EQ(byteFromText(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(StreamStatusDecoding, LabelsFollowConnectionMuteFormatAndRate) {
    struct Case {
        std::uint8_t rate, status;
        const char* connect;
        const char* mute;  // nullptr: the text is kept
        bool muteEnabled, detailsEnabled;
        const char* format;
        const char* freq;
    };
    const StatusWords words;
    const RateLabels pcm = makePcmRateLabels();
    const RateLabels dsd = makeDsdRateLabels();
    // In these rows status bit 0 goes with connected, bit 1 with DSD and bit 2 with mute, while
    // the upper bits change nothing: 0xF3 reads like 0x03. The rate's upper half is ignored too,
    // so 0xF1 gives the label for 1. The format picks the table, which is why rate 0x04 is
    // 176.4KHz for PCM but blank for DSD. When disconnected or muted, format and rate are left as
    // they were.
    const Case cases[] = {
        {0x04, 0x00, "USB Disconnected", nullptr, false, false, nullptr, nullptr},
        {0x04, 0xF8, "USB Disconnected", nullptr, false, false, nullptr, nullptr},
        {0x04, 0x05, "USB connected", "Mute", true, false, nullptr, nullptr},
        {0x04, 0x01, "USB connected", "Playing", true, true, "PCM", "176.4KHz"},
        {0x09, 0x03, "USB connected", "Playing", true, true, "DSD", " DSD 128"},
        {0x01, 0x03, "USB connected", "Playing", true, true, "DSD", " DoP 128"},
        {0xF1, 0x01, "USB connected", "Playing", true, true, "PCM", "   48KHz"},
        {0x0A, 0x01, "USB connected", "Playing", true, true, "PCM", "        "},
        {0x04, 0x03, "USB connected", "Playing", true, true, "DSD", "        "},
        {0x0C, 0xF3, "USB connected", "Playing", true, true, "DSD", "        "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << int(c.rate) << " status " << int(c.status));
        const StreamStatusView v = decodeStreamStatus({c.rate, 0, c.status}, words, pcm, dsd);
        EXPECT_EQ(v.connect, c.connect);
        EXPECT_EQ(v.mute.has_value(), c.mute != nullptr);
        if (c.mute) {
            EXPECT_EQ(*v.mute, c.mute);
        }
        EXPECT_EQ(v.muteEnabled, c.muteEnabled);
        EXPECT_EQ(v.detailsEnabled, c.detailsEnabled);
        // The placeholder stands for an absent value on both sides, so one comparison covers both
        // a label that must match and a label that must be left alone.
        EXPECT_EQ(v.format.value_or("<kept>"), c.format ? c.format : "<kept>");
        EXPECT_EQ(v.rate.value_or("<kept>"), c.freq ? c.freq : "<kept>");
    }
}

TEST(StreamStatusDecoding, EveryRateTextIsEightCharacters) {
    for (const RateLabels& labels : {makePcmRateLabels(), makeDsdRateLabels()}) {
        // Shorter labels are padded with spaces, as in "   48KHz" with three in front, and a rate
        // without a name is eight spaces, not an empty text.
        for (const std::string& text : labels) {
            EXPECT_EQ(text.size(), kRateLabelLength) << '"' << text << '"';
        }
    }
}

TEST_F(SimChipTest, StatusComesFromTheChipsStreamRegisters) {
    plug();
    dev->chip().setStreamStatus({0x09, 0x00, 0x03});
    StreamStatusBytes bytes;
    EXPECT_EQ(readStreamStatus(device, bytes), DeviceOutcome::Done);
    EXPECT_EQ(bytes.streamRate, 0x09);
    EXPECT_EQ(bytes.streamStatus, 0x03);
}

TEST_F(SimChipTest, HidKeyIsAcknowledgedOrGivenUpWhenTheFirmwareIsSilent) {
    plug();
    EXPECT_EQ(sendHidKey(device, 0x10), DeviceOutcome::Done);
    EXPECT_EQ(dev->chip().hidKeys(), (std::vector<std::uint8_t>{0x10}));

    dev->faults().mailboxSilent = true;
    // The clock is virtual, so the waiting is measured as simulated time. The bound is a lower one
    // and leaves room for other waits in the same call.
    const auto before = clock.now();
    EXPECT_EQ(sendHidKey(device, 0x20), DeviceOutcome::TimedOut);
    // ten polls of register 0x90, 10 ms apart, before it is given up
    EXPECT_GE(clock.now() - before, std::chrono::milliseconds(10 * 10));
    // The list still holds only the first key, 0x10; the silent firmware did not take 0x20.
    EXPECT_EQ(dev->chip().hidKeys().size(), 1u);
    expectWellFormed();
}

TEST(HidKeyTable, NamesCaptionsAndCodesByButtonNumber) {
    // The codes are listed in button order, and n indexes both arrays, so a key added to kHidKeys
    // needs its code here as well.
    const std::array<std::uint8_t, 5> codes{0x40, 0x02, 0x10, 0x01, 0x20};
    for (std::size_t n = 0; n < kHidKeys.size(); ++n) {
        EXPECT_EQ(kHidKeys[n].code, codes[n]);
        ASSERT_TRUE(hidKeyNamed(kHidKeys[n].name));
        EXPECT_EQ(hidKeyNamed(kHidKeys[n].name)->code, codes[n]);
    }
    EXPECT_EQ(kHidKeys[3].caption, "HID Vol +");
    EXPECT_FALSE(hidKeyNamed("mute"));
}

// The register page's space keeps the bank the user chose through register 0x00, whatever
// other actions select in between (the monitor's version read selects bank 0 every second).
TEST_F(SimChipTest, ThePagesSpaceSelectsTheChosenBankAgainAtEveryAction) {
    plug();
    sim::SimChip& simChip = dev->chip();
    // Register 0x44 gets a different value in each of the two banks, so the value read tells which
    // bank was selected: 0x9E for bank 3, 0x11 for bank 0.
    simChip.pokeRegister(3, 0x44, 0x9E);
    simChip.pokeRegister(0, 0x44, 0x11);
    ChosenBankRegisterSpace space(chip);
    RegisterGrid grid(device, space, kRegisterPageRules);
    EXPECT_EQ(grid.key(0x00, GridKey::Enter, 0x03).outcome, DeviceOutcome::Done);
    EXPECT_EQ(space.chosenBank(), 3);

    // another action selects bank 0, as the version read does
    {
        const ChannelLease channel(usb);
        ASSERT_TRUE(chip.selectBank(0));
    }
    // Confirms that the chip really has left bank 3. Otherwise the read below would succeed even
    // if the space did not select its bank again.
    ASSERT_EQ(simChip.selectedBank(), 0);
    EXPECT_EQ(grid.readOne(0x44), DeviceOutcome::Done);
    EXPECT_EQ(grid.entry(0x44), 0x9E) << "read from bank 3, not bank 0";

    // a write after another bank-0 selection reaches bank 3, not the mailbox in bank 0
    {
        const ChannelLease channel(usb);
        ASSERT_TRUE(chip.selectBank(0));
    }
    // Register 0x90 exists in both banks, so the write is checked from both sides: bank 3 must
    // take 0x5A and bank 0 must stay as it was.
    const std::uint8_t mailboxBefore = simChip.peekRegister(0, 0x90);
    EXPECT_EQ(grid.writeBits(0x90, 0x5A).outcome, DeviceOutcome::Done);
    EXPECT_EQ(simChip.peekRegister(3, 0x90), 0x5A);
    EXPECT_EQ(simChip.peekRegister(0, 0x90), mailboxBefore);

    // the whole bank is read from the chosen bank too
    {
        const ChannelLease channel(usb);
        ASSERT_TRUE(chip.selectBank(14));
    }
    EXPECT_EQ(grid.readAll(
                      16, 16, [] { return true; }, [](std::uint8_t, bool) {})
                  .result,
              DeviceOutcome::Done);
    EXPECT_EQ(grid.entry(0x44), 0x9E);
    EXPECT_EQ(grid.entry(0x00), 0x03);
    expectWellFormed();
}

TEST_F(SimChipTest, ThePagesSpaceStartsInBankZeroAndKeepsItsBankWhenTheSelectFails) {
    plug();
    dev->chip().pokeRegister(0, 0x44, 0x11);
    ChosenBankRegisterSpace space(chip);
    RegisterGrid grid(device, space, kRegisterPageRules);
    {
        const ChannelLease channel(usb);
        ASSERT_TRUE(chip.selectBank(14));
    }
    // No bank has been chosen through this space yet, so it selects its initial bank 0 even though
    // the chip was left in bank 14.
    EXPECT_EQ(grid.readOne(0x44), DeviceOutcome::Done);
    EXPECT_EQ(grid.entry(0x44), 0x11);
    EXPECT_EQ(space.chosenBank(), 0);

    backend.unplug(*dev);
    // The chosen bank may change only once the write to register 0x00 has gone through. If it were
    // stored first, later actions would aim at bank 5, which was never selected.
    EXPECT_NE(grid.key(0x00, GridKey::Enter, 0x05).outcome, DeviceOutcome::Done);
    EXPECT_EQ(space.chosenBank(), 0) << "a write that did not go through chooses nothing";
}

// A failed action's result as the core builds it: the action, and the cause the channel
// recorded (or none, with what the chip did).
DeviceResult failedWith(DeviceOutcome outcome, std::optional<platform::IoFailure> cause,
                        std::string action) {
    hold::OperationFailure failure;
    failure.action = std::move(action);
    failure.cause = cause;
    // Every outcome but TimedOut gets the slave text, including TransferFailed. The notes tested
    // below show the cause in that case, as in "HID Play: device gone", so the detail does not
    // appear there.
    failure.detail = outcome == DeviceOutcome::TimedOut ? "the chip did not answer in time"
                                                        : "the I2C slave did not acknowledge its "
                                                          "address";
    return {outcome, failure};
}

TEST(PageNotes, HidKeysAlwaysSayWhatHappened) {
    const HidKey& play = kHidKeys[2];
    struct Case {
        DeviceResult result;
        std::string text;
    };
    // Results of an action that ran begin with the key's caption. Busy and NoDevice give the
    // shared texts unchanged, since no key was sent.
    for (const Case& c :
         {Case{DeviceResult::done(), "HID Play: sent; the chip acknowledged it"},
          Case{failedWith(DeviceOutcome::TimedOut, std::nullopt, "sending the HID key 0x10"),
               "HID Play: the chip did not answer"},
          Case{failedWith(DeviceOutcome::TransferFailed, platform::IoFailure::DeviceGone,
                          "sending the HID key 0x10"),
               "HID Play: device gone"},
          Case{DeviceResult::nothingSent(DeviceOutcome::Busy), kDeviceBusyText},
          Case{DeviceResult::nothingSent(DeviceOutcome::NoDevice), kNoDeviceText}}) {
        EXPECT_EQ(hidKeyText(play, c.result), c.text);
    }
}

TEST(PageNotes, TransactionsAlwaysSayWhatHappened) {
    const std::array<std::uint8_t, 3> command{0xA0, 0x01, 0x02};
    const std::array<std::uint8_t, 2> data{0x55, 0xAA};
    const std::array<std::uint8_t, 1> one{0x90};
    using K = TransactionKind;
    struct Case {
        K kind;
        DeviceResult result;
        // The span only refers to the arrays above, which therefore have to outlive the rows. For
        // a read only its length reaches the text, and one byte switches the wording to the
        // singular.
        std::span<const std::uint8_t> data;
        std::string text;
    };
    const DeviceResult nack = failedWith(DeviceOutcome::NotAcknowledged, std::nullopt,
                                         "writing to the I2C slave at 0x20");
    const DeviceResult stalled =
        failedWith(DeviceOutcome::TransferFailed, platform::IoFailure::Stall,
                   "reading from the I2C slave at 0x20");
    for (const Case& c : {
             Case{K::Write, DeviceResult::done(), data,
                  "Write: sent to the slave at 0x20 (command A0 01 02, data 55 AA)"},
             Case{K::Read, DeviceResult::done(), data,
                  "Read: 2 data bytes from the slave at 0x20 (command A0 01 02)"},
             Case{K::Read, DeviceResult::done(), one,
                  "Read: 1 data byte from the slave at 0x20 (command A0 01 02)"},
             Case{K::Write, nack, data,
                  "Write failed: the slave at 0x20 did not acknowledge its address"},
             Case{K::Read, stalled, data, "Read failed (the slave at 0x20): stall"},
             Case{K::Write, DeviceResult::nothingSent(DeviceOutcome::Busy), data, kDeviceBusyText},
             Case{K::Read, DeviceResult::nothingSent(DeviceOutcome::NoDevice), data, kNoDeviceText},
         }) {
        EXPECT_EQ(transactionText(c.kind, c.result, 0x20, command, c.data), c.text);
    }
}

}  // namespace
}  // namespace norvane::eng
