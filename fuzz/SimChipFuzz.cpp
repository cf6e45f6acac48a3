// SPDX-License-Identifier: MIT
// The simulated chip behind both drivers fed an arbitrary stream of I/O controls: records
// that are well-formed, nearly well-formed or garbage, on either driver path. It must answer
// or refuse each one, never crash, and account for every call.

#include <cstdint>
#include <vector>

#include "device/Protocol.h"
#include "fuzz/FuzzInput.h"
#include "platform/Clock.h"
#include "platform/Guid.h"
#include "sim/SimBackend.h"

namespace {

using namespace norvane;

// A record of the path's own form with fuzzed fields, so the stream reaches deep into the
// chip instead of stopping at the record checks.
std::vector<std::uint8_t> shapedRecord(fuzz::FuzzInput& in, bool audio, std::size_t dataLength) {
    const std::uint8_t requestType = in.byte();
    const std::uint8_t request = static_cast<std::uint8_t>(0x80 + in.byte() % 0x20);
    const std::uint16_t value = in.u16();
    const std::uint16_t index = in.u16();
    if (!audio) {
        std::vector<std::uint8_t> r(protocol::kIspRecordSize, 0);
        r[4] = requestType;
        r[5] = request;
        r[6] = static_cast<std::uint8_t>(value);
        r[7] = static_cast<std::uint8_t>(value >> 8);
        r[8] = static_cast<std::uint8_t>(index);
        r[9] = static_cast<std::uint8_t>(index >> 8);
        r[10] = static_cast<std::uint8_t>(dataLength);
        r[11] = static_cast<std::uint8_t>(dataLength >> 8);
        return r;
    }
    std::vector<std::uint8_t> r(protocol::ksRecordSize(static_cast<std::uint32_t>(dataLength)), 0);
    const auto guid = protocol::kVendorPropertySetGuid.bytes();
    std::copy(guid.begin(), guid.end(), r.begin());
    r[16] = static_cast<std::uint8_t>(protocol::kKsPropertyId);
    const std::uint32_t flags =
        (requestType & 0x80) != 0 ? protocol::kKsTypeGet : protocol::kKsTypeSet;
    for (int i = 0; i < 4; ++i) {
        r[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(flags >> (8 * i));
    }
    r[24] = protocol::kKsMarker;
    r[25] = request;
    r[26] = static_cast<std::uint8_t>(value);
    r[27] = static_cast<std::uint8_t>(value >> 8);
    r[28] = static_cast<std::uint8_t>(index);
    r[29] = static_cast<std::uint8_t>(index >> 8);
    r[36] = static_cast<std::uint8_t>(dataLength);
    r[37] = static_cast<std::uint8_t>(dataLength >> 8);
    for (std::size_t i = 0; i < dataLength && protocol::kKsHeaderSize + i < r.size(); ++i) {
        r[protocol::kKsHeaderSize + i] = in.byte();
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    platform::VirtualClock clock;
    sim::SimBackend backend(clock);
    const bool audio = (in.byte() & 1) != 0;
    auto config =
        sim::demoDeviceConfig("c2-256", audio ? sim::DeviceMode::Audio : sim::DeviceMode::Boot);
    config.faults.busTime = {};
    config.allowSpiOutsideIsp = (in.byte() & 1) != 0;
    auto& device = backend.plug(config);
    const auto handle = backend.open(device.interfacePath());
    if (!handle) {
        __builtin_trap();
    }
    const std::uint32_t code = audio ? protocol::kIoctlKsProperty : protocol::kIoctlIspRead;
    std::uint64_t calls = 0;
    while (!in.empty() && calls < 512) {
        ++calls;
        const std::uint8_t how = in.byte();
        const std::size_t dataLength = in.byte() % 80;
        std::vector<std::uint8_t> output(in.byte() % 96, 0);
        std::vector<std::uint8_t> record;
        std::uint32_t callCode = code;
        if ((how & 3) == 0) {
            record = in.bytes(in.byte());  // garbage
            callCode = in.u32();
        } else {
            record = shapedRecord(in, audio, dataLength);
            if (!audio) {
                callCode =
                    (record[4] & 0x80) != 0 ? protocol::kIoctlIspRead : protocol::kIoctlIspWrite;
                output.resize(dataLength);
            }
            if ((how & 3) == 1 && !record.empty()) {
                record[in.byte() % record.size()] ^= in.byte();  // nearly well-formed
            }
        }
        // any result will do: what is looked for is a crash, or a call counted twice below
        static_cast<void>(backend.ioControl(*handle, callCode, record, output));
    }
    backend.close(*handle);
    if (backend.transfers() + backend.malformedRecords() + backend.badHandleCalls() > calls) {
        __builtin_trap();  // a call counted twice
    }
    return 0;
}
