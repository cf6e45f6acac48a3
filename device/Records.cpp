// SPDX-License-Identifier: MIT
#include "device/Records.h"

#include <algorithm>

#include "platform/Bytes.h"

namespace norvane::records {
namespace {

// Lays out the byte records that NorvaneUsb hands to the two drivers. Both audio records start
// with the same 24 bytes, the property set GUID, an id and flags, while the ISP record has its own
// layout. Buffers start zeroed, so offsets that are not written go out as 0.
void putPropertyHeader(std::span<std::uint8_t> p, std::uint32_t id, std::uint32_t flags) {
    const auto set = protocol::kVendorPropertySetGuid.bytes();
    std::copy(set.begin(), set.end(), p.begin());
    platform::putLe32(p, 16, id);
    platform::putLe32(p, 20, flags);
}

}  // namespace

std::array<std::uint8_t, protocol::kIspRecordSize> ispRecord(std::uint8_t requestType,
                                                             std::uint8_t request,
                                                             std::uint16_t value,
                                                             std::uint16_t index,
                                                             std::uint16_t lengthField) {
    std::array<std::uint8_t, protocol::kIspRecordSize> r{};
    r[4] = requestType;
    r[5] = request;
    // Low byte first: 0xF080 is stored as 0x80 at offset 6 and 0xF0 at offset 7.
    platform::putLe16(r, 6, value);
    platform::putLe16(r, 8, index);
    platform::putLe16(r, 10, lengthField);
    return r;
}

std::vector<std::uint8_t> ksRecord(bool get, std::uint8_t request, std::uint16_t value,
                                   std::uint16_t index, std::span<const std::uint8_t> payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> r(protocol::ksRecordSize(length), 0);
    putPropertyHeader(r, protocol::kKsPropertyId,
                      get ? protocol::kKsTypeGet : protocol::kKsTypeSet);
    r[24] = protocol::kKsMarker;
    r[25] = request;
    platform::putLe16(r, 26, value);
    platform::putLe16(r, 28, index);
    platform::putLe32(r, 36, length);
    // The payload is copied for reads too, so the current content of the reply buffer goes into
    // the record.
    std::copy(payload.begin(), payload.end(), r.begin() + protocol::kKsHeaderSize);
    return r;
}

std::array<std::uint8_t, protocol::kKsPropertyRequestSize> ksSetSupportProbe() {
    std::array<std::uint8_t, protocol::kKsPropertyRequestSize> r{};
    // The header alone fills the request: 16 bytes of GUID, 4 of id and 4 of flags.
    putPropertyHeader(r, 0, protocol::kKsTypeSetSupport);
    return r;
}

}  // namespace norvane::records
