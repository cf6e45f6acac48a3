// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "history/History.h"
#include "hold/OperationFailure.h"
#include "platform/DeviceIo.h"
#include "platform/Echo.h"
#include "updating/UpdateRecorder.h"

namespace norvane::history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixture that gives a test a folder of its own under the system's temporary folder and removes it
// afterwards. SetUp only names the history file, three levels down in folders that do not exist
// yet, so the first appendRecord has to make them; a test that writes by other means must make
// them itself.
class HistoryTest : public ::testing::Test {
  protected:
    fs::path dir;
    fs::path file;

    void SetUp() override {
        // The test's name is part of the folder name because std::rand, if not seeded, yields the
        // same number in every new process; tests run in parallel, each in its own process, would
        // otherwise share one folder.
        dir = fs::temp_directory_path() /
              ("norvane-history-" + std::to_string(static_cast<long>(std::rand())) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed before TearDown may have left this folder behind, and its records
        // would be counted with the new ones. Removing a path that does not exist is no error.
        fs::remove_all(dir);
        file = dir / "state" / "norvane" / "history.jsonl";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes text past appendRecord, so a test can leave garbage or a line without its end. An
    // ofstream makes no folders and fails silently, so the parent folder must exist already, from
    // an earlier append or from create_directories.
    void appendRaw(const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::app) << text;
    }
    // appendRecord reports failure as a text and success as an empty one. The ASSERT leaves only
    // this helper: the test is marked as failed, but its next statement still runs.
    void append(const json& record) { ASSERT_EQ(appendRecord(file, record), ""); }
};

// Builds a started record by hand, without "schema", "host" or the other fields a recorder adds.
// The fixed "fw.bin" and "1.2" reappear in the expected CSV, table and interruption notice, so
// changing them here breaks those tests.
json started(const std::string& id, const std::string& time, const std::string& port,
             const std::string& serial, const std::string& path = "") {
    return {{"kind", kStartedKind}, {"id", id},     {"time", time},     {"port", port},
            {"serial", serial},     {"path", path}, {"file", "fw.bin"}, {"versionBefore", "1.2"}};
}

// The matching end of an update. It shares only the id with its started record, so the id is all
// that pairUpdates has to join the two; having no "time", it also leaves the CSV's end_time empty.
json finished(const std::string& id, bool success) {
    return {{"kind", kFinishedKind},
            {"id", id},
            {"success", success},
            {"durationMs", 1500},
            {"versionAfter", "1.3"}};
}

// Facts for a recorder, each with a value of its own, so that two fields swapped on the way to the
// file show up. The first test compares the record with these same literals; other tests change a
// copy before handing it over.
updating::UpdateFacts facts() {
    updating::UpdateFacts f;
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

// Takes one update the whole way: the recorder appends a started and a finished line, readHistory
// parses both, and pairUpdates joins them into one update whose fields are compared with what went
// in.
TEST_F(HistoryTest, AJournalledUpdateReadsBackAsOnePassedUpdateWithEveryFact) {
    updating::UpdateRecorder journal(file, facts());
    journal.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 4096});
    journal.record({.result = updating::UpdateResult::PassedWithWarnings,
                    .firmwareState = updating::FirmwareState::NewVerified,
                    .failure = std::nullopt,
                    .protectionConfirmed = true,
                    .ispModeLeft = false,
                    .serialAfter = "SIM0000004",
                    .versionAfter = "1.3",
                    .modeAfter = "audio",
                    .warnings = updating::afterUpdateWarnings(true, false)});
    // These are the recorder's own warnings about writing the history, not those of the update.
    // They stay empty here although the finished record carries one warning about the device.
    EXPECT_TRUE(journal.warnings().empty());

    const auto read = readHistory(file);  // its folders were made on the way
    EXPECT_TRUE(read.warnings.empty());
    ASSERT_EQ(read.records.size(), 2u);
    const auto updates = pairUpdates(read.records);
    ASSERT_EQ(updates.size(), 1u);
    const auto& u = updates[0];
    EXPECT_EQ(resultText(u), "passed with warnings");
    // The updates are const, and operator[] on a const json does not insert a missing key: the
    // access is undefined, at best stopped by an assertion. A field the recorder no longer writes
    // can therefore end the test program instead of failing one check.
    EXPECT_EQ(u.started["schema"], kSchemaVersion);
    EXPECT_EQ((*u.finished)["firmwareState"], "new firmware verified");
    EXPECT_EQ((*u.finished)["modeAfter"], "audio");
    EXPECT_EQ(u.serial(), "SIM0000004");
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
    // regex_match has to cover the whole text, so the time has a fixed width: zero-padded fields,
    // exactly three decimals and a closing Z. Times of this form sort as plain text in the order
    // of time.
    EXPECT_TRUE(
        std::regex_match(u.text("time"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << u.text("time");
    EXPECT_EQ((*u.finished)["versionAfter"], "1.3");
    EXPECT_TRUE((*u.finished)["failure"].is_null());
    // the ISP exit that was not accepted is carried as a warning
    ASSERT_EQ((*u.finished)["warnings"].size(), 1u);
    EXPECT_NE((*u.finished)["warnings"][0].get<std::string>().find("ISP mode"), std::string::npos);
}

// Uses finished(), the shorter way to end a journal, where the other test uses record(). The
// failure must arrive as separate fields and also as one readable text.
TEST_F(HistoryTest, AFailureIsCarriedWithWhatWhereAndWhy) {
    updating::UpdateRecorder journal(file, facts());
    journal.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 4096});
    hold::OperationFailure failure;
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
    // In the record the address is a number; only the CSV turns it into padded hexadecimal text.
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
        // The children are processes, not threads, because the file must be kept whole between
        // separate programs that share no lock in memory.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child makes no gtest checks, since its failures would not reach the parent; its exit
        // code tells instead. It leaves through _exit so that it neither returns into the test
        // runner nor runs TearDown, which would delete the folder its sibling and parent are
        // using.
        if (pid == 0) {
            for (int n = 0; n < kRecords; ++n) {
                // The ids run from 0-0 to 0-299 and from 1-0 to 1-299, so each record can be told
                // from all others after the two writers have mixed.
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
    // Both writers must have ended before the file is read; otherwise a record not yet written
    // would look like a lost one.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto read = readHistory(file);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
    std::set<std::string> ids;
    for (const auto& record : read.records) {
        EXPECT_EQ(record["padding"], padding);
        ids.insert(record["id"].get<std::string>());
    }
    // The two counts find different faults: fewer than 600 records means some were lost, and fewer
    // than 600 distinct ids means one was written twice, even if the total happens to be right.
    EXPECT_EQ(read.records.size(), 2u * kRecords);
    EXPECT_EQ(ids.size(), 2u * kRecords);
}
#endif

// A folder at the file's path makes each write fail. The recorder must hand one message per lost
// record to the callback, keep the same messages in warnings(), and let the update carry on.
TEST_F(HistoryTest, AHistoryThatCannotBeWrittenIsAWarningNeverAThrow) {
    fs::create_directories(file);  // a folder where the file should be
    std::vector<std::string> told;
    updating::UpdateRecorder journal(file, facts(),
                                     [&](const std::string& text) { told.push_back(text); });
    journal.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 16});
    journal.finished({.success = true,
                      .failure = std::nullopt,
                      .protectionConfirmed = true,
                      .ispModeLeft = true});
    // One message for the started record and one for the finished: the first failure does not stop
    // the recorder from trying again.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(journal.warnings(), told);
    // The message shows the path in the form platform::echo gives it, so the test passes the
    // expected path through the same function instead of searching for the raw text.
    EXPECT_NE(told[0].find(platform::echo(file.string(), platform::kEchoFieldCharacters)),
              std::string::npos)
        << told[0];
    EXPECT_NE(appendRecord(file, started("x", "2026-01-01T00:00:00.000Z", "1-1", "S")), "");
}

// One query and the ids it must select; the name is printed when the result differs.
struct QueryCase {
    const char* name;
    HistoryQuery query;
    std::vector<std::string> ids;  // newest first
};

TEST_F(HistoryTest, QueriesSelectNewestFirstByDeviceSerialAndTime) {
    // The order of writing differs from the order of time on purpose: e is written last but is the
    // oldest, so it must come last. c and d have the same time, and there the one written later,
    // d, comes first.
    const std::vector<json> records = {
        started("a", "2026-03-01T08:00:00.000Z", "1-1", "S1", "sim://audio/1"),
        finished("a", true),
        started("b", "2026-03-02T09:30:00.250Z", "1-2", "S2", "sim://boot/2"),
        started("c", "2026-03-03T10:00:00.000Z", "1-12", "S3", "sim://audio/3"),
        finished("c", false),
        started("d", "2026-03-03T10:00:00.000Z", "1-1", "S1", "sim://audio/1"),
        started("e", "2026-02-01T10:00:00.000Z", "1-3.2", "S5", "sim://audio/5"),
    };
    const auto updates = pairUpdates(records);
    // Builds a query from all four filters. nullopt for the count and an empty string for the
    // others mean that the filter is not applied.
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
    // The row "since a time" guards a trap: b was started at 09:30:00.250Z, a quarter of a second
    // after the limit 09:30:00Z, yet in a plain text comparison '.' sorts before 'Z' and b would
    // be dropped. For ports, 1-3 also finds the device at 1-3.2 behind that hub, while 1-1 must
    // not find 1-12.
    const std::vector<QueryCase> cases = {
        {"all", query(none, "", "", ""), {"d", "c", "b", "a", "e"}},
        {"last two", query(2, "", "", ""), {"d", "c"}},
        // a port matches whole: 1-1 is not 1-12
        {"port", query(none, "1-1", "", ""), {"d", "a"}},
        {"a hub's port", query(none, "1-3", "", ""), {"e"}},
        {"behind the hub", query(none, "1-3.2", "", ""), {"e"}},
        {"a whole part of the path", query(none, "boot", "", ""), {"b"}},
        {"no part of a word", query(none, "boo", "", ""), {}},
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

// A time may stop at the minutes or carry decimals, but fields need their leading zeros and a '.'
// needs digits after it. An offset such as +01:00 is refused, as only UTC is taken. The empty text
// is invalid here, although an empty since in a HistoryQuery means no limit.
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

// Of the shape, but not on the calendar: 30 February would compare after every date of
// February and so select what it should not.
TEST(HistorySinceTest, RefusesWhatIsNoDayOrTime) {
    // Covers the leap year rule: 2024 is divisible by 4 and 2000 by 400, so both have a 29
    // February.
    for (const char* good : {"2024-02-29", "2000-02-29", "2026-12-31T23:59:59", "2026-01-31",
                             "2026-04-30T00:00", "2026-06-15T12:00:00.999Z"}) {
        EXPECT_TRUE(validSince(good)) << good;
    }
    // 1900 is divisible by 100 but not by 400, so it has no 29 February. Hour 24 and second 60 are
    // refused too, which leaves no room for an end-of-day 24:00 or a leap second.
    for (const char* bad : {"2026-02-30", "2026-02-29", "1900-02-29", "2026-13-01", "2026-00-10",
                            "2026-04-31", "2026-01-00", "2026-01-01T25:00:00", "2026-01-01T24:00",
                            "2026-01-01T10:60", "2026-01-01T10:00:60", "2026-01-01T10:00:99Z"}) {
        EXPECT_FALSE(validSince(bad)) << bad;
    }
}

// A record's time read back: what utcTimeText writes, to the millisecond.
TEST(HistoryTimeTest, ARecordsTimeReadsBackAsTheTimeItWasWritten) {
    using namespace std::chrono;
    // 29 February 2024, 23:59:58.007. The 7 milliseconds show whether the padding is kept: written
    // as ".7", they would read back as 700.
    const auto written = sys_days(year(2024) / February / 29) + hours(23) + minutes(59) +
                         seconds(58) + milliseconds(7);
    EXPECT_EQ(parseUtcTime(utcTimeText(written)), written);
    // Each text is parsed and written again, so the expected value is plain text. Decimals are a
    // fraction, not a count: ".5" is 500 milliseconds. Unlike validSince, parseUtcTime needs the
    // seconds, because it has to yield one moment and not a limit.
    const struct {
        const char* text;
        std::optional<std::string> reads;  // as utcTimeText writes the time read
    } cases[] = {
        {"2026-12-18T09:01:02.123Z", "2026-12-18T09:01:02.123Z"},
        {"2026-12-18T09:01:02Z", "2026-12-18T09:01:02.000Z"},
        {"2026-12-18T09:01:02", "2026-12-18T09:01:02.000Z"},
        {"2026-12-18T09:01:02.5Z", "2026-12-18T09:01:02.500Z"},
        {"2026-12-18T09:01:02.123456Z", "2026-12-18T09:01:02.123Z"},
        {"1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000Z"},
        {"2026-12-18", std::nullopt},  // a day is no time
        {"2026-12-18T09:01", std::nullopt},
        {"2026-02-30T09:01:02Z", std::nullopt},
        {"2026-12-18T24:00:00Z", std::nullopt},
        {"2026-12-18 09:01:02Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = parseUtcTime(c.text);
        EXPECT_EQ(read ? std::optional<std::string>(utcTimeText(*read)) : std::nullopt, c.reads)
            << c.text;
    }
}

// Two stations' files read as one: a record both hold (a file copied from one to the other)
// counts once, each file's torn lines are said with its name, and a file that is not there is
// an error naming it, never an empty part of the report.
TEST_F(HistoryTest, SeveralFilesReadAsOneCountEachUpdateOnce) {
    // The second file is written directly through appendRecord, since the fixture's helpers write
    // only to its own file.
    const fs::path other = dir / "other" / "history.jsonl";
    append(started("a", "2026-03-01T08:00:00.000Z", "1-1", "S1"));
    append(finished("a", true));
    append(started("shared", "2026-03-01T09:00:00.000Z", "1-2", "S2"));
    ASSERT_EQ(appendRecord(other, started("shared", "2026-03-01T09:00:00.000Z", "1-2", "S2")), "");
    ASSERT_EQ(appendRecord(other, finished("shared", false)), "");
    ASSERT_EQ(appendRecord(other, started("b", "2026-03-01T10:00:00.000Z", "2-1", "S3")), "");
    // The start of a record without its line end, as the fourth line of the second file. The
    // warning must give the number within that file, not a count over both.
    std::ofstream(other, std::ios::binary | std::ios::app) << "{\"kind\":";

    const auto read = readHistories({file, other});
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_NE(read.warnings[0].find(platform::echo(other.string(), platform::kEchoFieldCharacters) +
                                    " line 4"),
              std::string::npos)
        << read.warnings[0];
    // The id and the result are joined, so one comparison checks the order, that "shared" is
    // counted once, and that its end was found although the first file holds only its start.
    std::vector<std::string> ids;
    for (const auto& u : pairUpdates(read.records)) {
        ids.push_back(u.text("id") + " " + resultText(u));
    }
    // the shared update's finished record is in the other file only
    EXPECT_EQ(ids, (std::vector<std::string>{"b interrupted", "shared failed", "a passed"}));

    // Differs from readHistory, which takes a path that does not exist without an error. Here the
    // files were named one by one, so a missing one makes the whole read fail, wherever it stands
    // in the list, and no records of the readable files come back.
    const fs::path missing = dir / "nowhere.jsonl";
    for (const auto& files :
         {std::vector<fs::path>{file, missing, other}, std::vector<fs::path>{missing}}) {
        const auto none = readHistories(files);
        EXPECT_EQ(none.error, "cannot read the update history " +
                                  platform::echo(missing.string(), platform::kEchoFieldCharacters) +
                                  ": there is no such file");
        EXPECT_TRUE(none.records.empty());
    }
    const auto folder = readHistories({file, dir});
    EXPECT_NE(folder.error.find("is a directory"), std::string::npos) << folder.error;
    EXPECT_TRUE(folder.records.empty());
}

// Decides whether a device should be told that its last update was cut off. An older interruption
// no longer matters once a later update of the same device has finished.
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
    // On port 1-2 the newest update belongs to S9 and finished. Asked for S2, the search must pass
    // over it and find "cut"; asked without a serial, it can only go by the port, where S9's
    // finished update is the latest.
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
    // The optional is dereferenced unchecked, relying on the "1-2", "S2" case above, which expects
    // an update. The notice shortens the stored time to whole seconds and writes it with a space
    // and "UTC".
    const auto notice = interruptedNotice(*interruptedUpdateOf(updates, "1-2", "S2"));
    EXPECT_EQ(notice,
              "The last firmware update of this device was interrupted (2026-03-03 08:00:00 UTC, "
              "fw.bin). Updating it again restores it.");
}

// Compares the export byte for byte, so the order of the columns is fixed here. A new column
// changes the header and both rows in this test, and the column count of 35 in the test that reads
// the CSV back.
TEST(HistoryCsvTest, HasAHeaderRowAndQuotesAsSpreadsheetsExpect) {
    json a = started("a", "2026-03-01T08:00:00.000Z", "1-1", "S1");
    // Holds both characters that force quoting. The field must come out inside quotes with each
    // inner quote doubled, while the comma stays as it is.
    a["file"] = "my \"new\", firmware.bin";
    a["fileSha256"] = "ab12";
    const auto csv = historyCsv(
        pairUpdates({a, finished("a", true), started("b", "2026-03-02T08:00:00.000Z", "1-2", "")}));
    EXPECT_EQ(csv,
              "id,host,station_id,operator,tool_version,start_time,end_time,port,path,serial,"
              "serial_inferred,serial_before,serial_after,mode_before,version_before,"
              "version_after,mode_after,file,sha256,image_checksum_value,image_checksum,"
              "image_length,jedec_id,result,firmware_state,failure_text,failure_step,"
              "failure_action,failure_address,failure_cause,failure_detail,protection_confirmed,"
              "isp_mode_left,warnings,duration_ms\r\n"
              // interrupted: nothing of a finished record
              "b,,,,,2026-03-02T08:00:00.000Z,,1-2,,,,,,,1.2,,,fw.bin,,,,,,interrupted,"
              ",,,,,,,,,,\r\n"
              // a record without "schema": empty cells for what it lacks
              "a,,,,,2026-03-01T08:00:00.000Z,,1-1,,S1,false,S1,,,1.2,1.3,,"
              "\"my \"\"new\"\", firmware.bin\",ab12,,,,,passed,,,,,,,,,,,1500\r\n");
}

// RFC 4180 as a spreadsheet reads it: a field in quotes may hold commas, doubled quotes and
// line breaks; a row ends with CRLF. Anything else stays in the field, so a row split or a
// field cut apart shows as a difference.
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // True between an opening quote and its closing one; commas and line breaks met in that state
    // belong to the field.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                // A doubled quote stands for one, and the second is skipped so that it does not
                // close the field. From the text "a ""b""" with its outer quotes, the field a "b"
                // results.
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"' && field.empty()) {
            // A quote opens a quoted field only at the field's start. Further in it falls through
            // to the last branch and is kept as text, so a writer that forgot to quote a field is
            // not silently forgiven.
            quoted = true;
        } else if (c == ',') {
            // std::exchange hands over the finished field and leaves an empty one for the next, so
            // nothing carries over between cells.
            row.push_back(std::exchange(field, {}));
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(std::exchange(field, {}));
            rows.push_back(std::exchange(row, {}));
            // Steps over the line feed of the CRLF pair. A lone carriage return or line feed
            // outside quotes does not end the row; it stays in the field, where the comparison
            // finds it.
            ++i;
        } else {
            field += c;
        }
    }
    // After a proper CRLF both are empty and no row is added. Checking the row too catches a text
    // that ends in a comma, whose last field is empty.
    if (!field.empty() || !row.empty()) {
        row.push_back(field);
        rows.push_back(row);  // a last row without its line end: a fault the test shows
    }
    return rows;
}

// Where each CSV column comes from: the started record or the finished one, and its key.
struct CsvColumn {
    const char* name;
    bool finished;
    const char* key;
};
// Lists the 25 columns that copy one key of one record. The other 10 of the 35 are worked out:
// serial, serial_inferred, result, warnings and the six failure columns. A new record field needs
// an entry here or in kCsvDerived, or the test below fails.
const CsvColumn kCsvColumns[] = {
    {"id", false, "id"},
    {"host", false, "host"},
    {"station_id", false, "stationId"},
    {"operator", false, "operator"},
    {"tool_version", false, "toolVersion"},
    {"start_time", false, "time"},
    {"end_time", true, "time"},
    {"port", false, "port"},
    {"path", false, "path"},
    {"serial_before", false, "serial"},
    {"serial_after", true, "serialAfter"},
    {"mode_before", false, "modeBefore"},
    {"version_before", false, "versionBefore"},
    {"version_after", true, "versionAfter"},
    {"mode_after", true, "modeAfter"},
    {"file", false, "file"},
    {"sha256", false, "fileSha256"},
    {"image_checksum_value", false, "imageChecksumValue"},
    {"image_checksum", false, "imageChecksum"},
    {"image_length", false, "imageLength"},
    {"jedec_id", false, "jedecId"},
    {"firmware_state", true, "firmwareState"},
    {"protection_confirmed", true, "protectionConfirmed"},
    {"isp_mode_left", true, "ispModeLeft"},
    {"duration_ms", true, "durationMs"},
};
// Fields with columns of their own making: the unit's serial and whether it was inferred
// (serialInferred), the result (result, success), the failure and the warnings.
const std::set<std::string> kCsvDerived = {"kind",   "schema",  "id",      "serialInferred",
                                           "result", "success", "failure", "warnings"};

// Every field of every record an update writes comes out in its column, exactly: text with a
// comma, a quote or a line break included; a failure's what, where and why in columns of
// their own; an interrupted update and a record of the first layout as rows of their own.
TEST_F(HistoryTest, TheCsvCarriesEveryFieldOfTheRecordsAndReadsBackExactly) {
    // Writes four updates to one file: one failed, one passed with warnings, one cut off and one
    // in the old layout. The facts are changed between recorders, and the text fields hold commas,
    // quotes and both kinds of line break.
    updating::UpdateFacts f = facts();
    f.file = "/fw/new, \"final\"\r\nbuild.bin";
    f.operatorName = "Ann \"QA\", line 3";
    f.stationId = "bench\n2";
    f.imageChecksumValue = 0x1234;
    updating::UpdateRecorder failed(file, f);
    failed.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 4096});
    hold::OperationFailure failure;
    failure.step = "verify";
    failure.action = "reading";
    failure.address = 0x1F000;
    failure.cause = platform::IoFailure::Timeout;
    failed.record({.result = updating::UpdateResult::Failed,
                   .firmwareState = updating::FirmwareState::NoWorkingFirmware,
                   .failure = failure,
                   .protectionConfirmed = false,
                   .ispModeLeft = true,
                   .serialAfter = std::nullopt,
                   .versionAfter = std::nullopt,
                   .modeAfter = "boot",
                   .warnings = {}});
    // From here on the device has no serial of its own before the update, only one inferred from
    // elsewhere. The warned and the cut update both start this way and differ in whether a serial
    // was read afterwards.
    f.serial.reset();
    f.serialInferred = "SIM0000004";
    f.modeBefore = "boot";
    updating::UpdateRecorder warned(file, f);
    warned.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 4096});
    warned.record({.result = updating::UpdateResult::PassedWithWarnings,
                   .firmwareState = updating::FirmwareState::NewVerified,
                   .failure = std::nullopt,
                   .protectionConfirmed = false,
                   .ispModeLeft = false,
                   .serialAfter = "SIM0000004",
                   .versionAfter = "1.3",
                   .modeAfter = "boot",
                   .warnings = updating::afterUpdateWarnings(false, false)});
    // Gets no finished record, which is just what an interrupted update looks like in the file.
    updating::UpdateRecorder cut(file, f);
    cut.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 4096});
    append({{"kind", "started"},
            {"id", "old"},
            {"time", "2025-01-01T00:00:00.000Z"},
            {"port", "1-1"},
            {"file", "old.bin"}});
    append({{"kind", "finished"}, {"id", "old"}, {"success", false}});

    const auto updates = pairUpdates(readHistory(file).records);
    ASSERT_EQ(updates.size(), 4u);
    const auto rows = readCsv(historyCsv(updates));
    ASSERT_EQ(rows.size(), 1 + updates.size());
    const auto& header = rows[0];
    EXPECT_EQ(header.size(), 35u);
    // Finds a cell by its column's name, so the checks below do not depend on the order of
    // columns. An unknown name fails the check and yields a marker text instead of indexing past
    // the row.
    const auto cell = [&](std::size_t row, const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        EXPECT_NE(at, header.end()) << name;
        return at == header.end() ? std::string("(no column)")
                                  : rows[row].at(static_cast<std::size_t>(at - header.begin()));
    };
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const auto& u = updates[i];
        SCOPED_TRACE(u.text("id"));
        ASSERT_EQ(rows[1 + i].size(), header.size());
        const json none = json::object();
        for (const auto& column : kCsvColumns) {
            // value_or returns a copy, so the whole conditional yields a temporary json; binding
            // it to the const reference keeps it alive to the end of the loop body. An interrupted
            // update gets an empty object, and so expects empty cells.
            const json& record = column.finished ? u.finished.value_or(none) : u.started;
            const auto value = record.value(column.key, json());
            // Strings are taken through textField, since dump() would add JSON quotes and escapes.
            // Numbers and booleans use dump(), giving 4096 or true, and a key that is missing or
            // null gives an empty cell.
            const std::string expected = value.is_string() ? textField(record, column.key)
                                         : value.is_null() ? std::string()
                                                           : value.dump();
            EXPECT_EQ(cell(1 + i, column.name), expected) << column.name;
        }
        EXPECT_EQ(cell(1 + i, "result"), resultText(u));
        // no field of a record is left without a column
        for (const json* record : {&u.started, u.finished ? &*u.finished : &none}) {
            // The reverse check: the loop above starts from the columns and cannot notice a field
            // that has none, so this one starts from the keys in the records. Keys ending in
            // "Bytes" need no column of their own.
            for (const auto& [key, value] : record->items()) {
                const bool inColumn = std::any_of(std::begin(kCsvColumns), std::end(kCsvColumns),
                                                  [&](const CsvColumn& c) { return c.key == key; });
                EXPECT_TRUE(inColumn || kCsvDerived.count(key) > 0 || key.ends_with("Bytes"))
                    << key << " has no column";
            }
        }
    }
    // newest first: the cut one, the one with warnings, the failed one, the old one
    ASSERT_EQ(cell(1, "id"), cut.id());
    // The checks below use fixed row numbers, so the rows' identity is asserted first. The
    // recorders may start within the same millisecond; the order still holds because among equal
    // times the update written later comes first.
    ASSERT_EQ(cell(3, "id"), failed.id());
    EXPECT_EQ(cell(3, "file"), f.file);
    EXPECT_EQ(cell(3, "operator"), f.operatorName);
    EXPECT_EQ(cell(3, "station_id"), "bench\n2");
    // 0x1234 written in decimal.
    EXPECT_EQ(cell(3, "image_checksum_value"), "4660");
    EXPECT_EQ(cell(3, "serial"), "SIM0000004");
    EXPECT_EQ(cell(3, "serial_inferred"), "false");
    // what, where and why
    EXPECT_EQ(cell(3, "result"), "failed");
    EXPECT_EQ(cell(3, "failure_text"), "update: " + failure.text());
    EXPECT_EQ(cell(3, "failure_step"), "verify");
    EXPECT_EQ(cell(3, "failure_action"), "reading");
    // The address 0x1F000 is padded to six hexadecimal digits.
    EXPECT_EQ(cell(3, "failure_address"), "0x01F000");
    EXPECT_EQ(cell(3, "failure_cause"), platform::failureText(platform::IoFailure::Timeout));
    EXPECT_EQ(cell(3, "failure_detail"), "");
    EXPECT_EQ(cell(3, "firmware_state"), "no working firmware");
    EXPECT_EQ(cell(3, "protection_confirmed"), "false");
    EXPECT_EQ(cell(3, "isp_mode_left"), "true");
    EXPECT_EQ(cell(3, "warnings"), "");
    // met without a serial: the inferred one, said to be inferred, until one was read
    const auto bothWarnings = updating::afterUpdateWarnings(false, false);
    ASSERT_EQ(bothWarnings.size(), 2u);
    // The serial column takes the best value known: the one read after the update wins over the
    // inferred one, so serial_inferred is false here. In row 1 no serial was ever read, so the
    // same text appears but is marked as inferred.
    EXPECT_EQ(cell(2, "serial"), "SIM0000004");
    EXPECT_EQ(cell(2, "serial_before"), "");
    EXPECT_EQ(cell(2, "serial_inferred"), "false");  // read after the update
    EXPECT_EQ(cell(2, "warnings"), bothWarnings[0] + "; " + bothWarnings[1]);
    EXPECT_EQ(cell(2, "failure_text"), "");
    EXPECT_EQ(cell(1, "serial"), "SIM0000004");
    EXPECT_EQ(cell(1, "serial_inferred"), "true");
    EXPECT_EQ(cell(1, "result"), "interrupted");
    EXPECT_EQ(cell(1, "end_time"), "");
    EXPECT_EQ(cell(1, "duration_ms"), "");
    EXPECT_EQ(cell(1, "jedec_id"), "EF 40 13");
    // the first layout: a row all the same
    EXPECT_EQ(cell(4, "id"), "old");
    EXPECT_EQ(cell(4, "result"), "failed");
    EXPECT_EQ(cell(4, "file"), "old.bin");
    EXPECT_EQ(cell(4, "firmware_state"), "");
}

// A file name is outside text: the history keeps its exact bytes (a name that is not UTF-8
// too), and the table shows every field escaped, so no name can forge a row or act on the
// terminal; a record written before the bytes had a field of their own reads as its text.
TEST_F(HistoryTest, ANameKeepsItsBytesAndTheTableShowsItEscaped) {
    // The line break starts what would look like a genuine row of the table, and the escape
    // sequence at the end would clear a terminal's screen.
    const std::string forged =
        "fake\n2026-01-01T00:00:00.000Z  SIM0000009  1-9  passed  1.0 -> 1.1  x.bin\x1b[2J.hex";
    const std::string latin1 = "/fw/caf\xe9\\v2.hex";  // a byte that is not UTF-8, a backslash
    for (const std::string& name : {forged, latin1}) {
        SCOPED_TRACE(name);
        // Starts each name with an empty history, so that exactly one update is expected. The
        // folder of the last name is left in place for the check after the loop.
        fs::remove_all(dir);
        updating::UpdateFacts f = facts();
        f.file = name;
        f.serial = "SER\x07\xff";  // a device reports what it likes
        updating::UpdateRecorder journal(file, f);
        journal.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 16});
        journal.finished({.success = true,
                          .failure = std::nullopt,
                          .protectionConfirmed = true,
                          .ispModeLeft = true});
        const auto read = readHistory(file);
        ASSERT_TRUE(read.error.empty()) << read.error;
        ASSERT_TRUE(read.warnings.empty());
        const auto updates = pairUpdates(read.records);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].text("file"), name);
        EXPECT_EQ(updates[0].text("serial"), "SER\x07\xff");
        // The table is for people and escapes what it shows, whereas text() and the CSV give the
        // bytes unchanged; the checks below hold the two apart. A line break that got through
        // would make three line ends instead of two.
        const std::string table = historyTable(updates);
        // a header and one row, nothing that a terminal acts on
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2) << table;
        EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
        EXPECT_EQ(table.find('\x07'), std::string::npos) << table;
        EXPECT_NE(table.find("SER\\x07\\xFF"), std::string::npos) << table;
        // the CSV is data: the exact bytes, quoted where a line break would end the row
        EXPECT_NE(historyCsv(updates).find(name.find('\n') != std::string::npos ? "\"" + name + "\""
                                                                                : name),
                  std::string::npos);
    }
    // Reads the history the loop left behind, that of the second name. The byte E9 shows as \xE9,
    // and the real backslash is doubled so that it cannot be mistaken for the start of an escape.
    EXPECT_NE(historyTable(pairUpdates(readHistory(file).records)).find("caf\\xE9\\\\v2.hex"),
              std::string::npos);
    // a history written before: its text is the name
    fs::remove_all(dir);
    fs::create_directories(file.parent_path());
    // Written as raw text because a recorder would add the newer fields. The name holds doubled
    // backslashes in the JSON and must come back with single ones.
    appendRaw(
        "{\"kind\":\"started\",\"id\":\"old\",\"time\":\"2025-01-01T00:00:00.000Z\","
        "\"file\":\"C:\\\\fw\\\\old.hex\"}\n");
    const auto old = pairUpdates(readHistory(file).records);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].text("file"), "C:\\fw\\old.hex");
}

// A history is a regular file or a new path: a fifo would block whoever reads it and swallow
// what is written, a directory or a device cannot hold it. Each is said, never opened.
TEST_F(HistoryTest, WhatIsNotARegularFileIsNeitherReadNorWritten) {
    // A path where nothing exists is not refused, or no first history could be created; reading it
    // gives no error either.
    EXPECT_EQ(historyFileRefusal(file), "");  // a new path
    EXPECT_TRUE(readHistory(file).error.empty());
    fs::create_directories(dir);
    struct Case {
        fs::path path;
        std::string kind;
    };
    std::vector<Case> cases = {{dir, "a directory"}};
#ifndef _WIN32
    // Opening a fifo for reading waits until someone opens it for writing, so if the check on the
    // file's kind were lost, this test would hang rather than fail.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    cases.push_back({dir / "fifo", "a fifo"});
    // The null device would accept each record and drop it, so a write would seem to succeed while
    // the history stayed empty.
    cases.push_back({"/dev/null", "a device"});
#endif
    // All three entry points must refuse each path: the check itself, the reader and the writer.
    // The message has to name the kind, so that the user learns what is in the way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_NE(historyFileRefusal(c.path).find("is " + c.kind + ", not a regular file"),
                  std::string::npos)
            << historyFileRefusal(c.path);
        const auto read = readHistory(c.path);
        EXPECT_NE(read.error.find("cannot read the update history"), std::string::npos);
        EXPECT_NE(read.error.find(c.kind), std::string::npos) << read.error;
        EXPECT_TRUE(read.records.empty());
        EXPECT_NE(
            appendRecord(c.path, started("x", "2026-01-01T00:00:00.000Z", "1-1", "S")).find(c.kind),
            std::string::npos);
    }
}

#ifndef _WIN32
// A record that does not fit (a full disk; here the file size limit of the process, which
// cuts a write short the same way) is not left torn: the file is as it was, and the journal
// says that the history lacks the record while the update goes on.
TEST_F(HistoryTest, AnAppendCutShortLeavesTheFileAsItWas) {
    append(started("a", "2026-01-01T00:00:00.000Z", "1-1", "S1"));
    append(finished("a", true));
    // Size and content are taken before the failing write, to compare with afterwards; the size
    // also sets the limit in the child.
    const auto before = fs::file_size(file);
    const std::string kept = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }();
    // The child has its own copy of memory, so what its recorder said must travel to the parent
    // through a pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The limit is set in a child because it applies to the whole process, and a lowered hard
    // limit cannot normally be raised again; in the parent it would hamper the tests that follow.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // By default this signal ends the process when the limit is reached. Ignored, it lets the
        // write fail with an error that the code under test can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        // Leaves room for 40 more bytes, less than a started record needs. The write thus begins
        // and is cut short, the case in which the writer must take the partial line back out.
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(before + 40);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<std::string> told;
        updating::UpdateRecorder journal(
            file, facts(), [&told](const std::string& text) { told.push_back(text); });
        journal.started({.jedecId = {0xEF, 0x40, 0x13}, .imageLength = 16});
        const std::string said = told.empty() ? std::string() : told.front();
        [[maybe_unused]] const auto n = ::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[512];
    // Reads until end of file, which comes only when no write end is open any more. That is why
    // the parent closes its own copy first and the child's closes with its exit.
    for (ssize_t n = 0; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(said.find("cannot write the update history"), std::string::npos) << said;
    EXPECT_NE(said.find("the history lacks this update's \"started\" record"), std::string::npos)
        << said;
    // The size alone would miss bytes overwritten in place, so the content is compared as well.
    EXPECT_EQ(fs::file_size(file), before);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), kept);
    EXPECT_TRUE(readHistory(file).warnings.empty());
}
#endif

// Without a finished record the version after the update is unknown, and the table shows a
// question mark rather than repeating the old version.
TEST(HistoryTableTest, MarksInterruptedUpdates) {
    const auto table =
        historyTable(pairUpdates({started("b", "2026-03-02T08:00:00.000Z", "1-2", "S2")}));
    EXPECT_NE(table.find("interrupted"), std::string::npos) << table;
    EXPECT_NE(table.find("1.2 -> ?"), std::string::npos) << table;
}

#ifndef _WIN32
// Changes the environment of the whole test process, so the old values are put back at the end.
// The checks are EXPECT and not ASSERT, because an early return would skip that.
TEST(HistoryLocationTest, FollowsTheStateFolderOfTheUser) {
    const char* oldState = std::getenv("XDG_STATE_HOME");
    // Copied into strings at once, since the pointers getenv returns may become invalid when
    // setenv changes the variable. Later oldState is only compared with null.
    const std::string keep = oldState != nullptr ? oldState : "";
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("XDG_STATE_HOME", "/somewhere/state", 1);
    EXPECT_EQ(defaultHistoryPath(), fs::path("/somewhere/state/norvane/history.jsonl"));
    ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
    ::setenv("HOME", "/home/someone", 1);
    // With the relative folder ignored, the path falls back to .local/state under HOME.
    EXPECT_EQ(defaultHistoryPath(), fs::path("/home/someone/.local/state/norvane/history.jsonl"));
    ::setenv("HOME", home.c_str(), 1);
    // A variable that was not set is removed again instead of being set to an empty text, so later
    // tests find the environment as it was.
    if (oldState != nullptr) {
        ::setenv("XDG_STATE_HOME", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}
#endif

}  // namespace
}  // namespace norvane::history
