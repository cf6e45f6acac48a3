// SPDX-License-Identifier: MIT
#include "platform/TracingDeviceIo.h"

namespace norvane::platform {

// Remembers the path each handle was opened on, so that a control passed to the inner backend can
// be reported with it. The inner call runs outside the lock; the sink runs under it, so a sink
// must not call open, ioControl or close on this object.
OpenResult TracingDeviceIo::open(const std::string& path) {
    auto opened = inner_.open(path);
    if (opened) {
        std::lock_guard lock(mutex_);
        paths_[*opened] = path;
    }
    return opened;
}

IoResult TracingDeviceIo::ioControl(DeviceHandle handle, std::uint32_t code,
                                    std::span<const std::uint8_t> input,
                                    std::span<std::uint8_t> output) {
    const IoResult result = inner_.ioControl(handle, code, input, output);
    IoTrace trace;
    trace.code = code;
    trace.input.assign(input.begin(), input.end());
    trace.output.assign(output.begin(), output.end());
    trace.ok = result.ok();
    trace.failure = result.failure();
    std::lock_guard lock(mutex_);
    auto it = paths_.find(handle);
    trace.devicePath = it == paths_.end() ? std::string() : it->second;
    sink_(trace);
    return result;
}

void TracingDeviceIo::close(DeviceHandle handle) {
    {
        std::lock_guard lock(mutex_);
        // Forgotten before the inner close: afterwards the backend could hand the same number to
        // another thread, whose new entry would be lost.
        paths_.erase(handle);
    }
    inner_.close(handle);
}

}  // namespace norvane::platform
