// norvane-cli run as a process and killed half-way through an update: the simulated device
// it leaves behind comes back in boot mode, and the next update brings it back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

// Runs the program NORVANE_CLI as separate processes: the first is killed while it updates, and
// the later ones list, update, query and verify the same device. Only the files behind --sim-state
// carry that device from one process to the next. runJson starts a run, waits for it and parses
// what it printed; the first update goes through spawnCli directly, because the test has to act
// while that process is still alive.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t spawnCli(const std::vector<std::string>& args, const fs::path& output) {
    std::vector<char*> argv;
    std::string program = NORVANE_CLI;
    argv.push_back(program.data());
    // posix_spawn takes pointers to writable characters, so the arguments are copied. The copy has
    // to outlive the call and must not grow once pointers into it are stored in argv.
    std::vector<std::string> copy = args;
    for (auto& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC leaves only this run's output in the file, and stderr goes elsewhere so that it
    // cannot mix with the JSON.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Gives the exit code, or -1 when a signal ended the process.
int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The last line of a --json run.
nlohmann::json runJson(const std::vector<std::string>& args, const fs::path& output, int& code) {
    const pid_t pid = spawnCli(args, output);
    EXPECT_GT(pid, 0);
    code = waitFor(pid);
    auto text = readAll(output);
    // Trailing newlines go first, or the last line would be empty: "a\nb\n" becomes "a\nb", the
    // newline is found at 1 and the line is "b".
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const auto line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    // With exceptions off, text that is no JSON gives a discarded value instead of a throw.
    return nlohmann::json::parse(line, nullptr, false);
}

TEST(InterruptedRun, AKilledUpdateLeavesABootModeDeviceThatTheNextUpdateRestores) {
    const fs::path dir = fs::temp_directory_path() / ("norvane-killed-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto firmware = dir / "fw.bin";
    {
        std::ofstream out(firmware, std::ios::binary);
        for (int i = 0; i < 65536; ++i) {
            out.put(static_cast<char>(i * 31 + 5));
        }
    }
    const auto state = (dir / "flash.img").string();
    const auto log = dir / "out.txt";

    // On the real clock with a slow modelled bus, so the update is still running when killed.
    const pid_t pid = spawnCli({"--simulate", "--sim-bus-us", "400", "--sim-state", state, "--json",
                                "update", "--yes", firmware.string()},
                               log);
    ASSERT_GT(pid, 0);
    bool writing = false;
    // At most 3000 looks, 20 ms apart. A state file that does not exist yet reads as an empty
    // string, so the loop just goes on.
    for (auto waited = 0ms; waited < 60s && !writing; waited += 20ms) {
        std::this_thread::sleep_for(20ms);
        writing = readAll(state + ".state").find("firmware interrupted") != std::string::npos;
    }
    // SIGKILL cannot be caught, so the process gets no chance to tidy up. Waiting for it makes
    // sure it is gone before the next run uses the state files.
    kill(pid, SIGKILL);
    waitFor(pid);
    ASSERT_TRUE(writing) << "the update never started writing the flash";

    int code = 0;
    auto info = runJson({"--simulate", "--sim-fast", "--sim-state", state, "--json", "list"},
                        dir / "list.txt", code);
    ASSERT_EQ(code, 0) << info.dump();
    ASSERT_EQ(info["devices"].size(), 1u);
    EXPECT_EQ(info["devices"][0]["mode"], "boot");

    auto update = runJson({"--simulate", "--sim-fast", "--sim-state", state, "--json", "update",
                           "--yes", firmware.string()},
                          dir / "update.txt", code);
    EXPECT_EQ(code, 0) << update.dump();
    // The mode in the update's result is the one it found; the info run below shows the one it
    // left.
    EXPECT_EQ(update["device"]["mode"], "boot");

    info = runJson({"--simulate", "--sim-fast", "--sim-state", state, "--json", "info"},
                   dir / "info.txt", code);
    EXPECT_EQ(code, 0) << info.dump();
    EXPECT_EQ(info["device"]["mode"], "audio");
    auto verify = runJson(
        {"--simulate", "--sim-fast", "--sim-state", state, "--json", "verify", firmware.string()},
        dir / "verify.txt", code);
    EXPECT_EQ(code, 0) << verify.dump();
    fs::remove_all(dir);
}

}  // namespace
