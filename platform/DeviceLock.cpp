// SPDX-License-Identifier: MIT
#include "platform/DeviceLock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "platform/Echo.h"

namespace norvane::platform {
namespace {

// Keeps a device to one process by pairing a system lock with a table of the locks this process
// already holds. A take first looks in the table for a live handle of the key and shares it;
// otherwise it gets a named mutex on Windows or a flocked file elsewhere, then enters the new
// handle. The table keeps weak references, so the system lock lasts exactly as long as some
// DeviceLock of the key.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

// FNV-1a, 64 bits: a short, stable name for any key.
std::string hashOf(const std::string& key) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : key) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // Sixteen zero-padded hex digits and the terminator need 17 bytes.
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string inUseText(const std::optional<long>& pid) {
    return pid ? "the device is in use by process " + std::to_string(*pid)
               : std::string("the device is in use by another program");
}

#ifndef _WIN32
bool isWritableDirectory(const char* path) {
    // The path may be null, as an unset environment variable gives. Creating a file in a directory
    // takes both write and search permission.
    struct stat info {};
    return path != nullptr && *path != '\0' && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(path, W_OK | X_OK) == 0;
}

std::optional<long> readPid(int fd) {
    // Zero-filled and read one byte short, so strtol always meets a terminator. "1234\n" gives
    // 1234; an empty file or text without a number gives no pid.
    char text[32] = {};
    const auto n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 ? std::optional<long>(pid) : std::nullopt;
}
#endif

}  // namespace

#ifdef _WIN32

struct DeviceLock::Handle {
    HANDLE mutex = nullptr;
    ~Handle() {
        if (mutex != nullptr) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
};

std::string DeviceLock::lockName(const std::string& key) {
    return "Local\\norvane-" + hashOf(key);
}

std::shared_ptr<DeviceLock::Handle> DeviceLock::takeFromSystem(
    const std::string& key, std::chrono::milliseconds wait,
    const std::function<void(const Refusal&)>& waiting, Refusal& refusal) {
    auto handle = std::make_shared<Handle>();
    // FALSE leaves the mutex unowned, so a new and an existing one are both acquired by the wait
    // below.
    handle->mutex = CreateMutexA(nullptr, FALSE, lockName(key).c_str());
    if (handle->mutex == nullptr) {
        refusal = {std::nullopt,
                   "cannot make the device lock (error " + std::to_string(GetLastError()) + ")"};
        return nullptr;
    }
    // A zero timeout tests the mutex first, so `waiting` is called only when it is taken.
    DWORD result = WaitForSingleObject(handle->mutex, 0);
    if (result == WAIT_TIMEOUT) {
        if (waiting) {
            waiting({std::nullopt, inUseText(std::nullopt)});
        }
        result = WaitForSingleObject(handle->mutex, static_cast<DWORD>(wait.count()));
    }
    // WAIT_ABANDONED: its holder ended without releasing it; the device is free now
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
        refusal = {std::nullopt, inUseText(std::nullopt)};
        CloseHandle(handle->mutex);
        // Cleared because this process never owned the mutex: the destructor would otherwise
        // release it and close the handle a second time.
        handle->mutex = nullptr;
        return nullptr;
    }
    return handle;
}

#else

struct DeviceLock::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) {
            ::close(fd);  // releases the flock
        }
    }
};

std::string DeviceLock::lockName(const std::string& key) {
    const std::string file = "norvane-" + hashOf(key) + ".lock";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); isWritableDirectory(runtime)) {
        return std::string(runtime) + "/" + file;
    }
    // shared directories: one name per user, so no user can hold another's lock file
    const std::string perUser =
        "norvane-" + std::to_string(::getuid()) + "-" + hashOf(key) + ".lock";
    if (isWritableDirectory("/run/lock")) {
        return "/run/lock/" + perUser;
    }
    return "/tmp/" + perUser;
}

std::shared_ptr<DeviceLock::Handle> DeviceLock::takeFromSystem(
    const std::string& key, std::chrono::milliseconds wait,
    const std::function<void(const Refusal&)>& waiting, Refusal& refusal) {
    const std::string name = lockName(key);
    auto handle = std::make_shared<Handle>();
    // O_CLOEXEC keeps the descriptor out of programs this one executes, where it would hold the
    // flock on. O_NOFOLLOW makes open fail on a symbolic link, whose target would otherwise be
    // truncated below.
    handle->fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle->fd < 0) {
        refusal = {std::nullopt, "cannot make the device lock " + echo(name, kEchoFieldCharacters) +
                                     ": " + std::strerror(errno)};
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool told = false;
    // flock has no timeout, so it is tried without blocking until the deadline.
    while (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            refusal = {std::nullopt, "cannot lock " + echo(name, kEchoFieldCharacters) + ": " +
                                         std::strerror(errno)};
            return nullptr;
        }
        // Read again on each try, so a refusal names the latest holder.
        const auto holder = readPid(handle->fd);
        // Checked after a failed try: a wait of zero still makes one attempt, then refuses without
        // calling `waiting`.
        if (std::chrono::steady_clock::now() >= deadline) {
            refusal = {holder, inUseText(holder)};
            return nullptr;
        }
        if (!told && waiting) {
            told = true;
            waiting({holder, inUseText(holder)});
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptying the file first drops the previous holder's number; until the write lands, readPid
    // reports no pid.
    if (::ftruncate(handle->fd, 0) != 0 ||
        ::pwrite(handle->fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // the lock holds all the same; only the name of its holder is missing
    }
    return handle;
}

#endif

namespace {
std::mutex heldMutex;
}  // namespace

std::unique_ptr<DeviceLock> DeviceLock::take(const std::string& key, std::chrono::milliseconds wait,
                                             const std::function<void(const Refusal&)>& waiting,
                                             Refusal& refusal) {
    static std::map<std::string, std::weak_ptr<Handle>> held;
    {
        // Held for the lookup only, so a long wait for one device does not block takes of others.
        std::lock_guard lock(heldMutex);
        if (auto shared = held[key].lock()) {
            return std::unique_ptr<DeviceLock>(new DeviceLock(std::move(shared)));
        }
    }
    auto handle = takeFromSystem(key, wait, waiting, refusal);
    if (!handle) {
        return nullptr;
    }
    std::lock_guard lock(heldMutex);
    // Replaces the empty or expired entry the lookup found.
    held[key] = handle;
    return std::unique_ptr<DeviceLock>(new DeviceLock(std::move(handle)));
}

DeviceLock::DeviceLock(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

// Dropping the last shared handle is what releases the system lock.
DeviceLock::~DeviceLock() = default;

}  // namespace norvane::platform
