// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "flash/FlashBench.h"
#include "flash/FlashOperations.h"
#include "tests/flash/RecordingView.h"
#include "tests/flash/ScriptedChip.h"

namespace norvane::flash {
namespace {

using test::RecordingView;
using test::Transfer;
using Bytes = std::vector<std::uint8_t>;

// Bit 0 of the flash status, write in progress. A poll handed this value waits on; 0x03, used
// below, is the same with the write enable latch, bit 1, set as well.
constexpr std::uint8_t kBusy = 0x01;

// A status read is three transfers: 0x81 starts it with the instruction 0x05, 0x83 asks whether
// the chip is ready and 0x82 fetches the byte. Matching the start alone counts each read once.
bool isStatusRead(const Transfer& t) {
    return t.request == 0x81 && t.data == Bytes{0x05};
}
// Matches an instruction sent with index 1. The head of a page program goes out with index 0 and
// is not found here, while the page's data has index 1: a page whose first byte is 0x06 would
// count as a write enable, so image patterns must not start a page with an instruction that is
// counted.
bool isSpiWrite(const Transfer& t, std::uint8_t instruction) {
    return t.request == 0x80 && t.index == 1 && !t.data.empty() && t.data[0] == instruction;
}
// The three bytes after the instruction hold the address, highest first: 0x20 0x00 0x80 0x00 gives
// 0x008000. The caller must have checked that the transfer has at least four bytes.
std::uint32_t addressIn(const Transfer& t) {
    return static_cast<std::uint32_t>(t.data[1] << 16 | t.data[2] << 8 | t.data[3]);
}

class FlashOperationsTest : public ::testing::Test {
  protected:
    test::ScriptedChip fake;
    RecordingView view;
    FlashState state;
    FlashOperations ops{fake.chip, view, state};
    // Starts all 0xFF, the erased state, so a chunk that a test leaves alone counts as empty when
    // programming and as equal when verifying an erased flash.
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kReadBackImageSize, 0xFF);

    void SetUp() override { fake.clear(); }

    std::vector<Transfer> sent() const { return fake.sent(); }

    // Addresses of page programs (the 0x02 head transfer).
    std::vector<std::uint32_t> pageProgramAddresses() const {
        std::vector<std::uint32_t> out;
        for (const auto& t : sent()) {
            if (t.request == 0x80 && t.index == 0 && t.data.size() == 4 && t.data[0] == 0x02) {
                out.push_back(addressIn(t));
            }
        }
        return out;
    }
    std::vector<std::uint32_t> aaiStartAddresses() const {
        std::vector<std::uint32_t> out;
        for (const auto& t : sent()) {
            // The first AAI transfer carries instruction, address and two data bytes, six in all.
            // The words that follow are three bytes long and have no address, so the size has to
            // be checked before addressIn.
            if (isSpiWrite(t, 0xAD) && t.data.size() == 6) {
                out.push_back(addressIn(t));
            }
        }
        return out;
    }
    std::size_t countWrites(std::uint8_t instruction) const {
        std::size_t n = 0;
        for (const auto& t : sent()) {
            n += isSpiWrite(t, instruction) ? 1 : 0;
        }
        return n;
    }
    // Time on the fake's clock, where transfers cost nothing and waits do: programming one page
    // makes 13 transfers and one 1 ms wait and comes to exactly 1 ms. That is what allows the
    // tests to compare with equality.
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(fake.clock.elapsed());
    }
};

// --- identify -------------------------------------------------------------------------

struct IdCase {
    const char* name;
    JedecId id;
    std::uint16_t pageSize;
    bool aai;

    // Without a PrintTo, GoogleTest would print a failing parameter as a dump of its bytes; this
    // shows the case by name.
    friend void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }
};

class IdentifyTest : public FlashOperationsTest, public ::testing::WithParamInterface<IdCase> {};

// The first ID byte 0xBF alone selects AAI, whatever follows it. C2 22 selects 32-byte pages,
// while C2 20 and the other IDs get 256, even an ID of all zeros: a read that went through counts
// as identified.
TEST_P(IdentifyTest, ChoosesTheProgrammingMethodFromTheId) {
    fake.id = GetParam().id;
    EXPECT_TRUE(ops.identifyFlash());
    EXPECT_EQ(fake.chip.jedecId(), GetParam().id);
    EXPECT_EQ(state.flashPageSize, GetParam().pageSize);
    EXPECT_EQ(state.flashAaiMode, GetParam().aai);
}

// GoogleTest builds the test names from these strings, so they have to be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Ids, IdentifyTest,
                         ::testing::Values(IdCase{"C22213", {0xC2, 0x22, 0x13}, 32, false},
                                           IdCase{"C22013", {0xC2, 0x20, 0x13}, 256, false},
                                           IdCase{"EF4013", {0xEF, 0x40, 0x13}, 256, false},
                                           IdCase{"Zero", {0x00, 0x00, 0x00}, 256, false},
                                           IdCase{"BF2541", {0xBF, 0x25, 0x41}, 256, true},
                                           IdCase{"BF0000", {0xBF, 0x00, 0x00}, 256, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The protection value is chosen from the ID already held; no page size is guessed from it.
TEST_F(FlashOperationsTest, FailedIdReadLeavesTheFlashUnidentified) {
    fake.neverReady = true;
    state.flashPageSize = 256;  // an earlier identification
    // The held ID starts with 0xBF, so AAI mode is expected to be true although no ID was read.
    // The page size is the mark of a successful identification: it falls back from 256 to 0, and
    // programFlash refuses on 0.
    fake.chip.setJedecId({0xBF, 0x25, 0x41});
    EXPECT_FALSE(ops.identifyFlash());
    EXPECT_EQ(fake.chip.jedecId(), (JedecId{0xBF, 0x25, 0x41}));
    EXPECT_EQ(state.flashPageSize, 0);
    EXPECT_TRUE(state.flashAaiMode);
    EXPECT_FALSE(ops.programFlash(image, 0, 256));
    EXPECT_EQ(ops.lastFailure()->text(), "programming: the flash was not identified");
    // Cleared so that the text checked below can only come from the second identification, not
    // from the refused program.
    ops.clearFailure();
    EXPECT_FALSE(ops.identifyFlash());
    ASSERT_TRUE(ops.lastFailure());
    EXPECT_EQ(ops.lastFailure()->text(), "reading the flash ID: the chip never delivered it");
}

// A lost ID read is read again; after kIdAttempts lost reads the flash is not identified.
TEST_F(FlashOperationsTest, ALostIdReadIsReadAgainAFewTimes) {
    const struct {
        const char* name;
        int lostStarts;  // ID read starts that fail, from the first
        bool identified;
        int starts;
    } cases[] = {
        {"none lost", 0, true, 1},
        {"first lost", 1, true, 2},
        {"two lost", 2, true, 3},
        {"all lost", 99, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        fake.chip.setJedecId({0, 0, 0});
        int starts = 0;
        // Asked about each transfer, but the && lets starts go up at ID read starts only. With two
        // lost, starts 0 and 1 fail and the third, 2 < 2, goes through, so the counter ends at 3.
        // With 99 all three attempts fail.
        fake.failTransfer = [&](const Transfer& t) {
            const bool idStart = t.request == 0x81 && t.data == Bytes{0x9F};
            return idStart && starts++ < c.lostStarts;
        };
        EXPECT_EQ(ops.identifyFlash(), c.identified);
        EXPECT_EQ(starts, c.starts);  // every attempt, the lost ones too
        int sentStarts = 0;
        for (const auto& t : sent()) {
            sentStarts += t.request == 0x81 && t.data == Bytes{0x9F} ? 1 : 0;
        }
        EXPECT_EQ(sentStarts, c.starts);
        EXPECT_EQ(fake.chip.jedecId(), c.identified ? fake.id : (JedecId{0, 0, 0}));
        if (!c.identified) {
            ASSERT_TRUE(ops.lastFailure());
            EXPECT_EQ(ops.lastFailure()->text(), "reading the flash ID: I/O error");
        }
    }
}

// --- erase ----------------------------------------------------------------------------

TEST(EraseText, GrowsByOneFullStopEveryTwentyReadsAndWraps) {
    // The number of full stops is the read count divided by 20, modulo 10: 199 gives 9, 200 gives
    // 10 and so wraps to none, 220 gives 1.
    const std::pair<int, std::string> cases[] = {{0, "Flash Erase All "},
                                                 {19, "Flash Erase All "},
                                                 {20, "Flash Erase All ."},
                                                 {39, "Flash Erase All ."},
                                                 {180, "Flash Erase All ........."},
                                                 {199, "Flash Erase All ........."},
                                                 {200, "Flash Erase All "},
                                                 {219, "Flash Erase All "},
                                                 {220, "Flash Erase All ."}};
    for (const auto& [read, text] : cases) {
        EXPECT_EQ(eraseAllText(read), text) << "read " << read;
    }
}

TEST_F(FlashOperationsTest, EraseAllPollsUntilReadyShowingDotsAndStatus) {
    fake.statuses.assign(250, 0x03);  // busy and write-enabled for 250 reads
    EXPECT_EQ(ops.eraseAll(), EraseOutcome::Done);

    const auto t = sent();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[0].data, Bytes{0x06});
    EXPECT_EQ(t[1].data, Bytes{0xC7});
    // 250 busy reads and the one that finds the flash ready. No read is added after the poll, so a
    // check for protection has to use what the poll read.
    EXPECT_EQ(fake.statusReads(), 251);

    const auto info = view.texts(Place::stepText);
    ASSERT_EQ(info.size(), 1u + 251u);
    EXPECT_EQ(info[0], "Flash Erase All ");
    for (int n = 0; n < 251; ++n) {
        EXPECT_EQ(info[1 + static_cast<std::size_t>(n)], eraseAllText(n));
    }
    const auto statusReg = view.texts(Place::statusRegister);
    ASSERT_EQ(statusReg.size(), 251u);
    EXPECT_EQ(statusReg.front(), "Status Register: 0x03");
    EXPECT_EQ(statusReg.back(), "Status Register: 0x00");
    EXPECT_EQ(view.count(RecordingView::Kind::Messages), 251u);
    const auto progress = view.last(RecordingView::Kind::Progress);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->phase, Phase::Erase);
    EXPECT_EQ(progress->done, 251u);
    EXPECT_EQ(progress->total, 0u);  // no known end
    // 10 ms before the first read and after each of the 250 busy ones
    EXPECT_EQ(elapsed(), std::chrono::milliseconds(10 + 250 * 10));
}

TEST_F(FlashOperationsTest, EraseAllTimesOutAfterAThousandBusyReads) {
    fake.idleStatus = kBusy;
    EXPECT_EQ(ops.eraseAll(), EraseOutcome::TimedOut);
    EXPECT_EQ(fake.statusReads(), 1000);
    EXPECT_EQ(view.lastText(Place::statusRegister), "Status Register: 0x01");
    EXPECT_EQ(view.count(RecordingView::Kind::Messages), 1000u);
}

// An unanswered status read comes back as 0xFF. Its busy bit keeps the poll going to its limit,
// and its block-protect bits must not turn the outcome into Refused.
TEST_F(FlashOperationsTest, ChipThatNeverAnswersReadsBusyAndTimesOut) {
    fake.neverReady = true;
    EXPECT_EQ(ops.eraseAll(), EraseOutcome::TimedOut);
    EXPECT_EQ(view.lastText(Place::statusRegister), "Status Register: 0xFF");
}

// A flash that ignores an erase is idle at once: the poll alone would call it erased.
TEST_F(FlashOperationsTest, AnEraseTheFlashCannotHaveCarriedOutIsRefused) {
    struct Case {
        const char* name;
        std::uint8_t statusBits;
        std::uint8_t lostInstruction;  // 0: none
        const char* detail;
    };
    // Bits 2 to 4 of the status are the block-protect bits, and 0x04 alone is enough. The status
    // named has no write enable latch in it, unlike the 0x1E that a protected program reports:
    // that one is read between the write enable and the program instruction.
    const Case cases[] = {
        {"protected", 0x1C, 0, "the flash is write-protected (status 0x1C)"},
        {"one block-protect bit", 0x04, 0, "the flash is write-protected (status 0x04)"},
        {"write enable lost", 0x00, 0x06, "the erase instruction did not reach the flash"},
        {"erase lost", 0x00, 0xC7, "the erase instruction did not reach the flash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.statusBits = c.statusBits;
        fake.failTransfer = [&c](const Transfer& t) {
            // The test against 0 is needed because 0x00 means no lost instruction here and would
            // otherwise match a transfer that starts with a zero byte.
            return c.lostInstruction != 0 && isSpiWrite(t, c.lostInstruction);
        };
        EXPECT_EQ(ops.eraseAll(), EraseOutcome::Refused);
        ASSERT_TRUE(ops.lastFailure());
        EXPECT_EQ(ops.lastFailure()->detail, c.detail);
        // sector erases too, and a refused sector is not forgotten by a later one
        const auto sector = c.lostInstruction == 0xC7 ? std::uint8_t{0x20} : c.lostInstruction;
        int sectorsSent = 0;
        fake.failTransfer = [&](const Transfer& t) {
            if (isSpiWrite(t, 0x20)) {
                ++sectorsSent;
            }
            return sector != 0 && isSpiWrite(t, sector) && sectorsSent <= 1;
        };
        EXPECT_EQ(ops.eraseSectors(0, 8192), EraseOutcome::Refused);
    }
    fake.statusBits = 0x00;
    fake.failTransfer = nullptr;
    EXPECT_EQ(ops.eraseAll(), EraseOutcome::Done);
}

TEST_F(FlashOperationsTest, EraseSectorsErasesEveryFourKilobytesOfTheRange) {
    fake.statuses = {kBusy, kBusy};  // the first sector's poll sees busy twice
    // 32768 bytes are 8 sectors of 4096. Each needs its own write enable, because a flash drops
    // the latch when an erase ends.
    EXPECT_EQ(ops.eraseSectors(32768, 32768), EraseOutcome::Done);

    std::vector<std::uint32_t> erased;
    std::size_t enables = 0;
    for (const auto& t : sent()) {
        if (isSpiWrite(t, 0x20)) {
            ASSERT_EQ(t.data.size(), 4u);
            erased.push_back(addressIn(t));
        }
        enables += isSpiWrite(t, 0x06) ? 1 : 0;
    }
    EXPECT_EQ(erased, (std::vector<std::uint32_t>{0x8000, 0x9000, 0xA000, 0xB000, 0xC000, 0xD000,
                                                  0xE000, 0xF000}));
    EXPECT_EQ(enables, 8u);
    const auto info = view.texts(Place::stepText);
    ASSERT_GE(info.size(), 4u);
    // The title comes first, then one text for each status read: 1 to 3 are the first sector's two
    // busy reads and its ready one, 4 is the next sector.
    EXPECT_EQ(info[0], "Flash Sector Erase");
    EXPECT_EQ(info[1], "Flash Sector Erase: 0x 008000");
    EXPECT_EQ(info[3], "Flash Sector Erase: 0x 008000");  // third read of the first poll
    EXPECT_EQ(info[4], "Flash Sector Erase: 0x 009000");
    EXPECT_EQ(info.back(), "Flash Sector Erase: 0x 00F000");
    // the last sector's end is the range's end
    const auto last = view.last(test::RecordingView::Kind::Progress);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->done, 32768u);
    EXPECT_EQ(last->total, 32768u);
}

TEST_F(FlashOperationsTest, EraseSectorsSendsAnUnalignedStartUnchanged) {
    // The address grows by 4096 from the start given and is not rounded to a sector. 4097 bytes
    // are one more than a sector, so a second erase goes out, at 0x2234.
    EXPECT_EQ(ops.eraseSectors(0x1234, 4097), EraseOutcome::Done);
    std::vector<std::uint32_t> erased;
    for (const auto& t : sent()) {
        if (isSpiWrite(t, 0x20)) {
            erased.push_back(addressIn(t));
        }
    }
    EXPECT_EQ(erased, (std::vector<std::uint32_t>{0x1234, 0x2234}));
}

TEST_F(FlashOperationsTest, EraseSectorsOfSizeZeroErasesNothing) {
    EXPECT_EQ(ops.eraseSectors(0x8000, 0), EraseOutcome::Done);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(view.texts(Place::stepText), std::vector<std::string>{"Flash Sector Erase"});
}

TEST_F(FlashOperationsTest, EraseSectorsReportsTheLastSectorsTimeoutOnly) {
    // first sector stuck for its whole poll, the second one fine
    fake.statuses.assign(1000, kBusy);
    EXPECT_EQ(ops.eraseSectors(0, 8192), EraseOutcome::Done);
    // The first sector used up the 1000 busy values and timed out, yet the second was still sent
    // and found the flash idle; its result is the one returned. A refusal, in contrast, survives
    // later sectors.
    EXPECT_EQ(countWrites(0x20), 2u);

    fake.statuses.assign(1001, kBusy);  // the last sector's poll never sees ready
    // The first sector's poll takes this 0 and ends at once, which leaves exactly 1000 busy
    // values, a whole poll, for the second sector.
    fake.statuses.front() = 0;
    EXPECT_EQ(ops.eraseSectors(0, 8192), EraseOutcome::TimedOut);
}

// --- blank check and verify -----------------------------------------------------------

// A stop asked for between steps ends a sector erase after the sector in hand and a program
// after the chunk in hand (page program and AAI alike): the steps before it are whole, none
// after it is begun, and the work fails with what it did not do.
TEST_F(FlashOperationsTest, AStopBetweenStepsEndsAfterTheSectorOrChunkInHand) {
    struct Case {
        const char* name;
        std::function<bool(FlashOperations&)> work;
        std::function<std::vector<std::uint32_t>()> begun;  // the steps sent, by address
        std::string action;
        std::uint32_t stoppedAt;
    };
    // 768 bytes make three chunks of 256, and the pattern leaves none of them empty; an empty one
    // would be skipped and shift the addresses compared below.
    for (std::size_t i = 0; i < 768; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 3 + 1);
    }
    const auto sectorErases = [this] {
        std::vector<std::uint32_t> out;
        for (const auto& t : sent()) {
            if (isSpiWrite(t, 0x20)) {
                out.push_back(addressIn(t));
            }
        }
        return out;
    };
    const std::vector<Case> cases = {
        {"sector erase",
         [](FlashOperations& o) { return o.eraseSectors(0, 8 * 4096) == EraseOutcome::Done; },
         sectorErases, "erasing the flash", 0x2000},
        {"page program",
         [this](FlashOperations& o) {
             state.flashPageSize = 256;
             state.flashAaiMode = false;
             return o.programFlash(image, 0, 768);
         },
         [this] { return pageProgramAddresses(); }, "programming", 0x200},
        {"AAI program",
         [this](FlashOperations& o) {
             state.flashPageSize = 256;
             state.flashAaiMode = true;
             return o.programFlash(image, 0, 768);
         },
         [this] { return aaiStartAddresses(); }, "programming", 0x200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        ops.clearFailure();
        int asked = 0;
        // asked before every step: the third time, a stop has come meanwhile
        ops.setStopBetweenSteps([&asked] { return ++asked > 2; });
        EXPECT_FALSE(c.work(ops));
        // The stop comes at the third step, whose address is twice that of the second, so
        // stoppedAt / 2 is the last step begun: 0x1000 for sectors, 0x100 for chunks.
        EXPECT_EQ(c.begun(), (std::vector<std::uint32_t>{0, c.stoppedAt / 2}));
        ASSERT_TRUE(ops.lastFailure());
        EXPECT_EQ(ops.lastFailure()->action, c.action);
        EXPECT_EQ(ops.lastFailure()->address, c.stoppedAt);
        EXPECT_EQ(ops.lastFailure()->detail, kStoppedBetweenStepsText);
        // nor the last step half done: the work ends on a status read that found the flash
        // ready (a status read is the last three transfers)
        const auto t = sent();
        // Guards the index below: with fewer than three transfers size() - 3 would wrap round to a
        // huge number.
        ASSERT_GE(t.size(), 3u);
        EXPECT_TRUE(isStatusRead(t[t.size() - 3]));
    }
    // without a stop the same work is whole
    fake.clear();
    ops.clearFailure();
    // Also replaces the last case's question, which refers to the counter of a loop pass that is
    // over.
    ops.setStopBetweenSteps([] { return false; });
    EXPECT_EQ(ops.eraseSectors(0, 8 * 4096), EraseOutcome::Done);
    EXPECT_EQ(sectorErases().size(), 8u);
}

TEST_F(FlashOperationsTest, BlankCheckJudgesOnlyBytesBelowTheEnd) {
    // Address 100 is the first past the end. The block at 64 is still read whole, up to 127, and
    // its bytes from 100 on are ignored; 99, the last inside, is 0x63 in the failure text.
    fake.memory[100] = 0x00;
    EXPECT_TRUE(ops.blankCheck(0, 100));
    EXPECT_EQ(fake.readAddresses(), (std::vector<std::uint32_t>{0, 64}));
    EXPECT_EQ(view.texts(Place::addressProgress),
              (std::vector<std::string>{"Blanking Addr: 0x000000", "Blanking Addr: 0x000040"}));
    EXPECT_TRUE(view.texts(Place::stepText).empty());

    fake.memory[99] = 0x00;
    EXPECT_FALSE(ops.blankCheck(0, 100));
    EXPECT_EQ(view.lastText(Place::stepText), "Blanking Fail at 0x000063");
}

TEST_F(FlashOperationsTest, BlankCheckSendsTheReadRequestsItIsMadeOf) {
    // One 64-byte block is one start, one ready poll and one fetch. The start carries the read
    // length as its value and the instruction 0x03 with the address as its data.
    EXPECT_TRUE(ops.blankCheck(0x40, 0x80));
    const auto t = sent();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].requestType, 0x43);
    EXPECT_EQ(t[0].request, 0x81);
    EXPECT_EQ(t[0].value, 64);
    EXPECT_EQ(t[0].index, 1);
    EXPECT_EQ(t[0].data, (Bytes{0x03, 0x00, 0x00, 0x40}));
    EXPECT_EQ(t[1].request, 0x83);
    EXPECT_EQ(t[2].request, 0x82);
    EXPECT_EQ(t[2].length, 64u);
}

TEST_F(FlashOperationsTest, EmptyRangesTouchNothingAndSucceed) {
    // With a page size of 0 programFlash would refuse, so it is set to let the empty range itself
    // be judged.
    state.flashPageSize = 256;
    EXPECT_TRUE(ops.blankCheck(0x100, 0x100));
    EXPECT_TRUE(ops.verifyFlash(image, 0x100, 0x100));
    EXPECT_TRUE(ops.programFlash(image, 0x100, 0x100));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(view.events.empty());
}

// How many times the block at 0x1200 reads wrong before it reads right, and the outcome.
struct RetryCase {
    const char* name;
    int badReads;
    bool failTransfer;  // the read request fails instead of returning a wrong byte
    bool ok;
    // A wrong byte is reported at its own address, 0x001234; a read that was lost has no byte to
    // point at and is reported at the start of its block, 0x001200.
    std::string failText;

    friend void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
};

class BlockRetryTest : public FlashOperationsTest, public ::testing::WithParamInterface<RetryCase> {
  protected:
    void arrange() {
        const auto c = GetParam();
        // Flash and image agree at 0x1234, so the only fault is the one injected on the way:
        // offset 0x34 of the block at 0x1200, in the attempts numbered from 0 that lie below
        // badReads. The lambdas outlive this method and hold their own copy of the case.
        fake.memory[0x1234] = 0x00;
        image[0x1234] = 0x00;
        if (c.failTransfer) {
            fake.failRead = [c](std::uint32_t address, int attempt) {
                return address == 0x1200 && attempt < c.badReads;
            };
        } else {
            // a wrong byte at 0x1234 (0x00 on an erased flash, 0x5A against the image)
            fake.alterRead = [c](std::uint32_t address, int attempt, std::span<std::uint8_t> b) {
                if (address == 0x1200 && attempt < c.badReads) {
                    b[0x34] = 0x5A;
                }
            };
        }
    }
};

TEST_P(BlockRetryTest, VerifyGivesEachBlockThreeAttempts) {
    arrange();
    const auto c = GetParam();
    EXPECT_EQ(ops.verifyFlash(image, 0, 0x2000), c.ok);
    // One more read than there were bad ones, but three at most: 0 gives 1, 2 gives 3, and 3 also
    // gives 3.
    EXPECT_EQ(fake.readAttempts(0x1200), std::min(c.badReads, 2) + 1);
    if (c.ok) {
        EXPECT_EQ(fake.readAttempts(0x1FC0), 1);
        EXPECT_TRUE(view.texts(Place::stepText).empty());
        EXPECT_EQ(view.lastText(Place::addressProgress), "Verifying Addr: 0x001FC0");
    } else {
        EXPECT_EQ(fake.readAttempts(0x1240), 0);  // stopped at the failing block
        EXPECT_EQ(view.lastText(Place::stepText), "Verifying Fail at 0x" + c.failText);
    }
}

TEST_P(BlockRetryTest, BlankCheckGivesEachBlockThreeAttempts) {
    arrange();
    fake.memory[0x1234] = 0xFF;  // blank, apart from what the fault makes of it
    fake.alterRead = [c = GetParam()](std::uint32_t address, int attempt,
                                      std::span<std::uint8_t> b) {
        if (!c.failTransfer && address == 0x1200 && attempt < c.badReads) {
            b[0x34] = 0x00;
        }
    };
    EXPECT_EQ(ops.blankCheck(0, 0x2000), GetParam().ok);
    EXPECT_EQ(fake.readAttempts(0x1200), std::min(GetParam().badReads, 2) + 1);
    if (!GetParam().ok) {
        EXPECT_EQ(view.lastText(Place::stepText), "Blanking Fail at 0x" + GetParam().failText);
        EXPECT_EQ(fake.readAttempts(0x1240), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Attempts, BlockRetryTest,
                         ::testing::Values(RetryCase{"Clean", 0, false, true, ""},
                                           RetryCase{"TwoBadReads", 2, false, true, ""},
                                           RetryCase{"ThreeBadReads", 3, false, false, "001234"},
                                           RetryCase{"TwoFailedReads", 2, true, true, ""},
                                           RetryCase{"ThreeFailedReads", 3, true, false, "001200"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashOperationsTest, RetryCountStartsAfreshAtEveryBlockThatPasses) {
    // two bad reads at each of two neighbouring blocks: neither reaches three in a row
    fake.alterRead = [](std::uint32_t address, int attempt, std::span<std::uint8_t> b) {
        if ((address == 0x0 || address == 0x40) && attempt < 2) {
            b[0] = 0x00;
        }
    };
    EXPECT_TRUE(ops.blankCheck(0, 0x80));
    // Four bad reads in all and still a pass: each block gets through on its third attempt, and
    // the next one starts from zero.
    EXPECT_EQ(fake.readAddresses(), (std::vector<std::uint32_t>{0, 0, 0, 0x40, 0x40, 0x40}));
}

TEST_F(FlashOperationsTest, VerifyClearsTheBufferBeforeEveryRead) {
    EXPECT_TRUE(ops.verifyFlash(image, 0, 128));  // the flash reads 0xFF
    std::size_t fetches = 0;
    for (const auto& t : sent()) {
        if (t.request == 0x82 && t.length == 64) {
            ++fetches;
            // If the buffer still held the 0xFF of the first block, a second read that delivered
            // nothing would compare equal. Zeros make such a read show up as a difference.
            EXPECT_EQ(t.data, Bytes(64, 0x00));  // as handed to the driver
        }
    }
    EXPECT_EQ(fetches, 2u);
}

TEST_F(FlashOperationsTest, VerifyComparesTheImageFromTheStartAddressOn) {
    for (std::size_t i = 0; i < 300; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7);
        // image[0] belongs to the start address, not to address 0. The last byte, 0x10000 + 299,
        // is 0x01012B.
        fake.memory[0x10000 + i] = image[i];
    }
    EXPECT_TRUE(ops.verifyFlash(image, 0x10000, 0x10000 + 300));
    fake.memory[0x10000 + 299] ^= 1;
    EXPECT_FALSE(ops.verifyFlash(image, 0x10000, 0x10000 + 300));
    EXPECT_EQ(view.lastText(Place::stepText), "Verifying Fail at 0x01012B");
}

TEST_F(FlashOperationsTest, VerifyOfAWholeImageStopsAtItsEnd) {
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    fake.memory = image;
    EXPECT_TRUE(ops.verifyFlash(image, 0, kReadBackImageSize));
    EXPECT_EQ(fake.readAddresses().size(), kReadBackImageSize / 64);
    EXPECT_EQ(fake.readAddresses().back(), kReadBackImageSize - 64);

    fake.memory.back() ^= 0xFF;
    EXPECT_FALSE(ops.verifyFlash(image, 0, kReadBackImageSize));
    EXPECT_EQ(view.lastText(Place::stepText), "Verifying Fail at 0x03FFFF");
}

TEST_F(FlashOperationsTest, VerifyRefusesARangeLongerThanTheImage) {
    const std::vector<std::uint8_t> small(1000, 0xFF);
    EXPECT_FALSE(ops.verifyFlash(small, 0, 1001));
    EXPECT_TRUE(sent().empty());
}

// The second block is read as 64 bytes, but progress stops at the range's 100 and does not go to
// 128.
TEST_F(FlashOperationsTest, ProgressFollowsTheAddressTexts) {
    EXPECT_TRUE(ops.blankCheck(0, 100));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    for (const auto& e : view.events) {
        if (e.kind == RecordingView::Kind::Progress) {
            EXPECT_EQ(e.phase, Phase::BlankCheck);
            progress.emplace_back(e.done, e.total);
        }
    }
    EXPECT_EQ(progress,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{64, 100}, {100, 100}}));
}

// --- program --------------------------------------------------------------------------

TEST_F(FlashOperationsTest, ProgramWithoutIdentifyRefuses) {
    // Gives the chunk a byte to program, so that sending nothing is due to the page size of 0 and
    // not to an empty chunk.
    image[0] = 0x12;
    EXPECT_EQ(state.flashPageSize, 0);
    EXPECT_FALSE(ops.programFlash(image, 0, 256));
    EXPECT_TRUE(sent().empty());
}

TEST_F(FlashOperationsTest, ProgramsAShortImageAsOneWholePage) {
    state.flashPageSize = 256;
    Bytes chunk(256, 0xFF);
    for (std::size_t i = 0; i < 100; ++i) {
        image[i] = static_cast<std::uint8_t>(i + 1);
        chunk[i] = image[i];
    }
    EXPECT_TRUE(ops.programFlash(image, 0, 100));

    const auto t = sent();
    // The 13 are a status read (3), the write enable, a second status read (3), head, page data,
    // one ready poll and a last status read (3). The bytes from 100 to 255 go out as 0xFF, which
    // changes nothing in an erased flash.
    ASSERT_EQ(t.size(), 13u);
    EXPECT_TRUE(isStatusRead(t[0]));  // wait for the flash: ready at once
    EXPECT_EQ(t[1].request, 0x83);
    EXPECT_EQ(t[2].request, 0x82);
    EXPECT_EQ(t[3].data, Bytes{0x06});
    EXPECT_EQ(t[3].index, 1);
    EXPECT_TRUE(isStatusRead(t[4]));  // the write enable latched, no block protected
    EXPECT_EQ(t[7].request, 0x80);
    EXPECT_EQ(t[7].index, 0);
    EXPECT_EQ(t[7].data, (Bytes{0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(t[8].request, 0x80);
    EXPECT_EQ(t[8].index, 1);
    EXPECT_EQ(t[8].data, chunk);
    EXPECT_EQ(t[9].request, 0x83);     // ready after the first 1 ms
    EXPECT_TRUE(isStatusRead(t[10]));  // the page is done before the operation returns
    EXPECT_EQ(elapsed(), std::chrono::milliseconds(1));
    EXPECT_EQ(view.texts(Place::addressProgress), std::vector<std::string>{"0x000000"});
}

struct ChunkCase {
    const char* name;
    std::uint16_t pageSize;
    std::uint32_t start;
    std::uint32_t length;
    std::vector<std::uint32_t> emptyChunks;  // image offsets of chunks left all 0xFF

    friend void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }
};

class PageProgramTest : public FlashOperationsTest,
                        public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(PageProgramTest, ProgramsEveryChunkHoldingDataAndSkipsErasedOnes) {
    const auto c = GetParam();
    state.flashPageSize = c.pageSize;
    for (std::uint32_t i = 0; i < c.length; ++i) {
        // Modulo 251 keeps 0xFF out of the pattern, so a chunk is empty only where emptyChunks
        // says so, and it shifts the values from page to page, so a swapped page would be noticed.
        image[i] = static_cast<std::uint8_t>(i % 251);
    }
    for (const auto offset : c.emptyChunks) {
        std::fill_n(image.begin() + offset, c.pageSize, 0xFF);
    }
    EXPECT_TRUE(ops.programFlash(image, c.start, c.start + c.length));

    std::vector<std::uint32_t> expected;
    std::vector<std::string> shown;
    // A part chunk at the end counts as one: 1000 bytes in pages of 256 give chunks at 0, 256, 512
    // and 768, and the last is sent as a whole page.
    for (std::uint32_t offset = 0; offset < c.length; offset += c.pageSize) {
        if (std::find(c.emptyChunks.begin(), c.emptyChunks.end(), offset) == c.emptyChunks.end()) {
            expected.push_back(c.start + offset);
            shown.push_back("0x" + hex6(c.start + offset));
        }
    }
    EXPECT_EQ(pageProgramAddresses(), expected);
    EXPECT_EQ(view.texts(Place::addressProgress), shown);
    // Here an empty chunk costs neither a write enable nor an address text; the AAI method below
    // spends both.
    EXPECT_EQ(countWrites(0x06), expected.size());
    EXPECT_EQ(view.count(RecordingView::Kind::Messages), expected.size());
    for (const auto& t : sent()) {
        if (t.request == 0x80 && t.index == 1 && t.data.size() > 4) {
            EXPECT_EQ(t.data.size(), c.pageSize);
        }
    }
    // what the flash holds now is the image, from start on
    for (std::uint32_t i = 0; i < c.length; ++i) {
        ASSERT_EQ(fake.memory[c.start + i], image[i]) << "offset " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, PageProgramTest,
                         ::testing::Values(ChunkCase{"Page256SecondEmpty", 256, 0, 1024, {256}},
                                           ChunkCase{"Page256PartLast", 256, 0, 1000, {}},
                                           ChunkCase{"Page32TwoEmpty", 32, 0, 200, {32, 64}},
                                           ChunkCase{"Page32FromStart", 32, 0x8000, 96, {}},
                                           ChunkCase{
                                               "Page256FirstEmptyFromStart", 256, 0x100, 512, {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// After each page program the chip's SPI engine gets up to ten 1 ms polls to report ready
// before the next status read starts.
TEST_F(FlashOperationsTest, AfterAPageProgramTheSpiEngineGetsTenPolls) {
    const struct {
        // The count is notReady + 1, at most 10. An engine still not ready after ten polls, as
        // with 50, is not a failure: the code goes on to the status read, and the program
        // succeeds.
        int notReady;
        int polls;
    } cases[] = {{0, 1}, {5, 6}, {9, 10}, {50, 10}};
    state.flashPageSize = 256;
    image[0] = 0x00;
    for (const auto& c : cases) {
        SCOPED_TRACE("not ready " + std::to_string(c.notReady));
        fake.clear();
        fake.notReadyAfterProgram = c.notReady;
        const auto before = fake.clock.elapsed();
        EXPECT_TRUE(ops.programFlash(image, 0, 256));
        const auto t = sent();
        // the data transfer of the page, then the polls up to the next read start
        const auto data = std::find_if(t.begin(), t.end(), [](const Transfer& x) {
            return x.request == 0x80 && x.index == 1 && x.data.size() == 256;
        });
        ASSERT_NE(data, t.end());
        const auto next =
            std::find_if(data + 1, t.end(), [](const Transfer& x) { return x.request == 0x81; });
        ASSERT_NE(next, t.end());
        EXPECT_EQ(
            std::count_if(data + 1, next, [](const Transfer& x) { return x.request == 0x83; }),
            c.polls);
        EXPECT_EQ(next - data - 1, c.polls);  // nothing else in between
        EXPECT_GE(fake.clock.elapsed() - before, std::chrono::milliseconds(c.polls));
    }
}

// What a failed operation tells: what it was doing, where, and why.
TEST_F(FlashOperationsTest, AFailedOperationSaysWhatWhereAndWhy) {
    state.flashPageSize = 256;
    std::fill_n(image.begin(), 256, 0x11);
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<bool()> run;
        std::string text;
    } cases[] = {
        {"blank check finds a programmed byte", [&] { fake.memory[0x47] = 0x00; },
         [&] { return ops.blankCheck(0, 256); }, "checking 0x000047: not blank"},
        {"verify finds a different byte",
         [&] { std::fill_n(fake.memory.begin(), 256, 0x11), fake.memory[0x81] = 0x10; },
         [&] { return ops.verifyFlash(image, 0, 256); },
         "comparing 0x000081: the flash differs from the image"},
        {"a read lost once, then a different byte",
         [&] {
             // The lost read is at block 0 and its repeat succeeds; the failure is two blocks on,
             // and its text must not bring the earlier I/O error up again.
             std::fill_n(fake.memory.begin(), 256, 0x11), fake.memory[0x81] = 0x10;
             fake.failRead = [](std::uint32_t a, int attempt) { return a == 0 && attempt == 0; };
         },
         [&] { return ops.verifyFlash(image, 0, 256); },
         "comparing 0x000081: the flash differs from the image"},
        {"a read that is lost every time",
         [&] {
             std::fill_n(fake.memory.begin(), 256, 0x11);
             fake.failRead = [](std::uint32_t a, int) { return a == 0x40; };
         },
         [&] { return ops.verifyFlash(image, 0, 256); }, "reading 0x000040: I/O error"},
        {"a flash busy before a page", [&] { fake.idleStatus = kBusy; },
         [&] { return ops.programFlash(image, 0, 256); },
         "programming 0x000000: the flash stayed busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each arrange() changes only what it needs, so memory, read faults, idle status and the
        // last failure are put back before every case.
        fake.memory.assign(fake.memory.size(), 0xFF);
        fake.failRead = nullptr;
        fake.idleStatus = 0x00;
        ops.clearFailure();
        c.arrange();
        EXPECT_FALSE(c.run());
        ASSERT_TRUE(ops.lastFailure());
        EXPECT_EQ(ops.lastFailure()->text(), c.text);
    }
}

// A chunk the flash cannot have taken is a failure with its cause, not left to a later
// verify: the flash ignores a program without its write enable latched or onto a protected
// block, and a lost instruction never reached it.
TEST_F(FlashOperationsTest, AChunkTheFlashCannotHaveTakenFailsWithItsCause) {
    std::fill_n(image.begin(), 512, 0x11);
    const auto firstOf = [](std::uint8_t instruction, std::size_t size) {
        // done lives in the lambda, so each one made here fails a single transfer. The size picks
        // between transfers with the same instruction: 0xAD with 3 bytes is a word after the head,
        // which has 6, and 0x02 with 4 is the head of a page program.
        return [instruction, size, done = false](const Transfer& t) mutable {
            const bool hit = !done && t.request == 0x80 && !t.data.empty() &&
                             t.data[0] == instruction && t.data.size() == size;
            done = done || hit;
            return hit;
        };
    };
    const struct {
        const char* name;
        bool aai;
        std::function<void()> arrange;
        std::string text;
    } cases[] = {
        {"a write-protected flash", false, [&] { fake.statusBits = 0x1C; },
         "programming 0x000000: the flash is write-protected (status 0x1E)"},
        {"a write enable that did not latch", false, [&] { fake.writeEnablesIgnored = 1; },
         "programming 0x000000: write enable did not latch"},
        {"a lost write enable", false, [&] { fake.failTransfer = firstOf(0x06, 1); },
         "programming 0x000000: I/O error"},
        {"a lost page program instruction", false, [&] { fake.failTransfer = firstOf(0x02, 4); },
         "programming 0x000000: I/O error"},
        {"AAI on a write-protected flash", true, [&] { fake.statusBits = 0x1C; },
         "programming 0x000000: the flash is write-protected (status 0x1E)"},
        {"AAI with a write enable that did not latch", true, [&] { fake.writeEnablesIgnored = 1; },
         "programming 0x000000: write enable did not latch"},
        {"a lost AAI word", true, [&] { fake.failTransfer = firstOf(0xAD, 3); },
         "programming 0x000000: I/O error"},
        {"a lost write disable ending the words", true,
         [&] { fake.failTransfer = firstOf(0x04, 1); }, "programming 0x000000: I/O error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.memory.assign(fake.memory.size(), 0xFF);
        fake.statusBits = 0x00;
        fake.writeEnablesIgnored = 0;
        fake.failTransfer = nullptr;
        // A latch left over from the case before would hide that a write enable was lost or
        // ignored.
        fake.dropWriteEnable();
        state.flashPageSize = 256;
        state.flashAaiMode = c.aai;
        ops.clearFailure();
        c.arrange();
        EXPECT_FALSE(ops.programFlash(image, 0, 512));
        ASSERT_TRUE(ops.lastFailure());
        // 0x1E is the protection 0x1C with the write enable latch, bit 1, set: the status is read
        // after the write enable, and protection is reported even though the latch took.
        EXPECT_EQ(ops.lastFailure()->text(), c.text);
        // it stopped at the first chunk: the second was never sent
        EXPECT_EQ(fake.memory[256], 0xFF);
    }
}

// 0xFF is what a status read gives when the chip never reported ready: its protection bits
// are no confirmation.
TEST_F(FlashOperationsTest, AnUnreadableStatusDoesNotConfirmTheProtection) {
    fake.neverReady = true;
    EXPECT_FALSE(protectFlashAgain(fake.chip, ops, state));
    fake.neverReady = false;
    EXPECT_TRUE(protectFlashAgain(fake.chip, ops, state));
}

TEST_F(FlashOperationsTest, ProgramStopsWhenTheFlashStaysBusy) {
    state.flashPageSize = 256;
    image[0] = 0x00;
    image[256] = 0x00;
    fake.idleStatus = kBusy;
    EXPECT_FALSE(ops.programFlash(image, 0, 512));
    // One wait is 101 reads at 1 ms each. The address is shown before the wait, so it stands there
    // although no page was sent; the step text is left empty, and the bench adds the failure line
    // itself.
    EXPECT_EQ(fake.statusReads(), 101);
    EXPECT_TRUE(pageProgramAddresses().empty());
    EXPECT_EQ(view.texts(Place::addressProgress), std::vector<std::string>{"0x000000"});
    EXPECT_EQ(elapsed(), std::chrono::milliseconds(101));
    EXPECT_TRUE(view.texts(Place::stepText).empty());
}

TEST_F(FlashOperationsTest, ProgramWaitsForAFlashThatIsBusyForAWhile) {
    state.flashPageSize = 256;
    image[0] = 0x00;
    fake.statuses.assign(100, kBusy);  // ready at the 101st read
    EXPECT_TRUE(ops.programFlash(image, 0, 256));
    EXPECT_EQ(pageProgramAddresses(), std::vector<std::uint32_t>{0});
}

TEST_F(FlashOperationsTest, ProgramReturnsOnlyOnceTheLastPageIsWritten) {
    state.flashPageSize = 256;
    image[0] = 0x00;
    // ready before the page (and at the look at its write enable), then busy while it is
    // written
    fake.statuses.assign(2, 0x00);
    fake.statuses.insert(fake.statuses.end(), 5, kBusy);
    EXPECT_TRUE(ops.programFlash(image, 0, 256));
    // Two reads before the page, then five busy ones and the ready one after it, 8 in all. The
    // final wait has the same limit of 101 reads, so the 101 busy values below exhaust it.
    EXPECT_EQ(fake.statusReads(), 2 + 6);

    // a last page that never finishes is a failure
    fake.statuses.assign(2, 0x00);
    fake.statuses.insert(fake.statuses.end(), 101, kBusy);
    EXPECT_FALSE(ops.programFlash(image, 0, 256));
}

TEST_F(FlashOperationsTest, AaiProgramsWordsAndShowsEveryChunk) {
    state.flashPageSize = 256;
    state.flashAaiMode = true;
    for (std::size_t i = 0; i < 768; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 3 + 1);
    }
    // Only the middle chunk is empty. It gets no AAI words and no write disable, but still a write
    // enable and an address text, so 3 write enables face 2 write disables.
    std::fill_n(image.begin() + 256, 256, 0xFF);
    EXPECT_TRUE(ops.programFlash(image, 0, 768));

    const auto t = sent();
    // one wait before the first chunk, one look at the write enable before each chunk with
    // data, one wait after the last
    EXPECT_EQ(fake.statusReads(), 4);
    EXPECT_EQ(aaiStartAddresses(), (std::vector<std::uint32_t>{0x000, 0x200}));
    EXPECT_TRUE(pageProgramAddresses().empty());
    EXPECT_EQ(countWrites(0x06), 3u);  // every chunk, the empty one too
    EXPECT_EQ(countWrites(0x04), 2u);  // after each word sequence
    EXPECT_EQ(view.texts(Place::addressProgress),
              (std::vector<std::string>{"0x000000", "0x000100", "0x000200"}));

    // one 6-byte head and 127 three-byte words per chunk, then write disable
    std::size_t head = 0;
    while (!(isSpiWrite(t[head], 0xAD) && t[head].data.size() == 6)) {
        ++head;
    }
    EXPECT_EQ(t[head].data, (Bytes{0xAD, 0x00, 0x00, 0x00, image[0], image[1]}));
    // The head carries bytes 0 and 1; word k carries 2k and 2k + 1, so the 127 words end at bytes
    // 254 and 255 and the chunk is full.
    for (std::size_t k = 1; k <= 127; ++k) {
        ASSERT_EQ(t[head + k].data, (Bytes{0xAD, image[2 * k], image[2 * k + 1]}));
    }
    EXPECT_EQ(t[head + 128].data, Bytes{0x04});
    for (std::size_t i = 0; i < 768; ++i) {
        ASSERT_EQ(fake.memory[i], image[i]) << i;
    }
}

TEST_F(FlashOperationsTest, AaiOverAnEmptyRangeStillWaitsOnce) {
    state.flashPageSize = 256;
    state.flashAaiMode = true;
    EXPECT_TRUE(ops.programFlash(image, 0, 0));
    EXPECT_EQ(fake.statusReads(), 1);
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(FlashOperationsTest, AaiStopsAtTheFirstChunkWithDataWhenTheFlashStayedBusy) {
    state.flashPageSize = 256;
    state.flashAaiMode = true;
    // Byte 300 lies in the second chunk. The first is empty and is passed over although the flash
    // is busy: the failed wait takes effect only at a chunk with data.
    image[300] = 0x00;
    fake.idleStatus = kBusy;
    EXPECT_FALSE(ops.programFlash(image, 0, 768));
    EXPECT_EQ(fake.statusReads(), 101);
    EXPECT_TRUE(aaiStartAddresses().empty());
    EXPECT_EQ(view.texts(Place::addressProgress),
              (std::vector<std::string>{"0x000000", "0x000100"}));
}

TEST_F(FlashOperationsTest, ProgramRefusesARangeLongerThanTheImage) {
    state.flashPageSize = 256;
    const std::vector<std::uint8_t> small(512, 0x00);
    EXPECT_FALSE(ops.programFlash(small, 0, 513));
    EXPECT_TRUE(sent().empty());
}

// --- read back ------------------------------------------------------------------------

class ReadBackTest : public FlashOperationsTest {
  protected:
    std::filesystem::path file;

    void SetUp() override {
        FlashOperationsTest::SetUp();
        // Seed and test name keep the tests from sharing a file, and a file left by an earlier run
        // is removed, because one test checks that none exists.
        file =
            std::filesystem::temp_directory_path() /
            ("flash-readback-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
        std::filesystem::remove(file);
        view.savePath = file.string();
        for (std::size_t i = 0; i < fake.memory.size(); ++i) {
            fake.memory[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
        }
    }
    void TearDown() override { std::filesystem::remove(file); }

    std::string dump() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::size_t from = 0;
        // Each pass takes the text up to a CR and goes on right after it. At the end from stands
        // behind the last CR, so it equals the size only if the text closes with one; an empty
        // text gives no lines.
        for (std::size_t cr = text.find('\r'); cr != std::string::npos;
             from = cr + 1, cr = text.find('\r', from)) {
            out.push_back(text.substr(from, cr - from));
        }
        EXPECT_EQ(from, text.size()) << "text after the last CR";
        return out;
    }
    static std::string lineOf(std::span<const std::uint8_t> bytes) {
        std::string s;
        for (const auto b : bytes) {
            // Six characters a byte, with the comma and space kept after the last one too: 16
            // bytes give the 96 characters checked below.
            s += "0x" + hex2(b) + ", ";
        }
        return s;
    }
};

TEST_F(ReadBackTest, DumpsSixteenBytesALineEndingInCarriageReturn) {
    EXPECT_TRUE(ops.readBackFlash(0, 32768));
    EXPECT_EQ(view.saveFilter, "Binary File|*.bin");
    EXPECT_EQ(view.saveExtension, "*.bin");
    const auto text = dump();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto l = lines(text);
    ASSERT_EQ(l.size(), 2048u);
    for (std::size_t n = 0; n < l.size(); ++n) {
        ASSERT_EQ(l[n].size(), 96u) << n;
        ASSERT_EQ(l[n], lineOf(std::span(fake.memory).subspan(n * 16, 16))) << n;
    }
    EXPECT_TRUE(
        std::equal(fake.memory.begin(), fake.memory.begin() + 32768, state.readBackImage.begin()));
    // every block was read twice
    EXPECT_EQ(fake.readAttempts(0x4000), 2);
    EXPECT_EQ(view.lastText(Place::addressProgress), "Verifying Addr: 0x007FC0");
}

TEST_F(ReadBackTest, BytesNeverReadShowAsFiveAAfterAFailedBlock) {
    fake.failRead = [](std::uint32_t address, int) { return address == 0x4000; };
    EXPECT_FALSE(ops.readBackFlash(0, 32768));
    EXPECT_EQ(view.lastText(Place::stepText), "Verifying Fail at 0x004000");
    // Three attempts of one read each: a lost first read ends the attempt before the second. Where
    // both arrive and differ, as in the next test, three attempts cost six reads.
    EXPECT_EQ(fake.readAttempts(0x4000), 3);

    const auto l = lines(dump());  // written although the reading failed
    ASSERT_EQ(l.size(), 2048u);
    EXPECT_EQ(l[0x3FF], lineOf(std::span(fake.memory).subspan(0x3FF0, 16)));
    const std::string fiveA = lineOf(Bytes(16, 0x5A));
    for (std::size_t n = 0x400; n < 2048; ++n) {
        ASSERT_EQ(l[n], fiveA) << n;
    }
}

TEST_F(ReadBackTest, ASecondReadThatDiffersFailsTheBlock) {
    // the first read of each attempt is right, the second differs at 0x47
    fake.alterRead = [](std::uint32_t address, int attempt, std::span<std::uint8_t> b) {
        // Reads are numbered from 0 and come in pairs, so odd numbers are the second reads: 1, 3
        // and 5 differ in three attempts. Offset 7 of the block at 0x40 is 0x47.
        if (address == 0x40 && attempt % 2 == 1) {
            b[7] ^= 0x10;
        }
    };
    EXPECT_FALSE(ops.readBackFlash(0, 0x100));
    EXPECT_EQ(view.lastText(Place::stepText), "Verifying Fail at 0x000047");
    EXPECT_EQ(fake.readAttempts(0x40), 6);
    EXPECT_EQ(fake.readAttempts(0x80), 0);
}

TEST_F(ReadBackTest, CancelWritesNoFile) {
    view.savePath.reset();
    // The read back still returns true: cancelling the file choice is not a failure, and the user
    // is asked just once.
    EXPECT_TRUE(ops.readBackFlash(0, 128));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(view.count(RecordingView::Kind::SavePath), 1u);
}

TEST_F(ReadBackTest, DumpRunsFromAddressZeroWhateverTheStart) {
    std::fill(state.readBackImage.begin(), state.readBackImage.end(), 0x11);
    // The second argument is the end address, not a length: 0x50 / 16 gives 5 lines, of which the
    // first two lie below the start. The 0x5A shown for unread bytes does not reach down there.
    EXPECT_TRUE(ops.readBackFlash(0x20, 0x50));
    const auto l = lines(dump());
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], lineOf(Bytes(16, 0x11)));  // below start: what the array held
    EXPECT_EQ(l[2], lineOf(std::span(fake.memory).subspan(0x20, 16)));
    EXPECT_EQ(l[4], lineOf(std::span(fake.memory).subspan(0x40, 16)));
}

TEST_F(ReadBackTest, AShortLastLineEndsInCarriageReturnToo) {
    EXPECT_TRUE(ops.readBackFlash(0, 20));
    const auto l = lines(dump());
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], lineOf(std::span(fake.memory).subspan(16, 4)));
}

TEST_F(ReadBackTest, RefusesARangeBeyondTheReadBackImage) {
    EXPECT_FALSE(ops.readBackFlash(0, kReadBackImageSize + 1));
    // Only 128 bytes long, but its end lies past 0x40000, the size of the array: the end is what
    // counts, not the length. Both ranges are refused before a transfer or a question for a file.
    EXPECT_FALSE(ops.readBackFlash(0x3FFC0, 0x40040));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(view.count(RecordingView::Kind::SavePath), 0u);
}

TEST_F(ReadBackTest, ReadsTheLastBlockOfTheArray) {
    EXPECT_TRUE(ops.readBackFlash(0x3FFC0, kReadBackImageSize));
    EXPECT_TRUE(
        std::equal(fake.memory.end() - 64, fake.memory.end(), state.readBackImage.end() - 64));
}

TEST_F(ReadBackTest, AFileThatCannotBeWrittenIsAFailure) {
    view.savePath =
        (std::filesystem::temp_directory_path() / "no-such-dir" / "x" / "dump.bin").string();
    // The 64 bytes are read without trouble; the directory does not exist, so the file cannot be
    // opened, and that alone makes the result false.
    EXPECT_FALSE(ops.readBackFlash(0, 64));
}

TEST(HexText, GivesFixedDigitsInUpperCase) {
    EXPECT_EQ(hex6(0x1234), "001234");
    EXPECT_EQ(hex6(0xABCDEF), "ABCDEF");
    // Six digits are a minimum, not a cut: a value of seven digits is shown in full.
    EXPECT_EQ(hex6(0x1000000), "1000000");
    EXPECT_EQ(hex2(0x0A), "0A");
}

TEST(ReadBackDump, FormatsBytesUpperCase) {
    const Bytes bytes{0x00, 0xAB, 0x0F, 0xF0};
    std::ostringstream out;
    writeReadBackDump(out, bytes, 4);
    EXPECT_EQ(out.str(), "0x00, 0xAB, 0x0F, 0xF0, \r");
}

}  // namespace
}  // namespace norvane::flash
