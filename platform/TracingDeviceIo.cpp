// SPDX-License-Identifier: MIT
#include "platform/TracingDeviceIo.h"

namespace norvane::platform {

std::optional<DeviceHandle> TracingDeviceIo::open(const std::string& path) {
    auto handle = inner_.open(path);
    if (handle) {
        paths_[*handle] = path;
    }
    return handle;
}

bool TracingDeviceIo::ioControl(DeviceHandle handle, std::uint32_t code,
                                std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) {
    const bool ok = inner_.ioControl(handle, code, input, output);
    IoTrace trace;
    auto it = paths_.find(handle);
    trace.devicePath = it == paths_.end() ? std::string() : it->second;
    trace.code = code;
    trace.input.assign(input.begin(), input.end());
    trace.output.assign(output.begin(), output.end());
    trace.ok = ok;
    sink_(trace);
    return ok;
}

void TracingDeviceIo::close(DeviceHandle handle) {
    paths_.erase(handle);
    inner_.close(handle);
}

}  // namespace norvane::platform
