// SPDX-License-Identifier: MIT
// The update history as norvane-cli writes and reads it, run as a process: an update killed
// outright, a history that cannot be written, the table, CSV and JSON of `history`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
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
    // `fileSizeLimit`: the most any file the process writes may hold, as a full disk leaves
    // it (a write past it is cut short, then fails)
    CliRun(const fs::path& dir, const std::vector<std::string>& args,
           std::optional<std::uintmax_t> fileSizeLimit = std::nullopt)
        : out_(dir / (".out-" + std::to_string(++runs))),
          err_(dir / (".err-" + std::to_string(runs))) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) {
                ::_exit(127);
            }
            if (fileSizeLimit) {
                std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
                struct rlimit limit {};
                limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*fileSizeLimit);
                ::setrlimit(RLIMIT_FSIZE, &limit);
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
    // a relative path is recorded as the file it named
    EXPECT_EQ(shown[0]["file"], fs::absolute(dir / "fw.bin").string());
    EXPECT_EQ(shown[0]["versionBefore"], "1.12");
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
    // met in boot mode without a serial: the port's last record gives a likely one, and the
    // unit's own is read once it is back in audio mode
    EXPECT_TRUE(shown[0]["serial"].is_null());
    EXPECT_EQ(shown[0]["serialInferred"], "SIM0000001");
    EXPECT_EQ(shown[0]["finished"]["serialAfter"], "SIM0000001");
    EXPECT_EQ(shown[0]["finished"]["versionAfter"], "1.12");
    EXPECT_EQ(shown[0]["finished"]["modeAfter"], "audio");
    EXPECT_EQ(shown[1]["result"], "interrupted");
    {
        // both updates are the unit's
        CliRun bySerial(dir, {"--history", history, "history", "--serial", "SIM0000001"});
        EXPECT_EQ(bySerial.exitCode(), 0);
        const auto rows = bySerial.out();
        EXPECT_NE(rows.find("passed"), std::string::npos) << rows;
        EXPECT_NE(rows.find("interrupted"), std::string::npos) << rows;
    }
    {
        // restored: its latest update is no longer interrupted, so nothing is said
        CliRun list(dir, sim({"list"}));
        EXPECT_EQ(list.exitCode(), 0);
        EXPECT_EQ(list.out().find(notice), std::string::npos) << list.out();
    }
}

TEST_F(HistoryProcessTest, AHistoryThatCannotBeWrittenIsSaidAndTheUpdateStillSucceeds) {
    history = (dir / "fw.bin" / "history.jsonl").string();  // its folder cannot be made
    CliRun update(dir, sim({"update", "--yes", "fw.bin"}));
    EXPECT_EQ(update.exitCode(), 0) << update.err();
    EXPECT_NE(update.out().find("Firmware update success!"), std::string::npos) << update.out();
    EXPECT_NE(update.err().find("cannot write the update history " + history), std::string::npos)
        << update.err();
    CliRun verify(dir, sim({"verify", "fw.bin"}));
    EXPECT_EQ(verify.exitCode(), 0) << verify.err();
}

// A simulated flash that cannot be saved leaves the device without what was written: the
// status line, the exit code, --json and the history all say the update failed.
TEST_F(HistoryProcessTest, AStateFileThatCannotBeSavedGivesOneAnswer) {
    CliRun update(dir, sim({"--json", "update", "--yes", "fw.bin"}), 128 * 1024);
    EXPECT_EQ(update.exitCode(), 1) << update.err();
    auto text = update.out();
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const auto result = nlohmann::json::parse(text.substr(text.rfind('\n') + 1), nullptr, false);
    ASSERT_TRUE(result.is_object()) << text;
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["result"], "failed");
    EXPECT_NE(result["status"], "Firmware update success!");
    EXPECT_NE(result["status"].get<std::string>().find("could not be saved"), std::string::npos)
        << result["status"];
    int code = 0;
    const auto shown = historyJson(code);
    ASSERT_EQ(shown.size(), 1u) << shown;
    EXPECT_EQ(shown[0]["result"], "failed");
    EXPECT_EQ(shown[0]["finished"]["firmwareState"], "no working firmware");
}

// A history is a regular file or a new path. A fifo would block `history` for ever and take
// what an update writes into it; a directory or a device cannot hold it: every command that
// writes it refuses at its start (nothing is sent), and `history` says it cannot be read.
TEST_F(HistoryProcessTest, AHistoryThatIsNoRegularFileIsRefusedAtTheStart) {
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        std::string file;
        std::string kind;
    } places[] = {{(dir / "folder").string(), "a directory"},
                  {(dir / "fifo").string(), "a fifo"},
                  {"/dev/null", "a device"}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.file);
        history = place.file;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"update", "--yes", "fw.bin"},
              std::vector<std::string>{"update", "--all", "--yes", "fw.bin"},
              std::vector<std::string>{"station", "--yes", "--count", "1", "fw.bin"},
              std::vector<std::string>{"auto", "fw.bin"},
              std::vector<std::string>{"flash", "program", "fw.bin"}}) {
            SCOPED_TRACE(args[0] + " " + args[1]);
            CliRun run(dir, sim(args));
            EXPECT_EQ(run.exitCode(), 2) << run.err();
            EXPECT_NE(run.err().find("the update history " + place.file + " is " + place.kind +
                                     ", not a regular file"),
                      std::string::npos)
                << run.err();
            EXPECT_EQ(run.out().find("Device:"), std::string::npos) << run.out();
        }
        CliRun shown(dir, {"--history", history, "history"});
        EXPECT_EQ(shown.exitCode(), 1) << shown.out();
        EXPECT_NE(shown.err().find("cannot read the update history " + place.file + ": it is " +
                                   place.kind),
                  std::string::npos)
            << shown.err();
        EXPECT_EQ(shown.out().find("No update is recorded"), std::string::npos);
        // a command that only reads it for its notice goes on, and says why it could not
        CliRun list(dir, sim({"--sim-mode", "boot", "list"}));
        EXPECT_EQ(list.exitCode(), 0) << list.err();
        EXPECT_NE(list.err().find("cannot read the update history"), std::string::npos)
            << list.err();
    }
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

// A full disk: the record does not fit, the history is left as it was (no torn line), and
// the update's own output and result say that the history lacks it; the update succeeds.
TEST_F(HistoryProcessTest, AHistoryRecordThatDoesNotFitIsLeftOutWholeAndSaid) {
    fs::create_directories(fs::path(history).parent_path());
    // an earlier history, near the limit of what the disk takes
    const std::string earlier(20000, '\n');
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::ofstream(history, std::ios::binary | std::ios::trunc) << earlier;
        std::vector<std::string> args = {"--simulate", "--sim-fast", "--history", history,
                                         "update",     "--yes",      "fw.bin"};
        if (json) {
            args.insert(args.begin(), "--json");
        }
        CliRun update(dir, args, earlier.size() + 64);
        EXPECT_EQ(update.exitCode(), 0) << update.err();
        EXPECT_EQ(readAll(history), earlier);
        std::string said = update.err();
        if (json) {
            auto text = update.out();
            while (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            const auto result = nlohmann::json::parse(text.substr(text.rfind('\n') + 1));
            EXPECT_TRUE(result.value("success", false)) << text;
            said = result.value("historyWarnings", nlohmann::json::array()).dump();
        } else {
            EXPECT_NE(update.out().find("Firmware update success!"), std::string::npos);
        }
        for (const char* kind : {"started", "finished"}) {
            EXPECT_NE(said.find(std::string("the history lacks this update's ") +
                                (json ? "\\\"" : "\"") + kind),
                      std::string::npos)
                << said;
        }
        EXPECT_NE(said.find("File too large"), std::string::npos) << said;
    }
}

// What `history` is given is held to what it can mean: an impossible date, an empty filter,
// a count that is not a whole number from 1 are refused (exit 2) and say what is accepted.
TEST_F(HistoryProcessTest, TheHistoryCommandRefusesInputThatCannotMeanAnything) {
    {
        CliRun update(dir, sim({"update", "--yes", "fw.bin"}));
        ASSERT_EQ(update.exitCode(), 0) << update.err();
    }
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--since", "2026-02-30"}, "on the calendar"},
        {{"--since", "2026-13-01"}, "on the calendar"},
        {{"--since", "2026-01-01T25:00:00"}, "on the calendar"},
        {{"--since", ""}, "--since was given empty"},
        {{"--serial", ""}, "--serial was given empty"},
        {{"--device", ""}, "--device was given empty"},
        {{"--device", "  "}, "--device was given empty (or blank)"},
        {{"--last", "0"}, "must be a number in 1..4294967295"},
        {{"--last", "1.5"},
         "must be a number in 1..4294967295 (0x1..0xFFFFFFFF), decimal or 0x "
         "hexadecimal, not '1.5'"},
        {{"--last", "-1"}, "--last"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--history", history, "history"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0] + " '" + c.args[1] + "'");
        CliRun run(dir, args);
        EXPECT_EQ(run.exitCode(), 2) << run.out() << run.err();
        EXPECT_NE(run.err().find(c.said), std::string::npos) << run.err();
        EXPECT_EQ(run.out().find("SIM0000001"), std::string::npos) << run.out();
    }
    // and what is accepted still selects
    CliRun leap(dir, {"--history", history, "history", "--since", "2024-02-29", "--last", "0x1"});
    EXPECT_EQ(leap.exitCode(), 0) << leap.err();
    EXPECT_NE(leap.out().find("SIM0000001"), std::string::npos) << leap.out();
}

// Ports are written "1-1", "1-12", "1-1.4" (a hub's port chain): a port is matched whole or
// as the hub a device was behind, never as the start of another number.
TEST_F(HistoryProcessTest, ADevicePortSelectsThatPortAndNoOther) {
    {
        CliRun all(dir, {"--simulate", "--sim-fast", "--sim-devices", "16", "--history", history,
                         "update", "--all", "--yes", "fw.bin"});
        ASSERT_EQ(all.exitCode(), 0) << all.err();
    }
    const struct {
        std::string device;
        std::vector<std::string> ports;
    } cases[] = {
        {"1-1", {"1-1"}}, {"1-16", {"1-16"}}, {"1-", {}},  // no port, and no whole part of a path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        CliRun run(dir, {"--history", history, "history", "--json", "--device", c.device});
        ASSERT_EQ(run.exitCode(), 0) << run.err();
        const auto shown = nlohmann::json::parse(run.out(), nullptr, false);
        ASSERT_TRUE(shown.is_array()) << run.out();
        std::vector<std::string> ports;
        for (const auto& update : shown) {
            ports.push_back(update["port"].get<std::string>());
        }
        EXPECT_EQ(ports, c.ports);
    }
}

// A file name is outside text: an update and `history` show it escaped (a newline in it
// cannot forge a row, an escape sequence cannot reach the terminal), and the history keeps it
// exactly, bytes that are not UTF-8 too.
TEST_F(HistoryProcessTest, AHostileFileNameIsShownEscapedAndKeptExactly) {
    const std::string forged =
        "fake\n2026-01-01T00:00:00.000Z  SIM0000009  1-9  passed  ? -> ?  "
        "x.bin\x1b]0;owned\x07\xe9.bin";
    fs::copy_file(dir / "fw.bin", dir / forged);
    CliRun update(dir, sim({"update", "--yes", forged}));
    EXPECT_EQ(update.exitCode(), 0) << update.err();
    const std::string said = update.out() + update.err();
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_EQ(said.find("\n2026-01-01"), std::string::npos) << said;
    EXPECT_NE(said.find("fake\\x0A2026-01-01"), std::string::npos) << said;
    CliRun image(dir, {"image", "missing-" + forged});
    EXPECT_EQ(image.exitCode(), 2);
    EXPECT_NE(image.err().find("cannot open missing-fake\\x0A2026"), std::string::npos)
        << image.err();
    EXPECT_EQ(image.err().find('\x1b'), std::string::npos) << image.err();

    CliRun table(dir, {"--history", history, "history"});
    ASSERT_EQ(table.exitCode(), 0) << table.err();
    const std::string out = table.out();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;  // header, one update
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_NE(out.find("x.bin\\x1B]0;owned\\x07\\xE9.bin"), std::string::npos) << out;
    int code = 0;
    const auto shown = historyJson(code);
    ASSERT_EQ(shown.size(), 1u);
    // the exact bytes, in hexadecimal beside the name's escaped text
    std::string hex;
    // recorded as the absolute path the relative name named
    for (const unsigned char c : (fs::absolute(dir) / forged).string()) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    EXPECT_EQ(shown[0]["fileBytes"], hex);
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
    EXPECT_EQ(text.substr(0, firstLineEnd),
              "id,host,station_id,operator,tool_version,start_time,end_time,port,path,serial,"
              "serial_inferred,serial_before,serial_after,mode_before,version_before,"
              "version_after,mode_after,file,sha256,image_checksum_value,image_checksum,"
              "image_length,jedec_id,result,firmware_state,failure_text,failure_step,"
              "failure_action,failure_address,failure_cause,failure_detail,protection_confirmed,"
              "isp_mode_left,warnings,duration_ms");
    const std::string row = text.substr(firstLineEnd + 2);
    EXPECT_EQ(std::count(row.begin(), row.end(), '\n'), 1) << text;  // --last 1
    EXPECT_NE(row.find(",1-1,"), std::string::npos) << row;
    EXPECT_NE(row.find(",SIM0000001,false,SIM0000001,SIM0000001,audio,1.12,1.12,audio,"),
              std::string::npos)
        << row;
    EXPECT_NE(row.find(",passed,new firmware verified,,,,,,,true,true,,"), std::string::npos)
        << row;
    EXPECT_NE(row.find("," + fs::absolute(dir / "fw.bin").string() + ","), std::string::npos)
        << row;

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

// One station's records as lines of its history file.
void writeHistory(const fs::path& file, const std::vector<nlohmann::json>& records) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& record : records) {
        out << record.dump() << "\n";
    }
}

nlohmann::json startedAt(const std::string& id, const std::string& time, const std::string& port,
                         const std::string& serial) {
    return {{"kind", "started"},
            {"schema", 2},
            {"id", id},
            {"time", time},
            {"port", port},
            {"serial", serial.empty() ? nlohmann::json() : nlohmann::json(serial)},
            {"file", "/fw/fw.bin"}};
}

nlohmann::json finishedAt(const std::string& id, const std::string& time, const std::string& result,
                          const std::string& serialAfter, const std::string& failure = "") {
    return {{"kind", "finished"},
            {"schema", 2},
            {"id", id},
            {"time", time},
            {"success", result == "passed"},
            {"result", result},
            {"serialAfter", serialAfter.empty() ? nlohmann::json() : nlohmann::json(serialAfter)},
            {"failure", failure.empty() ? nlohmann::json()
                                        : nlohmann::json{{"text", failure}, {"step", "verify"}}},
            {"warnings", nlohmann::json::array()}};
}

// Two stations' files: unit S1 failed at the first and was recovered at the second, S3's
// update was copied into both files, and a unit with a hostile serial was cut off. Read
// together, each update counts once and the summary is the shift's, filters first.
TEST_F(HistoryProcessTest, TwoStationsFilesAreReadAsOneAndSummarized) {
    const std::string hostile = "EVIL\x1b]0;owned\x07";
    writeHistory(dir / "a.jsonl",
                 {startedAt("s1a", "2026-12-18T09:00:00.000Z", "1-1", "S1"),
                  startedAt("s2", "2026-12-18T09:00:05.000Z", "1-2", "S2"),
                  finishedAt("s1a", "2026-12-18T09:00:20.000Z", "failed", "",
                             "update: verify: comparing 0x000040: the flash differs"),
                  finishedAt("s2", "2026-12-18T09:00:30.000Z", "passed", "S2"),
                  startedAt("s3", "2026-12-18T09:01:00.000Z", "1-3", "S3"),
                  finishedAt("s3", "2026-12-18T09:01:30.000Z", "passed", "S3")});
    writeHistory(dir / "b.jsonl",
                 {startedAt("s3", "2026-12-18T09:01:00.000Z", "1-3", "S3"),
                  finishedAt("s3", "2026-12-18T09:01:30.000Z", "passed", "S3"),
                  // back in boot mode at the other station: no serial until it came back
                  startedAt("s1b", "2026-12-18T09:02:00.000Z", "2-1", ""),
                  finishedAt("s1b", "2026-12-18T09:02:40.000Z", "passed", "S1"),
                  startedAt("evil", "2026-12-18T09:03:00.000Z", "2-2", hostile)});
    {
        CliRun run(dir, {"--no-history", "history", "a.jsonl", "b.jsonl", "--json"});
        ASSERT_EQ(run.exitCode(), 0) << run.err();
        const auto shown = nlohmann::json::parse(run.out(), nullptr, false);
        ASSERT_TRUE(shown.is_array()) << run.out();
        std::vector<std::string> ids;
        for (const auto& update : shown) {
            ids.push_back(update["id"].get<std::string>() + " " +
                          update["result"].get<std::string>());
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"evil interrupted", "s1b passed", "s3 passed",
                                                 "s2 passed", "s1a failed"}));
    }
    {
        CliRun run(dir, {"--no-history", "history", "a.jsonl", "b.jsonl", "--summary"});
        ASSERT_EQ(run.exitCode(), 0) << run.err();
        const std::string out = run.out();
        for (const char* line :
             {"  units                 4\n", "  passed first time     2\n",
              "  passed after retry    1\n", "  passed with warnings  0\n",
              "  failed, not recovered 1\n", "  attempts              5\n",
              "  first-pass yield      50.0 %\n",
              "  duration              0:02:40  (2026-12-18T09:00:00Z to 2026-12-18T09:02:40Z)\n",
              "Not passed:\n  EVIL\\x1B]0;owned\\x07  port 2-2  1 attempt  interrupted\n"}) {
            EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;
        }
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
    {
        // the filters choose the updates first: S1's two attempts are one unit's
        CliRun run(dir, {"--json", "--no-history", "history", "a.jsonl", "b.jsonl", "--summary",
                         "--serial", "S1"});
        ASSERT_EQ(run.exitCode(), 0) << run.err();
        const auto result = nlohmann::json::parse(run.out(), nullptr, false);
        ASSERT_TRUE(result.is_object()) << run.out();
        EXPECT_EQ(result["files"], (nlohmann::json{"a.jsonl", "b.jsonl"}));
        const auto& summary = result["summary"];
        EXPECT_EQ(summary["units"], 1) << summary;
        EXPECT_EQ(summary["attempts"], 2);
        EXPECT_EQ(summary["passedAfterRetry"], 1);
        EXPECT_EQ(summary["firstStart"], "2026-12-18T09:00:00.000Z");
        EXPECT_EQ(summary["lastEnd"], "2026-12-18T09:02:40.000Z");
    }
    {
        // without files, the --history file as before
        CliRun run(dir, {"--history", "a.jsonl", "history", "--summary", "--json"});
        ASSERT_EQ(run.exitCode(), 0) << run.err();
        const auto summary = nlohmann::json::parse(run.out(), nullptr, false);
        EXPECT_EQ(summary["units"], 3) << run.out();
        EXPECT_EQ(summary["notRecovered"], 1);
        EXPECT_EQ(summary["notPassed"][0]["lastCause"],
                  "update: verify: comparing 0x000040: the flash differs");
    }
}

// A history file named is input: one that is not there, or cannot be read, is refused with
// its name (exit 2), and nothing of the others is shown as if it were the whole.
TEST_F(HistoryProcessTest, AHistoryFileThatCannotBeReadIsNamed) {
    writeHistory(dir / "a.jsonl", {startedAt("s1", "2026-12-18T09:00:00.000Z", "1-1", "S1")});
    fs::create_directories(dir / "folder");
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"a.jsonl", "missing.jsonl"},
         "cannot read the update history missing.jsonl: there is no such file"},
        {{"missing.jsonl", "--summary"},
         "cannot read the update history missing.jsonl: there is no such file"},
        {{"a.jsonl", "folder"}, "cannot read the update history folder: it is a directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--history", "a.jsonl", "history"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.said);
        CliRun run(dir, args);
        EXPECT_EQ(run.exitCode(), 2) << run.out() << run.err();
        EXPECT_NE(run.err().find("error: " + c.said), std::string::npos) << run.err();
        EXPECT_EQ(run.out(), "");
    }
    CliRun json(dir, {"--json", "history", "a.jsonl", "missing.jsonl"});
    EXPECT_EQ(json.exitCode(), 2);
    const auto result = nlohmann::json::parse(json.out(), nullptr, false);
    ASSERT_TRUE(result.is_object()) << json.out();
    EXPECT_EQ(result["error"],
              "cannot read the update history missing.jsonl: there is no such file");
    EXPECT_FALSE(result.contains("updates")) << result;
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
    EXPECT_EQ(shown[0]["file"], fs::absolute(dir / "other.bin").string());
    EXPECT_FALSE(shown[0]["finished"]["failure"].is_null()) << shown[0];
}

}  // namespace
