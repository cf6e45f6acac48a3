// SPDX-License-Identifier: MIT
#include "platform/DriverRecords.h"

#include <algorithm>

#include "platform/Bytes.h"
#include "platform/WireProtocol.h"

namespace norvane::platform::usb {
namespace {

namespace proto = protocol;

// Tests the half-open range from..to and checks no bounds, so callers settle the record's size
// first. An empty range counts as zero, which lets a record without padding pass.
bool allZero(std::span<const std::uint8_t> b, std::size_t from, std::size_t to) {
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from),
                       b.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t v) { return v == 0; });
}

using platform::le16;
using platform::le32;

// Shared exit for each refusal: it stores the reason only when the caller gave a place for it, and
// returns the empty result so that a check can refuse in one statement.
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
                                    std::span<const std::uint8_t> out, std::string* why,
                                    std::size_t maxDataStage) {
    if (code != proto::kIoctlIspRead && code != proto::kIoctlIspWrite) {
        return refuse(why, "I/O control code not served by the ISP driver");
    }
    // The exact size is settled before any field is read, since the fixed offsets below are not
    // checked one by one.
    if (in.size() != proto::kIspRecordSize) {
        return refuse(why, "ISP record of " + std::to_string(in.size()) + " bytes, not 24");
    }
    // This bound must come before the cast to 16 bits below, which keeps the value only while
    // maxDataStage is at most 0xFFFF, its default.
    if (out.size() > maxDataStage) {
        return refuse(why, "data buffer longer than a control transfer carries");
    }
    UsbRequest r;
    r.setup.requestType = in[4];
    r.setup.request = in[5];
    r.setup.value = le16(in, 6);
    r.setup.index = le16(in, 8);
    // The transfer length comes from the caller's buffer, not from the record's own length field,
    // which is 0 for vendor transfers.
    r.setup.length = static_cast<std::uint16_t>(out.size());
    // The direction is stated twice, in bit 7 of requestType and in the control code, and both
    // must agree. A requestType of 0xC3 has the bit set, so it passes only with the read code.
    if (r.setup.deviceToHost() != (code == proto::kIoctlIspRead)) {
        return refuse(why, "requestType direction does not match the I/O control code");
    }
    if (!allZero(in, 0, 4) || !allZero(in, 12, proto::kIspRecordSize)) {
        return refuse(why, "ISP record bytes 0-3 or 12-23 not zero");
    }
    // The length field is 0 for vendor transfers; only the device-descriptor probe sets it.
    const std::uint16_t lengthField = le16(in, 10);
    // Every field has to match, the buffer size included. The same request with a length field of
    // 0 is no probe here and passes as an ordinary transfer.
    const bool probe =
        lengthField == proto::kProbeLength && r.setup.requestType == proto::kProbeRequestType &&
        r.setup.request == proto::kProbeRequest && r.setup.value == proto::kProbeValue &&
        r.setup.index == proto::kProbeIndex && out.size() == proto::kProbeLength;
    if (lengthField != 0 && !probe) {
        return refuse(why, "ISP record length field " + std::to_string(lengthField) +
                               " outside the device-descriptor probe");
    }
    // outData is a view of the caller's buffer, not a copy, so that buffer must outlive the
    // returned request. For reads it stays empty.
    if (!r.setup.deviceToHost()) {
        r.outData = out;
    }
    return r;
}

// The audio driver: a property request of the vendor set. The 24-byte form asks whether
// the set is supported; property 7 carries one vendor request, GET reading into the
// caller's buffer and SET sending the payload behind the 40-byte header.
std::optional<UsbRequest> decodeKs(std::uint32_t code, std::span<const std::uint8_t> in,
                                   std::span<const std::uint8_t> out, std::string* why,
                                   std::size_t maxDataStage) {
    if (code != proto::kIoctlKsProperty) {
        return refuse(why, "I/O control code not served by the audio driver");
    }
    // Only a lower bound at this point, because two record forms share these first fields: the set
    // in bytes 0-15, the id at 16 and the flags at 20.
    if (in.size() < proto::kKsPropertyRequestSize) {
        return refuse(why, "property request of " + std::to_string(in.size()) + " bytes");
    }
    if (platform::Guid::fromBytes(in.data()) != proto::kVendorPropertySetGuid) {
        return refuse(why, "property set is not the vendor set");
    }
    const std::uint32_t id = le32(in, 16);
    const std::uint32_t flags = le32(in, 20);
    // Handled before the full header is required, since this form ends after the flags and would
    // fail that size check.
    if (flags == proto::kKsTypeSetSupport) {
        if (in.size() != proto::kKsPropertyRequestSize || id != 0 || !out.empty()) {
            return refuse(why, "malformed set-support request");
        }
        UsbRequest r;
        // The setup stays all zero: callers must look at kind before they use it as a transfer.
        r.kind = UsbRequest::Kind::SetSupportProbe;
        return r;
    }
    // The size of a record with an empty payload is the least that lets bytes 24 to 39 be read.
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
    if (!allZero(in, 30, 36)) {
        return refuse(why, "record bytes 30-35 not zero");
    }
    const std::uint32_t length = le32(in, 36);
    // Compared while still 32 bits wide, so an oversized length reaches neither the record size
    // calculation nor the 16-bit cast.
    if (length > maxDataStage) {
        return refuse(why, "record length longer than a control transfer carries");
    }
    if (in.size() != proto::ksRecordSize(length)) {
        return refuse(why, "record of " + std::to_string(in.size()) + " bytes for length " +
                               std::to_string(length));
    }
    // Equal sizes also keep the comparison below inside the record, as it takes its length from
    // the data buffer alone.
    if (out.size() != length) {
        return refuse(why, "data buffer of " + std::to_string(out.size()) + " bytes for length " +
                               std::to_string(length));
    }
    // the payload is a copy of the data buffer in both directions, then zero padding
    if (!std::equal(out.begin(), out.end(), in.begin() + proto::kKsHeaderSize)) {
        return refuse(why, "record payload differs from the data buffer");
    }
    if (!allZero(in, proto::kKsHeaderSize + length, in.size())) {
        return refuse(why, "record padding not zero");
    }
    UsbRequest r;
    // The direction picks the requestType: GET gives 0xC3 and SET gives 0x43, so deviceToHost()
    // agrees with the flags.
    const bool get = flags == proto::kKsTypeGet;
    r.setup.requestType = get ? kAudioGetRequestType : kAudioSetRequestType;
    r.setup.request = in[25];
    r.setup.value = le16(in, 26);
    r.setup.index = le16(in, 28);
    r.setup.length = static_cast<std::uint16_t>(length);
    if (!get) {
        // The payload is taken from the record, so here the view depends on the input buffer's
        // lifetime, unlike the ISP path.
        r.outData = in.subspan(proto::kKsHeaderSize, length);
    }
    return r;
}

}  // namespace

std::optional<UsbRequest> decodeIoControl(DriverKind kind, std::uint32_t code,
                                          std::span<const std::uint8_t> input,
                                          std::span<const std::uint8_t> output, std::string* why,
                                          std::size_t maxDataStage) {
    return kind == DriverKind::Isp ? decodeIsp(code, input, output, why, maxDataStage)
                                   : decodeKs(code, input, output, why, maxDataStage);
}

}  // namespace norvane::platform::usb
