// SPDX-License-Identifier: MIT
// The update history as norvane-cli writes and reads it, run as a process: an update killed
// outright, a history that cannot be written, the table, CSV and JSON of `history`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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

// One norvane-cli in `dir`, stdin from /dev/null, stdout and stderr into files.
class CliRun {
  public:
    CliRun(const fs::path& dir, const std::vector<std::string>& args)
        : out_(dir / (".out-" + std::to_string(++runs))),
          err_(dir / (".err-" + std::to_string(runs))) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) {
                ::_exit(127);
            }
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(NORVANE_CLI)};
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(NORVANE_CLI, argv.data());
            ::_exit(127);
        }
    }
    ~CliRun() {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() {
        if (ended_) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return !ended_;
    }
    int exitCode() {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (running() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        return code_;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        exitCode();
    }
    std::string out() const { return readAll(out_); }
    std::string err() const { return readAll(err_); }

  private:
    static inline int runs = 0;
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int code_ = -1;
};

class HistoryProcessTest : public ::testing::Test {
  protected:
    fs::path dir;
    std::string history;
    void SetUp() override {
        dir = norvane::test::freshTestDirectory("norvane-history-cli");
        history = (dir / "shift" / "history.jsonl").string();
        std::string bytes(65536, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i * 7 + i / 253);
        }
        std::ofstream(dir / "fw.bin", std::ios::binary) << bytes;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> sim(std::vector<std::string> args, const std::string& bus = "") {
        std::vector<std::string> all = {"--simulate", "--sim-state", (dir / "flash.img").string(),
                                        "--history", history};
        if (bus.empty()) {
            all.push_back("--sim-fast");
        } else {
            all.insert(all.end(), {"--sim-bus-us", bus});
        }
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    nlohmann::json historyJson(int& code) {
        CliRun run(dir, {"--history", history, "history", "--json"});
        code = run.exitCode();
        return nlohmann::json::parse(run.out(), nullptr, false);
    }
};

TEST_F(HistoryProcessTest, AnUpdateKilledAfterItsEraseIsShownInterruptedAndReportedNextTime) {
    {
        // the real clock and a slow modelled bus: the update is still writing when killed
        CliRun update(dir, sim({"update", "--yes", "fw.bin"}, "400"));
        bool erased = false;
        for (auto waited = 0ms; waited < 60s && !erased && update.running(); waited += 10ms) {
            std::this_thread::sleep_for(10ms);
            erased =
                readAll(dir / "flash.img.state").find("firmware interrupted") != std::string::npos;
        }
        ASSERT_TRUE(erased) << "the update never erased the flash: " << update.err();
        // the record was on disk before the erase
        EXPECT_NE(readAll(history).find("\"started\""), std::string::npos);
        update.kill();
    }
    int code = 0;
    auto shown = historyJson(code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(shown.is_array()) << shown;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["result"], "interrupted");
    EXPECT_EQ(shown[0]["port"], "1-1");
    EXPECT_EQ(shown[0]["serial"], "SIM0000001");
    EXPECT_EQ(shown[0]["modeBefore"], "audio");
    EXPECT_EQ(shown[0]["file"], "fw.bin");
    EXPECT_TRUE(shown[0]["finished"].is_null());
    {
        CliRun table(dir, {"--history", history, "history"});
        EXPECT_EQ(table.exitCode(), 0);
        EXPECT_NE(table.out().find("interrupted"), std::string::npos) << table.out();
    }

    // the device comes back in boot mode, on its port: list and the next update say why
    const std::string notice = "The last firmware update of this device was interrupted (";
    {
        CliRun list(dir, sim({"list"}));
        EXPECT_EQ(list.exitCode(), 0) << list.err();
        EXPECT_NE(list.out().find("boot mode"), std::string::npos) << list.out();
        EXPECT_NE(list.out().find(notice), std::string::npos) << list.out();
        EXPECT_NE(list.out().find("fw.bin). Updating it again restores it."), std::string::npos)
            << list.out();
    }
    {
        CliRun again(dir, sim({"update", "--yes", "fw.bin"}));
        EXPECT_EQ(again.exitCode(), 0) << again.err();
        EXPECT_NE(again.err().find(notice), std::string::npos) << again.err();
    }
    shown = historyJson(code);
    ASSERT_EQ(shown.size(), 2u) << shown;
    EXPECT_EQ(shown[0]["result"], "passed");
    EXPECT_EQ(shown[0]["modeBefore"], "boot");
    EXPECT_EQ(shown[0]["port"], "1-1");
    EXPECT_EQ(shown[1]["result"], "interrupted");
    {
        // restored: its latest update is no longer interrupted, so nothing is said
        CliRun list(dir, sim({"list"}));
        EXPECT_EQ(list.exitCode(), 0);
        EXPECT_EQ(list.out().find(notice), std::string::npos) << list.out();
    }
}

TEST_F(HistoryProcessTest, AHistoryThatCannotBeWrittenIsSaidAndTheUpdateStillSucceeds) {
    fs::create_directories(history);  // a folder in the file's place
    CliRun update(dir, sim({"update", "--yes", "fw.bin"}));
    EXPECT_EQ(update.exitCode(), 0) << update.err();
    EXPECT_NE(update.out().find("Firmware update success!"), std::string::npos) << update.out();
    EXPECT_NE(update.err().find("cannot write the update history " + history), std::string::npos)
        << update.err();
    CliRun verify(dir, sim({"verify", "fw.bin"}));
    EXPECT_EQ(verify.exitCode(), 0) << verify.err();
}

TEST_F(HistoryProcessTest, CsvAndFiltersOfAShiftsUpdates) {
    for (int i = 0; i < 2; ++i) {
        CliRun update(dir, sim({"update", "--yes", "fw.bin"}));
        ASSERT_EQ(update.exitCode(), 0) << update.err();
    }
    CliRun csv(dir, {"--history", history, "history", "--csv", "--last", "1"});
    EXPECT_EQ(csv.exitCode(), 0) << csv.err();
    const std::string text = csv.out();
    const auto firstLineEnd = text.find("\r\n");
    ASSERT_NE(firstLineEnd, std::string::npos) << text;
    EXPECT_EQ(
        text.substr(0, firstLineEnd),
        "time,serial,port,result,version_before,version_after,file,sha256,duration_s,failure");
    const std::string row = text.substr(firstLineEnd + 2);
    EXPECT_EQ(std::count(row.begin(), row.end(), '\n'), 1) << text;  // --last 1
    EXPECT_NE(row.find(",SIM0000001,1-1,passed,"), std::string::npos) << row;
    EXPECT_NE(row.find(",fw.bin,"), std::string::npos) << row;

    CliRun other(dir, {"--history", history, "history", "--serial", "SIM0000002", "--csv"});
    EXPECT_EQ(other.exitCode(), 0);
    const std::string otherOut = other.out();
    EXPECT_EQ(std::count(otherOut.begin(), otherOut.end(), '\n'), 1) << otherOut;

    // a torn last line: said on stderr with its number, the rest still read
    std::ofstream(history, std::ios::app) << "{\"kind\":\"started\",\"id\":";
    CliRun torn(dir, {"--history", history, "history", "--csv"});
    EXPECT_EQ(torn.exitCode(), 0);
    EXPECT_NE(torn.err().find("line 5"), std::string::npos) << torn.err();
    const std::string tornOut = torn.out();
    EXPECT_EQ(std::count(tornOut.begin(), tornOut.end(), '\n'), 3) << tornOut;

    CliRun bad(dir, {"--history", history, "history", "--since", "last week"});
    EXPECT_EQ(bad.exitCode(), 2);
}

// Auto and the bench's program change the flash as an update does: each is recorded.
TEST_F(HistoryProcessTest, AutoAndFlashProgramAreRecordedAndABlankCheckIsNot) {
    {
        CliRun run(dir, sim({"auto", "fw.bin", "--protect"}));
        ASSERT_EQ(run.exitCode(), 0) << run.err();
    }
    {
        CliRun run(dir, sim({"flash", "blank", "--length", "4096"}));
        run.exitCode();
    }
    {
        std::string other(4096, '\0');
        for (std::size_t i = 0; i < other.size(); ++i) {
            other[i] = static_cast<char>(i * 13 + 5);
        }
        std::ofstream(dir / "other.bin", std::ios::binary) << other;
        // over data that was not erased it fails: recorded all the same
        CliRun run(dir, sim({"flash", "program", "other.bin"}));
        EXPECT_EQ(run.exitCode(), 1) << run.err();
    }
    int code = 0;
    const auto shown = historyJson(code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(shown.size(), 2u) << shown;
    EXPECT_EQ(shown[1]["result"], "passed");
    EXPECT_EQ(shown[1]["jedecId"].is_string(), true) << shown[1];
    EXPECT_EQ(shown[1]["imageLength"], 65536);
    EXPECT_EQ(shown[1]["finished"]["protectionConfirmed"], true);
    EXPECT_EQ(shown[0]["result"], "failed");
    EXPECT_EQ(shown[0]["file"], "other.bin");
    EXPECT_FALSE(shown[0]["finished"]["failure"].is_null()) << shown[0];
}

}  // namespace
