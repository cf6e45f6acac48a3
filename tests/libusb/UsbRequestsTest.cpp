// SPDX-License-Identifier: MIT
// What the libusb backend makes of the records the device channel sends: the channel's own
// records decode to the intended control transfers, and malformed ones are refused.

#include <gtest/gtest.h>

#include <vector>

#include "device/ChannelLease.h"
#include "device/NorvaneUsb.h"
#include "device/Protocol.h"
#include "device/Records.h"
#include "platform/DriverRecords.h"

namespace norvane::platform::usb {
namespace {

namespace proto = protocol;
using Bytes = std::vector<std::uint8_t>;

// A backend that decodes every I/O control as the libusb backend does and keeps the result.
class DecodingIo final : public DeviceIo {
  public:
    // Selects the decoding rules. It has to agree with the access path set on the NorvaneUsb under
    // test, since a control code of the other path is refused.
    DriverKind kind = DriverKind::Isp;
    // Grows in step with outData: entry i of both belongs to the same I/O control, and a refused
    // record adds to neither.
    std::vector<UsbRequest> requests;
    // Own copies of the data stage, so they can still be compared after the I/O control has
    // returned, whatever the decoded request refers to.
    std::vector<Bytes> outData;

    std::optional<std::vector<InterfaceEntry>> enumerate(const Guid&) override {
        // The same single entry is returned for every GUID. Its path contains the match string the
        // tests set, so findDevice can find it on either access path.
        return std::vector<InterfaceEntry>{{std::string("\\\\?\\usb#vid_2fc6&pid_6000#1-2&2#x")}};
    }
    OpenResult open(const std::string&) override { return DeviceHandle{1}; }
    IoResult ioControl(DeviceHandle, std::uint32_t code, std::span<const std::uint8_t> input,
                       std::span<std::uint8_t> output) override {
        auto r = decodeIoControl(kind, code, input, output);
        if (!r) {
            // Returned before anything is stored, so a record that does not decode makes the
            // caller's transfer fail and leaves no request behind.
            return IoFailure::MalformedRecord;
        }
        requests.push_back(*r);
        outData.emplace_back(r->outData.begin(), r->outData.end());
        // Reports success without filling the output, so these tests can check what was asked of
        // the bus but not what a read returns.
        return IoResult::success();
    }
    void close(DeviceHandle) override {}
};

// One controlTransfer call and the setup packet it should become. The size of data matters in both
// directions: for a write it is the bytes sent, for a read only the room for the answer, and
// either way it becomes the last number of expected.
struct TransferCase {
    const char* name;
    AccessPath path;
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    Bytes data;
    ControlSetup expected;
};

class ChannelTransferTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(ChannelTransferTest, BecomesOneControlTransfer) {
    const TransferCase& c = GetParam();
    DecodingIo io;
    io.kind = c.path == AccessPath::AudioDriver ? DriverKind::Audio : DriverKind::Isp;
    NorvaneUsb usb(io);
    usb.setAccessPath(c.path);
    usb.setMatchString("vid_2fc6&pid_6000");
    usb.findDevice();
    // findDevice sends a probe that is recorded as well. Dropping it here lets the size check
    // below count the transfer alone.
    io.requests.clear();
    io.outData.clear();
    const ChannelLease channel(usb);
    // Checked before the transfer, so a channel that did not open is not mistaken for a decoding
    // error.
    ASSERT_TRUE(channel.opened());

    // The transfer gets a copy it may write to, while c.data stays unchanged for the comparison at
    // the end.
    Bytes data = c.data;
    ASSERT_TRUE(usb.controlTransfer(c.requestType, c.request, c.value, c.index, data));
    ASSERT_EQ(io.requests.size(), 1u);
    EXPECT_EQ(io.requests[0].kind, UsbRequest::Kind::Transfer);
    EXPECT_EQ(io.requests[0].setup, c.expected);
    // The direction is bit 7 of the request type: 0xC3 has it set and reads, 0x43 has it clear and
    // writes. A read has no bytes to send, so its data stage must be empty.
    if (c.expected.deviceToHost()) {
        EXPECT_TRUE(io.outData[0].empty());
    } else {
        EXPECT_EQ(io.outData[0], c.data) << "the data stage of a write is the caller's bytes";
    }
}

// The expected lengths follow from the data: {0x9F, 1, 2} gives 3 and Bytes(64) gives 64. The last
// argument turns each case's name into the test name, so names must be unique and made of
// characters GoogleTest accepts there, which excludes spaces.
INSTANTIATE_TEST_SUITE_P(
    Records, ChannelTransferTest,
    ::testing::Values(
        TransferCase{"IspWrite",
                     AccessPath::IspDriver,
                     0x43,
                     0x90,
                     0x5A,
                     0x11,
                     {},
                     {0x43, 0x90, 0x5A, 0x11, 0}},
        TransferCase{"IspWriteWithData",
                     AccessPath::IspDriver,
                     0x43,
                     0x80,
                     0,
                     1,
                     {0x9F, 1, 2},
                     {0x43, 0x80, 0, 1, 3}},
        TransferCase{
            "IspRead", AccessPath::IspDriver, 0xC3, 0x91, 0, 0xAE, {0}, {0xC3, 0x91, 0, 0xAE, 1}},
        // The ISP record carries the requestType itself: it goes on the bus unchanged.
        TransferCase{"IspReadOtherType",
                     AccessPath::IspDriver,
                     0xC0,
                     0x82,
                     0,
                     0,
                     Bytes(64),
                     {0xC0, 0x82, 0, 0, 64}},
        // The audio record only says GET or SET: vendor, recipient "other" on the bus.
        TransferCase{"AudioSet",
                     AccessPath::AudioDriver,
                     0x43,
                     0x90,
                     0x5A,
                     0x11,
                     {},
                     {0x43, 0x90, 0x5A, 0x11, 0}},
        TransferCase{"AudioSetWithData",
                     AccessPath::AudioDriver,
                     0x43,
                     0x80,
                     0,
                     1,
                     {0x02, 0x00, 0x01, 0x00},
                     {0x43, 0x80, 0, 1, 4}},
        TransferCase{"AudioGet",
                     AccessPath::AudioDriver,
                     0xC3,
                     0x91,
                     0,
                     0xAE,
                     {0x77},
                     {0xC3, 0x91, 0, 0xAE, 1}},
        TransferCase{"AudioGetFromAnyInType",
                     AccessPath::AudioDriver,
                     0xC0,
                     0x82,
                     0,
                     0,
                     Bytes(64),
                     {0xC3, 0x82, 0, 0, 64}},
        TransferCase{"AudioSetFromAnyOutType",
                     AccessPath::AudioDriver,
                     0x40,
                     0x90,
                     1,
                     2,
                     {},
                     {0x43, 0x90, 1, 2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// findDevice makes exactly one request on each path, but a different one: an ordinary control
// transfer on the ISP path, and a question about the property set, with no transfer of its own, on
// the audio path.
TEST(ProbeDecoding, BothProbesAreUnderstood) {
    for (AccessPath path : {AccessPath::IspDriver, AccessPath::AudioDriver}) {
        DecodingIo io;
        io.kind = path == AccessPath::AudioDriver ? DriverKind::Audio : DriverKind::Isp;
        NorvaneUsb usb(io);
        usb.setAccessPath(path);
        usb.setMatchString("vid_2fc6&pid_6000");
        EXPECT_TRUE(usb.findDevice());
        ASSERT_EQ(io.requests.size(), 1u);
        if (path == AccessPath::IspDriver) {
            EXPECT_EQ(io.requests[0].kind, UsbRequest::Kind::Transfer);
            // This is the standard USB request for the device descriptor, which is 18 bytes long.
            EXPECT_EQ(io.requests[0].setup, (ControlSetup{0x80, 0x06, 0x0100, 0x0001, 18}));
        } else {
            EXPECT_EQ(io.requests[0].kind, UsbRequest::Kind::SetSupportProbe);
        }
    }
}

// Builds a property record with value and index zero. The payload's size sets the length the
// record announces, so a case can disagree with it by choosing another output size: Bytes(8)
// against a 16-byte buffer, for example.
Bytes ks(bool get, std::uint8_t request, const Bytes& payload) {
    return records::ksRecord(get, request, 0, 0, payload);
}

// Input that decodeIoControl must refuse. Only the size of the output buffer is stored, because
// the decoder compares it with the record and the buffer's contents play no part.
struct MalformedCase {
    const char* name;
    DriverKind kind;
    std::uint32_t code;
    Bytes input;
    std::size_t outputSize;
};

// Builds an ISP record with a length field of the caller's choice, so that it can contradict the
// output buffer, as 18 does against 4 bytes. The result is a vector, which lets resized cut it.
Bytes isp(std::uint8_t requestType, std::uint16_t lengthField = 0) {
    const auto r = records::ispRecord(requestType, 0x91, 0, 0, lengthField);
    return Bytes(r.begin(), r.end());
}

Bytes probe() {
    const auto r = records::ksSetSupportProbe();
    return Bytes(r.begin(), r.end());
}

// Works on its own copy. The bounds-checked at() makes a wrong offset in a case throw instead of
// writing past the record.
Bytes withByte(Bytes b, std::size_t at, std::uint8_t v) {
    b.at(at) = v;
    return b;
}

// Cuts the record short or pads it with zeros, depending on whether size is below or above the
// present length.
Bytes resized(Bytes b, std::size_t size) {
    b.resize(size, 0);
    return b;
}

class MalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTest, IsRefusedWithAReason) {
    const MalformedCase& c = GetParam();
    const Bytes output(c.outputSize, 0);
    std::string why;
    // Refusal has two parts: no request comes back, and the optional last argument receives a
    // reason. DecodingIo leaves that argument out, as it needs only the result.
    EXPECT_FALSE(decodeIoControl(c.kind, c.code, c.input, output, &why).has_value());
    EXPECT_FALSE(why.empty());
}

// The offsets passed to withByte follow the property record's layout: the property set GUID starts
// at 0, the property id at 16, the get or set flags at 20 and the marker at 24. A 20-byte request
// therefore ends before its flags.
INSTANTIATE_TEST_SUITE_P(
    Records, MalformedTest,
    ::testing::Values(
        MalformedCase{"KsCodeOnIspPath", DriverKind::Isp, proto::kIoctlKsProperty, isp(0xC3), 1},
        MalformedCase{"IspCodeOnAudioPath", DriverKind::Audio, proto::kIoctlIspRead,
                      ks(true, 0x91, {0}), 1},
        MalformedCase{"ShortIspRecord", DriverKind::Isp, proto::kIoctlIspRead,
                      resized(isp(0xC3), 23), 1},
        MalformedCase{"ReadCodeForAWrite", DriverKind::Isp, proto::kIoctlIspRead, isp(0x43), 0},
        MalformedCase{"WriteCodeForARead", DriverKind::Isp, proto::kIoctlIspWrite, isp(0xC3), 1},
        MalformedCase{"LengthFieldNotTheBuffer", DriverKind::Isp, proto::kIoctlIspRead,
                      isp(0xC3, 18), 4},
        MalformedCase{"OtherPropertySet", DriverKind::Audio, proto::kIoctlKsProperty,
                      withByte(ks(true, 0x91, {0}), 0, 0x4E), 1},
        MalformedCase{"OtherPropertyId", DriverKind::Audio, proto::kIoctlKsProperty,
                      withByte(ks(true, 0x91, {0}), 16, 6), 1},
        MalformedCase{"NeitherGetNorSet", DriverKind::Audio, proto::kIoctlKsProperty,
                      withByte(ks(true, 0x91, {0}), 20, 3), 1},
        MalformedCase{"NoMarker", DriverKind::Audio, proto::kIoctlKsProperty,
                      withByte(ks(true, 0x91, {0}), 24, 0x21), 1},
        MalformedCase{"RecordSizeNotTheLength", DriverKind::Audio, proto::kIoctlKsProperty,
                      resized(ks(false, 0x80, {1, 2, 3, 4}), 52), 4},
        MalformedCase{"BufferNotTheLength", DriverKind::Audio, proto::kIoctlKsProperty,
                      ks(true, 0x82, Bytes(8)), 16},
        MalformedCase{"ShortPropertyRequest", DriverKind::Audio, proto::kIoctlKsProperty, Bytes(20),
                      0},
        MalformedCase{"ProbeWithABuffer", DriverKind::Audio, proto::kIoctlKsProperty, probe(), 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane::platform::usb
