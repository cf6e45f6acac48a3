/*
 * Turns the I/O control record meant for one of two Windows drivers into the USB control transfer
 * it describes, or refuses it with a reason; no transfer is made here. decodeIoControl picks the
 * decoder by driver kind. Each decoder checks the code and the record's size before it reads fixed
 * offsets, then the fields against each other, and fills a UsbRequest only from values that
 * passed. The first failed check ends decoding through refuse.
 */
#include "platform/libusb/UsbRequests.h"

#include <limits>

#include "device/Protocol.h"
#include "platform/Bytes.h"

namespace norvane::platform::usb {
namespace {

namespace proto = protocol;

// The setup stage holds its length in 16 bits. Both decoders test against this limit before they
// narrow a size; without that, 65536 bytes would become a length of 0.
constexpr std::size_t kMaxDataStage = std::numeric_limits<std::uint16_t>::max();

using platform::le16;
using platform::le32;

// Lets a check report and leave in one return statement. `why` may be null, and it is written only
// on refusal, so after a success it still holds what the caller had in it.
std::optional<UsbRequest> refuse(std::string* why, std::string reason) {
    if (why) {
        *why = std::move(reason);
    }
    return std::nullopt;
}

// The vendor ISP driver: a 24-byte record with the setup stage; the I/O control code gives
// the direction, the caller's buffer is the data stage. The record's length field is 0 for
// vendor transfers and equals the buffer size in the device-descriptor probe.
std::optional<UsbRequest> decodeIsp(std::uint32_t code, std::span<const std::uint8_t> in,
                                    std::span<const std::uint8_t> out, std::string* why) {
    if (code != proto::kIoctlIspRead && code != proto::kIoctlIspWrite) {
        return refuse(why, "I/O control code not served by the ISP driver");
    }
    // The exact size also makes the unchecked reads below valid: the last one takes bytes 10 and
    // 11.
    if (in.size() != proto::kIspRecordSize) {
        return refuse(why, "ISP record of " + std::to_string(in.size()) + " bytes, not 24");
    }
    if (out.size() > kMaxDataStage) {
        return refuse(why, "data buffer longer than a control transfer carries");
    }
    UsbRequest r;
    r.setup.requestType = in[4];
    r.setup.request = in[5];
    r.setup.value = le16(in, 6);
    r.setup.index = le16(in, 8);
    r.setup.length = static_cast<std::uint16_t>(out.size());
    // A read code needs a device-to-host requestType and a write code a host-to-device one;
    // comparing the two booleans covers both mismatches.
    if (r.setup.deviceToHost() != (code == proto::kIoctlIspRead)) {
        return refuse(why, "requestType direction does not match the I/O control code");
    }
    // The transfer length comes from the buffer, and this field can only confirm it: with a
    // 64-byte buffer, 0 and 64 pass and 18 is refused.
    const std::uint16_t lengthField = le16(in, 10);
    if (lengthField != 0 && lengthField != out.size()) {
        return refuse(why, "ISP record length field differs from the buffer size");
    }
    if (!r.setup.deviceToHost()) {
        r.outData = out;
    }
    return r;
}

// The audio driver: a property request of the vendor set. The 24-byte form asks whether
// the set is supported; property 7 carries one vendor request, GET reading into the
// caller's buffer and SET sending the payload behind the 40-byte header.
std::optional<UsbRequest> decodeKs(std::uint32_t code, std::span<const std::uint8_t> in,
                                   std::span<const std::uint8_t> out, std::string* why) {
    if (code != proto::kIoctlKsProperty) {
        return refuse(why, "I/O control code not served by the audio driver");
    }
    if (in.size() < proto::kKsPropertyRequestSize) {
        return refuse(why, "property request of " + std::to_string(in.size()) + " bytes");
    }
    if (platform::Guid::fromBytes(in.data()) != proto::kVendorPropertySetGuid) {
        return refuse(why, "property set is not the vendor set");
    }
    const std::uint32_t id = le32(in, 16);
    const std::uint32_t flags = le32(in, 20);
    // Handled before the full header is demanded, because this short form ends after the flags at
    // bytes 20 to 23. The result carries only its kind; no setup field is filled in.
    if (flags == proto::kKsTypeSetSupport) {
        if (in.size() != proto::kKsPropertyRequestSize || id != 0 || !out.empty()) {
            return refuse(why, "malformed set-support request");
        }
        UsbRequest r;
        r.kind = UsbRequest::Kind::SetSupportProbe;
        return r;
    }
    if (in.size() < proto::ksRecordSize(0)) {
        return refuse(why, "property record of " + std::to_string(in.size()) + " bytes");
    }
    if (id != proto::kKsPropertyId) {
        return refuse(why, "property id " + std::to_string(id) + " is not served");
    }
    if (flags != proto::kKsTypeGet && flags != proto::kKsTypeSet) {
        return refuse(why, "property flags neither GET nor SET");
    }
    if (in[24] != proto::kKsMarker) {
        return refuse(why, "record byte 24 is not 0x20");
    }
    const std::uint32_t length = le32(in, 36);
    // Bounded before it enters the record size calculation and the 16-bit cast below.
    if (length > kMaxDataStage) {
        return refuse(why, "record length longer than a control transfer carries");
    }
    if (in.size() != proto::ksRecordSize(length)) {
        return refuse(why, "record of " + std::to_string(in.size()) + " bytes for length " +
                               std::to_string(length));
    }
    // Holds for SET too: its payload travels in the input record, yet the caller's buffer must
    // still have the same length.
    if (out.size() != length) {
        return refuse(why, "data buffer of " + std::to_string(out.size()) + " bytes for length " +
                               std::to_string(length));
    }
    UsbRequest r;
    const bool get = flags == proto::kKsTypeGet;
    r.setup.requestType = get ? kAudioGetRequestType : kAudioSetRequestType;
    r.setup.request = in[25];
    r.setup.value = le16(in, 26);
    r.setup.index = le16(in, 28);
    r.setup.length = static_cast<std::uint16_t>(length);
    // For a SET of length 8 this takes bytes 40 to 47 of the record.
    if (!get) {
        r.outData = in.subspan(proto::kKsHeaderSize, length);
    }
    return r;
}

}  // namespace

std::optional<UsbRequest> decodeIoControl(DriverKind kind, std::uint32_t code,
                                          std::span<const std::uint8_t> input,
                                          std::span<const std::uint8_t> output, std::string* why) {
    return kind == DriverKind::Isp ? decodeIsp(code, input, output, why)
                                   : decodeKs(code, input, output, why);
}

}  // namespace norvane::platform::usb
