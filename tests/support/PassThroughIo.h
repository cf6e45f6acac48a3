// SPDX-License-Identifier: MIT
#pragma once

// A backend in front of another that hands every call on unchanged. The tests' counting,
// recording and fault-injecting wrappers derive from it and override only the calls they look
// at or change, so that each of them passes everything else on the same way.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"

namespace norvane::test {

class PassThroughIo : public platform::DeviceIo {
  public:
    explicit PassThroughIo(platform::DeviceIo& inner) : inner_(inner) {}

    std::optional<std::vector<platform::InterfaceEntry>> enumerate(
        const platform::Guid& interfaceClass) override {
        return inner_.enumerate(interfaceClass);
    }
    platform::OpenResult open(const std::string& path) override { return inner_.open(path); }
    platform::IoResult ioControl(platform::DeviceHandle handle, std::uint32_t code,
                                 std::span<const std::uint8_t> input,
                                 std::span<std::uint8_t> output) override {
        return inner_.ioControl(handle, code, input, output);
    }
    void close(platform::DeviceHandle handle) override { inner_.close(handle); }
    std::string lockKey(const std::string& path) const override { return inner_.lockKey(path); }

  private:
    platform::DeviceIo& inner_;
};

}  // namespace norvane::test
