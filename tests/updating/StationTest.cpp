// SPDX-License-Identifier: MIT
// The station's rules: a socket holds its unit until its port is seen empty, a unit is known
// by its serial across its re-enumeration and its replugs, a unit that passed is not flashed
// again, a failed one is retried after a replug and set aside after its attempts, --count
// counts units, and the board's totals count units, not attempts.

#include "updating/Station.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane::updating {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

PresentDevice audio(const std::string& port, const std::string& serial) {
    return {1, allIdentities()[0], "audio#" + port, serial, port};
}
// A unit in boot mode gives no serial, and its path differs from the one audio() makes for the
// same port ("boot#1-1", "audio#1-1"). The port is all the two have in common.
PresentDevice boot(const std::string& port) {
    return {1, allIdentities()[3], "boot#" + port, std::nullopt, port};
}

std::vector<std::string> ports(const std::vector<PresentDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) {
        out.push_back(d.port);
    }
    return out;
}

using Ports = std::vector<std::string>;

// Made-up times stand in for the clock, so an update of a hundred seconds costs the test nothing:
// at(100) is simply 100 seconds after at(0).
Clock::time_point at(int second) {
    return Clock::time_point{} + seconds(1'800'000'000 + second);
}

// Without serialAfter the outcome has no unit seen afterwards. The failure and the warnings are
// filled only for the result they belong to, since the board takes a socket's cause from them.
UpdateOutcome outcomeOf(UpdateResult result, std::optional<std::string> serialAfter,
                        std::string version = "1.13") {
    UpdateOutcome outcome;
    outcome.click = flash::UpdateSequence::ClickResult::Updated;
    outcome.result = result;
    if (serialAfter) {
        outcome.after = UnitSeen{
            .port = "", .path = "", .mode = "audio", .serial = serialAfter, .version = version};
    }
    if (result == UpdateResult::Failed) {
        outcome.failure = hold::OperationFailure::plain("erase failed");
    }
    if (result == UpdateResult::PassedWithWarnings) {
        outcome.warnings = {"the flash may be left writable"};
    }
    return outcome;
}
UpdateOutcome passed(const std::string& serial) {
    return outcomeOf(UpdateResult::Passed, serial);
}
// A failed run brings back no serial, so the station has to count the attempt by what it knew of
// the unit beforehand.
UpdateOutcome failed() {
    return outcomeOf(UpdateResult::Failed, std::nullopt);
}

// The reference points into the board passed in and must not outlive it. With station.board() as
// the argument, read the field within the same expression; to look at more, keep the board in a
// variable first.
const Socket& socketAt(const StationBoard& board, const std::string& place) {
    for (const auto& socket : board.sockets) {
        if (socket.place == place) {
            return socket;
        }
    }
    throw std::runtime_error("no socket " + place);
}

TEST(Station, AUnitIsUpdatedOnceAcrossItsReenumerationAndHeldUntilItsPortIsEmpty) {
    Station station;
    EXPECT_EQ(ports(station.look({audio("1-1", "A")}, at(0)).start), Ports{"1-1"});
    // during the update: boot mode without a serial, then gone: the job follows it
    EXPECT_TRUE(station.look({boot("1-1")}, at(1)).start.empty());
    // The port is empty, but its job is still running: this is the unit's restart, not a pull, so
    // nothing is reported.
    const auto gone = station.look({}, at(2));
    EXPECT_TRUE(gone.start.empty());
    EXPECT_TRUE(gone.pulledOut.empty());
    // From here on an empty port does count as a pull, because the job that explained its absence
    // has ended.
    station.finished("1-1", passed("A"), at(0), at(3));
    // the job saw it back: it stays the unit just updated for as long as it is there
    for (int t = 4; t < 100; t += 10) {
        const auto look = station.look({audio("1-1", "A")}, at(t));
        EXPECT_TRUE(look.start.empty()) << t;
        EXPECT_TRUE(look.pulledOut.empty()) << t;
    }
    EXPECT_EQ(socketAt(station.board(), "1-1").state, SocketState::Passed);
    EXPECT_EQ(socketAt(station.board(), "1-1").versionAfter, "1.13");
    // The first look without the unit after its end frees the socket. The socket stays on the
    // board and goes back to waiting.
    EXPECT_EQ(station.look({}, at(101)).pulledOut, Ports{"1-1"});
    EXPECT_EQ(socketAt(station.board(), "1-1").state, SocketState::Waiting);
}

// A replug however soon after the end, on the same port or another, is told apart by the
// unit's serial: no fixed time decides.
TEST(Station, AUnitPutBackAfterItsPassIsAlreadyUpdatedAndAFailedOneIsRetried) {
    struct Case {
        const char* name;
        bool passes;
        bool reflash;
        const char* portBack;
    };
    for (const Case& c : {Case{"passed, same port", true, false, "1-1"},
                          Case{"passed, another port", true, false, "1-2"},
                          Case{"passed, --reflash", true, true, "1-1"},
                          Case{"failed, same port", false, false, "1-1"},
                          Case{"failed, another port", false, false, "1-2"}}) {
        SCOPED_TRACE(c.name);
        // Zero sets no limit for either number: units are taken with a count of 0, and a failed
        // one is started again with a maxAttempts of 0.
        Station station(StationSettings{.count = 0, .maxAttempts = 0, .reflash = c.reflash});
        ASSERT_EQ(station.look({audio("1-1", "A")}, at(0)).start.size(), 1u);
        station.finished("1-1", c.passes ? passed("A") : failed(), at(0), at(1));
        EXPECT_EQ(station.look({}, at(1)).pulledOut, Ports{"1-1"});  // out 100 ms later
        // The end, the pull and the return all carry the same time, so nothing but the serial can
        // tell this unit from a new one.
        const auto back = station.look({audio(c.portBack, "A")}, at(1));
        // A unit that passed starts again only with reflash set; otherwise its place is listed in
        // alreadyUpdated and not in start. A failed one starts again either way, on its old port
        // or another.
        const bool again = !c.passes || c.reflash;
        EXPECT_EQ(ports(back.start), again ? Ports{c.portBack} : Ports{});
        EXPECT_EQ(back.alreadyUpdated, again ? Ports{} : Ports{c.portBack});
        EXPECT_EQ(socketAt(station.board(), c.portBack).state,
                  again ? SocketState::Running : SocketState::AlreadyUpdated);
    }
}

TEST(Station, AFailedUnitLeftInBootModeIsKnownByTheSerialItsPortLastGave) {
    Station station(StationSettings{.count = 0, .maxAttempts = 2, .reflash = false});
    ASSERT_EQ(station.look({audio("1-1", "A")}, at(0)).start.size(), 1u);
    station.finished("1-1", failed(), at(0), at(1));
    // One attempt of two is used up, so the unit is failed but may still be retried.
    EXPECT_EQ(socketAt(station.board(), "1-1").state, SocketState::Failed);
    // it stays in boot mode: the same unit, not a new attachment
    EXPECT_TRUE(station.look({boot("1-1")}, at(2)).start.empty());
    EXPECT_EQ(station.look({}, at(3)).pulledOut, Ports{"1-1"});
    // The device put back gives no serial. Port 1-1 last gave "A", so this start is A's second
    // attempt and not the first of an unknown unit.
    ASSERT_EQ(station.look({boot("1-1")}, at(4)).start.size(), 1u);
    EXPECT_EQ(socketAt(station.board(), "1-1").unit, "A");
    station.finished("1-1", failed(), at(4), at(5));
    // The second failure reaches maxAttempts, which turns the state from failed to set aside
    // without waiting for another replug.
    EXPECT_EQ(socketAt(station.board(), "1-1").state, SocketState::SetAside);
    EXPECT_EQ(socketAt(station.board(), "1-1").attempts, 2);
    // past its attempts: put back, it is set aside again and never flashed
    EXPECT_EQ(station.look({}, at(6)).pulledOut, Ports{"1-1"});
    const auto back = station.look({boot("1-1")}, at(7));
    EXPECT_TRUE(back.start.empty());
    EXPECT_EQ(back.setAside, Ports{"1-1"});
    const auto summary = station.board().summary;
    // Two runs, one of them begun without a serial, still make one unit with two attempts.
    EXPECT_EQ(summary.units, 1);
    EXPECT_EQ(summary.attempts, 2);
    EXPECT_EQ(summary.notRecovered, 1);
}

TEST(Station, AnotherUnitInTheSocketWithoutAPullSeenIsANewAttachment) {
    Station station;
    ASSERT_EQ(station.look({audio("1-2", "B")}, at(0)).start.size(), 1u);
    station.finished("1-2", passed("B"), at(0), at(1));
    // No look saw the socket empty between B and C. The changed serial alone shows the swap, so
    // the same look reports the pull of B and the start of C, both under 1-2.
    const auto look = station.look({audio("1-2", "C")}, at(2));
    EXPECT_EQ(ports(look.start), Ports{"1-2"});
    EXPECT_EQ(look.pulledOut, Ports{"1-2"});
}

TEST(Station, AnUpdateThatRunsLongIsNeverTakenAsPulledOut) {
    Station station;
    ASSERT_EQ(station.look({audio("1-3", "A")}, at(0)).start.size(), 1u);
    // A hundred seconds without the device do not end the job; only finished() does, which is why
    // one update still counts as running below.
    EXPECT_TRUE(station.look({}, at(100)).pulledOut.empty());
    EXPECT_TRUE(station.look({audio("1-3", "A")}, at(101)).start.empty());
    EXPECT_EQ(station.running(), 1);
}

TEST(Station, CountTakesThatManyUnitsRetriesThemAndEndsWhenAllHaveEnded) {
    Station station(StationSettings{.count = 2, .maxAttempts = 0, .reflash = false});
    // Three units are present and two are wanted, so C gets no start although its socket is free
    // to work.
    const auto look =
        station.look({audio("1-1", "A"), audio("1-2", "B"), audio("1-3", "C")}, at(0));
    EXPECT_EQ(ports(look.start), (Ports{"1-1", "1-2"}));
    station.finished("1-1", passed("A"), at(0), at(1));
    station.finished("1-2", failed(), at(0), at(1));
    // A failed unit keeps its place among the two. The station is therefore not done, and it still
    // takes units so that B can come back.
    EXPECT_FALSE(station.done());  // B has not ended passed yet
    EXPECT_TRUE(station.taking());
    // C is not one of the two; B put back is retried
    EXPECT_TRUE(station.look({audio("1-1", "A"), audio("1-3", "C")}, at(2)).start.empty());
    // The look before this one left out 1-2, which was B's pull. Without that empty look B would
    // still be the unit held in its socket and would not be retried.
    ASSERT_EQ(ports(station.look({audio("1-2", "B"), audio("1-3", "C")}, at(3)).start),
              Ports{"1-2"});
    station.finished("1-2", passed("B"), at(3), at(4));
    EXPECT_TRUE(station.done());
    const auto summary = station.board().summary;
    // A passed at its first attempt and B at its second: two units, three attempts. allPassed()
    // goes by how each unit ended, so B's earlier failure does not count against it.
    EXPECT_EQ(summary.units, 2);
    EXPECT_EQ(summary.passedFirstTime, 1);
    EXPECT_EQ(summary.passedAfterRetry, 1);
    EXPECT_EQ(summary.attempts, 3);
    EXPECT_TRUE(summary.allPassed());
}

TEST(Station, AStopTakesNoNewUnitAndEndsWhenTheRunningOnesHaveEnded) {
    Station station;
    ASSERT_EQ(station.look({audio("1-1", "A")}, at(0)).start.size(), 1u);
    station.stop();
    // A is still in its update and B is new; after the stop neither gives a start.
    EXPECT_TRUE(station.look({audio("1-1", "A"), audio("1-2", "B")}, at(1)).start.empty());
    EXPECT_FALSE(station.done());  // never ends inside an update
    station.finished("1-1", passed("A"), at(0), at(2));
    EXPECT_TRUE(station.done());
    EXPECT_EQ(station.board().summary.passedFirstTime, 1);
}

TEST(Station, AUnitWithoutAPortIsKnownByItsPathAndByItsSerialOnItsNewPath) {
    Station station;
    // With an empty port the path serves as the place, so the two modes of this one unit look like
    // two places.
    const PresentDevice bootA{1, allIdentities()[3], "boot-path", std::nullopt, ""};
    const PresentDevice audioA{1, allIdentities()[0], "audio-path", "A", ""};
    const auto look = station.look({bootA}, at(0));
    ASSERT_EQ(look.start.size(), 1u);
    EXPECT_EQ(placeOf(look.start[0]), "boot-path");
    // it comes back on its audio path: a place of its own, but the same unit
    EXPECT_TRUE(station.look({bootA, audioA}, at(1)).start.empty());
    // The job is ended under the place it was started with, although the unit now sits on its
    // audio path. The serial in the outcome ties the two together.
    station.finished("boot-path", passed("A"), at(0), at(2));
    const auto after = station.look({audioA}, at(3));
    EXPECT_TRUE(after.start.empty());
    // The old path is gone and is reported as pulled out, while the new one starts nothing,
    // because serial A has already passed.
    EXPECT_EQ(after.pulledOut, Ports{"boot-path"});
    EXPECT_EQ(station.board().summary.units, 1);
}

TEST(Station, TheBoardShowsProgressWarningsAndCauses) {
    Station station;
    ASSERT_EQ(station.look({audio("1-1", "A"), audio("1-2", "B")}, at(0)).start.size(), 2u);
    ProgressPoint point;
    point.phase = flash::Phase::Program;
    point.overallPercent = 42;
    // Progress is delivered by place, the same key that finished() takes.
    station.progress("1-1", point);
    EXPECT_EQ(socketAt(station.board(), "1-1").progress.overallPercent, 42);
    station.finished("1-1", outcomeOf(UpdateResult::PassedWithWarnings, "A"), at(0), at(1));
    station.finished("1-2", failed(), at(0), at(1));
    const auto board = station.board();
    EXPECT_EQ(socketAt(board, "1-1").state, SocketState::PassedWithWarnings);
    // The cause is the warning's text for a unit that passed with warnings and the failure's text
    // for one that failed.
    EXPECT_EQ(socketAt(board, "1-1").cause, "the flash may be left writable");
    EXPECT_EQ(socketAt(board, "1-2").cause, hold::OperationFailure::plain("erase failed").text());
    EXPECT_EQ(board.summary.passedWithWarnings, 1);
    EXPECT_EQ(board.summary.notRecovered, 1);
    EXPECT_FALSE(board.summary.allPassed());
}

TEST(Station, PlacesAreInTheOrderPeopleCountThem) {
    // The numbers in a place are compared as numbers: as plain text "1-10" would come before
    // "1-2".
    EXPECT_TRUE(placeBefore("1-2", "1-10"));
    EXPECT_FALSE(placeBefore("1-10", "1-2"));
    // A place comes before the ones below it, so a hub's port precedes the ports behind it.
    EXPECT_TRUE(placeBefore("1-2", "1-2.1"));
    EXPECT_TRUE(placeBefore("1-9", "2-1"));
    EXPECT_TRUE(placeBefore("1-02", "1-3"));
    // Equal places are not before each other, as the standard sort requires of its comparison.
    EXPECT_FALSE(placeBefore("1-3", "1-3"));
    Station station;
    std::vector<PresentDevice> present;
    // Given as 10, 2, 1, so neither the order of arrival nor the order of text would produce the
    // expected list.
    for (const int k : {10, 2, 1}) {
        present.push_back(audio("1-" + std::to_string(k), "S" + std::to_string(k)));
    }
    ASSERT_EQ(station.look(present, at(0)).start.size(), 3u);
    std::vector<std::string> order;
    for (const auto& socket : station.board().sockets) {
        order.push_back(socket.place);
    }
    EXPECT_EQ(order, (Ports{"1-1", "1-2", "1-10"}));
}

}  // namespace
}  // namespace norvane::updating
