// SPDX-License-Identifier: MIT
// The one rule for files the tool writes: a regular file or a new path, written whole; a
// link to a regular file written through; everything else refused before any work.

#include "platform/OutputFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/TestDirectory.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class OutputFileTest : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override { dir = test::freshTestDirectory("norvane-output"); }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    void put(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
};

TEST_F(OutputFileTest, ANewPathAndARegularFileAreWrittenWhole) {
    for (const std::string name : {"new.txt", "old.txt"}) {
        SCOPED_TRACE(name);
        if (name == "old.txt") {
            put(name, "a much longer old content than the new one");
        }
        const auto check = checkOutputFile(at(name));
        ASSERT_TRUE(check.target) << check.refusal;
        EXPECT_FALSE(check.target->throughLink);
        EXPECT_EQ(writeOutputFile(at(name), std::string("dump")), "");
        EXPECT_EQ(readAll(dir / name), "dump");
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    }
}

#ifndef _WIN32
TEST_F(OutputFileTest, ASymbolicLinkToARegularFileIsWrittenThroughAndStays) {
    fs::create_directory(dir / "real");
    put("real/target.txt", "old");
    fs::create_symlink("real/target.txt", dir / "link.txt");
    const auto check = checkOutputFile(at("link.txt"));
    ASSERT_TRUE(check.target) << check.refusal;
    EXPECT_TRUE(check.target->throughLink);
    EXPECT_EQ(check.target->file, fs::canonical(dir / "real/target.txt"));

    EXPECT_EQ(writeOutputFile(at("link.txt"), std::string("new")), "");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.txt")));
    EXPECT_EQ(readAll(dir / "real/target.txt"), "new");
    for (const auto& entry : fs::directory_iterator(dir / "real")) {
        EXPECT_EQ(entry.path().filename(), "target.txt");  // no temporary left beside it
    }
}

TEST_F(OutputFileTest, WhatIsNotARegularFileOrANewPathIsRefusedAndLeftAsItWas) {
    put("linked.txt", "kept");
    fs::create_hard_link(dir / "linked.txt", dir / "second-name.txt");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    fs::create_symlink("nowhere.txt", dir / "dangling");
    fs::create_symlink("sub", dir / "to-dir");
    fs::create_symlink("fifo", dir / "to-fifo");
    put("file", "x");
    struct Case {
        std::string path;
        const char* said;
    };
    std::vector<Case> cases = {
        {"", "without a name"},
        {at("linked.txt"), "2 hard links"},
        {at("fifo"), "fifo"},
        {at("sub"), "Is a directory"},
        {at("dangling"), "symbolic link"},
        {at("to-dir"), "symbolic link and its target: it is a directory"},
        {at("to-fifo"), "fifo"},
        {at("missing/out.txt"), "No such file or directory"},
        {at("file/out.txt"), "Not a directory"},
    };
    // a device node of the test's own (only root can make one): a regression must never
    // replace the system's
    const bool device = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    if (device) {
        cases.push_back({at("null"), "device"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto check = checkOutputFile(c.path);
        EXPECT_FALSE(check.target);
        EXPECT_NE(check.refusal.find(c.said), std::string::npos) << check.refusal;
        const std::string written = writeOutputFile(c.path, std::string("dump"));
        EXPECT_NE(written.find(c.said), std::string::npos) << written;
    }
    EXPECT_EQ(readAll(dir / "second-name.txt"), "kept");
    EXPECT_EQ(fs::hard_link_count(dir / "linked.txt"), 2u);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "dangling")));
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
    EXPECT_TRUE(!device || fs::is_character_file(dir / "null"));
}

// A file that is replaced keeps its mode, as when it is written in place: a read-only dump
// stays read-only, a private one private.
TEST_F(OutputFileTest, AReplacedFileKeepsItsMode) {
    for (const mode_t mode : {0444, 0600, 0640, 0664}) {
        SCOPED_TRACE(mode);
        put("dump.txt", "old");
        ASSERT_EQ(::chmod(at("dump.txt").c_str(), mode), 0);
        const bool writable = ::access(at("dump.txt").c_str(), W_OK) == 0;
        const std::string written = writeOutputFile(at("dump.txt"), std::string("new"));
        struct stat st {};
        ASSERT_EQ(::stat(at("dump.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(readAll(dir / "dump.txt"), writable ? "new" : "old") << written;
        ::chmod(at("dump.txt").c_str(), 0644);
    }
}

// A user who may not write a file is refused, as cp refuses, rather than having it replaced
// through a new file beside it (the directory being writable to them). Run as another user
// when the tests run as root, who may write any file.
TEST_F(OutputFileTest, AFileTheUserMayNotWriteIsRefusedAndLeftAsItWas) {
    put("read-only.txt", "kept");
    ASSERT_EQ(::chmod(at("read-only.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const auto attempt = [this] {
        const auto check = checkOutputFile(at("read-only.txt"));
        const std::string written = writeOutputFile(at("read-only.txt"), std::string("new"));
        return !check.target && check.refusal.find("read-only") != std::string::npos &&
               written.find("read-only") != std::string::npos;
    };
    bool refused = false;
    if (::geteuid() != 0) {
        refused = attempt();
    } else {
        const pid_t child = ::fork();
        if (child == 0) {
            // nobody: no file here is theirs
            const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            ::_exit(dropped && attempt() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(readAll(dir / "read-only.txt"), "kept");
    struct stat st {};
    ASSERT_EQ(::stat(at("read-only.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}
#endif

}  // namespace
}  // namespace norvane::platform
