// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"

namespace norvane::platform {

// One I/O control as it passed through a backend.
struct IoTrace {
    std::string devicePath;  // the interface path the handle was opened on
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;  // the output buffer after the call
    bool ok = false;
    IoFailure failure = IoFailure::Failed;  // why it failed, when it did
};

// Passes every call through to another backend and reports each I/O control to a sink. Safe
// from several threads: the table of open paths is kept under a lock, and the sink is called
// under it too, one trace at a time, so that its lines never interleave.
class TracingDeviceIo final : public DeviceIo {
  public:
    using Sink = std::function<void(const IoTrace&)>;

    TracingDeviceIo(DeviceIo& inner, Sink sink) : inner_(inner), sink_(std::move(sink)) {}

    std::optional<std::vector<InterfaceEntry>> enumerate(const Guid& interfaceClass) override {
        return inner_.enumerate(interfaceClass);
    }
    OpenResult open(const std::string& path) override;
    IoResult ioControl(DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> input,
                       std::span<std::uint8_t> output) override;
    void close(DeviceHandle handle) override;
    std::string lockKey(const std::string& path) const override { return inner_.lockKey(path); }

  private:
    DeviceIo& inner_;
    Sink sink_;
    std::mutex mutex_;
    std::map<DeviceHandle, std::string> paths_;
};

}  // namespace norvane::platform
