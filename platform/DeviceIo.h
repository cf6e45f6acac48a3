// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Guid.h"

namespace norvane::platform {

// Opaque handle of an opened device interface. Backends choose the values.
using DeviceHandle = std::uintptr_t;

// One present interface of a class. `path` is empty when the backend could not read the
// interface's detail (its path); such a member exists in the enumeration order but can
// never match a search.
//
// `serial` is the device's USB serial number string, when it has one and the backend could read
// it (a device in boot mode may have none). `port` names where the device is attached (the
// bus and hub ports it hangs off), the same in audio and in boot mode, so that a device that
// re-enumerates on the same port is known again; empty when the backend cannot tell.
struct InterfaceEntry {
    InterfaceEntry() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): an entry is often written as its path
    InterfaceEntry(std::optional<std::string> path_, std::optional<std::string> serial_ = {},
                   std::string port_ = {})
        : path(std::move(path_)), serial(std::move(serial_)), port(std::move(port_)) {}

    std::optional<std::string> path;
    std::optional<std::string> serial;
    std::string port;
};

// Why a call of a backend failed.
enum class IoFailure : std::uint8_t {
    Failed,           // a failure the backend cannot tell more of
    AccessDenied,     // the interface is there but may not be opened
    DeviceGone,       // unplugged, or the handle belongs to a device that went away
    Stall,            // the device refused the request
    Timeout,          // no answer in time (or lost on the bus)
    MalformedRecord,  // the driver refused the record before anything reached the device
    NotOpen,          // no handle was held: nothing was sent
};

// "device gone", "access denied", ...: for messages.
std::string_view failureText(IoFailure failure);

// What one I/O control came to: success, or why it failed. Each call returns its own cause,
// as the operating system's calls return their error, so threads that share a backend never
// read one another's failures.
class [[nodiscard]] IoResult {
  public:
    static IoResult success() { return IoResult(); }
    // NOLINTNEXTLINE(google-explicit-constructor): a failed call is written as its cause
    IoResult(IoFailure cause) : failure_(cause) {}

    bool ok() const { return !failure_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Why the call failed (Failed for a call that succeeded: ask ok() first).
    IoFailure failure() const { return failure_.value_or(IoFailure::Failed); }

  private:
    IoResult() = default;
    std::optional<IoFailure> failure_;
};

// What opening an interface path came to: the handle, or why there is none.
class [[nodiscard]] OpenResult {
  public:
    // NOLINTNEXTLINE(google-explicit-constructor): an open that worked is written as its handle
    OpenResult(DeviceHandle handle) : handle_(handle) {}
    // NOLINTNEXTLINE(google-explicit-constructor): a failed open is written as its cause
    OpenResult(IoFailure cause) : failure_(cause) {}

    bool ok() const { return handle_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The handle of an open that worked (ask ok() first).
    DeviceHandle handle() const { return handle_.value(); }
    DeviceHandle operator*() const { return handle(); }
    // Why the open failed (Failed for one that worked: ask ok() first).
    IoFailure failure() const { return failure_; }

  private:
    std::optional<DeviceHandle> handle_;
    IoFailure failure_ = IoFailure::Failed;
};

// The operating system's device I/O, at the level of the two driver stacks the device
// channel talks to: enumerate the present interfaces of a class, open an interface path,
// send one I/O control with an input record and an output buffer, close.
//
// One backend serves every device of the program, and `update --all` and `station` call it
// from one worker thread per device at once: every call is safe to make from several threads,
// and whatever a call has to tell comes back in its own result.
class DeviceIo {
  public:
    virtual ~DeviceIo() = default;

    // The present interfaces of `interfaceClass`, in enumeration order. std::nullopt when
    // the set of interfaces could not be obtained at all.
    virtual std::optional<std::vector<InterfaceEntry>> enumerate(const Guid& interfaceClass) = 0;

    // Opens an interface path for reading and writing: the handle, or why it cannot be
    // opened. Backends that cannot tell why answer Failed.
    virtual OpenResult open(const std::string& path) = 0;

    // One synchronous I/O control. `input` is the record the driver receives; `output` is
    // the caller's data buffer (filled on reads, sent from on writes). Returns the driver's
    // success or the cause of its failure (Failed when the backend cannot tell); the number
    // of bytes returned is not reported.
    virtual IoResult ioControl(DeviceHandle handle, std::uint32_t code,
                               std::span<const std::uint8_t> input,
                               std::span<std::uint8_t> output) = 0;

    virtual void close(DeviceHandle handle) = 0;

    // What names the device at `path` for the lock that keeps a second program off it
    // (platform::DeviceLock); empty when no other program can reach it (the default: a
    // device that lives in this process only).
    virtual std::string lockKey(const std::string& path) const {
        static_cast<void>(path);
        return {};
    }
};

}  // namespace norvane::platform
