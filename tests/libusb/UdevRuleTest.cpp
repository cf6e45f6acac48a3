// SPDX-License-Identifier: MIT
// The udev rule must open every identity the program looks for to the user.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "device/KnownDevices.h"

namespace norvane {
namespace {

// Turns each matching rule line into the "vid_…&pid_…" form of the known identities' match strings
// and compares the two as sets, so order and duplicates do not count.
TEST(UdevRule, CoversEveryIdentityTheProgramSearches) {
    std::ifstream in(NORVANE_UDEV_RULE_FILE);
    ASSERT_TRUE(in) << "cannot read " << NORVANE_UDEV_RULE_FILE;
    std::set<std::string> covered;
    // A rule counts only with these keys in this order on one line and lower-case hex digits; the
    // "re" delimiter is needed because the pattern itself contains )".
    const std::regex rule(
        R"re(SUBSYSTEM=="usb".*ATTR\{idVendor\}=="([0-9a-f]{4})".*ATTR\{idProduct\}=="([0-9a-f]{4})".*TAG\+="uaccess")re");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!line.empty() && line[0] != '#' && std::regex_search(line, m, rule)) {
            covered.insert("vid_" + m[1].str() + "&pid_" + m[2].str());
        }
    }
    std::set<std::string> wanted;
    for (const auto& identity : allIdentities()) {
        wanted.insert(std::string(identity.match));
    }
    // Equality checks both directions: a rule for an identity missing from allIdentities() fails
    // too.
    EXPECT_EQ(covered, wanted);
}

}  // namespace
}  // namespace norvane
