// SPDX-License-Identifier: MIT
#pragma once

// One program per device: a lock between processes, keyed by a text that names the device
// (its interface path, or the file a simulated device is kept in).
//
// Linux and other POSIX systems: flock on a file in the runtime directory ($XDG_RUNTIME_DIR,
// else /run/lock or /tmp under a per-user name); the kernel releases it when the process
// ends, however it ends. Windows: a named mutex ("Local\norvane-<key>"), which the system
// releases with its process too. The file's name is a hash of the key, never the key itself.
// The holder writes its process id into the lock file, so a program that waits can say who
// holds the device. Within one process the lock of a key is shared: a second take of a key
// this process holds succeeds at once (its actions are ordered by the device guard).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norvane::platform {

class DeviceLock {
  public:
    struct Refusal {
        std::optional<long> holderPid;  // the process that holds the device, when known
        std::string text;               // "the device is in use by process 1234"
    };

    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Takes the lock for `key`, trying again for up to `wait` (real time: the other program
    // runs on the wall clock whatever clock this one's work uses). `waiting` is told once,
    // with the holder, when the first try finds the device taken. Null with a refusal when
    // it stays taken, or when the lock itself cannot be made.
    static std::unique_ptr<DeviceLock> take(const std::string& key, std::chrono::milliseconds wait,
                                            const std::function<void(const Refusal&)>& waiting,
                                            Refusal& refusal);

    // The name the lock of `key` has (a file path, or the mutex's name on Windows).
    static std::string lockName(const std::string& key);

  private:
    struct Handle;
    static std::shared_ptr<Handle> takeFromSystem(
        const std::string& key, std::chrono::milliseconds wait,
        const std::function<void(const Refusal&)>& waiting, Refusal& refusal);
    explicit DeviceLock(std::shared_ptr<Handle> handle);
    std::shared_ptr<Handle> handle_;
};

}  // namespace norvane::platform
