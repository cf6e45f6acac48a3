// SPDX-License-Identifier: MIT
#include "tests/support/RecordingDeviceIo.h"

#include <gtest/gtest.h>

namespace norvane::test {

// Answers device calls from what a test has set up and logs them for later checks. The class's
// text form keys the interface lists; open hands out rising handle numbers and adds them to a set
// that ioControl and close check, so a stray handle fails the running test.
void RecordingDeviceIo::setInterfaces(const platform::Guid& cls,
                                      std::vector<platform::InterfaceEntry> entries) {
    interfaces_[cls.toString()] = std::move(entries);
}

void RecordingDeviceIo::setEnumerationFails(const platform::Guid& cls) {
    interfaces_[cls.toString()] = std::nullopt;
}

std::optional<std::vector<platform::InterfaceEntry>> RecordingDeviceIo::enumerate(
    const platform::Guid& interfaceClass) {
    ++enumerateCount_;
    // A class never set up yields an empty list, no device present, while one marked as failing
    // yields the stored nullopt.
    auto it = interfaces_.find(interfaceClass.toString());
    if (it == interfaces_.end()) {
        return std::vector<platform::InterfaceEntry>{};
    }
    return it->second;
}

platform::OpenResult RecordingDeviceIo::open(const std::string& path) {
    openedPaths_.push_back(path);
    if (openFails_) {
        return platform::IoFailure::AccessDenied;
    }
    auto h = nextHandle_++;
    openHandles_.insert(h);
    return h;
}

platform::IoResult RecordingDeviceIo::ioControl(platform::DeviceHandle handle, std::uint32_t code,
                                                std::span<const std::uint8_t> input,
                                                std::span<std::uint8_t> output) {
    IoCall call;
    call.handle = handle;
    call.code = code;
    call.input.assign(input.begin(), input.end());
    call.outputBefore.assign(output.begin(), output.end());
    call.outputSize = output.size();
    EXPECT_TRUE(openHandles_.count(handle)) << "I/O control on a handle that is not open";
    call.ok = openHandles_.count(handle) && (!responder_ || responder_(call, output));
    // Logged only after the responder has run: a responder that looks at calls() sees the earlier
    // calls alone, and the stored record carries the final ok.
    calls_.push_back(call);
    if (!call.ok) {
        return platform::IoFailure::Failed;
    }
    return platform::IoResult::success();
}

void RecordingDeviceIo::close(platform::DeviceHandle handle) {
    EXPECT_TRUE(openHandles_.erase(handle)) << "close of a handle that is not open";
}

}  // namespace norvane::test
