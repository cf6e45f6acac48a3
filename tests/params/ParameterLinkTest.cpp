// SPDX-License-Identifier: MIT
// The parameter exchanges against the simulated chip: what the page sends is what the
// device then holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/KnownDevices.h"
#include "params/ParameterLink.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/support/DeviceResultPrint.h"

namespace norvane::params {
namespace {

using namespace std::chrono_literals;

// Runs the parameter exchanges against a simulated chip on a virtual clock and compares the
// reported outcome with what the chip's store then holds. Calls on the link or the editor pass
// through the chip commands and the USB layer to the simulated backend, while the tests read the
// store directly, without that route. A device has to be plugged and found before an exchange can
// reach it. The guard is shared with the link, so a test that holds it plays the part of another
// running action.
class ParameterLinkTest : public ::testing::Test {
  protected:
    // The order of these members matters: each is built from ones declared above it, and members
    // are constructed from top to bottom.
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    NorvaneUsb usb{backend};
    ChipCommands chip{usb, clock};
    hold::DeviceGuard guard;
    ParameterLink link{chip, guard};
    // Points at the device the backend handed out on the last plug, and is null before that.
    sim::SimDevice* device = nullptr;

    // Plugs a device and finds it straight away, since the link answers NoDevice until one has
    // been found. EEPROM and faults belong to the configuration, so they are set before plugging.
    void plug(bool eeprom = false, sim::Faults faults = {}) {
        sim::DeviceConfig config;
        config.eepromPresent = eeprom;
        config.faults = faults;
        device = &backend.plug(config);
        ASSERT_TRUE(findFirstDevice(usb));
    }

    void TearDown() override {
        // Runs after every test of the fixture: even where an exchange is meant to fail, the
        // records sent must be well formed.
        EXPECT_EQ(backend.malformedRecords(), 0u) << backend.lastMalformed();
    }
};

TEST_F(ParameterLinkTest, SetThenReadBackReturnsTheRecordWithTheChipsEepromBit) {
    for (const bool eeprom : {false, true}) {
        plug(eeprom);
        EXPECT_EQ(link.writeRecord({0x35, 0x1F, 0x42, 0x05}), DeviceOutcome::Done);
        ParameterRecord read{};
        EXPECT_EQ(link.readRecord(read), DeviceOutcome::Done);
        // The EEPROM flag is bit 7 of byte 3. The record written has 0x05 there, so reading 0x85
        // shows that the bit comes from the chip and not from what was sent.
        const std::uint8_t byte3 = eeprom ? 0x85 : 0x05;
        EXPECT_EQ(read, (ParameterRecord{0x35, 0x1F, 0x42, byte3})) << eeprom;
        // Unplugged so that the next round finds its own device and not this one.
        backend.unplug(*device);
    }
}

TEST_F(ParameterLinkTest, FailedReadBackLeavesTheRecordAsItWas) {
    // The silent round must come first: the second plugs nothing and relies on the first one's
    // device having been found and then removed.
    for (const bool silent : {true, false}) {
        // Four distinct nonzero bytes, so that even a partly overwritten record would show.
        ParameterRecord record = {0x11, 0x22, 0x33, 0x44};
        if (silent) {
            sim::Faults faults;
            faults.mailboxSilent = true;
            plug(false, faults);
        }  // else: the device of the first round is unplugged now
        // a silent firmware times out; a device that went away is a transfer that failed
        const DeviceOutcome expected =
            silent ? DeviceOutcome::TimedOut : DeviceOutcome::TransferFailed;
        EXPECT_EQ(link.readRecord(record), expected);
        EXPECT_EQ(record, (ParameterRecord{0x11, 0x22, 0x33, 0x44}));
        EXPECT_EQ(link.writeRecord(record), expected);
        if (device != nullptr) {
            backend.unplug(*device);
            // Keeps the second round from unplugging a device that is already gone.
            device = nullptr;
        }
    }
}

TEST_F(ParameterLinkTest, VidPidAndStringsArriveWhole) {
    plug();
    EXPECT_EQ(link.writeVid(*idWireForm("VID", "2fc0").value), DeviceOutcome::Done);
    EXPECT_EQ(link.writePid(*idWireForm("PID", "6012").value), DeviceOutcome::Done);
    // With the length byte in front, these texts make packets of 12, 1 and 32 bytes, which is two,
    // one and four chunks.
    const std::string texts[] = {"Norvane-inc", "", std::string(31, 'S')};
    // writeString numbers the strings from 1, while the store and the array count from 0.
    for (int which = 1; which <= 3; ++which) {
        const auto packet = parameterStringPacket(texts[which - 1]);
        const auto before = clock.now();
        EXPECT_EQ(link.writeString(which, *packet.value), DeviceOutcome::Done);
        // 50 ms after every chunk, the last one included
        const auto chunks = stringChunks(*packet.value).size();
        // Four chunks need at least 200 ms, and the empty text still needs 50 ms for its one
        // chunk. The time is virtual, so the test does not really wait.
        EXPECT_GE(clock.now() - before, std::chrono::milliseconds(50 * chunks));
    }
    const auto store = device->chip().parameterStore();
    EXPECT_EQ(std::string(store.vidText.begin(), store.vidText.end()), "2fc0");
    EXPECT_EQ(std::string(store.pidText.begin(), store.pidText.end()), "6012");
    for (int which = 0; which < 3; ++which) {
        EXPECT_EQ(store.text(which), texts[which]);
    }
}

TEST_F(ParameterLinkTest, TheDeviceKeepsAStringOnlyOnceEveryChunkArrived) {
    plug();
    const auto before = device->chip().parameterStore().text(1);
    const auto packet = parameterStringPacket("A model name of 24 chars");
    const auto chunks = stringChunks(*packet.value);
    // 24 characters and the length byte are 25 bytes, sent as 8, 8, 8 and 1.
    ASSERT_EQ(chunks.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k) {
        auto bytes = chunks[k].bytes;
        // Goes straight to the chip commands, because writeString would send all the chunks and
        // leave no moment to look at the store after three.
        ASSERT_TRUE(chip.mailboxCommand(kParameterCommand, 0x14, chunks[k].argument, bytes));
    }
    EXPECT_EQ(device->chip().parameterStore().text(1), before);
    auto last = chunks[3].bytes;
    ASSERT_TRUE(chip.mailboxCommand(kParameterCommand, 0x14, 3, last));
    EXPECT_EQ(device->chip().parameterStore().text(1), "A model name of 24 chars");

    // a length byte beyond what four chunks carry is refused by the firmware
    std::vector<std::uint8_t> tooLong = {40, 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // The command itself succeeds. The refusal shows only in the firmware's counter and in the
    // text staying as it was.
    ASSERT_TRUE(chip.mailboxCommand(kParameterCommand, 0x14, 0, tooLong));
    EXPECT_EQ(device->chip().rejectedStringPackets(), 1u);
    EXPECT_EQ(device->chip().parameterStore().text(1), "A model name of 24 chars");
}

TEST_F(ParameterLinkTest, BusyGuardSendsNothing) {
    plug();
    ASSERT_TRUE(guard.tryAcquire());
    ParameterRecord record = kStartParameters;
    // Comparing the transfer count proves that nothing reached the bus, which the Busy outcome
    // alone would not.
    const auto transfers = backend.transfers();
    EXPECT_EQ(link.writeRecord(record), DeviceOutcome::Busy);
    EXPECT_EQ(link.readRecord(record), DeviceOutcome::Busy);
    EXPECT_EQ(link.writeString(1, *parameterStringPacket("x").value), DeviceOutcome::Busy);
    EXPECT_EQ(backend.transfers(), transfers);
    guard.release();
}

TEST_F(ParameterLinkTest, WithoutADeviceNothingIsSent) {
    plug();
    // The device stays plugged but is no longer the found one, so NoDevice is decided before any
    // transfer is tried.
    usb.clearFound();
    ParameterRecord record = kStartParameters;
    const auto transfers = backend.transfers();
    EXPECT_EQ(link.readRecord(record), DeviceOutcome::NoDevice);
    EXPECT_EQ(link.writeVid(*idWireForm("VID", "2fc0").value), DeviceOutcome::NoDevice);
    EXPECT_EQ(backend.transfers(), transfers);
    EXPECT_EQ(record, kStartParameters);
}

// What the page and the command line say of an exchange: the cause, never a list of guesses.
TEST(ExchangeText, SaysTheCauseOfEveryOutcome) {
    // One failure has only a cause and the other only a detail, so both sources of the text after
    // "failed:" are covered. The action appears in neither expected text.
    hold::OperationFailure gone;
    gone.action = "reading the parameter record";
    gone.cause = platform::IoFailure::DeviceGone;
    hold::OperationFailure silent;
    silent.action = "reading the parameter record";
    silent.detail = "the chip did not answer in time";
    const DeviceResult timedOut{DeviceOutcome::TimedOut, silent};
    struct Case {
        DeviceResult result;
        std::string text;
    };
    const std::vector<Case> cases = {
        {DeviceResult::done(), "Read back: done"},
        {DeviceResult::nothingSent(DeviceOutcome::NoDevice), "Read back: No device; nothing sent"},
        {DeviceResult::nothingSent(DeviceOutcome::Busy),
         "Read back: Device busy: another action is running; nothing sent"},
        {timedOut, "Read back: failed: the chip did not answer in time"},
        {DeviceResult::failed(gone), "Read back: failed: device gone"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exchangeText("Read back", c.result), c.text);
    }
    ParameterEditor::SetResult firstReadFailed;
    firstReadFailed.outcome = DeviceResult::failed(gone);
    // With readFirst set and the outcome a failure, the text must blame the read and say that
    // nothing was written.
    firstReadFailed.readFirst = true;
    EXPECT_EQ(setText(firstReadFailed),
              "Set: the device's parameters could not be read first (device gone); nothing was "
              "written");
}

// The page's Set before any Read back: the page's record is the start-up record, not the
// device's, so the device's record is read first and only the changed fields are changed.
class ParameterEditorTest : public ParameterLinkTest {
  protected:
    ParameterEditor editor{link};
    // Bits the page shows none of: byte 1 bits 0-4, byte 2, byte 3 bits 0-6.
    static constexpr ParameterRecord kDeviceRecord = {0x35, 0x1F, 0x42, 0x05};

    void plugWithRecord(sim::Faults faults = {}) {
        sim::DeviceConfig config;
        config.parameters = kDeviceRecord;
        config.faults = faults;
        device = &backend.plug(config);
        ASSERT_TRUE(findFirstDevice(usb));
    }
    // Reads the simulated chip's store directly, so the check does not depend on the link's own
    // read back.
    ParameterRecord deviceRecord() const { return device->chip().parameterStore().record; }
};

TEST_F(ParameterEditorTest, SetBeforeAnyReadBackChangesOnlyTheFieldsChangedOnThePage) {
    plugWithRecord();
    ASSERT_EQ(deviceRecord(), kDeviceRecord);
    ParameterRecord page = kStartParameters;
    editor.change(page, *findField("i2s-len"), 0);   // byte 0 bit 0: 1 -> 0
    editor.change(page, *findField("mclk-off"), 1);  // byte 1 bit 7: 0 -> 1
    const auto result = editor.set(page);
    EXPECT_EQ(result.outcome, DeviceOutcome::Done);
    EXPECT_TRUE(result.readFirst);
    EXPECT_TRUE(result.written);
    // Made from the device's {0x35, 0x1F, 0x42, 0x05}: clearing bit 0 gives 0x34, and setting bit
    // 7 of 0x1F gives 0x9F. Writing the page's record instead would have put 0xA0 into byte 0 and
    // lost the device's other bits.
    const ParameterRecord expected = {0x34, 0x9F, 0x42, 0x05};
    EXPECT_EQ(deviceRecord(), expected);
    EXPECT_EQ(page, expected) << "the page shows what was written";
    EXPECT_TRUE(editor.fromDevice());
    EXPECT_NE(setText(result).find("read first"), std::string::npos) << setText(result);

    // from now on the page's record is the device's: Set writes it as it is
    editor.change(page, *findField("mclk"), 2);
    const auto second = editor.set(page);
    EXPECT_FALSE(second.readFirst);
    EXPECT_EQ(second.outcome, DeviceOutcome::Done);
    EXPECT_EQ(deviceRecord(), page);
    EXPECT_EQ(fieldValue(deviceRecord(), *findField("mclk")), 2u);
    EXPECT_EQ(setText(second), "Set: done");
}

TEST_F(ParameterEditorTest, SetAfterAReadBackWritesThePageAsShown) {
    plugWithRecord();
    ParameterRecord page = kStartParameters;
    ASSERT_EQ(editor.readBack(page), DeviceOutcome::Done);
    EXPECT_EQ(page, kDeviceRecord);
    editor.change(page, *findField("dsd-swap"), 1);
    const auto transfers = backend.transfers();
    const auto result = editor.set(page);
    EXPECT_FALSE(result.readFirst);
    // dsd-swap is bit 3 of byte 0, which turns 0x35 into 0x3D. The other bytes are those read
    // back.
    EXPECT_EQ(deviceRecord(), (ParameterRecord{0x3D, 0x1F, 0x42, 0x05}));
    EXPECT_GT(backend.transfers(), transfers);
}

TEST_F(ParameterEditorTest, AFirstReadThatFailsWritesNothing) {
    // The first read fails in two ways: a chip that never answers, and a working chip while the
    // guard is held elsewhere.
    for (const bool busy : {false, true}) {
        sim::Faults faults;
        faults.mailboxSilent = !busy;
        plugWithRecord(faults);
        ParameterRecord page = kStartParameters;
        editor.change(page, *findField("i2s-len"), 0);
        // Taken after the change, because the user's edit has to survive the failed Set as well.
        const ParameterRecord shown = page;
        if (busy) {
            ASSERT_TRUE(guard.tryAcquire());
        }
        const auto result = editor.set(page);
        if (busy) {
            guard.release();
        }
        EXPECT_EQ(result.outcome, busy ? DeviceOutcome::Busy : DeviceOutcome::TimedOut);
        EXPECT_TRUE(result.readFirst);
        EXPECT_FALSE(result.written);
        EXPECT_EQ(page, shown) << "the page keeps what it showed";
        // The page's record still does not count as the device's after a failed read.
        EXPECT_FALSE(editor.fromDevice());
        EXPECT_EQ(device->chip().parameterStore().record, kDeviceRecord);
        EXPECT_NE(setText(result).find("nothing"), std::string::npos) << setText(result);
        backend.unplug(*device);
    }
}

}  // namespace
}  // namespace norvane::params
