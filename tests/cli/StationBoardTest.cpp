// SPDX-License-Identifier: MIT
// The station's board on a terminal: a line per socket in the order people count ports, what
// each unit needs, colour only when wanted, no line longer than the terminal, and outside text
// escaped so it cannot act on the terminal.

#include "cli/StationBoard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace norvane::cli {
namespace {

// Sets an environment variable (nullptr: removes it).
void setVariable(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value makes _putenv_s remove the variable, so a null pointer ends in the same state
    // here as unsetenv gives on the other platforms.
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

// The serial doubles as the unit's name, and each socket gets the same version and two attempts.
// Expected texts below such as "set aside after 2 attempts" and "1.13" come from these fixed
// values.
updating::Socket socket(const std::string& place, updating::SocketState state,
                        const std::string& serial, const std::string& cause = "") {
    updating::Socket s;
    s.place = place;
    s.state = state;
    s.serial = serial;
    s.unit = serial;
    s.cause = cause;
    s.versionAfter = "1.13";
    s.attempts = 2;
    return s;
}

// One socket for each of five states, in port order. The tests address them by position: socket i
// is printed on line i + 2, after the heading and the totals, so reordering or inserting a socket
// here shifts the indexes used below.
updating::StationBoard board() {
    updating::StationBoard b;
    b.sockets = {socket("1-1", updating::SocketState::Passed, "A1"),
                 socket("1-2", updating::SocketState::Failed, "B2", "erasing the flash: timeout"),
                 socket("1-3", updating::SocketState::SetAside, "C3", "erase failed"),
                 socket("1-4", updating::SocketState::AlreadyUpdated, "D4"),
                 socket("1-5", updating::SocketState::Running, "E5")};
    // Index 4 is socket 1-5, the one in the Running state; its line is expected to show this phase
    // and percentage. `running` is set by hand and has to agree with the number of sockets in that
    // state.
    b.sockets[4].progress.overallPercent = 40;
    b.sockets[4].progress.phase = flash::Phase::Program;
    b.running = 1;
    return b;
}

BoardFirmware firmware() {
    return {"fw.hex", "checksum 0x1A2B", std::string(64, 'a'), "1.13"};
}

TEST(StationBoard, EverySocketSaysWhatItsUnitNeeds) {
    const auto lines = boardLines(board(), firmware(), BoardStyle{});
    ASSERT_EQ(lines.size(), 7u);  // the heading, the totals, five sockets
    EXPECT_NE(lines[0].find("expects 1.13"), std::string::npos);
    struct Expect {
        std::size_t line;
        std::vector<std::string> words;
    };
    // Each word is searched for as a substring of its line, so spacing and word order may change
    // without failing the test, while a missing instruction to the operator is caught.
    for (const Expect& e : {
             Expect{2, {"1-1", "PASSED", "A1", "1.13", "remove the unit"}},
             Expect{3,
                    {"1-2", "FAILED", "erasing the flash: timeout",
                     "unplug and plug in again to retry"}},
             Expect{
                 4,
                 {"1-3", "SET ASIDE", "quarantine: set aside after 2 attempts", "remove the unit"}},
             Expect{5, {"1-4", "already updated", "remove the unit"}},
             Expect{6, {"1-5", "program", "40 %", "E5"}},
         }) {
        for (const auto& word : e.words) {
            EXPECT_NE(lines[e.line].find(word), std::string::npos)
                << "line " << e.line << " lacks \"" << word << "\": " << lines[e.line];
        }
    }
}

// Width 40 is well below what the failed socket's cause and advice need, so its line has to be
// shortened. A line must stay strictly under the width, at most 39 bytes. Length is checked on the
// plain lines alone, since colour sequences add bytes that take no room on the screen.
TEST(StationBoard, ColourOnlyWhenWantedAndNoLineLongerThanTheTerminal) {
    BoardStyle plain;
    plain.width = 40;
    for (const auto& line : boardLines(board(), firmware(), plain)) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_LT(line.size(), 40u) << line;
    }
    BoardStyle coloured = plain;
    coloured.colour = true;
    const auto lines = boardLines(board(), firmware(), coloured);
    // rfind with position 0 can match only at the start of the string, so the comparison means
    // "begins with this colour sequence".
    EXPECT_EQ(lines[2].rfind("\x1b[32m", 0), 0u) << lines[2];  // passed: green
    EXPECT_EQ(lines[3].rfind("\x1b[31m", 0), 0u) << lines[3];  // failed: red
    EXPECT_EQ(lines[5].rfind("\x1b[33m", 0), 0u) << lines[5];  // already updated: yellow
}

TEST(StationBoard, NoColourWhenNoColorIsSetOrNoTerminal) {
    // The variable belongs to the whole process and may be inherited from the shell running the
    // tests. Clearing it first makes the terminal argument alone decide, and clearing it at the
    // end keeps "1" from reaching later tests.
    setVariable("NO_COLOR", nullptr);
    EXPECT_TRUE(colourWanted(true));
    EXPECT_FALSE(colourWanted(false));
    setVariable("NO_COLOR", "1");
    EXPECT_FALSE(colourWanted(true));
    setVariable("NO_COLOR", nullptr);
}

TEST(StationBoard, OutsideTextCannotActOnTheTerminal) {
    auto b = board();
    // Socket 1 is the failed one, whose line shows both serial and cause, so both texts reach the
    // output. ESC [2J would clear the screen, and a carriage return would let the text after it
    // overwrite the line.
    b.sockets[1].serial = "X\x1b[2J";
    b.sockets[1].cause = "bad\rcause\n";
    const auto lines = boardLines(b, firmware(), BoardStyle{});
    for (const auto& line : lines) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    // The line for a finished socket is made by a separate function, so its escaping is checked on
    // its own.
    EXPECT_EQ(socketEndLine(b.sockets[1]).find('\x1b'), std::string::npos);
}

TEST(StationBoard, TimesAreUtcWithTheDate) {
    // A default-constructed system_clock time point is the Unix epoch, which gives an expected
    // text that does not depend on the local time zone.
    EXPECT_EQ(stationTime(std::chrono::system_clock::time_point{} + std::chrono::seconds(0)),
              "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace norvane::cli
