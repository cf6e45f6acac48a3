// SPDX-License-Identifier: MIT
// The driver record decoder shared by the libusb backend and the simulated drivers: any
// bytes, any code, any buffer size must decode or be refused, never read out of bounds.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/DriverRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvane::platform::usb;
    norvane::fuzz::FuzzInput in(data, size);
    const auto kind = (in.byte() & 1) != 0 ? DriverKind::Audio : DriverKind::Isp;
    const std::uint32_t code = in.u32();
    const std::size_t outputSize = in.u16() % 1024;
    const auto record = in.bytes(size);
    std::vector<std::uint8_t> output(outputSize, 0xA5);
    std::string why;
    const auto decoded = decodeIoControl(kind, code, record, output, &why);
    if (decoded && decoded->kind == UsbRequest::Kind::Transfer) {
        // what a backend then does with it: the data stage must lie inside what was given
        volatile std::uint8_t sink = 0;
        for (const auto b : decoded->outData) {
            sink = static_cast<std::uint8_t>(sink + b);
        }
        if (decoded->setup.deviceToHost() && decoded->setup.length > output.size()) {
            __builtin_trap();  // a read longer than the caller's buffer
        }
    } else if (!decoded && why.empty()) {
        __builtin_trap();  // every refusal says why
    }
    return 0;
}
