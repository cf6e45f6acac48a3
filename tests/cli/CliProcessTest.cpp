// SPDX-License-Identifier: MIT
// norvane-cli run as a process, as a script or a person runs it: arguments, exit codes,
// messages, and what signals and a closed pipe do to a running update.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/TestDirectory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// In a forked child: becomes norvane-cli with `args`; never returns.
[[noreturn]] void execCli(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(NORVANE_CLI)};
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(NORVANE_CLI, argv.data());
    ::_exit(127);
}

// One run of norvane-cli in `dir`, stdin from /dev/null, stdout and stderr into files (or
// stdout into `stdoutFd` when given).
class CliProcess {
  public:
    CliProcess(const fs::path& dir, const std::vector<std::string>& args, int stdoutFd = -1)
        : out_(dir / (".stdout-" + std::to_string(++runs))),
          err_(dir / (".stderr-" + std::to_string(runs))) {
        // made here, before the child runs: a wait for its output never reads another's
        std::ofstream(out_).flush();
        std::ofstream(err_).flush();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) {
                ::_exit(127);
            }
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = stdoutFd >= 0 ? stdoutFd : ::open(out_.c_str(), O_WRONLY | O_TRUNC);
            const int err = ::open(err_.c_str(), O_WRONLY | O_TRUNC);
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            for (const int number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
                std::signal(number, SIG_DFL);
            }
            execCli(args);
        }
    }
    ~CliProcess() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool running() {
        if (status_) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }
    // The raw wait status once the process ended within `limit`; nothing if it did not.
    std::optional<int> wait(std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }
    // The exit code, or -1 when it did not end normally (a signal, a hang).
    int exitCode(std::chrono::milliseconds limit = 60s) {
        const auto status = wait(limit);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    // Waits until stdout holds `text`; false when the process ended or time ran out first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = 60s) {
        return waitFor([this] { return out(); }, text, limit);
    }
    // The same for stderr, where the answers to signals go.
    bool waitForError(const std::string& text, std::chrono::milliseconds limit = 60s) {
        return waitFor([this] { return err(); }, text, limit);
    }
    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }

    std::string out() const { return readAll(out_); }
    std::string err() const { return readAll(err_); }

  private:
    template <typename Read>
    bool waitFor(Read read, const std::string& text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (read().find(text) != std::string::npos) {
                return true;
            }
            if (!running()) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    static inline int runs = 0;
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// One run of norvane-cli on a terminal of its own (a pseudo-terminal whose controlling
// process it is): what a person at a prompt, or a terminal that goes away, does to it.
class PtyProcess {
  public:
    // Why no pseudo-terminal can be had here (a chroot without devpts mounted, say); empty
    // when one can.
    static std::string unavailable() {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            if (master >= 0) {
                ::close(master);
            }
            return "no pseudo-terminal can be opened here";
        }
        const std::string slave = ::ptsname(master);
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        ::close(master);
        if (fd < 0) {
            return "the pseudo-terminal " + slave + " cannot be opened (is devpts mounted?)";
        }
        ::close(fd);
        return {};
    }

    PtyProcess(const fs::path& dir, const std::vector<std::string>& args) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        const std::string slave = ::ptsname(master_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);  // else the terminal stays open on this side after a hang-up
            ::setsid();
            const int fd = ::open(slave.c_str(), O_RDWR);
            if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0 || ::chdir(dir.c_str()) != 0) {
                ::_exit(127);
            }
            // as a person's shell leaves them, whatever the test runner does with signals
            for (const int number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
                std::signal(number, SIG_DFL);
            }
            ::dup2(fd, STDIN_FILENO);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            execCli(args);
        }
    }
    ~PtyProcess() {
        if (!status_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        hangUp();
    }
    // Waits until the terminal shows `text`; false when time ran out first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (output_.find(text) != std::string::npos) {
                return true;
            }
            drain(5);
        }
        return false;
    }
    void signal(int number) { ::kill(pid_, number); }
    // Closes the terminal's other side, as a closed terminal window or ssh connection does.
    void hangUp() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    int exitCode(std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < end) {
            drain(5);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            }
        }
        return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }
    const std::string& output() const { return output_; }

  private:
    void drain(int timeoutMs) {
        if (master_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return;
        }
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0) {
            char buffer[4096];
            const auto n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                output_.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string output_;
};

class CliProcessTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override { dir = norvane::test::freshTestDirectory("norvane-cli-process"); }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    // The last line of a --json run, and its exit code.
    nlohmann::json runJson(const std::vector<std::string>& args, int& code) {
        CliProcess run(dir, args);
        code = run.exitCode();
        auto text = run.out();
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        const auto newline = text.rfind('\n');
        return nlohmann::json::parse(text.substr(newline == std::string::npos ? 0 : newline + 1),
                                     nullptr, false);
    }
    void writeBinary(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(i * 7 + i / 253);
        }
        write(name, bytes);
    }
};

TEST_F(CliProcessTest, ArgumentsFilesAndDevicesEndInTheDocumentedExitCodes) {
    writeBinary("fw.bin", 3000);
    write("empty.bin", "");
    write("eof-only.hex", ":00000001FF\n");
    write("erased.bin", std::string(4096, '\xFF'));  // what an erased flash holds anyway
    // an extended address of 1 before data: the loader's image differs from the file's
    write("moved.hex", ":020000040001F9\n:0100100011DE\n");
    write("bad-sum.hex", ":0100000011EF\n");
    write("fw.hex.bak", ":0100000011EE\n");
    write("notes.txt", "x");
    writeBinary("my fw \xc3\xbc.bin", 3000);
    fs::create_directory(dir / "sub dir");
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    const std::string sim = "--simulate";
    const std::string fast = "--sim-fast";

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string said;  // in stdout or stderr
    };
    const Case cases[] = {
        // usage
        {{}, 2, "A subcommand is required"},
        {{"frobnicate"},
         2,
         "unknown subcommand \"frobnicate\"; the subcommands are: list, info, image, update, "
         "read, verify"},
        {{"--help"}, 0, "Exit codes: 0 success"},
        {{"--no-such-option", "list"}, 2, "--no-such-option"},
        {{"--sim-fast", "info"}, 2, "--sim-fast: needs --simulate"},
        {{"--sim-fault", "flash-busy", "list"}, 2, "--sim-fault: needs --simulate"},
        {{sim, "--sim-fault", "fail-transfer=-1", "info"}, 2, "needs a positive count"},
        {{sim, "--sim-fault", "fail-transfer=0", "info"}, 2, "needs a positive count"},
        {{sim, "--sim-fault", "fail-transfer=12abc", "info"}, 2, "needs a positive count"},
        {{sim, "--sim-fault", "unplug-after", "info"}, 2, "needs a positive count"},
        {{sim, "--sim-fault", "flash-busy=3", "info"}, 2, "fault flash-busy takes no value"},
        {{sim, "--sim-fault", "melt", "info"}, 2, "unknown fault melt"},
        {{sim, "--sim-version", "1.2.3", "info"}, 2, "firmware version must look like 1.12"},
        {{sim, "--sim-version", "1.x", "info"}, 2, "firmware version must look like 1.12"},
        {{sim, "--sim-flash", "no-such-part", fast, "info"}, 2, "no-such-part"},
        {{sim, fast, "read", "out.bin", "--start", "262000", "--size", "1000"},
         2,
         "inside the first 262144 bytes"},
        // files
        {{"image", "fw.bin"}, 0, "imageLength: 3000"},
        {{"image", "notes.txt"}, 2, "third character from the end"},
        {{"image", "missing.bin"}, 2, "missing.bin: No such file or directory"},
        {{sim, fast, "update", "--yes", "missing.bin"}, 2, "cannot open missing.bin"},
        {{sim, fast, "update", "--yes", "pipe.bin"}, 2, "not a regular file (a fifo)"},
        {{sim, fast, "update", "--yes", "empty.bin"}, 2, "holds no data"},
        {{sim, fast, "update", "--yes", "--force", "eof-only.hex"}, 2, "holds no data"},
        {{sim, fast, "verify", "empty.bin"}, 2, "nothing to verify"},
        // an image without data would erase the device and program nothing
        {{sim, fast, "update", "--yes", "erased.bin"}, 2, "only 0xFF bytes"},
        {{sim, fast, "auto", "erased.bin"}, 2, "holds no data"},
        {{sim, fast, "flash", "program", "erased.bin"}, 2, "holds no data"},
        {{sim, fast, "flash", "verify", "empty.bin"}, 2, "nothing to check"},
        {{sim, fast, "flash", "blank", "--length", "0"}, 2, "nothing to check"},
        // a file argument given empty is named as such, never taken for no file at all
        {{sim, fast, "flash", "verify", ""}, 2, "FILE \"\" names no file"},
        {{sim, fast, "flash", "program", ""}, 2, "FILE \"\" names no file"},
        {{sim, fast, "flash", "blank", ""}, 2, "FILE \"\" names no file"},
        {{sim, fast, "update", "--yes", ""}, 2, "FILE \"\" names no file"},
        {{sim, fast, "verify", " "}, 2, "FILE \" \" names no file"},
        {{sim, fast, "auto", ""}, 2, "FILE \"\" names no file"},
        {{sim, fast, "map", ""}, 2, "FILE \"\" names no file"},
        {{"image", ""}, 2, "FILE \"\" names no file"},
        {{"--history", "", "history"}, 2, "--history was given no file name"},
        // --start is in KB: 254 KB + 3000 bytes runs past the 256 KiB flash
        {{sim, fast, "flash", "program", "fw.bin", "--start", "254"}, 2, "beyond the end"},
        {{sim, fast, "auto", "fw.bin", "--start", "254", "--no-erase"}, 2, "beyond the end"},
        // a sector erase off the 4 KB sectors would take bytes outside the range
        {{sim, fast, "auto", "fw.bin", "--start", "254"}, 2, "--start 252 --size 36"},
        {{sim, fast, "flash", "erase", "--start", "2", "--size", "1"},
         2,
         "the sectors that cover it are 0x000000..0x000FFF (1 sector of 4 KiB)"},
        {{sim, fast, "flash", "erase", "--size", "0"}, 2, "--size 0"},
        {{sim, fast, "update", "--yes", "moved.hex"}, 2, "pass --force"},
        {{sim, fast, "update", "--yes", "bad-sum.hex"}, 2, "checksum mismatch"},
        {{sim, fast, "update", "--yes", "fw.hex.bak"}, 2, "read as a binary file"},
        {{sim, fast, "update", "--yes", "--force", "moved.hex"}, 0, "Firmware update success!"},
        // devices
        {{sim, fast, "info"}, 0, "Current Firmware:V1.12"},
        {{sim, fast, "--sim-version", "2.7", "info"}, 0, "Current Firmware:V2.7"},
        {{sim, fast, "--sim-fault", "unplug-after=1", "info"},
         1,
         "the firmware version could not be read"},
        {{sim, fast, "update", "fw.bin"}, 4, "pass --yes"},
        {{sim, fast, "update", "--yes", "fw.bin"}, 0, "Firmware update success!"},
        {{sim, fast, "--sim-fault", "flash-busy", "update", "--yes", "fw.bin"},
         1,
         "Erase Flash Fail"},
        {{sim, fast, "verify", "fw.bin"}, 1, "Verify failed"},
        {{sim, fast, "read", "no-such-dir/out.txt", "--size", "16"},
         2,
         "cannot write no-such-dir/out.txt: No such file or directory"},
        // a parent that is a file: refused even for root, before the device is read
        {{sim, fast, "read", "fw.bin/out.txt", "--size", "16"},
         2,
         "cannot write fw.bin/out.txt: Not a directory"},
        {{sim, fast, "read", "sub dir", "--size", "16"}, 2, "cannot write sub dir: Is a directory"},
        {{"image", "my fw \xc3\xbc.bin"}, 0, "imageLength: 3000"},
        {{sim, fast, "update", "--yes", "my fw \xc3\xbc.bin"}, 0, "Firmware update success!"},
        {{sim, fast, "read", "sub dir/dump \xc3\xa9 1.txt", "--size", "16"},
         0,
         "into sub dir/dump \xc3\xa9 1.txt"},
        // a state file that cannot be kept is refused before anything is sent
        {{sim, fast, "--sim-state", "no-such-dir/flash.img", "update", "--yes", "fw.bin"},
         2,
         "--sim-state: cannot write no-such-dir/flash.img: No such file or directory"},
        {{"--json", "image", "bad\xff\xfename.bin"}, 2, "\"exitCode\":2"},
        {{"--json", "--trace", sim, fast, "--sim-pid", "0xf081", "info"}, 0, "\"trace\":true"},
        // one number rule for the global options and read's
        {{sim, fast, "--sim-pid", "f081", "info"}, 2, "--sim-pid: must be a number"},
        {{sim, fast, "--sim-pid", "0xf083", "info"}, 2, "must be 0xF080, 0xF081 or 0xF082"},
        {{sim, fast, "--json", "--sim-devices", "010", "list"}, 0, "\"index\":10,"},
        {{sim, fast, "--sim-devices", "65", "list"}, 2, "--sim-devices: must be a number in 1..64"},
        {{sim, fast, "--sim-bus-us", "1e3", "info"}, 2, "--sim-bus-us: must be a number"},
        {{sim, fast, "read", "out.txt", "--start", "010", "--size", "16"},
         0,
         "Read 16 bytes from 0x00000A"},
        {{sim, fast, "read", "out.txt", "--start", "0x", "--size", "16"}, 2, "--start: must be"},
        {{sim, fast, "read", "out.txt", "--size", "-1"}, 2, "--size"},
        // an empty selector chooses no device: it would match every path
        {{sim, fast, "--sim-devices", "2", "--device", "", "info"},
         2,
         "--device \"\": an empty selector chooses no device; candidates:"},
        {{sim, fast, "--device", "  ", "list"}, 2, "an empty selector chooses no device"},
        {{sim, fast, "--sim-devices", "2", "--device", "9", "info"}, 3, "no device number 9"},
        // list shows what there is whatever --device named; image touches no device at all;
        // update --all takes every device, so it takes no --device
        {{sim, fast, "--sim-devices", "2", "--device", "9", "list"}, 0, "2  Yvo USB Audio SE"},
        {{sim, fast, "--device", "9", "image", "fw.bin"}, 0, "imageLength: 3000"},
        {{sim, fast, "--device", "1", "update", "--all", "--yes", "fw.bin"},
         2,
         "--device and update --all exclude each other"},
        // usage errors under --json are one JSON object too
        {{"--json", "frobnicate"}, 2, "{\"error\":\"unknown subcommand \\\"frobnicate\\\""},
        {{"--json", "--no-such-option", "list"}, 2, "\"ok\":false"},
        {{"--json", sim, "read", "out.bin", "--start", "A1"}, 2, "(write 0xA1)\",\"exitCode\":2"},
        {{"--json", sim, "--sim-version", "1.x", "info"}, 2, "\"ok\":false"},
        {{"--json", sim, fast, "--sim-stream", "0x04", "info"}, 2, "\"ok\":false"},
        {{sim, fast, "--sim-i2c-slave", "A0", "info"}, 2, "(write 0xA0)"},
        {{"--json", "--sim-fast", "info"}, 2, "\"error\":\"--sim-fast: needs --simulate\""},
        {{"--json", sim, fast, "--device", "", "info"}, 2, "\"exitCode\":2,\"ok\":false"},
        // update --all says why each device failed
        {{sim, fast, "--sim-devices", "2", "--sim-fault", "2:flash-busy", "update", "--all",
          "--yes", "fw.bin"},
         1,
         "[2] update: erasing the flash"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        CliProcess run(dir, c.args);
        EXPECT_EQ(run.exitCode(), c.exitCode) << run.out() << run.err();
        const std::string both = run.out() + run.err();
        EXPECT_NE(both.find(c.said), std::string::npos) << both;
    }
    EXPECT_GT(fs::file_size(dir / "sub dir" / "dump \xc3\xa9 1.txt"), 16u);
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path() << " left behind";
    }
}

// A device command that fails says the cause it met, not a list of what it might have been,
// in one line on the error output, and exits 1 as README documents.
TEST_F(CliProcessTest, DeviceFailuresSayTheirCauseAndExitOne) {
    const std::string sim = "--simulate";
    const std::string fast = "--sim-fast";
    // the device goes away after the search's probe: every transfer of the command fails
    const std::string gone = "unplug-after=1";
    struct Case {
        std::vector<std::string> args;
        std::string line;  // the whole line on the error output
    };
    const Case cases[] = {
        {{sim, fast, "--sim-fault", "i2c-nack", "i2c", "get", "0x20", "0x05"},
         "i2c get: reading register 0x05 of the I2C slave at 0x20: the I2C slave did not "
         "acknowledge its address"},
        {{sim, fast, "--sim-fault", gone, "i2c", "xfer", "0x20", "--cmd", "0x05", "--read", "2"},
         "i2c xfer: reading from the I2C slave at 0x20: device gone"},
        {{sim, fast, "--sim-fault", "mailbox-silent", "param", "get"},
         "param get: reading the parameter record: the chip did not answer in time"},
        {{sim, fast, "--sim-fault", gone, "param", "set", "1", "2", "3", "4"},
         "param set: writing the parameter record: device gone"},
        {{sim, fast, "--sim-fault", "mailbox-silent", "hid", "play"},
         "hid play: sending the HID key 0x10: the chip did not answer in time"},
        {{sim, fast, "--sim-fault", gone, "status"},
         "status: reading the stream status: device gone"},
        {{sim, fast, "--sim-fault", gone, "flash", "id"},
         "flash id: entering ISP mode: device gone"},
    };
    for (const auto& c : cases) {
        std::string typed;
        for (const auto& a : c.args) {
            typed += a + " ";
        }
        SCOPED_TRACE(typed);
        CliProcess run(dir, c.args);
        EXPECT_EQ(run.exitCode(), 1) << run.out() << run.err();
        EXPECT_NE(("\n" + run.err()).find("\n" + c.line + "\n"), std::string::npos) << run.err();
    }
}

TEST_F(CliProcessTest, UsageErrorsUnderJsonAreOneObjectAndNothingElse) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "frobnicate"},
          {"--json", "--simulate", "read", "out.bin", "--start", "010x"},
          {"--json", "--simulate", "--sim-fast", "param", "set", "A1", "0", "0", "0"}}) {
        SCOPED_TRACE(args.back());
        int code = 0;
        const auto result = runJson(args, code);
        EXPECT_EQ(code, 2);
        ASSERT_TRUE(result.is_object()) << result;
        EXPECT_EQ(result["exitCode"], 2);
        EXPECT_TRUE(result["error"].is_string());
        CliProcess run(dir, args);
        run.wait();
        EXPECT_EQ(run.err(), "");
    }
}

TEST_F(CliProcessTest, WhatWasTypedIsEchoedBoundedAndAsValidUtf8) {
    const std::string longWord = std::string(300, 'w') + "\xff";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{longWord},
          {"--simulate", "--sim-fast", "--device", longWord, "info"},
          {"--simulate", "--sim-fast", "read", "out.bin", "--start", longWord},
          {"--simulate", "--sim-fast", "reg", "get", longWord}}) {
        SCOPED_TRACE(args.size());
        CliProcess run(dir, args);
        EXPECT_NE(run.exitCode(), 0);
        const std::string said = run.out() + run.err();
        EXPECT_NE(said.find(std::string(80, 'w') + "..."), std::string::npos) << said;
        EXPECT_EQ(said.find(std::string(81, 'w')), std::string::npos) << said;
        EXPECT_EQ(said.find('\xff'), std::string::npos) << said;
    }
    CliProcess run(dir, {"frob\xfe"});
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_NE(run.err().find("unknown subcommand \"frob\\xFE\""), std::string::npos) << run.err();
}

TEST_F(CliProcessTest, AnUnreadableFirmwareFileIsRefusedWithExitCode2) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root: file permissions do not stop reading";
    }
    writeBinary("locked.bin", 300);
    fs::permissions(dir / "locked.bin", fs::perms::none);
    CliProcess run(dir, {"--simulate", "--sim-fast", "update", "--yes", "locked.bin"});
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_NE(run.err().find("cannot open locked.bin: Permission denied"), std::string::npos)
        << run.err();
}

TEST_F(CliProcessTest, JsonOutputReplacesBytesThatAreNotUtf8) {
    writeBinary("fw\xff.bin", 300);
    CliProcess run(dir, {"--json", "--simulate", "--sim-fast", "--sim-state", "st\xfe.img",
                         "update", "--yes", "fw\xff.bin"});
    EXPECT_EQ(run.exitCode(), 0) << run.err();
    const std::string out = run.out();
    EXPECT_NE(out.find("\"file\":\"fw\xef\xbf\xbd.bin\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"success\":true"), std::string::npos) << out;
}

TEST_F(CliProcessTest, ReadWritesOnlyTheRangeItRead) {
    writeBinary("fw.bin", 1024);
    const std::vector<std::string> sim{"--simulate", "--sim-fast", "--sim-state", "flash.img"};
    auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> all = sim;
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    ASSERT_EQ(CliProcess(dir, with({"update", "--yes", "fw.bin"})).exitCode(), 0);

    CliProcess run(dir, with({"read", "dump.txt", "--start", "0x100", "--size", "40"}));
    ASSERT_EQ(run.exitCode(), 0) << run.err();
    EXPECT_NE(run.out().find("Read 40 bytes from 0x000100 into dump.txt"), std::string::npos);
    const std::string dump = readAll(dir / "dump.txt");
    // 40 bytes: lines of 16, 16 and 8, each ending with a CR; the first byte is that of 0x100
    const std::string firmware = readAll(dir / "fw.bin");
    char first[8];
    std::snprintf(first, sizeof first, "0x%02X, ", static_cast<unsigned char>(firmware[0x100]));
    EXPECT_EQ(dump.substr(0, 6), first);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\r'), 3);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), ','), 40);

    ASSERT_EQ(
        CliProcess(dir, with({"read", "part.bin", "--start", "100", "--size", "50"})).exitCode(),
        0);
    EXPECT_EQ(readAll(dir / "part.bin"), firmware.substr(100, 50));
    // nothing but the outputs and the state files: no partial file left beside them
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path();
    }
}

// A real-clock update slow enough to be signalled while it runs.
std::vector<std::string> slowUpdate() {
    return {"--simulate", "--sim-bus-us", "2000",  "--sim-state",
            "flash.img",  "update",       "--yes", "fw.bin"};
}

TEST_F(CliProcessTest, ASecondSignalStopsAfterTheStepAndStillProtectsTheFlash) {
    writeBinary("fw.bin", 8192);
    CliProcess run(dir, slowUpdate());
    ASSERT_TRUE(run.waitForOutput("Start Programming")) << run.out() << run.err();
    run.signal(SIGINT);
    // the first signal is answered, and the work goes on
    ASSERT_TRUE(run.waitForError("Stopping now would leave the device without firmware"))
        << run.err();
    ASSERT_TRUE(run.running()) << run.err();
    run.signal(SIGTERM);

    EXPECT_EQ(run.exitCode(), 1) << run.err();
    const std::string out = run.out();
    const std::string err = run.err();
    EXPECT_NE(err.find("Stopping after the current step"), std::string::npos) << err;
    EXPECT_NE(err.find("stopped on request"), std::string::npos) << err;
    EXPECT_NE(out.find("Programming Success"), std::string::npos) << out;
    EXPECT_EQ(out.find("Start Verifying Check"), std::string::npos) << out;
    EXPECT_EQ(out.find("Firmware update success!"), std::string::npos) << out;
    // the status register's protection bits, as after a whole update
    EXPECT_NE(readAll(dir / "flash.img.state").find("status 0x9C"), std::string::npos);
}

// The bench's commands that change the flash answer a second stop as an update does: after
// the step in hand (a sector of a sector erase, a chunk of a program; a chip erase is one step
// and is not cut short), the flash protected again and the ISP mode they entered left, exit 1.
TEST_F(CliProcessTest, ASecondSignalStopsTheBenchAfterItsStepAndProtectsTheFlash) {
    constexpr std::size_t kFlash = 256 * 1024;
    writeBinary("big.bin", kFlash);
    const std::string image = readAll(dir / "big.bin");
    const struct {
        const char* name;
        std::vector<std::string> args;
        char before;            // what the flash holds before
        const char* shownOnce;  // the command is under way (its progress, on stderr)
        std::size_t step;       // bytes of its first step
        bool cutShort;          // false: the step cannot be cut (a chip erase)
    } cases[] = {
        {"sector erase",
         {"flash", "erase", "--start", "0", "--size", "256"},
         '\0',
         "erase: 0%",
         4096,
         true},
        {"program", {"flash", "program", "big.bin"}, '\xFF', "program: 0%", 256, true},
        {"chip erase", {"flash", "erase"}, '\0', "erase: waiting for the flash", kFlash, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("flash.img", std::string(kFlash, c.before));
        // unprotected, as the bench's user leaves it before an erase or a program
        write("flash.img.state", "profile c2-256\nstatus 0x00\nfirmware intact\n");
        std::vector<std::string> args = {"--simulate", "--sim-bus-us", "2000", "--sim-state",
                                         "flash.img"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliProcess run(dir, args);
        ASSERT_TRUE(run.waitForError(c.shownOnce)) << run.out() << run.err();
        run.signal(SIGINT);
        ASSERT_TRUE(run.waitForError("Stopping now would leave the device without firmware"))
            << run.err();
        ASSERT_TRUE(run.running()) << run.err();
        run.signal(SIGINT);
        EXPECT_EQ(run.exitCode(), 1) << run.out() << run.err();
        const std::string err = run.err();
        EXPECT_NE(err.find("Stopping after the current step"), std::string::npos) << err;
        EXPECT_NE(err.find("stopped on request after the current step: the flash was protected "
                           "and ISP mode left"),
                  std::string::npos)
            << err;
        EXPECT_NE(readAll(dir / "flash.img.state").find("status 0x9C"), std::string::npos)
            << readAll(dir / "flash.img.state");
        const std::string flash = readAll(dir / "flash.img");
        ASSERT_EQ(flash.size(), kFlash);
        const std::string done =
            c.before == '\0' ? std::string(c.step, '\xFF') : image.substr(0, c.step);
        EXPECT_EQ(flash.substr(0, c.step), done);  // the step before the stop is whole
        // and none after it was begun: the last 4 KiB are as they were
        EXPECT_EQ(flash.substr(kFlash - 4096) == std::string(4096, c.before), c.cutShort);
    }
}

TEST_F(CliProcessTest, AClosedPipeDoesNotKillTheUpdate) {
    writeBinary("fw.bin", 2048);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody reads: every write to stdout meets a broken pipe
    CliProcess run(
        dir, {"--simulate", "--sim-fast", "--sim-state", "flash.img", "update", "--yes", "fw.bin"},
        fds[1]);
    ::close(fds[1]);

    const auto status = run.wait();
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << run.err();
    EXPECT_NE(run.err().find("some output could not be written"), std::string::npos) << run.err();
    EXPECT_NE(readAll(dir / "flash.img.state").find("status 0x9C"), std::string::npos);
}

// A run killed half-way through an update (no chance to clean up) leaves the simulated device
// without firmware: it comes back in boot mode, and the next update brings it back.
TEST_F(CliProcessTest, AKilledUpdateLeavesABootModeDeviceThatTheNextUpdateRestores) {
    writeBinary("fw.bin", 65536);
    const std::string state = (dir / "flash.img").string();
    {
        // the real clock and a slow modelled bus, so the update is still running when killed
        CliProcess run(dir, {"--simulate", "--sim-bus-us", "400", "--sim-state", state, "update",
                             "--yes", "fw.bin"});
        bool writing = false;
        for (auto waited = 0ms; waited < 60s && !writing && run.running(); waited += 10ms) {
            std::this_thread::sleep_for(10ms);
            writing = readAll(state + ".state").find("firmware interrupted") != std::string::npos;
        }
        run.signal(SIGKILL);
        run.wait();
        ASSERT_TRUE(writing) << "the update never started writing the flash";
    }

    int code = 0;
    const std::vector<std::string> sim = {"--simulate", "--sim-fast", "--sim-state", state,
                                          "--json"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), sim.begin(), sim.end());
        return args;
    };
    auto list = runJson(with({"list"}), code);
    ASSERT_EQ(code, 0) << list.dump();
    ASSERT_EQ(list["devices"].size(), 1u);
    EXPECT_EQ(list["devices"][0]["mode"], "boot");

    const auto update = runJson(with({"update", "--yes", "fw.bin"}), code);
    EXPECT_EQ(code, 0) << update.dump();
    EXPECT_EQ(update["device"]["mode"], "boot");

    const auto info = runJson(with({"info"}), code);
    EXPECT_EQ(code, 0) << info.dump();
    EXPECT_EQ(info["device"]["mode"], "audio");
    const auto verify = runJson(with({"verify", "fw.bin"}), code);
    EXPECT_EQ(code, 0) << verify.dump();
}

// Slow enough (a modelled 20 ms per transfer) that a signal sent when ISP mode is entered
// arrives well before the erase.
std::vector<std::string> crawlingUpdate(const std::string& file) {
    return {"--simulate", "--sim-bus-us", "20000", "--sim-state",
            "flash.img",  "update",       "--yes", file};
}

std::string prefixOf(const std::string& bytes, std::size_t n) {
    return bytes.substr(0, std::min(n, bytes.size()));
}

TEST_F(CliProcessTest, ASignalBeforeTheEraseStopsAtOnceAndTheDeviceKeepsItsFirmware) {
    writeBinary("old.bin", 4096);
    write("new.bin", std::string(4096, '\x42'));
    ASSERT_EQ(CliProcess(dir, {"--simulate", "--sim-fast", "--sim-state", "flash.img", "update",
                               "--yes", "old.bin"})
                  .exitCode(),
              0);
    const std::string old = readAll(dir / "old.bin");
    for (const int number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(number));
        CliProcess run(dir, crawlingUpdate("new.bin"));
        ASSERT_TRUE(run.waitForOutput("Enter ISP Mode")) << run.out() << run.err();
        run.signal(number);

        EXPECT_EQ(run.exitCode(), 1) << run.out() << run.err();
        const std::string out = run.out();
        const std::string err = run.err();
        EXPECT_NE(err.find("nothing has been erased yet"), std::string::npos) << err;
        EXPECT_NE(err.find("the device keeps its firmware"), std::string::npos) << err;
        EXPECT_EQ(out.find("Clear Status register"), std::string::npos) << out;
        EXPECT_EQ(out.find("Flash Erase All"), std::string::npos) << out;
        EXPECT_EQ(out.find("Firmware update success!"), std::string::npos) << out;
        EXPECT_EQ(prefixOf(readAll(dir / "flash.img"), old.size()), old);
        EXPECT_NE(readAll(dir / "flash.img.state").find("firmware intact"), std::string::npos);
    }
}

TEST_F(CliProcessTest, OneSignalOfAnyKindAfterTheEraseBeganOnlyWarnsAndTheUpdateGoesOn) {
    writeBinary("fw.bin", 4096);
    for (const int number : {SIGINT, SIGQUIT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(number));
        CliProcess run(dir, slowUpdate());
        ASSERT_TRUE(run.waitForOutput("Start Blanking Check")) << run.out() << run.err();
        run.signal(number);
        EXPECT_EQ(run.exitCode(), 0) << run.err();
        EXPECT_NE(run.err().find("Stopping now would leave the device without firmware"),
                  std::string::npos)
            << run.err();
        EXPECT_NE(run.out().find("Firmware update success!"), std::string::npos);
    }
}

// Stopped once the erase had ended, the device holds no firmware: the next run finds it in
// boot mode, as a real device would come back.
TEST_F(CliProcessTest, AnUpdateStoppedAfterTheEraseLeavesABootModeDevice) {
    writeBinary("fw.bin", 4096);
    CliProcess run(dir, slowUpdate());
    ASSERT_TRUE(run.waitForOutput("Flash Erase All")) << run.out() << run.err();
    run.signal(SIGINT);
    ASSERT_TRUE(run.waitForError("Stopping now would leave the device without firmware"))
        << run.err();
    run.signal(SIGINT);
    EXPECT_EQ(run.exitCode(), 1) << run.err();
    EXPECT_EQ(run.out().find("Start Blanking Check"), std::string::npos) << run.out();
    EXPECT_NE(readAll(dir / "flash.img.state").find("firmware interrupted"), std::string::npos);

    int code = 0;
    const auto list =
        runJson({"--json", "--simulate", "--sim-fast", "--sim-state", "flash.img", "list"}, code);
    ASSERT_EQ(code, 0) << list.dump();
    EXPECT_EQ(list["devices"][0]["mode"], "boot");
}

TEST_F(CliProcessTest, CtrlCAtTheConfirmationCancels) {
    writeBinary("fw.bin", 1024);
    if (const std::string why = PtyProcess::unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    PtyProcess run(dir, {"--simulate", "--sim-fast", "update", "fw.bin"});
    ASSERT_TRUE(run.waitForOutput("[y/N]")) << run.output();
    run.signal(SIGINT);
    EXPECT_EQ(run.exitCode(10s), 4) << run.output();
    EXPECT_EQ(run.output().find("Enter ISP Mode"), std::string::npos) << run.output();
}

// A closed terminal (or ssh connection) takes the output away, not the update: it goes on to
// its end and leaves the device programmed.
TEST_F(CliProcessTest, AClosedTerminalDoesNotEndTheUpdate) {
    writeBinary("fw.bin", 4096);
    if (const std::string why = PtyProcess::unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    PtyProcess run(dir, slowUpdate());
    ASSERT_TRUE(run.waitForOutput("Start Blanking Check")) << run.output();
    run.hangUp();
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(prefixOf(readAll(dir / "flash.img"), 4096), readAll(dir / "fw.bin"));
    const std::string state = readAll(dir / "flash.img.state");
    EXPECT_NE(state.find("firmware intact"), std::string::npos) << state;
    EXPECT_NE(state.find("status 0x9C"), std::string::npos) << state;
}

TEST_F(CliProcessTest, TheAutoCommandStopsBeforeTheEraseOnASignal) {
    writeBinary("old.bin", 4096);
    write("new.bin", std::string(4096, '\x42'));
    ASSERT_EQ(CliProcess(dir, {"--simulate", "--sim-fast", "--sim-state", "flash.img", "update",
                               "--yes", "old.bin"})
                  .exitCode(),
              0);
    CliProcess run(dir, {"--simulate", "--sim-bus-us", "20000", "--sim-state", "flash.img", "auto",
                         "new.bin"});
    ASSERT_TRUE(run.waitForOutput("Device:")) << run.out() << run.err();
    run.signal(SIGINT);
    EXPECT_EQ(run.exitCode(), 1) << run.out() << run.err();
    EXPECT_NE(run.err().find("the device keeps its firmware"), std::string::npos) << run.err();
    EXPECT_EQ(prefixOf(readAll(dir / "flash.img"), 4096), readAll(dir / "old.bin"));
}

TEST_F(CliProcessTest, ASecondProgramOnTheSameDeviceWaitsThenSaysWhoHoldsIt) {
    writeBinary("first.bin", 16384);
    write("second.bin", std::string(4096, '\x42'));
    CliProcess first(dir, {"--simulate", "--sim-bus-us", "4000", "--sim-state", "flash.img",
                           "update", "--yes", "first.bin"});
    ASSERT_TRUE(first.waitForOutput("Enter ISP Mode")) << first.out() << first.err();
    CliProcess second(dir, {"--simulate", "--sim-fast", "--sim-state", "flash.img", "update",
                            "--yes", "second.bin"});
    EXPECT_EQ(second.exitCode(), 1) << second.out() << second.err();
    ASSERT_TRUE(first.running()) << "the first update ended before the second gave up";
    const std::string err = second.err();
    EXPECT_NE(err.find("waiting"), std::string::npos) << err;
    EXPECT_NE(err.find("in use by process " + std::to_string(first.pid())), std::string::npos)
        << err;
    EXPECT_EQ(second.out().find("Firmware update success!"), std::string::npos);

    EXPECT_EQ(first.exitCode(), 0) << first.err();
    EXPECT_EQ(prefixOf(readAll(dir / "flash.img"), 16384), readAll(dir / "first.bin"));
}

TEST_F(CliProcessTest, ReadWritesOnlyToARegularFileOrANewPathAndChecksBeforeReading) {
    write("real.txt", "old");
    fs::create_symlink("real.txt", dir / "link.txt");
    write("linked.txt", "kept");
    fs::create_hard_link(dir / "linked.txt", dir / "other-name.txt");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // a device node of the test's own (only root can make one): a regression must never
    // replace the system's
    const bool device = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    struct Case {
        std::string target;
        int exitCode;
        std::string said;
    };
    std::vector<Case> cases = {
        {"link.txt", 0, "link.txt is a symbolic link: written to"},
        {"linked.txt", 2, "2 hard links"},
        {"fifo", 2, "fifo"},
        {"", 2, "without a name"},
    };
    if (device) {
        cases.push_back({"null", 2, "device"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        CliProcess run(dir,
                       {"--simulate", "--sim-fast", "--trace", "read", c.target, "--size", "32"});
        EXPECT_EQ(run.exitCode(), c.exitCode) << run.out() << run.err();
        EXPECT_NE((run.out() + run.err()).find(c.said), std::string::npos)
            << run.out() << run.err();
        if (c.exitCode != 0) {
            // refused before the device was touched
            EXPECT_EQ(run.out().find("trace "), std::string::npos) << run.out();
        }
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.txt")));
    EXPECT_GT(fs::file_size(dir / "real.txt"), 32u);
    EXPECT_EQ(readAll(dir / "other-name.txt"), "kept");
    EXPECT_EQ(fs::hard_link_count(dir / "linked.txt"), 2u);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(!device || fs::is_character_file(dir / "null"));
}

TEST_F(CliProcessTest, AStateSidecarWithoutItsThreeLinesIsRefused) {
    write("flash.img", std::string(262144, '\xFF'));
    write("flash.img.state", "profile c2-256\nstatus 0x1C\n");
    CliProcess run(dir, {"--simulate", "--sim-fast", "--sim-state", "flash.img", "info"});
    EXPECT_EQ(run.exitCode(), 2) << run.out() << run.err();
    EXPECT_NE(run.err().find("three lines"), std::string::npos) << run.err();
}

}  // namespace

// A station stopped by a signal takes no new device and ends when the running updates have
// ended, each of them whole, with the totals.
TEST_F(CliProcessTest, AStationStoppedBySignalFinishesTheRunningUpdatesAndGivesTheTotals) {
    writeBinary("fw.bin", 8192);
    CliProcess run(dir, {"--simulate", "--sim-devices", "3", "--sim-bus-us", "2000", "--sim-plug",
                         "0:+1,0:+2,600:+3", "station", "--yes", "--events", "fw.bin"});
    ASSERT_TRUE(run.waitForOutput("\"phase\":\"program\"")) << run.out() << run.err();
    run.signal(SIGINT);
    EXPECT_EQ(run.exitCode(), 0) << run.err();
    const std::string out = run.out();
    EXPECT_NE(run.err().find("no new units are taken"), std::string::npos) << run.err();
    // the stop says what a station does, not what a single update does before its erase
    EXPECT_EQ(run.err().find("nothing has been erased yet"), std::string::npos) << run.err();
    EXPECT_TRUE(std::regex_search(out, std::regex("\n +units +2\n"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\n +passed first time +2\n"))) << out;
    std::size_t finished = 0;
    for (std::size_t at = out.find("\"event\":\"update finished\""); at != std::string::npos;
         at = out.find("\"event\":\"update finished\"", at + 1)) {
        ++finished;
    }
    EXPECT_EQ(finished, 2u) << out;
    EXPECT_EQ(out.find("\"success\":false"), std::string::npos) << out;
}
