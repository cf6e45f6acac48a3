// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "history/History.h"
#include "history/HistoryJournal.h"

namespace norvane::history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class HistoryTest : public ::testing::Test {
  protected:
    fs::path dir;
    fs::path file;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("norvane-history-" + std::to_string(static_cast<long>(std::rand())) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        file = dir / "state" / "norvane" / "history.jsonl";
    }
    void TearDown() override { fs::remove_all(dir); }

    void appendRaw(const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::app) << text;
    }
    void append(const json& record) { ASSERT_EQ(appendRecord(file, record), ""); }
};

json started(const std::string& id, const std::string& time, const std::string& port,
             const std::string& serial, const std::string& path = "") {
    return {{"kind", kStartedKind}, {"id", id},     {"time", time},     {"port", port},
            {"serial", serial},     {"path", path}, {"file", "fw.bin"}, {"versionBefore", "1.2"}};
}

json finished(const std::string& id, bool success) {
    return {{"kind", kFinishedKind},
            {"id", id},
            {"success", success},
            {"durationMs", 1500},
            {"versionAfter", "1.3"}};
}

UpdateFacts facts() {
    UpdateFacts f;
    f.toolVersion = "9.8.7";
    f.port = "1-4";
    f.serial = "SIM0000004";
    f.path = "sim://audio/4";
    f.modeBefore = "audio";
    f.versionBefore = "1.2";
    f.file = "/tmp/fw.bin";
    f.fileSha256 = std::string(64, 'a');
    f.imageChecksum = "Checksum:0x1234";
    return f;
}

TEST_F(HistoryTest, AJournalledUpdateReadsBackAsOnePassedUpdateWithEveryFact) {
    HistoryJournal journal(file, facts());
    journal.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 4096});
    journal.setVersionAfter("1.3");
    journal.finished({.success = true,
                      .failure = std::nullopt,
                      .protectionConfirmed = true,
                      .ispModeLeft = false});
    EXPECT_TRUE(journal.warnings().empty());

    const auto read = readHistory(file);  // its folders were made on the way
    EXPECT_TRUE(read.warnings.empty());
    ASSERT_EQ(read.records.size(), 2u);
    const auto updates = pairUpdates(read.records);
    ASSERT_EQ(updates.size(), 1u);
    const auto& u = updates[0];
    EXPECT_EQ(resultText(u), "passed");
    EXPECT_EQ(u.started["id"], journal.id());
    EXPECT_EQ(u.started["port"], "1-4");
    EXPECT_EQ(u.started["serial"], "SIM0000004");
    EXPECT_EQ(u.started["path"], "sim://audio/4");
    EXPECT_EQ(u.started["modeBefore"], "audio");
    EXPECT_EQ(u.started["toolVersion"], "9.8.7");
    EXPECT_EQ(u.started["fileSha256"], std::string(64, 'a'));
    EXPECT_EQ(u.started["imageChecksum"], "Checksum:0x1234");
    EXPECT_EQ(u.started["imageLength"], 4096);
    EXPECT_EQ(u.started["jedecId"], "EF 40 13");
    EXPECT_EQ(u.started["host"], hostName());
    EXPECT_TRUE(
        std::regex_match(u.text("time"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << u.text("time");
    EXPECT_EQ((*u.finished)["versionAfter"], "1.3");
    EXPECT_TRUE((*u.finished)["failure"].is_null());
    // the ISP exit that was not accepted is carried as a warning
    ASSERT_EQ((*u.finished)["warnings"].size(), 1u);
    EXPECT_NE((*u.finished)["warnings"][0].get<std::string>().find("ISP mode"), std::string::npos);
}

TEST_F(HistoryTest, AFailureIsCarriedWithWhatWhereAndWhy) {
    HistoryJournal journal(file, facts());
    journal.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 4096});
    flash::OperationFailure failure;
    failure.step = "verify";
    failure.action = "comparing";
    failure.address = 0x40;
    failure.detail = "the flash differs from the image";
    journal.finished(
        {.success = false, .failure = failure, .protectionConfirmed = true, .ispModeLeft = true});
    const auto updates = pairUpdates(readHistory(file).records);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(resultText(updates[0]), "failed");
    const auto& f = (*updates[0].finished)["failure"];
    EXPECT_EQ(f["step"], "verify");
    EXPECT_EQ(f["address"], 0x40);
    EXPECT_EQ(f["detail"], "the flash differs from the image");
    EXPECT_EQ(f["text"], "update: " + failure.text());
}

TEST_F(HistoryTest, ATornLineIsSkippedWithItsNumberAndTheNextRecordStartsALineOfItsOwn) {
    append(started("a", "2026-01-01T10:00:00.000Z", "1-1", "S1"));
    append(finished("a", true));
    appendRaw("not json at all\n");
    append(started("b", "2026-01-02T10:00:00.000Z", "1-2", "S2"));
    appendRaw(R"({"kind":"finished","id":"b","succ)");  // a crash mid-write: no line end

    auto read = readHistory(file);
    ASSERT_EQ(read.warnings.size(), 2u);
    EXPECT_NE(read.warnings[0].find("line 3"), std::string::npos) << read.warnings[0];
    EXPECT_NE(read.warnings[1].find("line 5"), std::string::npos) << read.warnings[1];
    auto updates = pairUpdates(read.records);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].text("id"), "b");
    EXPECT_TRUE(updates[0].interrupted());
    EXPECT_EQ(resultText(updates[1]), "passed");

    // the next writer does not glue its record to the torn line
    append(started("c", "2026-01-03T10:00:00.000Z", "1-3", "S3"));
    read = readHistory(file);
    EXPECT_EQ(read.warnings.size(), 2u);
    updates = pairUpdates(read.records);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].text("id"), "c");
}

#ifndef _WIN32
// Two processes append at once: every line is whole, none lost or interleaved.
TEST_F(HistoryTest, TwoProcessesAppendingAtOnceLoseAndInterleaveNothing) {
    constexpr int kRecords = 300;
    const std::string padding(3000, 'x');  // records far longer than one atomic pipe write
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int n = 0; n < kRecords; ++n) {
                const json record = {{"kind", kStartedKind},
                                     {"id", std::to_string(writer) + "-" + std::to_string(n)},
                                     {"time", "2026-01-01T00:00:00.000Z"},
                                     {"padding", padding}};
                if (!appendRecord(file, record).empty()) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto read = readHistory(file);
    EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
    std::set<std::string> ids;
    for (const auto& record : read.records) {
        EXPECT_EQ(record["padding"], padding);
        ids.insert(record["id"].get<std::string>());
    }
    EXPECT_EQ(read.records.size(), 2u * kRecords);
    EXPECT_EQ(ids.size(), 2u * kRecords);
}
#endif

TEST_F(HistoryTest, AHistoryThatCannotBeWrittenIsAWarningNeverAThrow) {
    fs::create_directories(file);  // a folder where the file should be
    std::vector<std::string> told;
    HistoryJournal journal(file, facts(), [&](const std::string& text) { told.push_back(text); });
    journal.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 16});
    journal.finished({.success = true,
                      .failure = std::nullopt,
                      .protectionConfirmed = true,
                      .ispModeLeft = true});
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(journal.warnings(), told);
    EXPECT_NE(told[0].find(file.string()), std::string::npos) << told[0];
    EXPECT_NE(appendRecord(file, started("x", "2026-01-01T00:00:00.000Z", "1-1", "S")), "");
}

struct QueryCase {
    const char* name;
    HistoryQuery query;
    std::vector<std::string> ids;  // newest first
};

TEST_F(HistoryTest, QueriesSelectNewestFirstByDeviceSerialAndTime) {
    const std::vector<json> records = {
        started("a", "2026-03-01T08:00:00.000Z", "1-1", "S1", "sim://audio/1"),
        finished("a", true),
        started("b", "2026-03-02T09:30:00.250Z", "1-2", "S2", "sim://boot/2"),
        started("c", "2026-03-03T10:00:00.000Z", "1-12", "S3", "sim://audio/3"),
        finished("c", false),
        started("d", "2026-03-03T10:00:00.000Z", "1-1", "S1", "sim://audio/1"),
    };
    const auto updates = pairUpdates(records);
    auto query = [](std::optional<std::size_t> last, std::string device, std::string serial,
                    std::string since) {
        HistoryQuery q;
        q.last = last;
        q.device = std::move(device);
        q.serial = std::move(serial);
        q.since = std::move(since);
        return q;
    };
    const auto none = std::nullopt;
    const std::vector<QueryCase> cases = {
        {"all", query(none, "", "", ""), {"d", "c", "b", "a"}},
        {"last two", query(2, "", "", ""), {"d", "c"}},
        {"port part", query(none, "1-1", "", ""), {"d", "c", "a"}},
        {"path part", query(none, "boot", "", ""), {"b"}},
        {"serial", query(none, "", "S1", ""), {"d", "a"}},
        {"serial is whole", query(none, "", "S", ""), {}},
        {"since a date", query(none, "", "", "2026-03-02"), {"d", "c", "b"}},
        {"since a time", query(none, "", "", "2026-03-02T09:30:00Z"), {"d", "c", "b"}},
        {"since later", query(none, "", "", "2026-03-02T09:30:01"), {"d", "c"}},
        {"together", query(1, "1-1", "", "2026-03-01"), {"d"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        for (const auto& u : selectUpdates(updates, c.query)) {
            ids.push_back(u.text("id"));
        }
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

TEST(HistorySinceTest, AcceptsADateOrAUtcTimeOnly) {
    for (const char* good : {"2026-03-02", "2026-03-02T09:30", "2026-03-02T09:30:00",
                             "2026-03-02T09:30:00.250Z", "2026-03-02T09:30:00Z"}) {
        EXPECT_TRUE(validSince(good)) << good;
    }
    for (const char* bad : {"", "yesterday", "2026-3-2", "2026-03-02 09:30", "2026-03-02T9:30",
                            "2026-03-02T09:30:00.", "2026-03-02T09:30:00+01:00"}) {
        EXPECT_FALSE(validSince(bad)) << bad;
    }
}

TEST(HistoryInterruptedTest, OnlyTheDevicesLatestUpdateCounts) {
    const std::vector<json> records = {
        started("old", "2026-03-01T08:00:00.000Z", "1-1", "S1"),  // interrupted, then redone
        started("new", "2026-03-02T08:00:00.000Z", "1-1", "S1"),
        finished("new", true),
        started("cut", "2026-03-03T08:00:00.000Z", "1-2", "S2"),
        started("other", "2026-03-04T08:00:00.000Z", "1-2", "S9"),  // another unit, same port
        finished("other", true),
    };
    const auto updates = pairUpdates(records);
    struct Case {
        std::string port;
        std::optional<std::string> serial;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases = {
        {"1-1", std::nullopt, std::nullopt},  // its latest update finished
        {"1-2", "S2", "cut"},                 // matched by port and serial
        {"1-2", std::nullopt, std::nullopt},  // a boot-mode device: the port's latest finished
        {"1-3", std::nullopt, std::nullopt},  // never updated
        {"", std::nullopt, std::nullopt},     // a port not known: nothing can be said
    };
    for (const auto& c : cases) {
        const auto found = interruptedUpdateOf(updates, c.port, c.serial);
        EXPECT_EQ(found ? std::optional<std::string>(found->text("id")) : std::nullopt, c.id)
            << c.port << " " << c.serial.value_or("-");
    }
    const auto notice = interruptedNotice(*interruptedUpdateOf(updates, "1-2", "S2"));
    EXPECT_EQ(notice,
              "The last firmware update of this device was interrupted (2026-03-03 08:00:00 UTC, "
              "fw.bin). Updating it again restores it.");
}

TEST(HistoryCsvTest, HasAHeaderRowAndQuotesAsSpreadsheetsExpect) {
    json a = started("a", "2026-03-01T08:00:00.000Z", "1-1", "S1");
    a["file"] = "my \"new\", firmware.bin";
    a["fileSha256"] = "ab12";
    const auto csv = historyCsv(
        pairUpdates({a, finished("a", true), started("b", "2026-03-02T08:00:00.000Z", "1-2", "")}));
    EXPECT_EQ(csv,
              "time,serial,port,result,version_before,version_after,file,sha256,duration_s,"
              "failure\r\n"
              "2026-03-02T08:00:00.000Z,,1-2,interrupted,1.2,,fw.bin,,,\r\n"
              "2026-03-01T08:00:00.000Z,S1,1-1,passed,1.2,1.3,\"my \"\"new\"\", firmware.bin\","
              "ab12,1.500,\r\n");
}

TEST(HistoryTableTest, MarksInterruptedUpdates) {
    const auto table =
        historyTable(pairUpdates({started("b", "2026-03-02T08:00:00.000Z", "1-2", "S2")}));
    EXPECT_NE(table.find("interrupted"), std::string::npos) << table;
    EXPECT_NE(table.find("1.2 -> ?"), std::string::npos) << table;
}

#ifndef _WIN32
TEST(HistoryLocationTest, FollowsTheStateFolderOfTheUser) {
    const char* oldState = std::getenv("XDG_STATE_HOME");
    const std::string keep = oldState != nullptr ? oldState : "";
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("XDG_STATE_HOME", "/somewhere/state", 1);
    EXPECT_EQ(defaultHistoryPath(), fs::path("/somewhere/state/norvane/history.jsonl"));
    ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(defaultHistoryPath(), fs::path("/home/someone/.local/state/norvane/history.jsonl"));
    ::setenv("HOME", home.c_str(), 1);
    if (oldState != nullptr) {
        ::setenv("XDG_STATE_HOME", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}
#endif

}  // namespace
}  // namespace norvane::history
