// SPDX-License-Identifier: MIT
// The emulated-usbfs tests need umockdev's preload library in the process that calls
// libusb, loaded at start. Started without it, this program runs itself again under the
// library, in a private temporary directory for the test beds (removed afterwards, also
// after a crash), and exits as that run does.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kChildMarker = "NORVANE_UMOCKDEV_CHILD";

std::string withEntry(const char* variable, const std::string& entry, char separator) {
    const char* old = std::getenv(variable);
    return old && *old ? std::string(old) + separator + entry : entry;
}

int runUnderPreload(char** argv) {
    char dir[] = "/tmp/norvane-usb-XXXXXX";  // short: the test bed's sockets live below it
    if (!mkdtemp(dir)) {
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        setenv(kChildMarker, "1", 1);
        setenv("LD_PRELOAD", withEntry("LD_PRELOAD", "libumockdev-preload.so.0", ':').c_str(), 1);
        // The preload library comes before the sanitizer runtime; that is fine here.
        setenv("ASAN_OPTIONS", withEntry("ASAN_OPTIONS", "verify_asan_link_order=0", ':').c_str(),
               1);
        setenv("TMPDIR", dir, 1);
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return 1;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv(kChildMarker)) {
        return runUnderPreload(argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
