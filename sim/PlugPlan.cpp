// SPDX-License-Identifier: MIT
#include "sim/PlugPlan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/Echo.h"

namespace norvane::sim {
namespace {

// Turns the text of a plug plan into events in order of time and refuses plans that contradict
// themselves. The text is cut at commas, each entry is parsed and range-checked by itself, then
// the sorted entries are replayed against a table of which devices are plugged. Each event travels
// with its source text until that replay is done, so an error can quote the entry as written.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "12", "0.25": digits, at most one point with digits after it; no sign, no exponent.
std::chrono::nanoseconds parseSeconds(std::string_view text) {
    const auto point = text.find('.');
    // Without a point, find returns npos and substr takes the whole text.
    const auto whole = text.substr(0, point);
    const auto fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // Checked by hand because stod would also take signs, exponents and "inf". ".5" and "2." are
    // refused too.
    const bool wellFormed =
        !whole.empty() && std::all_of(whole.begin(), whole.end(), isDigit) &&
        (point == std::string_view::npos ||
         (!fraction.empty() && std::all_of(fraction.begin(), fraction.end(), isDigit)));
    // Seven digits are at most 9999999 s, about 1e16 ns, which fits 64 bits easily. The message is
    // empty because parseEntry catches this and writes its own.
    if (!wellFormed || whole.size() > 7) {
        throw std::invalid_argument("");
    }
    const double seconds = std::stod(std::string(text));
    // Rounds to the nearest nanosecond, since many decimals have no exact double; cutting off
    // could lose one. "0.25" gives 250000000.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

PlugEvent parseEntry(std::string_view entry, int devices) {
    const std::string quoted = "\"" + platform::echo(entry) + "\"";
    const auto colon = entry.find(':');
    // Makes sure a character follows the colon before the sign is read: "2:" has its colon at 1
    // and size 2, and 3 > 2 refuses it. "2:+" gets past here and fails below on its empty number.
    if (colon == std::string_view::npos || colon + 2 > entry.size()) {
        throw std::invalid_argument("plug plan entry " + quoted +
                                    " is not SECONDS:+K or SECONDS:-K");
    }
    PlugEvent event;
    try {
        event.at = parseSeconds(entry.substr(0, colon));
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("plug plan entry " + quoted +
                                    ": the time must be seconds, e.g. 2 or 0.5");
    }
    const char sign = entry[colon + 1];
    const auto number = entry.substr(colon + 2);
    // The limit of three digits keeps stoi from overflowing; the range check below then sets the
    // real bound.
    if ((sign != '+' && sign != '-') || number.empty() || number.size() > 3 ||
        !std::all_of(number.begin(), number.end(), isDigit)) {
        throw std::invalid_argument("plug plan entry " + quoted +
                                    " is not SECONDS:+K or SECONDS:-K");
    }
    event.attach = sign == '+';
    event.device = std::stoi(std::string(number));
    if (event.device < 1 || event.device > devices) {
        throw std::invalid_argument("plug plan entry " + quoted + " names device " +
                                    std::to_string(event.device) + " of " +
                                    std::to_string(devices));
    }
    return event;
}

}  // namespace

std::vector<PlugEvent> parsePlugPlan(std::string_view text, int devices) {
    std::vector<std::pair<PlugEvent, std::string>> entries;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const auto entry = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // An empty plan or a trailing comma yields an empty entry, which parseEntry refuses.
        entries.emplace_back(parseEntry(entry, devices), std::string(entry));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    // Sorting comes before the replay, so "3:-1,2:+1" is valid. It must be stable: "5:-1,5:+1"
    // means out and in again, and swapping the two would change the plan.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.at < b.first.at; });
    std::map<int, bool> plugged;  // a device the plan names starts unplugged
    std::vector<PlugEvent> plan;
    for (const auto& [event, entry] : entries) {
        // The first mention of a device inserts false, so its first event must plug it in. In
        // "2:+1,3:+1" the second entry finds true and is refused.
        bool& in = plugged[event.device];
        if (event.attach == in) {
            throw std::invalid_argument("plug plan entry \"" + entry + "\" " +
                                        (event.attach
                                             ? "plugs device " + std::to_string(event.device) +
                                                   " that is already plugged in"
                                             : "pulls out device " + std::to_string(event.device) +
                                                   " that is not plugged in"));
        }
        in = event.attach;
        plan.push_back(event);
    }
    return plan;
}

}  // namespace norvane::sim
