// SPDX-License-Identifier: MIT
// The register grid, HID key and status read against a recording fake backend: the exact
// transfers, their order, the pauses and the shadow rules.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "device/Protocol.h"
#include "eng/HidKeys.h"
#include "eng/RegisterGrid.h"
#include "eng/StreamStatus.h"
#include "platform/Clock.h"
#include "tests/device/TransferLog.h"
#include "tests/support/DeviceResultPrint.h"
#include "tests/support/RecordingDeviceIo.h"

namespace norvane::eng {
namespace {

using namespace std::chrono_literals;
using test::Transfer;

// Runs the register grid, the HID key and the status read on a virtual clock against a fake chip
// whose registers are an array of 256 bytes. The fixture's responder decodes each transfer, stamps
// it with the time and reads or changes the array; a test then compares transfers, stamps and
// shadow entries with what it expects. Recorded calls and stamps are separate lists matched by
// index, so a test that uses both has to clear both together. Interface, responder and match
// string are set before the device is found, since finding it already sends a probe.
const std::string kPath = "\\\\?\\usb#vid_2fc6&pid_6000#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// A chip whose registers keep what is written, except those listed as fixed; reads of the
// registers in `failingReads` fail. Each transfer is stamped with the clock's time.
class FakeChipTest : public ::testing::Test {
  protected:
    // Declaration order is construction order: usb is built on io, chip on usb and clock, device
    // on chip and guard. A member moved above one it uses would be handed an object that is not
    // constructed yet.
    test::RecordingDeviceIo io;
    NorvaneUsb usb{io};
    platform::VirtualClock clock;
    ChipCommands chip{usb, clock};
    hold::DeviceGuard guard;
    DeviceAccess device{chip, guard};

    // Writes land here even for a register listed in `fixed`, whose reads go on giving the fixed
    // value, so a test can tell what was written from what the chip answers.
    std::array<std::uint8_t, 256> regs{};
    std::map<std::uint8_t, std::uint8_t> fixed;
    std::set<std::uint8_t> failingReads;
    std::vector<platform::Clock::Duration> times;
    std::size_t opensBefore = 0;  // the probe's

    // Opens since set-up. Without the subtraction the open made while finding the device would
    // count, and tests that expect 0 or 1 would fail.
    std::size_t opens() const { return io.openedPaths().size() - opensBefore; }

    void SetUp() override {
        // Gives each register a value of its own that differs from its number: 0x10 holds 0x4A,
        // 0x14 holds 0x4E. Only 0x5A holds 0, so elsewhere an entry that was never read, which is
        // 0, stands out from one that was.
        for (int r = 0; r < 256; ++r) {
            regs[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(r ^ 0x5A);
        }
        io.setInterfaces(protocol::kUsbDeviceInterfaceGuid, {{kPath}});
        io.setResponder([this](const test::IoCall& call, std::span<std::uint8_t> out) {
            // Answered ahead of the stamp and the decoding, so the probe leaves no entry in
            // `times`.
            if (call.input[10] == 18) {
                return true;  // probe
            }
            times.push_back(clock.now());
            const Transfer t = test::decodeIsp(call);
            const auto r = static_cast<std::uint8_t>(t.index);
            if (t.request == protocol::kRegisterWrite) {
                regs[r] = t.data.at(0);
                return true;
            }
            if (t.request == protocol::kRegisterRead) {
                // Returning false fails the transfer itself. The stamp is already taken, so a
                // failed read still has its place in `times`; writes to these registers go
                // through.
                if (failingReads.contains(r)) {
                    return false;
                }
                out[0] = fixed.contains(r) ? fixed[r] : regs[r];
                return true;
            }
            return true;
        });
        usb.setMatchString("vid_2fc6&pid_6000");
        ASSERT_TRUE(usb.findDevice());
        // Forgets what finding the device left behind, so that index 0 of sent() and index 0 of
        // `times` are the same transfer in a test.
        io.clearCalls();
        times.clear();
        opensBefore = io.openedPaths().size();
    }

    std::vector<Transfer> sent() const { return test::decodeAll(io.calls()); }
    // Used after failures as well: whatever its outcome, an action has to give back the handle it
    // opened.
    void expectChannelClosed() const {
        EXPECT_TRUE(io.openHandles().empty());
        EXPECT_FALSE(usb.isOpen());
    }
};

// Row 0 and column 0 are headers, so the register is (row - 1) * 16 + (col - 1): column 11, row 4
// gives 3 * 16 + 10 = 58 = 0x3A. The cases are the four corners and one inner cell, each also
// taken back from register to cell.
TEST(RegisterOfCell, HeadersFrameTheRegister) {
    struct Case {
        int col, row;
        std::uint8_t reg;
    };
    for (const Case c : {Case{1, 1, 0x00}, Case{11, 4, 0x3A}, Case{16, 1, 0x0F}, Case{1, 16, 0xF0},
                         Case{16, 16, 0xFF}}) {
        EXPECT_EQ(registerOfCell(c.col, c.row), c.reg) << c.col << "," << c.row;
        EXPECT_EQ(columnOfRegister(c.reg), c.col);
        EXPECT_EQ(rowOfRegister(c.reg), c.row);
    }
}

TEST(RegisterOfCell, HeaderCellsStandForNoRegister) {
    struct Case {
        int col, row;
        std::optional<std::uint8_t> reg;
    };
    // Cells on both sides of the grid are tried, 0 and -1 below it and 17 just above. Real cells
    // stand beside them because register 0x00 must come back as a value and not be mistaken for
    // the empty answer.
    for (const Case c :
         {Case{0, 0, std::nullopt}, Case{0, 5, std::nullopt}, Case{7, 0, std::nullopt},
          Case{17, 3, std::nullopt}, Case{3, 17, std::nullopt}, Case{-1, 2, std::nullopt},
          Case{1, 1, 0x00}, Case{11, 4, 0x3A}, Case{16, 16, 0xFF}}) {
        EXPECT_EQ(registerAtCell(c.col, c.row), c.reg) << c.col << "," << c.row;
    }
}

TEST_F(FakeChipTest, ReadAllReadsEveryRegisterInOrderOnOneOpenChannel) {
    ChipRegisterSpace space(chip);
    RegisterGrid grid(device, space, kRegisterPageRules);
    std::vector<std::uint8_t> shownOrder;
    const GridRead read = grid.readAll(
        16, 16, [] { return true; },
        [&](std::uint8_t reg, bool ok) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(guard.busy()) << "the guard is held for the whole read";
            shownOrder.push_back(reg);
        });
    EXPECT_EQ(read.result, DeviceOutcome::Done);
    EXPECT_EQ(read.failed, 0);
    EXPECT_FALSE(read.noAnswer);
    const auto t = sent();
    ASSERT_EQ(t.size(), 256u);
    // Three things must agree at each index: the transfer sent, the register reported to the
    // callback and the entry now in the shadow. Entry 5, for example, must be 0x05 ^ 0x5A = 0x5F.
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_TRUE(t[i].isRegisterRead(static_cast<std::uint8_t>(i))) << i;
        EXPECT_EQ(shownOrder[i], i);
        EXPECT_EQ(grid.entry(static_cast<std::uint8_t>(i)), regs[i]);
    }
    // One open for 256 reads: the channel stays open from register to register and is closed by
    // the time readAll returns.
    EXPECT_EQ(opens(), 1u);
    expectChannelClosed();
    EXPECT_FALSE(guard.busy());
}

TEST_F(FakeChipTest, ReadAllStopsBeforeTheNextRegisterWhenAsked) {
    ChipRegisterSpace space(chip);
    RegisterGrid grid(device, space, kRegisterPageRules);
    // The callback counts and the condition looks at the count. Once register 19 is reported the
    // count is 20, the condition turns false and register 20 is not sent. A stop on request still
    // ends as Done.
    int reads = 0;
    EXPECT_EQ(grid.readAll(
                      16, 16, [&] { return reads < 20; }, [&](std::uint8_t, bool) { ++reads; })
                  .result,
              DeviceOutcome::Done);
    EXPECT_EQ(sent().size(), 20u);
    EXPECT_EQ(grid.entry(19), regs[19]);
    EXPECT_EQ(grid.entry(20), 0) << "registers after the stop keep their shadow";
    expectChannelClosed();
}

// A space where not even the first register answers (an absent slave, a lost device) is read
// once, not 256 times; one that answers at first is read to its end, whatever fails later.
TEST_F(FakeChipTest, ReadAllStopsAtTheFirstRegisterOnlyWhenItFails) {
    std::set<std::uint8_t> all;
    std::set<std::uint8_t> allButFirst;
    for (int r = 0; r < 256; ++r) {
        all.insert(static_cast<std::uint8_t>(r));
        if (r > 0) {
            allButFirst.insert(static_cast<std::uint8_t>(r));
        }
    }
    // `reads` is the number of transfers and also of callback calls. Only register 0x00 decides
    // whether the space answers: if all the others fail, the loop still makes 256 reads and counts
    // 255 failures.
    const struct {
        const char* name;
        std::set<std::uint8_t> failing;
        std::size_t reads;
        int failed;
        bool noAnswer;
        DeviceOutcome outcome;
    } cases[] = {
        {"every register answers", {}, 256, 0, false, DeviceOutcome::Done},
        {"nothing answers", all, 1, 1, true, DeviceOutcome::TransferFailed},
        {"only the first fails", {0x00}, 1, 1, true, DeviceOutcome::TransferFailed},
        {"a later one fails", {0x05}, 256, 1, false, DeviceOutcome::TransferFailed},
        {"all but the first fail", allButFirst, 256, 255, false, DeviceOutcome::TransferFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io.clearCalls();
        failingReads = c.failing;
        // Space and grid are new in each pass, so no shadow entry carries over. The fixture's
        // device is shared, which is why the recorded calls are cleared above and the channel must
        // be closed at the end of the pass.
        ChipRegisterSpace space(chip);
        RegisterGrid grid(device, space, kRegisterPageRules);
        std::vector<std::pair<std::uint8_t, bool>> shown;
        const GridRead read = grid.readAll(
            16, 16, [] { return true; },
            [&](std::uint8_t reg, bool ok) { shown.emplace_back(reg, ok); });
        EXPECT_EQ(sent().size(), c.reads);
        EXPECT_EQ(shown.size(), c.reads) << "every register read is drawn";
        EXPECT_EQ(read.failed, c.failed);
        EXPECT_EQ(read.noAnswer, c.noAnswer);
        EXPECT_EQ(read.result, c.outcome);
        // answered: exactly the registers that were read and did not fail
        for (int r = 0; r < 256; ++r) {
            const auto reg = static_cast<std::uint8_t>(r);
            // Reading goes upwards from 0, so a register below `reads` was reached. When only 0x00
            // fails, `reads` is 1: register 0 was reached but failed, the rest were not reached,
            // and no bit may be set.
            const bool reached = static_cast<std::size_t>(r) < c.reads;
            EXPECT_EQ(read.answered.test(reg), reached && !c.failing.contains(reg)) << r;
        }
        EXPECT_EQ(read.leftUnread(), c.failed > 0);
        expectChannelClosed();
    }
}

// A space that cannot be set up (its bank not selected, the I2C master not set up) is not read
// at all: its registers would be another bank's.
TEST_F(FakeChipTest, ReadAllOfASpaceThatCannotBeSetUpReadsNothing) {
    // Refuses the set-up, so that a call to read or write is a failure in itself: the grid has to
    // ask prepare() before it touches a register.
    struct Unprepared final : RegisterSpace {
        bool prepare() override { return false; }
        bool read(std::uint8_t, std::uint8_t&) override {
            ADD_FAILURE() << "read without set-up";
            return false;
        }
        bool write(std::uint8_t, std::uint8_t) override {
            ADD_FAILURE() << "write without set-up";
            return false;
        }
    } space;
    RegisterGrid grid(device, space, kRegisterPageRules);
    int shown = 0;
    const GridRead read = grid.readAll(
        16, 16, [] { return true; }, [&](std::uint8_t, bool) { ++shown; });
    EXPECT_EQ(read.result, DeviceOutcome::TransferFailed);
    // Told apart from noAnswer: no register was tried, so none counts as failed and the callback
    // is not called.
    EXPECT_TRUE(read.notSetUp);
    EXPECT_FALSE(read.noAnswer);
    EXPECT_EQ(read.failed, 0);
    EXPECT_EQ(shown, 0);
    expectChannelClosed();
}

// The command line's `reg --bank N` selects its bank at the start of every action; without a
// bank it reads whatever bank is selected and selects none.
TEST_F(FakeChipTest, BankSpaceSelectsItsBankAtEveryActionAndNoneWithout) {
    // With bank 5 the read takes two transfers and the write with its read-back three, 5 in all;
    // without a bank the two selections fall away and 3 remain. The selection is repeated for the
    // second action even though the same bank was chosen just before.
    for (const std::optional<std::uint8_t> bank :
         {std::optional<std::uint8_t>{5}, std::optional<std::uint8_t>{}}) {
        io.clearCalls();
        BankRegisterSpace space(chip, bank);
        RegisterGrid grid(device, space, kRegisterPageRules);
        ASSERT_EQ(grid.readOne(0x44), DeviceOutcome::Done);
        ASSERT_EQ(grid.writeAndReadBack(0x45, 0x12, 1).outcome, DeviceOutcome::Done);
        const auto t = sent();
        if (bank) {
            ASSERT_EQ(t.size(), 5u);
            EXPECT_TRUE(t[0].isRegisterWrite(0x00, 5));
            EXPECT_TRUE(t[1].isRegisterRead(0x44));
            EXPECT_TRUE(t[2].isRegisterWrite(0x00, 5));
            EXPECT_TRUE(t[3].isRegisterWrite(0x45, 0x12));
            EXPECT_TRUE(t[4].isRegisterRead(0x45));
        } else {
            ASSERT_EQ(t.size(), 3u);
            EXPECT_TRUE(t[0].isRegisterRead(0x44));
            EXPECT_TRUE(t[1].isRegisterWrite(0x45, 0x12));
            EXPECT_TRUE(t[2].isRegisterRead(0x45));
        }
    }
}

TEST_F(FakeChipTest, FailedReadKeepsTheShadowEntry) {
    ChipRegisterSpace space(chip);
    RegisterGrid grid(device, space, kRegisterPageRules);
    ASSERT_EQ(grid.readOne(0x10), DeviceOutcome::Done);
    ASSERT_EQ(grid.entry(0x10), regs[0x10]);
    // From here the chip holds 0x99 but does not answer for this register, so the entry must stay
    // at the earlier reading, 0x10 ^ 0x5A = 0x4A.
    failingReads.insert(0x10);
    regs[0x10] = 0x99;
    EXPECT_EQ(grid.readOne(0x10), DeviceOutcome::TransferFailed);
    EXPECT_EQ(grid.entry(0x10), 0x10 ^ 0x5A);
    expectChannelClosed();
}

TEST_F(FakeChipTest, NothingIsSentWhileAnotherActionHoldsTheDevice) {
    ChipRegisterSpace space(chip);
    RegisterGrid grid(device, space, kRegisterPageRules);
    // Keeps the guard until the test ends. Each action below has to notice this before it opens a
    // channel, so neither a call nor an open is recorded and the entry stays at its initial 0.
    hold::DeviceGuard::Hold other(guard);
    EXPECT_EQ(grid.readOne(0x10), DeviceOutcome::Busy);
    EXPECT_EQ(grid.key(0x10, GridKey::Enter, 0x33).outcome, DeviceOutcome::Busy);
    EXPECT_EQ(grid.writeBits(0x10, 0x01).outcome, DeviceOutcome::Busy);
    EXPECT_EQ(grid.readAll(
                      16, 16, [] { return true; }, [](std::uint8_t, bool) {})
                  .result,
              DeviceOutcome::Busy);
    StreamStatusBytes status;
    EXPECT_EQ(readStreamStatus(device, status), DeviceOutcome::Busy);
    EXPECT_EQ(sendHidKey(device, 0x01), DeviceOutcome::Busy);
    EXPECT_TRUE(io.calls().empty());
    EXPECT_EQ(opens(), 0u);
    EXPECT_EQ(grid.entry(0x10), 0);
}

// One key press on register 0x42. `entryAfterNothing` counts only when `write` is empty; the rows
// that do write leave it at 0.
struct KeyCase {
    const char* name;
    GridRules rules;
    GridKey key;
    std::uint8_t shadow;                // the entry before the key
    std::optional<std::uint8_t> cell;   // the cell's converted text
    std::optional<std::uint8_t> write;  // what is written; nothing sent when empty
    std::uint8_t entryAfterNothing;     // the entry when nothing was sent
};

class GridKeyTest : public FakeChipTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(GridKeyTest, KeySetsOrStepsTheEntryAndReadsItBack) {
    const KeyCase& c = GetParam();
    ChipRegisterSpace space(chip);
    RegisterGrid grid(device, space, c.rules);
    // The shadow can be filled only through the chip: the register gets the value and is read
    // once. The records are then cleared so that just the key's own transfers are counted.
    regs[0x42] = c.shadow;
    ASSERT_EQ(grid.readOne(0x42), DeviceOutcome::Done);
    io.clearCalls();
    times.clear();
    const auto start = clock.now();

    const WriteResult result = grid.key(0x42, c.key, c.cell);
    const auto t = sent();
    // Nothing sent does not mean nothing changed. Under the I2C rules Insert on a cell of 0xFF
    // moves the entry from 0x41 to 0xFF without a transfer; under the register rules the entry
    // stays where it was.
    if (!c.write) {
        EXPECT_FALSE(result.sent);
        EXPECT_TRUE(t.empty());
        EXPECT_EQ(grid.entry(0x42), c.entryAfterNothing);
        return;
    }
    ASSERT_TRUE(result.sent);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[0].isRegisterWrite(0x42, *c.write));
    EXPECT_TRUE(t[1].isRegisterRead(0x42));
    // The pause lies between the write and the read-back. The next check holds the whole key to 1
    // ms, which leaves no room for a further wait before or after.
    EXPECT_EQ(times[1] - times[0], std::chrono::milliseconds(c.rules.keyPauseMs));
    EXPECT_EQ(clock.now() - start, 1ms);
    EXPECT_EQ(grid.entry(0x42), *c.write);
    expectChannelClosed();
}

// The two rule sets differ in where a step starts. With shadow 0x41 and cell 0x05, Insert writes
// 0x42 under the register rules and 0x06 under the I2C rules. Steps stop at 0x00 and 0xFF instead
// of wrapping. The names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, GridKeyTest,
    ::testing::Values(
        KeyCase{"EnterWritesTheCell", kRegisterPageRules, GridKey::Enter, 0x10, 0xFF, 0xFF, 0},
        KeyCase{"InsertStepsTheShadowNotTheCell", kRegisterPageRules, GridKey::Insert, 0x41, 0x05,
                0x42, 0},
        KeyCase{"InsertStopsAtFF", kRegisterPageRules, GridKey::Insert, 0xFF, 0x05, {}, 0xFF},
        KeyCase{"DeleteStepsDown", kRegisterPageRules, GridKey::Delete, 0x10, {}, 0x0F, 0},
        KeyCase{"DeleteStopsAt00", kRegisterPageRules, GridKey::Delete, 0x00, {}, {}, 0x00},
        KeyCase{"OtherKeysDoNothing", kRegisterPageRules, GridKey::Other, 0x10, 0x20, {}, 0x10},
        KeyCase{"I2cInsertStepsTheCell", kI2cPageRules, GridKey::Insert, 0x41, 0x05, 0x06, 0},
        KeyCase{"I2cDeleteStepsTheCell", kI2cPageRules, GridKey::Delete, 0x41, 0x05, 0x04, 0},
        KeyCase{
            "I2cInsertAtFFKeepsTheCellValue", kI2cPageRules, GridKey::Insert, 0x41, 0xFF, {}, 0xFF},
        KeyCase{"I2cDeleteAt00KeepsTheCellValue",
                kI2cPageRules,
                GridKey::Delete,
                0x41,
                0x00,
                {},
                0x00}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeChipTest, OnlyTheI2cRulesReadTheCellForSteps) {
    ChipRegisterSpace space(chip);
    // These answers have to agree with key(): true belongs to the keys whose result depends on the
    // cell in the table above, false to those that work from the shadow or do nothing.
    const RegisterGrid reg(device, space, kRegisterPageRules);
    const RegisterGrid i2c(device, space, kI2cPageRules);
    EXPECT_TRUE(reg.keyReadsCellText(GridKey::Enter));
    EXPECT_FALSE(reg.keyReadsCellText(GridKey::Insert));
    EXPECT_FALSE(reg.keyReadsCellText(GridKey::Delete));
    EXPECT_TRUE(i2c.keyReadsCellText(GridKey::Insert));
    EXPECT_TRUE(i2c.keyReadsCellText(GridKey::Delete));
    EXPECT_FALSE(i2c.keyReadsCellText(GridKey::Other));
}

TEST_F(FakeChipTest, BitBoxesPauseByThePageBeforeTheReadBack) {
    for (const GridRules& rules : {kRegisterPageRules, kI2cPageRules}) {
        ChipRegisterSpace space(chip);
        RegisterGrid grid(device, space, rules);
        // Both lists are cleared in each pass, since times[0] and sent()[0] must belong to this
        // pass's write.
        times.clear();
        io.clearCalls();
        const WriteResult r = grid.writeBits(0x07, 0x81);
        ASSERT_EQ(times.size(), 2u);
        EXPECT_EQ(times[1] - times[0], std::chrono::milliseconds(rules.bitPauseMs));
        EXPECT_TRUE(sent()[0].isRegisterWrite(0x07, 0x81));
        EXPECT_EQ(r.outcome, DeviceOutcome::Done);
    }
}

TEST_F(FakeChipTest, ARegisterThatDoesNotKeepTheValueShowsTheReadBack) {
    ChipRegisterSpace space(chip);
    RegisterGrid grid(device, space, kRegisterPageRules);
    // The fake stores 0xAA but goes on answering 0x0F. The result keeps both values, while the
    // entry follows the read-back and so shows what the chip answers.
    fixed[0x20] = 0x0F;
    const WriteResult r = grid.key(0x20, GridKey::Enter, 0xAA);
    EXPECT_EQ(r.written, 0xAA);
    EXPECT_EQ(r.readBack, 0x0F);
    EXPECT_EQ(grid.entry(0x20), 0x0F);
}

TEST_F(FakeChipTest, WriteWhoseReadBackFailsKeepsTheWrittenValueAndFails) {
    ChipRegisterSpace space(chip);
    RegisterGrid grid(device, space, kRegisterPageRules);
    // Only reads of 0x20 fail; the write goes through. The entry becomes 0x3C although nothing
    // confirmed it, unlike a plain failed read, which leaves the old entry.
    failingReads.insert(0x20);
    const WriteResult r = grid.writeBits(0x20, 0x3C);
    EXPECT_EQ(r.outcome, DeviceOutcome::TransferFailed);
    EXPECT_FALSE(r.readBackOk);
    EXPECT_EQ(grid.entry(0x20), 0x3C);
    expectChannelClosed();
}

TEST_F(FakeChipTest, HidKeyWritesCodeThenCommandAndPollsAtMostTenTimes) {
    // register 0x90 keeps the command 0x30: the chip never acknowledges
    EXPECT_EQ(sendHidKey(device, 0x01), DeviceOutcome::TimedOut);
    const auto t = sent();
    ASSERT_EQ(t.size(), 3u + kHidPolls);
    EXPECT_TRUE(t[0].isRegisterWrite(0x00, 0x00));
    EXPECT_TRUE(t[1].isRegisterWrite(0x91, 0x01));
    EXPECT_TRUE(t[2].isRegisterWrite(0x90, 0x30));
    // Starting at 3 makes the first difference the one between the command write and the first
    // poll, so that poll waits too. The last poll comes kHidPolls * 10 ms after the command.
    for (std::size_t i = 3; i < t.size(); ++i) {
        EXPECT_TRUE(t[i].isRegisterRead(0x90)) << i;
        EXPECT_EQ(times[i] - times[i - 1], 10ms) << "each poll waits 10 ms first";
    }
    expectChannelClosed();
}

TEST_F(FakeChipTest, HidKeyStopsPollingAtTheAcknowledge) {
    // The very first poll finds the acknowledge, which gives three writes and one read, 4
    // transfers in all.
    fixed[0x90] = kHidDone;
    EXPECT_EQ(sendHidKey(device, 0x40), DeviceOutcome::Done);
    EXPECT_EQ(sent().size(), 4u);
    // The fake stores writes to 0x90 although its reads are fixed, so a clearing write after the
    // acknowledge would show here as 0.
    EXPECT_NE(regs[0x90], 0x00) << "register 0x90 is not cleared afterwards";
}

TEST_F(FakeChipTest, StatusReadIsBankZeroThenA4A5A6AndKeepsOldBytesOnFailure) {
    regs[0xA4] = 0x04;
    regs[0xA5] = 0x77;
    regs[0xA6] = 0x01;
    StreamStatusBytes bytes;
    ASSERT_EQ(readStreamStatus(device, bytes), DeviceOutcome::Done);
    const auto t = sent();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_TRUE(t[0].isRegisterWrite(0x00, 0x00));
    EXPECT_TRUE(t[1].isRegisterRead(0xA4));
    EXPECT_TRUE(t[2].isRegisterRead(0xA5));
    EXPECT_TRUE(t[3].isRegisterRead(0xA6));
    EXPECT_EQ(bytes.streamRate, 0x04);
    EXPECT_EQ(bytes.streamStatus, 0x01);

    regs[0xA4] = 0x09;
    // The read of 0xA4 succeeds with 0x09 and the failure comes on the last of the three. The
    // caller's bytes may therefore be filled only once all three reads have gone through.
    failingReads.insert(0xA6);
    EXPECT_EQ(readStreamStatus(device, bytes), DeviceOutcome::TransferFailed);
    EXPECT_EQ(bytes.streamRate, 0x04) << "a partial read changes nothing";
    expectChannelClosed();
}

TEST_F(FakeChipTest, StatusAndHidWithoutADeviceSendNothing) {
    // With no found device both actions must end before opening a channel, and the status byte the
    // caller passed in keeps its 0x01.
    usb.clearFound();
    StreamStatusBytes bytes;
    bytes.streamStatus = 0x01;
    EXPECT_EQ(readStreamStatus(device, bytes), DeviceOutcome::NoDevice);
    EXPECT_EQ(sendHidKey(device, 0x01), DeviceOutcome::NoDevice);
    EXPECT_EQ(bytes.streamStatus, 0x01);
    EXPECT_TRUE(io.calls().empty());
}

}  // namespace
}  // namespace norvane::eng
