// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <optional>

#include <functional>
#include <vector>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/Protocol.h"
#include "platform/Clock.h"
#include "tests/device/TransferLog.h"
#include "tests/support/RecordingDeviceIo.h"

namespace norvane {
namespace {

using test::decodeAll;
using test::Transfer;

// Checks the exact USB transfers ChipCommands produces for register access, SPI flash
// instructions, ISP mode and the mailbox. A command runs through NorvaneUsb into a
// RecordingDeviceIo, whose responder decodes the call into a Transfer and passes it to the
// `answer` closure, which plays the chip. The test then compares sent() or the returned data with
// the expected sequence. Time comes from a VirtualClock, so polling pauses are measured without
// being waited for. Most tests start with the channel already leased, while MailboxTest closes it
// first, because the mailbox takes the channel itself.
const std::string kPath = "\\\\?\\usb#vid_2fc6&pid_6000#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Four distinct values, so a swapped key shows up in the ISP mode test: the first two go out on
// entering, the last two on leaving.
const IspKeys kKeys{0x1111, 0x2222, 0x3333, 0x4444};

// Answers reads from a small script: what 0x83 returns, what 0x91 returns per register.
class ChipCommandsTest : public ::testing::Test {
  protected:
    // The declaration order matters: usb refers to io, and chip refers to usb and clock. The lease
    // comes after them, so it is destroyed while the objects it uses are still alive.
    test::RecordingDeviceIo io;
    NorvaneUsb usb{io};
    platform::VirtualClock clock;
    ChipCommands chip{usb, clock, kKeys};
    std::optional<ChannelLease> channel;

    // Decides each transfer's outcome: the return value is whether the transfer succeeded, and the
    // span receives the bytes of a read. The default accepts everything and leaves read buffers
    // untouched. Tests assign their own closure before calling the chip.
    std::function<bool(const Transfer&, std::span<std::uint8_t>)> answer =
        [](const Transfer&, std::span<std::uint8_t>) { return true; };

    void SetUp() override {
        io.setInterfaces(protocol::kUsbDeviceInterfaceGuid, {{kPath}});
        io.setResponder([this](const test::IoCall& call, std::span<std::uint8_t> out) {
            // The probe is accepted before it gets to `answer`, so closures that count transfers
            // or make some of them fail are not disturbed when a channel is opened.
            if (call.input.size() == 24 && call.input[10] == 18) {
                return true;  // probe
            }
            // Goes through the member on each call, so a closure assigned after SetUp takes effect
            // without installing a new responder.
            return answer(test::decodeIsp(call), out);
        });
        // The match string is a part of kPath, and the interface list was set above; findDevice
        // needs both in place.
        usb.setMatchString("vid_2fc6&pid_6000");
        ASSERT_TRUE(usb.findDevice());
        channel.emplace(usb);
        ASSERT_TRUE(channel->opened());
        // Drops the calls made while finding and opening the device, so that index 0 of sent() is
        // the first transfer of the operation under test.
        io.clearCalls();
    }

    // Decodes what was recorded since the last clearCalls, in the order it was sent.
    std::vector<Transfer> sent() const { return decodeAll(io.calls()); }
};

// A register write carries the register number in the index field and the value as a single data
// byte; the value field stays 0. Request type 0x43 marks the direction to the device, 0xC3 the
// direction back.
TEST_F(ChipCommandsTest, WriteRegisterSendsOneByte) {
    EXPECT_TRUE(chip.writeRegister(0x12, 0xAB));
    const auto t = sent();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].requestType, 0x43);
    EXPECT_EQ(t[0].request, 0x90);
    EXPECT_EQ(t[0].value, 0);
    EXPECT_EQ(t[0].index, 0x0012);
    EXPECT_EQ(t[0].data, (std::vector<std::uint8_t>{0xAB}));
}

TEST_F(ChipCommandsTest, ReadRegisterFillsTheByte) {
    answer = [](const Transfer& t, std::span<std::uint8_t> out) {
        // Only a one-byte read of register 0xAE gets the 0x42. A wrong index or length would still
        // succeed as a transfer, but `value` would stay 0 and the test would fail.
        if (t.request == 0x91 && t.index == 0xAE && out.size() == 1) {
            out[0] = 0x42;
        }
        return true;
    };
    std::uint8_t value = 0;
    EXPECT_TRUE(chip.readRegister(0xAE, value));
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(sent()[0].requestType, 0xC3);
}

// One flash instruction and the complete data it must send: the opcode first, then its operands.
// An address goes out as three bytes, high byte first, so 0x012345 becomes 01 23 45.
struct SpiWriteCase {
    const char* name;
    std::function<bool(ChipCommands&)> op;
    std::vector<std::uint8_t> bytes;
};

TEST_F(ChipCommandsTest, SpiInstructionsEndTheTransaction) {
    const std::vector<SpiWriteCase> cases = {
        {"write status", [](ChipCommands& c) { return c.flashWriteStatus(0x7F); }, {0x01, 0x7F}},
        {"write enable", [](ChipCommands& c) { return c.flashWriteEnable(); }, {0x06}},
        {"write disable", [](ChipCommands& c) { return c.flashWriteDisable(); }, {0x04}},
        {"chip erase", [](ChipCommands& c) { return c.flashChipErase(); }, {0xC7}},
        {"sector erase",
         [](ChipCommands& c) { return c.flashSectorErase(0x012345); },
         {0x20, 0x01, 0x23, 0x45}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty log, otherwise the check for exactly one transfer would
        // fail from the second case on.
        io.clearCalls();
        EXPECT_TRUE(c.op(chip)) << c.name;
        const auto t = sent();
        ASSERT_EQ(t.size(), 1u) << c.name;
        EXPECT_EQ(t[0].requestType, 0x43) << c.name;
        EXPECT_EQ(t[0].request, 0x80) << c.name;
        EXPECT_EQ(t[0].value, 0) << c.name;
        // Index 1 closes the SPI transaction with this transfer. Page program shows the other
        // value: its head goes out with index 0 because data still follows.
        EXPECT_EQ(t[0].index, 1) << c.name;
        EXPECT_EQ(t[0].data, c.bytes) << c.name;
    }
}

// The opcode takes at most three operand bytes, just enough for a flash address. A fourth is
// refused before anything reaches the device.
TEST_F(ChipCommandsTest, SpiWriteRefusesMoreThanThreeBytes) {
    const std::uint8_t four[4] = {1, 2, 3, 4};
    EXPECT_FALSE(chip.spiWrite(0x02, four));
    EXPECT_TRUE(io.calls().empty());
}

TEST_F(ChipCommandsTest, FlashReadStartsPollsAndFetches) {
    int readyPolls = 0;
    answer = [&](const Transfer& t, std::span<std::uint8_t> out) {
        if (t.request == 0x83) {
            // Polls one and two report not ready, the third reports ready. With the start and the
            // fetch that makes 1 + 3 + 1 = 5 transfers, and two pauses of 1 ms.
            out[0] = ++readyPolls >= 3 ? 1 : 0;
        }
        if (t.request == 0x82) {
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Each byte equals its offset, so buffer[63] == 63 shows that the last byte
                // arrived in its own place.
                out[i] = static_cast<std::uint8_t>(i);
            }
        }
        return true;
    };
    std::vector<std::uint8_t> buffer(64);
    ASSERT_TRUE(chip.flashRead(0x000040, buffer));
    const auto t = sent();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].request, 0x81);
    // The byte count travels in the value field of the read start, while the data holds the opcode
    // 0x03 and the address.
    EXPECT_EQ(t[0].value, 64);
    EXPECT_EQ(t[0].index, 1);
    EXPECT_EQ(t[0].data, (std::vector<std::uint8_t>{0x03, 0x00, 0x00, 0x40}));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(t[i].request, 0x83);
        EXPECT_EQ(t[i].requestType, 0xC3);
    }
    EXPECT_EQ(t[4].request, 0x82);
    EXPECT_EQ(t[4].length, 64u);
    EXPECT_EQ(buffer[63], 63);
    // sleeps of 1 ms after each "not ready"
    EXPECT_EQ(clock.now(), std::chrono::milliseconds(2));
}

TEST_F(ChipCommandsTest, FlashReadGivesUpAfter100Polls) {
    answer = [](const Transfer& t, std::span<std::uint8_t> out) {
        if (t.request == 0x83) {
            out[0] = 0;
        }
        return true;
    };
    std::vector<std::uint8_t> buffer(64);
    EXPECT_FALSE(chip.flashRead(0, buffer));
    // One read start and 100 polls; the fetch is not attempted. Each unsuccessful poll is followed
    // by 1 ms, the last one too, hence 100 ms on the clock.
    EXPECT_EQ(sent().size(), 101u);
    EXPECT_EQ(clock.now(), std::chrono::milliseconds(100));
}

// 0 and 256 lie just outside the accepted range on either side. Both are refused without a
// transfer, so no read is left half started on the chip.
TEST_F(ChipCommandsTest, FlashReadRefusesCountsOutsideOneTo255) {
    std::vector<std::uint8_t> none;
    std::vector<std::uint8_t> tooMany(256);
    EXPECT_FALSE(chip.flashRead(0, none));
    EXPECT_FALSE(chip.flashRead(0, tooMany));
    EXPECT_TRUE(io.calls().empty());
}

TEST_F(ChipCommandsTest, ReadStatusNeverReadyReturnsFFAfterTenPolls) {
    answer = [](const Transfer& t, std::span<std::uint8_t> out) {
        if (t.request == 0x83) {
            out[0] = 0;
        }
        return true;
    };
    EXPECT_EQ(chip.flashReadStatus(), 0xFF);
    const auto t = sent();
    // One read start and ten polls, with no fetch after them. The status read gives up much sooner
    // than a flash read, and 0xFF stands in for the byte it could not get.
    ASSERT_EQ(t.size(), 11u);
    EXPECT_EQ(t[0].request, 0x81);
    EXPECT_EQ(t[0].value, 1);
    EXPECT_EQ(t[0].data, (std::vector<std::uint8_t>{0x05}));
    EXPECT_EQ(clock.now().count(), 0);  // no pause between these polls
}

TEST_F(ChipCommandsTest, ReadStatusAndIdWhenReady) {
    answer = [](const Transfer& t, std::span<std::uint8_t> out) {
        if (t.request == 0x83) {
            out[0] = 1;
        }
        if (t.request == 0x82) {
            const std::uint8_t id[3] = {0xBF, 0x25, 0x41};
            // One closure serves both reads because it copies as many bytes as were asked for: one
            // for the status, which therefore reads 0xBF, and three for the ID. It must not be
            // used for longer fetches, since `id` holds only three bytes.
            std::copy(id, id + out.size(), out.begin());
        }
        return true;
    };
    EXPECT_EQ(chip.flashReadStatus(), 0xBF);
    ASSERT_TRUE(chip.flashReadId());
    EXPECT_EQ(chip.jedecId(), (JedecId{0xBF, 0x25, 0x41}));
}

// The status and ID reads: the read start carries the instruction and the count of bytes
// the chip clocks in, and the data read fetches exactly that many.
TEST_F(ChipCommandsTest, StatusAndIdReadsAskForTheirByteCounts) {
    // The results are discarded on purpose; only the transfers are compared here.
    const struct {
        const char* name;
        std::function<void()> read;
        std::uint8_t instruction;
        std::uint16_t count;
    } cases[] = {
        {"status", [this] { (void)chip.flashReadStatus(); }, 0x05, 1},
        {"JEDEC ID", [this] { (void)chip.flashReadId(); }, 0x9F, 3},
    };
    answer = [](const Transfer& t, std::span<std::uint8_t> out) {
        if (t.request == 0x83) {
            out[0] = 1;
        }
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io.clearCalls();
        c.read();
        const auto t = sent();
        // The chip is ready at the first poll, so a read is just start, poll and fetch.
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[0].request, 0x81);
        EXPECT_EQ(t[0].value, c.count);
        EXPECT_EQ(t[0].index, 1);
        EXPECT_EQ(t[0].data, (std::vector<std::uint8_t>{c.instruction}));
        EXPECT_EQ(t[1].request, 0x83);
        EXPECT_EQ(t[2].request, 0x82);
        EXPECT_EQ(t[2].length, c.count);
    }
}

// A lost transfer anywhere in a status read leaves the byte unknown: it counts as busy, even
// when the chip's buffer still holds a ready status from before. A lost ID read keeps the ID.
TEST_F(ChipCommandsTest, AStatusOrIdReadWithALostTransferIsNotBelieved) {
    // Loses each step in turn, in the order the read performs them: start, poll, fetch. The trace
    // prints the request in decimal, so 0x81 appears as 129.
    for (const std::uint8_t lost : {0x81, 0x83, 0x82}) {
        SCOPED_TRACE("lost request " + std::to_string(lost));
        answer = [lost](const Transfer& t, std::span<std::uint8_t> out) {
            if (t.request == lost) {
                return false;
            }
            if (t.request == 0x83) {
                out[0] = 1;
            }
            if (t.request == 0x82) {
                std::fill(out.begin(), out.end(), 0x00);  // stale: an earlier ready status
            }
            return true;
        };
        EXPECT_EQ(chip.flashReadStatus(), 0xFF);
        // Differs from the zeros the closure delivers, so an ID taken over from a failed read
        // would be noticed.
        chip.setJedecId({0xC2, 0x20, 0x12});
        EXPECT_FALSE(chip.flashReadId());
        EXPECT_EQ(chip.jedecId(), (JedecId{0xC2, 0x20, 0x12}));
    }
}

TEST_F(ChipCommandsTest, ReadIdNeverReadyLeavesIdUnchanged) {
    chip.setJedecId({1, 2, 3});
    answer = [](const Transfer& t, std::span<std::uint8_t> out) {
        if (t.request == 0x83) {
            out[0] = 0;
        }
        return true;
    };
    EXPECT_FALSE(chip.flashReadId());
    // One start and 100 polls: the ID read is as patient as a flash read, unlike the status read
    // with its ten.
    EXPECT_EQ(sent().size(), 101u);
    EXPECT_EQ(chip.jedecId(), (JedecId{1, 2, 3}));
}

// The address and the data are two transfers but one SPI transaction: index 0 keeps it open after
// the head, index 1 ends it after the 256 data bytes.
TEST_F(ChipCommandsTest, PageProgramSendsAddressThenData) {
    std::vector<std::uint8_t> data(256, 0x5A);
    ASSERT_TRUE(chip.flashPageProgram(0x012300, data));
    const auto t = sent();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].index, 0);
    EXPECT_EQ(t[0].data, (std::vector<std::uint8_t>{0x02, 0x01, 0x23, 0x00}));
    EXPECT_EQ(t[1].index, 1);
    EXPECT_EQ(t[1].data, data);
}

TEST_F(ChipCommandsTest, AaiProgramSendsOneHeadAndWordsOfTwo) {
    std::vector<std::uint8_t> data(256);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    ASSERT_TRUE(chip.flashAaiProgram(0x001000, data));
    const auto t = sent();
    // 256 bytes make 128 words. The first transfer holds the opcode, the address and bytes 0 and
    // 1; transfer k holds only the opcode and bytes 2k and 2k + 1, up to 254 and 255 for k = 127.
    ASSERT_EQ(t.size(), 128u);
    EXPECT_EQ(t[0].data, (std::vector<std::uint8_t>{0xAD, 0x00, 0x10, 0x00, 0, 1}));
    for (std::size_t k = 1; k < t.size(); ++k) {
        EXPECT_EQ(t[k].index, 1);
        EXPECT_EQ(t[k].data, (std::vector<std::uint8_t>{0xAD, static_cast<std::uint8_t>(2 * k),
                                                        static_cast<std::uint8_t>(2 * k + 1)}));
    }
}

// A word whose transfer was lost is a word not written, wherever it was.
TEST_F(ChipCommandsTest, AaiProgramReportsEveryTransfer) {
    int n = 0;
    // Fails the first transfer only. Four bytes make two words, so the success of the second must
    // not hide the loss of the first.
    answer = [&](const Transfer&, std::span<std::uint8_t>) { return ++n != 1; };
    std::vector<std::uint8_t> data(4, 0);
    EXPECT_FALSE(chip.flashAaiProgram(0, data));  // only the first failed
    EXPECT_EQ(n, 2);                              // the rest is still sent
    n = 0;
    answer = [&](const Transfer&, std::span<std::uint8_t>) { return ++n != 2; };
    EXPECT_FALSE(chip.flashAaiProgram(0, data));
    // By now n is 2 and the closure accepts whatever comes next, so the failure can only come from
    // the odd length, which does not divide into words.
    std::vector<std::uint8_t> odd(3, 0);
    EXPECT_FALSE(chip.flashAaiProgram(0, odd));
}

TEST_F(ChipCommandsTest, IspModeSendsKeysAndSetsUpBank13EvenWhenRefused) {
    answer = [](const Transfer& t, std::span<std::uint8_t>) {
        // Only the two key requests are refused. The register writes succeed, so the false result
        // comes from the keys alone.
        return t.request != 0x84 && t.request != 0x85;
    };
    EXPECT_FALSE(chip.setIspMode(true));
    auto t = sent();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].request, 0x84);
    EXPECT_EQ(t[0].value, 0x1111);
    EXPECT_EQ(t[0].index, 0x2222);
    EXPECT_EQ(t[0].length, 0u);
    // Register 0x00 selects the bank, so it has to be written before the registers that belong to
    // bank 13.
    EXPECT_TRUE(t[1].isRegisterWrite(0x00, 13));
    EXPECT_TRUE(t[2].isRegisterWrite(0x07, 0x10));
    EXPECT_TRUE(t[3].isRegisterWrite(0x01, 0x03));

    io.clearCalls();
    EXPECT_FALSE(chip.setIspMode(false));
    t = sent();
    // Leaving writes one register fewer than entering: 0x07 goes back to 0x00 and 0x01 is not
    // touched.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].request, 0x85);
    EXPECT_EQ(t[0].value, 0x3333);
    EXPECT_EQ(t[0].index, 0x4444);
    EXPECT_TRUE(t[1].isRegisterWrite(0x00, 13));
    EXPECT_TRUE(t[2].isRegisterWrite(0x07, 0x00));
}

// Without a keys argument the constructor takes the configured ones.
TEST_F(ChipCommandsTest, ConfiguredKeysAreTheDefault) {
    ChipCommands defaults(usb, clock);
    EXPECT_EQ(defaults.ispKeys(), configuredIspKeys());
}

// Plays firmware that answers through registers: 0x90 reads as 0xEE once a command is done, and
// other registers return a pattern that depends on their number.
class MailboxTest : public ChipCommandsTest {
  protected:
    int pollsUntilDone = -1;  // -1: the firmware never answers
    int polls = 0;
    std::uint8_t replyBase = 0x60;

    void SetUp() override {
        ChipCommandsTest::SetUp();
        // Undoes the opening done by the base fixture, so the tests show that mailboxCommand opens
        // the channel when it needs it and closes it again.
        usb.closeDevice();
        io.clearCalls();
        answer = [this](const Transfer& t, std::span<std::uint8_t> out) {
            if (t.isRegisterRead(0x90)) {
                ++polls;
                // With pollsUntilDone = 2 the first poll sees 0x10, not finished, and the second
                // 0xEE.
                out[0] = (pollsUntilDone >= 0 && polls >= pollsUntilDone) ? 0xEE : 0x10;
            } else if (t.request == 0x91) {
                // Register 0x93 yields 0x60, 0x94 yields 0x61 and so on, which shows both the
                // order and the position of the bytes read back.
                out[0] = static_cast<std::uint8_t>(replyBase + t.index - 0x93);
            }
            return true;
        };
    }
};

TEST_F(MailboxTest, WriteDirectionSendsDataThenCommandAndClearsIt) {
    pollsUntilDone = 2;
    std::vector<std::uint8_t> record = {0xA1, 0xA2, 0xA3, 0xA4};
    EXPECT_TRUE(chip.mailboxCommand(0x10, 0x20, 0x00, record));
    const auto t = sent();
    // Bank select, four data bytes, three command registers, two polls and the final clearing.
    ASSERT_EQ(t.size(), 1u + 4 + 3 + 2 + 1);
    EXPECT_TRUE(t[0].isRegisterWrite(0x00, 0));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(t[1 + i].isRegisterWrite(static_cast<std::uint8_t>(0x93 + i), record[i]));
    }
    EXPECT_TRUE(t[5].isRegisterWrite(0x91, 0x20));
    EXPECT_TRUE(t[6].isRegisterWrite(0x92, 0x00));
    // The command register is written last, when the data and both arguments are already in place.
    EXPECT_TRUE(t[7].isRegisterWrite(0x90, 0x10));
    EXPECT_TRUE(t[8].isRegisterRead(0x90));
    EXPECT_TRUE(t[9].isRegisterRead(0x90));
    EXPECT_TRUE(t[10].isRegisterWrite(0x90, 0x00));
    EXPECT_FALSE(usb.isOpen());
    // 10 ms for each of the two polls, including the one that finds the command done.
    EXPECT_EQ(clock.now(), std::chrono::milliseconds(20));
}

TEST_F(MailboxTest, ReadDirectionReadsTheDataBack) {
    pollsUntilDone = 1;
    std::vector<std::uint8_t> record(4, 0);
    EXPECT_TRUE(chip.mailboxCommand(0x10, 0x21, 0x00, record));
    EXPECT_EQ(record, (std::vector<std::uint8_t>{0x60, 0x61, 0x62, 0x63}));
    for (const auto& t : sent()) {
        // The record starts as zeros, so sending it by mistake would appear as a write of 0 to
        // register 0x93.
        EXPECT_FALSE(t.isRegisterWrite(0x93, 0)) << "no data is sent in the read direction";
    }
}

// A timeout changes the result but does not cut the sequence short: the command register is still
// cleared, and a read still fills the caller's buffer. Callers must therefore go by the return
// value, not by the data.
TEST_F(MailboxTest, SilentFirmwareIsReportedAfterTwentyPollsButEveryStepRuns) {
    std::vector<std::uint8_t> record = {1, 2, 3, 4};
    EXPECT_FALSE(chip.mailboxCommand(0x10, 0x20, 0x00, record));
    EXPECT_EQ(polls, 20);
    EXPECT_EQ(clock.now(), std::chrono::milliseconds(200));
    EXPECT_TRUE(sent().back().isRegisterWrite(0x90, 0x00));

    polls = 0;
    std::vector<std::uint8_t> back(4, 0);
    EXPECT_FALSE(chip.mailboxCommand(0x10, 0x21, 0x00, back));
    EXPECT_EQ(back, (std::vector<std::uint8_t>{0x60, 0x61, 0x62, 0x63}));  // read in any case
}

TEST_F(MailboxTest, FailedTransferIsReported) {
    pollsUntilDone = 1;
    // The capture copies the fixture's closure before `answer` is replaced. Calling `answer`
    // itself from inside would recurse without end.
    answer = [inner = answer](const Transfer& t, std::span<std::uint8_t> out) {
        return t.isRegisterWrite(0x92, 0) ? false : inner(t, out);
    };
    std::vector<std::uint8_t> record(4, 0);
    EXPECT_FALSE(chip.mailboxCommand(0x10, 0x20, 0x00, record));
}

// The mailbox takes the channel for itself; an action that already holds it goes on using it
// afterwards.
TEST_F(MailboxTest, AnOuterHolderKeepsTheChannelAfterTheMailbox) {
    pollsUntilDone = 1;
    const ChannelLease outer(usb);
    ASSERT_TRUE(outer.opened());
    // Counted after the outer lease has opened the device, so an equal count at the end means the
    // mailbox opened nothing of its own.
    const auto opens = io.openedPaths().size();
    std::vector<std::uint8_t> record(4, 0);
    EXPECT_TRUE(chip.mailboxCommand(0x10, 0x21, 0x00, record));
    EXPECT_TRUE(usb.isOpen());
    std::uint8_t value = 0;
    EXPECT_TRUE(chip.readRegister(0x93, value));
    EXPECT_EQ(value, 0x60);
    EXPECT_EQ(io.openedPaths().size(), opens);  // the mailbox shared the outer handle
}

TEST_F(MailboxTest, RefusesMoreDataThanTheRegistersHold) {
    std::vector<std::uint8_t> tooMuch(ChipCommands::kMailboxDataCapacity + 1);
    EXPECT_FALSE(chip.mailboxCommand(0x10, 0x20, 0, tooMuch));
    // The size is checked before the channel is taken, so not even an opening probe is recorded.
    EXPECT_TRUE(io.calls().empty());
}

// Uses no fixture, so no device was ever found or opened. Reads leave the caller's variable as it
// was, the status falls back to 0xFF, and nothing is passed to the device.
TEST(ChipCommandsClosed, EveryOperationFailsWithoutAnOpenChannel) {
    test::RecordingDeviceIo io;
    NorvaneUsb usb(io);
    platform::VirtualClock clock;
    ChipCommands chip(usb, clock);
    std::uint8_t value = 0x33;
    EXPECT_FALSE(chip.readRegister(0x10, value));
    EXPECT_EQ(value, 0x33);
    EXPECT_FALSE(chip.writeRegister(0x10, 1));
    EXPECT_EQ(chip.flashReadStatus(), 0xFF);
    EXPECT_FALSE(chip.flashReadId());
    EXPECT_TRUE(io.calls().empty());
}

}  // namespace
}  // namespace norvane
