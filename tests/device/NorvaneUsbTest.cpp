// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/ChannelLease.h"
#include "device/NorvaneUsb.h"
#include "device/Protocol.h"
#include "tests/support/RecordingDeviceIo.h"

namespace norvane {
namespace {

using platform::InterfaceEntry;
using test::RecordingDeviceIo;

// Contains the channel's default match string in lower case, so the tests find it without calling
// setMatchString first.
const std::string kBootPath =
    "\\\\?\\usb#vid_0ea0&pid_6000#5&1&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Carries other ids than the default match string, so a search has to pass over it without opening
// it.
const std::string kOtherPath =
    "\\\\?\\usb#vid_046d&pid_c52b#6&2&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Joins four bytes, low byte first: 07 00 00 00 gives 7. The caller makes sure that at + 3 lies
// inside the vector, since operator[] checks nothing. The top byte is widened to unsigned before
// its shift, because a promoted int shifted by 24 could reach the sign bit.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The channel keeps using the recording backend it is built on, so io is declared before usb: it
// is constructed first and destroyed last.
class ChannelTest : public ::testing::Test {
  protected:
    RecordingDeviceIo io;
    NorvaneUsb usb{io};

    // Replaces the list of interfaces that the backend reports for the class belonging to the
    // given access path. It leaves the channel's own access path alone, so a test on the audio
    // path also has to call setAccessPath, or the search looks in the wrong class.
    void present(std::vector<std::string> paths, AccessPath path = AccessPath::IspDriver) {
        std::vector<InterfaceEntry> entries;
        for (auto& p : paths) {
            entries.push_back({p});
        }
        io.setInterfaces(interfaceClassOf(path), entries);
    }
};

TEST_F(ChannelTest, StartsWithItsDefaults) {
    EXPECT_FALSE(usb.isFound());
    EXPECT_EQ(usb.getAccessPath(), AccessPath::IspDriver);
    EXPECT_EQ(usb.matchString(), "vid_0ea0&pid_6000");
    EXPECT_EQ(usb.devicePath(), "");
    EXPECT_FALSE(usb.isOpen());
}

TEST_F(ChannelTest, GuidsUseTheBinaryRecordLayout) {
    // The first three GUID fields are stored low byte first and the last eight bytes in written
    // order. A GUID whose text starts with A5DCBF10 therefore starts with the bytes 10 BF DC A5.
    const std::array<std::uint8_t, 16> expected = {0x4D, 0xC0, 0xD7, 0xF6, 0xC3, 0xC5, 0x81, 0x41,
                                                   0x9E, 0xD7, 0x50, 0x4A, 0xBE, 0x0C, 0xDD, 0xFF};
    EXPECT_EQ(protocol::kVendorPropertySetGuid.bytes(), expected);
    EXPECT_EQ(protocol::kUsbDeviceInterfaceGuid.toString(),
              "{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    EXPECT_EQ(protocol::kAudioInterfaceGuid.toString(), "{50894FA4-9206-4A91-8728-CF6F268F271D}");
}

// Without an open handle the transfer is refused before the backend is reached, and the caller's
// buffer keeps its contents.
TEST_F(ChannelTest, TransferWithoutHandleFailsWithoutDriverCall) {
    std::vector<std::uint8_t> buffer = {1, 2, 3};
    EXPECT_FALSE(usb.controlTransfer(0xC3, 0x91, 0, 5, buffer));
    EXPECT_TRUE(io.calls().empty());
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3}));
}

struct IspCase {
    std::uint8_t requestType;
    std::uint32_t code;
};

class IspRecordTest : public ChannelTest, public ::testing::WithParamInterface<IspCase> {};

// Bit 7 of the request type picks the control code: 0xC3 and 0x80 have it set and give 0x0022242E,
// while 0x43 and 0x7F lack it and give 0x00222429.
TEST_P(IspRecordTest, RecordIs24BytesWithZeroLengthAndCodeFromBit7) {
    present({kBootPath});
    ASSERT_TRUE(usb.findDevice());
    const ChannelLease channel(usb);
    ASSERT_TRUE(channel.opened());
    // The probe inside findDevice has already been recorded as a call. Dropping it leaves the
    // transfer under test as the one at index 0.
    io.clearCalls();
    std::vector<std::uint8_t> data = {0xAB, 0xCD, 0xEF};
    ASSERT_TRUE(usb.controlTransfer(GetParam().requestType, 0x91, 0x1234, 0xBEEF, data));
    ASSERT_EQ(io.calls().size(), 1u);
    const auto& call = io.calls()[0];
    EXPECT_EQ(call.code, GetParam().code);
    // Four zero bytes come first, then request type, request, value and index, the last two low
    // byte first: 0x1234 becomes 34 12. The 14 bytes after them stay zero, although three bytes of
    // data are passed; that length shows up only as the output size.
    const std::vector<std::uint8_t> expected = {0,    0,    0,    0,    GetParam().requestType,
                                                0x91, 0x34, 0x12, 0xEF, 0xBE,
                                                0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,
                                                0,    0,    0,    0};
    EXPECT_EQ(call.input, expected);
    EXPECT_EQ(call.outputSize, 3u);
    // The caller's bytes reach the driver in the output buffer, for reads as well as for writes,
    // and not in the 24-byte record.
    EXPECT_EQ(call.outputBefore, data);
}

// 0x7F and 0x80 sit on either side of the bit 7 boundary, which shows that the other bits of the
// request type do not affect the code.
INSTANTIATE_TEST_SUITE_P(Codes, IspRecordTest,
                         ::testing::Values(IspCase{0x43, 0x00222429}, IspCase{0xC3, 0x0022242E},
                                           IspCase{0x80, 0x0022242E}, IspCase{0x7F, 0x00222429}));

class KsRecordTest : public ChannelTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(KsRecordTest, HeaderPayloadAndPaddingForReadsAndWrites) {
    const std::uint32_t length = GetParam();
    present({"\\\\?\\usb#vid_2fc6&pid_f080&mi_00#7&3&0&0000#{50894fa4}"}, AccessPath::AudioDriver);
    // Access path and match string both have to be set before the search: the path decides which
    // interface class is enumerated, the string which entry in it is taken.
    usb.setAccessPath(AccessPath::AudioDriver);
    usb.setMatchString("vid_2fc6&pid_f080");
    ASSERT_TRUE(usb.findDevice());
    const ChannelLease channel(usb);
    ASSERT_TRUE(channel.opened());
    for (std::uint8_t requestType : {std::uint8_t{0x43}, std::uint8_t{0xC3}}) {
        io.clearCalls();
        std::vector<std::uint8_t> data(length);
        for (std::uint32_t i = 0; i < length; ++i) {
            // Starting at 0xA0 keeps the payload free of zeros, up to 0xDF for 64 bytes, so it
            // cannot be mistaken for the zero padding behind it.
            data[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        ASSERT_TRUE(usb.controlTransfer(requestType, 0x82, 0x0102, 0x0304, data));
        ASSERT_EQ(io.calls().size(), 1u);
        const auto& r = io.calls()[0].input;
        EXPECT_EQ(io.calls()[0].code, 0x002F0003u);
        // A 40-byte header is followed by the payload and seven bytes of padding: 64 bytes give 40
        // + 64 + 7 = 111. An empty payload still takes the room of one byte, so lengths 0 and 1
        // both give 48.
        ASSERT_EQ(r.size(), length == 0 ? 48u : length + 47u);
        const auto guid = protocol::kVendorPropertySetGuid.bytes();
        EXPECT_TRUE(std::equal(guid.begin(), guid.end(), r.begin()));
        EXPECT_EQ(le32(r, 16), 7u);
        // The flags follow the kernel streaming convention, 1 for get and 2 for set, and are
        // chosen by bit 7 of the request type: 0xC3 gives 1, 0x43 gives 2.
        EXPECT_EQ(le32(r, 20), requestType & 0x80 ? 1u : 2u);
        EXPECT_EQ(r[24], 0x20);
        EXPECT_EQ(r[25], 0x82);
        EXPECT_EQ(r[26], 0x02);
        EXPECT_EQ(r[27], 0x01);
        EXPECT_EQ(r[28], 0x04);
        EXPECT_EQ(r[29], 0x03);
        for (int i = 30; i < 36; ++i) {
            EXPECT_EQ(r[i], 0) << i;
        }
        EXPECT_EQ(le32(r, 36), length);
        // The payload is copied into the record for reads too, since this check runs for both
        // request types.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), r.begin() + 40));
        for (std::size_t i = 40 + length; i < r.size(); ++i) {
            EXPECT_EQ(r[i], 0) << i;
        }
        EXPECT_EQ(io.calls()[0].outputSize, length);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, KsRecordTest, ::testing::Values(0u, 1u, 4u, 64u));

TEST_F(ChannelTest, LastMatchInEnumerationOrderWins) {
    const std::string second =
        "\\\\?\\usb#vid_0ea0&pid_6000#9&9&0&9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    // The entry in the middle does not match. Two opens are expected for three entries, which
    // shows that the match is tested before anything is opened.
    present({kBootPath, kOtherPath, second});
    EXPECT_TRUE(usb.findDevice());
    EXPECT_EQ(usb.devicePath(), second);
    // each match is probed in turn
    EXPECT_EQ(io.openedPaths(), (std::vector<std::string>{kBootPath, second}));
}

// Every match is probed in turn, and the result is that of the last match's probe.
TEST_F(ChannelTest, TheLastMatchsProbeDecidesTheResult) {
    const std::string second =
        "\\\\?\\usb#vid_0ea0&pid_6000#9&9&0&9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    const struct {
        bool firstProbe;
        bool lastProbe;
    } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("first ") + (c.firstProbe ? "ok" : "fails") + ", last " +
                     (c.lastProbe ? "ok" : "fails"));
        present({kBootPath, kOtherPath, second});
        int probes = 0;
        // The counter is raised after the comparison, so the first probe of a search gets
        // firstProbe and the next one lastProbe. The lambda refers to locals of this loop pass;
        // the next pass installs a new one before it searches.
        io.setResponder([&](const test::IoCall&, std::span<std::uint8_t>) {
            return probes++ == 0 ? c.firstProbe : c.lastProbe;
        });
        EXPECT_EQ(usb.findDevice(), c.lastProbe);
        EXPECT_EQ(probes, 2);
        // Found and the stored path depend on the match alone: they hold even in the case where
        // both probes fail.
        EXPECT_TRUE(usb.isFound());
        EXPECT_EQ(usb.devicePath(), second);
    }
}

TEST_F(ChannelTest, MatchIsCaseSensitive) {
    present({kBootPath});
    usb.setMatchString("VID_0EA0&PID_6000");
    EXPECT_FALSE(usb.findDevice());
    EXPECT_FALSE(usb.isFound());
    EXPECT_FALSE(usb.checkPresence());
}

TEST_F(ChannelTest, UnreadableMemberAndOverlongPathNeverMatch) {
    // The text still contains the match string, so its length alone is what rules it out.
    const std::string overlong = kBootPath + std::string(600, 'x');
    // An entry without a path stands for an interface whose details could not be read. It is
    // skipped and does not end the search with an error.
    io.setInterfaces(protocol::kUsbDeviceInterfaceGuid,
                     {InterfaceEntry{std::nullopt}, InterfaceEntry{overlong}});
    EXPECT_FALSE(usb.findDevice());
    EXPECT_FALSE(usb.checkPresence());
    EXPECT_TRUE(io.openedPaths().empty());

    // a path of exactly 511 characters still fits
    std::string fits = kBootPath + std::string(511 - kBootPath.size(), 'y');
    io.setInterfaces(protocol::kUsbDeviceInterfaceGuid, {InterfaceEntry{fits}});
    EXPECT_TRUE(usb.findDevice());
    EXPECT_EQ(usb.devicePath(), fits);
}

TEST_F(ChannelTest, MatchStringIsCutAt49Characters) {
    // A string that is too long is shortened, not refused: of 80 characters the first 49 are kept,
    // and a search then compares only those.
    usb.setMatchString(std::string(80, 'a'));
    EXPECT_EQ(usb.matchString(), std::string(49, 'a'));
}

TEST_F(ChannelTest, FindAfterDisappearanceKeepsFoundUntilPresenceCheck) {
    present({kBootPath});
    ASSERT_TRUE(usb.findDevice());
    present({});
    // A search without a match returns false but does not reset what an earlier one stored.
    // Callers that need to know whether the device is still there have to use checkPresence, which
    // lowers the found flag and still leaves the old path in place.
    EXPECT_FALSE(usb.findDevice());
    EXPECT_TRUE(usb.isFound());
    EXPECT_EQ(usb.devicePath(), kBootPath);
    EXPECT_FALSE(usb.checkPresence());
    EXPECT_FALSE(usb.isFound());
    EXPECT_EQ(usb.devicePath(), kBootPath);
}

TEST_F(ChannelTest, ClearFoundAndPresenceCheck) {
    present({kBootPath});
    // The presence check works on the enumeration alone and raises the found flag. No handle is
    // opened, so it says nothing about whether the device answers.
    EXPECT_TRUE(usb.checkPresence());
    EXPECT_TRUE(usb.isFound());
    EXPECT_EQ(usb.devicePath(), "");  // presence checks store nothing
    EXPECT_TRUE(io.openedPaths().empty());
    usb.clearFound();
    EXPECT_FALSE(usb.isFound());
}

TEST_F(ChannelTest, FailedEnumerationFindsNothing) {
    // An enumeration that fails ends like an empty one: both lookups return false.
    io.setEnumerationFails(protocol::kUsbDeviceInterfaceGuid);
    EXPECT_FALSE(usb.findDevice());
    EXPECT_FALSE(usb.checkPresence());
}

TEST_F(ChannelTest, FailedProbeKeepsTheMatch) {
    present({kBootPath});
    // Opening still succeeds here; it is the control call of the probe that gets refused.
    io.setResponder([](const test::IoCall&, std::span<std::uint8_t>) { return false; });
    EXPECT_FALSE(usb.findDevice());
    EXPECT_TRUE(usb.isFound());
    EXPECT_EQ(usb.devicePath(), kBootPath);
    EXPECT_TRUE(io.openHandles().empty());  // the probe's own handle is closed again
}

TEST_F(ChannelTest, IspProbeIsADeviceDescriptorRequest) {
    present({kBootPath});
    ASSERT_TRUE(usb.findDevice());
    ASSERT_EQ(io.calls().size(), 1u);
    const auto& call = io.calls()[0];
    EXPECT_EQ(call.code, 0x0022242Eu);
    // This is the standard GET_DESCRIPTOR request, 0x80 and 0x06, with value 0x0100 for the device
    // descriptor. Unlike the records of controlTransfer, it carries a length at byte 10: 18, the
    // size of that descriptor.
    const std::vector<std::uint8_t> expected = {
        0, 0, 0, 0, 0x80, 0x06, 0x00, 0x01, 0x01, 0x00, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(call.input, expected);
    EXPECT_EQ(call.outputSize, 18u);
    EXPECT_TRUE(io.openHandles().empty());
}

TEST_F(ChannelTest, AudioProbeAsksForSetSupport) {
    present({"\\\\?\\x#vid_2fc6&pid_f081#y"}, AccessPath::AudioDriver);
    usb.setAccessPath(AccessPath::AudioDriver);
    usb.setMatchString("vid_2fc6&pid_f081");
    ASSERT_TRUE(usb.findDevice());
    ASSERT_EQ(io.calls().size(), 1u);
    const auto& call = io.calls()[0];
    EXPECT_EQ(call.code, 0x002F0003u);
    // The probe sends just the property header, 16 bytes of GUID plus two 32-bit fields, without
    // the payload area of a transfer. Flag 0x100 asks whether the driver supports the property
    // set.
    ASSERT_EQ(call.input.size(), 24u);
    const auto guid = protocol::kVendorPropertySetGuid.bytes();
    EXPECT_TRUE(std::equal(guid.begin(), guid.end(), call.input.begin()));
    EXPECT_EQ(le32(call.input, 16), 0u);
    EXPECT_EQ(le32(call.input, 20), 0x100u);
    EXPECT_EQ(call.outputSize, 0u);
}

TEST_F(ChannelTest, LeasesShareOneHandleAndTheLastToEndClosesIt) {
    present({kBootPath});
    ASSERT_TRUE(usb.findDevice());
    {
        const ChannelLease outer(usb);
        ASSERT_TRUE(outer.opened());
        {
            const ChannelLease inner(usb);
            EXPECT_TRUE(inner.opened());
            // The inner lease raises the count to 2 and takes over the open handle; it does not
            // open a second one.
            EXPECT_EQ(io.openHandles().size(), 1u);
            EXPECT_EQ(usb.leaseCount(), 2u);
        }
        EXPECT_EQ(io.openHandles().size(), 1u);
        EXPECT_EQ(usb.leaseCount(), 1u);
    }
    EXPECT_TRUE(io.openHandles().empty());
    EXPECT_EQ(usb.leaseCount(), 0u);
    usb.closeDevice();                       // closing again is harmless
    EXPECT_EQ(io.openedPaths().size(), 2u);  // the probe's and the one lease's
}

// A user that takes the channel inside another's lease shares the handle: its end leaves the
// outer user's channel open.
TEST_F(ChannelTest, ANestedLeaseDoesNotCloseTheOuterOnesChannel) {
    present({kBootPath});
    ASSERT_TRUE(usb.findDevice());
    const ChannelLease outer(usb);
    ASSERT_TRUE(outer.opened());
    {
        const ChannelLease inner(usb);
        EXPECT_TRUE(inner.opened());
        EXPECT_EQ(io.openHandles().size(), 1u);
    }
    EXPECT_TRUE(usb.isOpen());
    std::uint8_t byte = 0;
    // A real transfer shows that the shared handle still works, beyond what the channel says about
    // itself.
    EXPECT_TRUE(usb.controlTransfer(0xC3, 0x91, 0, 0, std::span<std::uint8_t>(&byte, 1)));
}

TEST_F(ChannelTest, AFailedReopeningHoldsNoHandle) {
    present({kBootPath});
    ASSERT_TRUE(usb.findDevice());
    ChannelLease lease(usb);
    ASSERT_TRUE(lease.opened());
    io.setOpenFails(true);
    // Reopening gives up the old handle before it tries for a new one, so a failed attempt leaves
    // the channel closed. The lease itself stays held and can try again later without a new
    // search.
    EXPECT_FALSE(lease.reopen());
    EXPECT_TRUE(lease.openFailure().has_value());
    EXPECT_TRUE(io.openHandles().empty());
    std::uint8_t byte = 0;
    EXPECT_FALSE(usb.controlTransfer(0xC3, 0x91, 0, 0, std::span<std::uint8_t>(&byte, 1)));
    io.setOpenFails(false);
    EXPECT_TRUE(lease.reopen());
    EXPECT_EQ(io.openHandles().size(), 1u);
    EXPECT_TRUE(usb.controlTransfer(0xC3, 0x91, 0, 0, std::span<std::uint8_t>(&byte, 1)));
}

// The open's result is the lease's: the cause it failed with, and a lease taken later (inside
// the first) tries again and keeps what it opened until the outer lease ends.
TEST_F(ChannelTest, AFailedOpenIsTheLeasesResultAndANestedLeaseTriesAgain) {
    present({kBootPath});
    ASSERT_TRUE(usb.findDevice());
    io.setOpenFails(true);
    const ChannelLease outer(usb);
    EXPECT_FALSE(outer.opened());
    ASSERT_TRUE(outer.openFailure().has_value());
    EXPECT_EQ(*outer.openFailure(), platform::IoFailure::AccessDenied);  // the open's own cause
    ASSERT_TRUE(usb.lastFailure());
    EXPECT_TRUE(usb.lastFailure()->opening);
    io.setOpenFails(false);
    {
        const ChannelLease inner(usb);
        EXPECT_TRUE(inner.opened());
    }
    // A lease counts as held even when its open failed. The inner lease is therefore not the last
    // to end, and the handle it opened stays for the outer one.
    EXPECT_TRUE(usb.isOpen());
    EXPECT_EQ(io.openHandles().size(), 1u);
}

// Closing the channel by force (the window closing) ends every lease held; a lease ending
// after it does not close what a later lease opened.
TEST_F(ChannelTest, ALeaseEndingAfterAForcedCloseLeavesALaterOpeningAlone) {
    present({kBootPath});
    ASSERT_TRUE(usb.findDevice());
    // Held by pointer so that it can end in the middle of the test, after the later lease was
    // taken; scoped objects would end in reverse order.
    auto early = std::make_unique<ChannelLease>(usb);
    ASSERT_TRUE(early->opened());
    usb.closeDevice();
    EXPECT_TRUE(io.openHandles().empty());
    EXPECT_EQ(usb.leaseCount(), 0u);
    ChannelLease late(usb);
    ASSERT_TRUE(late.opened());
    // a reopening under a lease that was closed by force would open a handle nobody holds
    EXPECT_FALSE(early->reopen());
    EXPECT_EQ(early->openFailure(), platform::IoFailure::NotOpen);
    early.reset();
    EXPECT_TRUE(usb.isOpen());
    EXPECT_EQ(io.openHandles().size(), 1u);
    // The forced close had already set the count to 0 and the late lease made it 1. If the early
    // lease still counted down on its end, it would reach 0 and close a handle that belongs to the
    // late one.
    EXPECT_EQ(usb.leaseCount(), 1u);
}

TEST_F(ChannelTest, ALeaseEndingWithItsChannelLeavesNoHandle) {
    present({kBootPath});
    {
        NorvaneUsb local(io);
        ASSERT_TRUE(local.findDevice());
        // Declared after the channel, so it ends first and gives the handle back while the channel
        // still exists.
        const ChannelLease lease(local);
        ASSERT_TRUE(lease.opened());
        EXPECT_EQ(io.openHandles().size(), 1u);
    }
    EXPECT_TRUE(io.openHandles().empty());
}

}  // namespace
}  // namespace norvane
