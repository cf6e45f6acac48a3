// SPDX-License-Identifier: MIT
// The lock that keeps a second program off a device: a real second process, the holder's
// process id in the refusal, the lock gone with its holder, and a file name that is no path.

#include "platform/DeviceLock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;

std::string uniqueKey(const char* what) {
    return std::string("\\\\?\\usb#vid_2fc6&pid_f080#test/") + what + "/" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(DeviceLockTest, TheLockFileIsNamedByAHashNeverByThePath) {
    const std::string key = uniqueKey("name");
    const std::string name = DeviceLock::lockName(key);
    EXPECT_EQ(name.find("usb#"), std::string::npos) << name;
    EXPECT_EQ(name.find("pid_f080"), std::string::npos) << name;
    EXPECT_NE(name, DeviceLock::lockName(key + "x"));
    EXPECT_EQ(name, DeviceLock::lockName(key));
}

#ifndef _WIN32
// A child process takes the lock and holds it until told to let go (by exiting).
TEST(DeviceLockTest, ASecondProcessIsRefusedWithTheHoldersIdUntilTheHolderEnds) {
    const std::string key = uniqueKey("contended");
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        DeviceLock::Refusal refusal;
        auto lock = DeviceLock::take(key, 0ms, nullptr, refusal);
        const char ok = lock ? 'y' : 'n';
        [[maybe_unused]] auto w = ::write(ready[1], &ok, 1);
        char done = 0;
        [[maybe_unused]] auto r = ::read(release[0], &done, 1);
        ::_exit(0);  // the kernel lets go of the lock with the process
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    DeviceLock::Refusal refusal;
    int waitingTold = 0;
    const auto started = std::chrono::steady_clock::now();
    auto lock = DeviceLock::take(
        key, 300ms, [&](const DeviceLock::Refusal&) { ++waitingTold; }, refusal);
    EXPECT_FALSE(lock);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(waitingTold, 1);
    ASSERT_TRUE(refusal.holderPid);
    EXPECT_EQ(*refusal.holderPid, child);
    EXPECT_NE(refusal.text.find("process " + std::to_string(child)), std::string::npos);

    ASSERT_EQ(::write(release[1], "x", 1), 1);
    ::waitpid(child, nullptr, 0);
    lock = DeviceLock::take(key, 0ms, nullptr, refusal);
    EXPECT_TRUE(lock) << refusal.text;
    // within this process the same device is taken again at once
    auto again = DeviceLock::take(key, 0ms, nullptr, refusal);
    EXPECT_TRUE(again);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
}
#endif

}  // namespace
}  // namespace norvane::platform
