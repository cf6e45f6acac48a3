// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"

namespace norvane::test {

// One recorded I/O control.
struct IoCall {
    platform::DeviceHandle handle = 0;
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> outputBefore;  // the caller's buffer as it was handed in
    std::size_t outputSize = 0;
    bool ok = false;
};

// A fake backend that keeps every call and answers from a script: tests set the present
// interfaces per class and a responder that decides each I/O control's result and reply.
class RecordingDeviceIo : public platform::DeviceIo {
  public:
    using Responder = std::function<bool(const IoCall& call, std::span<std::uint8_t> output)>;

    void setInterfaces(const platform::Guid& cls, std::vector<platform::InterfaceEntry> entries);
    void setEnumerationFails(const platform::Guid& cls);
    void setResponder(Responder r) { responder_ = std::move(r); }
    void setOpenFails(bool fails) { openFails_ = fails; }

    std::optional<std::vector<platform::InterfaceEntry>> enumerate(
        const platform::Guid& interfaceClass) override;
    // A failed open is AccessDenied; an I/O control the responder fails, Failed (a backend
    // that cannot tell more).
    platform::OpenResult open(const std::string& path) override;
    platform::IoResult ioControl(platform::DeviceHandle handle, std::uint32_t code,
                                 std::span<const std::uint8_t> input,
                                 std::span<std::uint8_t> output) override;
    void close(platform::DeviceHandle handle) override;

    const std::vector<IoCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    const std::vector<std::string>& openedPaths() const { return openedPaths_; }
    const std::set<platform::DeviceHandle>& openHandles() const { return openHandles_; }
    int enumerateCount() const { return enumerateCount_; }

  private:
    std::map<std::string, std::optional<std::vector<platform::InterfaceEntry>>> interfaces_;
    Responder responder_;
    bool openFails_ = false;
    platform::DeviceHandle nextHandle_ = 100;
    std::set<platform::DeviceHandle> openHandles_;
    std::vector<std::string> openedPaths_;
    std::vector<IoCall> calls_;
    int enumerateCount_ = 0;
};

}  // namespace norvane::test
