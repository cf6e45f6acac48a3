// SPDX-License-Identifier: MIT
// The station's options as both programs read them: values checked, normalised, refused with
// the option's name.

#include "updating/StationOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/History.h"
#include "updating/StationRunner.h"

namespace norvane::updating {
namespace {

using Args = std::vector<std::string>;

// Both "--name value" and "--name=value" are accepted, and arguments the station does not take end
// up in rest in their original order.
TEST(StationOptions, ValuesAreReadInBothFormsAndOtherArgumentsAreLeft) {
    // Upper case on purpose: the check below expects lower-case digits, so the digest is
    // normalised while it is read and can later be compared as plain text.
    const std::string digest(64, 'A');
    const auto read = readStationArguments(
        {"--count", "16", "--max-attempts=3", "--reflash", "--expect-version", "1.05",
         "--allow-sha256", digest, "--allow-sha256=" + std::string(64, '0'), "--require-history",
         "--operator", "Ann Lee", "--station-id=line-3", "--no-bell", "--simulate", "fw.bin"});
    ASSERT_EQ(read.error, "");
    const auto& c = read.choices;
    EXPECT_EQ(c.count, 16);
    EXPECT_EQ(c.maxAttempts, 3);
    EXPECT_TRUE(c.reflash);
    EXPECT_EQ(c.expectVersion, "1.5");  // as the device reports it
    EXPECT_EQ(c.allowedSha256, (Args{std::string(64, 'a'), std::string(64, '0')}));
    EXPECT_TRUE(c.requireHistory);
    EXPECT_EQ(c.operatorName, "Ann Lee");
    EXPECT_EQ(stationIdOf(c), "line-3");
    EXPECT_TRUE(c.noBell);
    EXPECT_EQ(read.rest, (Args{"--simulate", "fw.bin"}));
}

TEST(StationOptions, RefusalsNameTheOption) {
    struct Case {
        Args args;
        const char* error;
    };
    // The last digest has the full 64 characters, so only the check of its characters can refuse
    // it; the one before it fails on length alone. In "1.256" the minor number is one more than a
    // byte can hold.
    for (const Case& c : {
             Case{{"--count", "0"}, "--count: "},
             Case{{"--count"}, "--count needs a value (N)"},
             Case{{"--max-attempts", "x"}, "--max-attempts: "},
             Case{{"--expect-version", "1"}, "--expect-version: give the version as X.Y"},
             Case{{"--expect-version", "1.256"}, "--expect-version: give the version as X.Y"},
             Case{{"--expect-version", "1.2.3"}, "--expect-version: give the version as X.Y"},
             Case{{"--allow-sha256", std::string(63, 'a')}, "--allow-sha256: give the SHA-256"},
             Case{{"--allow-sha256", std::string(63, 'a') + "g"},
                  "--allow-sha256: give the SHA-256"},
             Case{{"--reflash=yes"}, "--reflash takes no value"},
             Case{{"--operator", ""}, "--operator: must not be empty"},
         }) {
        SCOPED_TRACE(c.args.front());
        const auto read = readStationArguments(c.args);
        // rfind from position 0 can match only at the start, so the table needs just the beginning
        // of each message. An accepted value leaves the error empty and fails here too.
        EXPECT_EQ(read.error.rfind(c.error, 0), 0u) << read.error;
    }
}

TEST(StationOptions, TheStationIdIsTheHostNameUnlessGiven) {
    StationChoices choices;
    // Compared with hostName() and not with a fixed text, so the test holds on whatever machine
    // runs it.
    EXPECT_EQ(stationIdOf(choices), history::hostName());
    choices.stationId = "bench-2";
    EXPECT_EQ(stationIdOf(choices), "bench-2");
}

TEST(StationOptions, AFileIsAllowedByItsDigestOnlyWhenAListIsGiven) {
    const std::string digest(64, 'b');
    // An empty list means no restriction; it does not mean that nothing is allowed.
    EXPECT_TRUE(firmwareAllowed(digest, {}));
    // The match is the second entry, so looking at the first one alone would not be enough.
    EXPECT_TRUE(firmwareAllowed(digest, {std::string(64, 'c'), digest}));
    EXPECT_FALSE(firmwareAllowed(digest, {std::string(64, 'c')}));
}

}  // namespace
}  // namespace norvane::updating
