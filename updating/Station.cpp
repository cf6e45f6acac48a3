// SPDX-License-Identifier: MIT
#include "updating/Station.h"

#include <algorithm>
#include <set>

namespace norvane::updating {

namespace {

// Decides from each look at the bus which devices to update, and keeps what is known of their
// sockets and units. look() turns a Waiting socket into a Running one, finished() gives it its end
// state and records the attempt, and a later look() empties it once its place is no longer seen.
// Unit entries outlive that emptying, so earlier attempts and passes still count when a unit is
// put back. running_ goes up in look() and down in finished(), so each started device needs its
// finished() call before the station can be done.
Socket emptySocket(const std::string& place, Station::WallTime now) {
    Socket socket;
    socket.place = place;
    socket.since = now;
    return socket;
}

}  // namespace

// Walks both texts together, comparing runs of digits as numbers and the rest character by
// character. For "1-2" and "1-10" the "1" and the dash match, then "2" is shorter than "10", so
// "1-2" comes first. The digits are not converted, so a long run cannot overflow.
bool placeBefore(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i] >= '0' && a[i] <= '9';
        const bool digitB = b[j] >= '0' && b[j] <= '9';
        if (digitA && digitB) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && a[endA] >= '0' && a[endA] <= '9') {
                ++endA;
            }
            while (endB < b.size() && b[endB] >= '0' && b[endB] <= '9') {
                ++endB;
            }
            // numbers by their value: without leading zeros, the shorter is the smaller
            std::string_view numberA = a.substr(i, endA - i);
            std::string_view numberB = b.substr(j, endB - j);
            // One digit is left standing, so "00" and "0" both end as "0" and compare equal.
            while (numberA.size() > 1 && numberA.front() == '0') {
                numberA.remove_prefix(1);
            }
            while (numberB.size() > 1 && numberB.front() == '0') {
                numberB.remove_prefix(1);
            }
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            // With equal lengths, text order is also number order.
            if (numberA != numberB) {
                return numberA < numberB;
            }
            // The runs may differ in length through leading zeros, so each side skips its own.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // At least one text is used up here. The one with less left comes first, as "1-1" before
    // "1-1.2"; equal remainders give false, as std::sort requires for equal places.
    return a.size() - i < b.size() - j;
}

// The reference points into `device` and must not be used after it is gone.
const std::string& placeOf(const PresentDevice& device) {
    return device.port.empty() ? device.path : device.port;
}

// Counts units, not attempts, and a failed unit that may still be retried is not finished yet.
// With no count set the station ends only through stop().
bool Station::countReached() const {
    if (settings_.count <= 0) {
        return false;
    }
    int finished = 0;
    for (const auto& [key, unit] : units_) {
        finished += unit.finished ? 1 : 0;
    }
    return finished >= settings_.count;
}

bool Station::updatingUnitWithoutSerial() const {
    for (const auto& [place, socket] : sockets_) {
        if (socket.state == SocketState::Running && !socket.serial) {
            return true;
        }
    }
    return false;
}

bool Station::taking() const {
    return !stopped_ && !countReached();
}

std::string Station::unitOf(const PresentDevice& device, const Socket& socket) const {
    if (device.serial) {
        return unitKeyOf(*device.serial, "", placeOf(device));
    }
    if (socket.serial) {
        return unitKeyOf(*socket.serial, "", placeOf(device));  // the same unit, re-enumerated
    }
    // met without one (boot mode): the unit its place last held, left there in boot mode
    const auto last = lastSerialAt_.find(placeOf(device));
    return unitKeyOf(last == lastSerialAt_.end() ? "" : last->second, "", placeOf(device));
}

// The first pass goes over the devices present and fills or refreshes their sockets; the second
// empties the sockets whose place was not among them. A device that is not taken leaves its socket
// Waiting, so a later look considers it again.
Station::Look Station::look(const std::vector<PresentDevice>& present, WallTime now) {
    Look result;
    std::set<std::string> seen;
    for (const auto& device : present) {
        const auto& place = placeOf(device);
        // Only the first device listed at a place counts in one look, so one socket cannot start
        // two updates.
        if (!seen.insert(place).second) {
            continue;
        }
        auto& socket = sockets_[place];
        socket.place = place;
        if (socket.state != SocketState::Waiting) {
            const bool otherUnit =
                socket.serial && device.serial && *socket.serial != *device.serial;
            // A Running socket is kept whatever serial shows up, because its job still has to
            // report to finished().
            if (!otherUnit || socket.state == SocketState::Running) {
                if (device.serial) {
                    socket.serial = device.serial;  // boot mode first, audio mode now
                }
                continue;
            }
            // swapped between two looks: the unit before has left
            result.pulledOut.push_back(place);
            // The socket is Waiting again, so the new unit can be taken further down in this same
            // look. Its place may then be in both `pulledOut` and `start`.
            socket = emptySocket(place, now);
        }
        if (!taking()) {
            continue;
        }
        if (device.port.empty() && updatingUnitWithoutSerial()) {
            // Without ports a unit's place changes with its mode: the unit being updated may
            // be this one, back on its other path. Wait until its job has said who it is.
            continue;
        }
        const std::string key = unitOf(device, socket);
        const bool known = units_.contains(key);
        if (!known && settings_.count > 0 && static_cast<int>(units_.size()) >= settings_.count) {
            continue;  // every unit the station was asked for is taken
        }
        // A new entry holds one of the wanted places from now on, before its update has ended.
        // With a count of 4, a fifth unknown unit is passed over above even while the first four
        // still run.
        Unit& unit = units_[key];
        socket.unit = key;
        socket.serial = device.serial;
        socket.attempts = unit.attempts;
        socket.since = now;
        if (unit.passed && !settings_.reflash) {
            socket.state = SocketState::AlreadyUpdated;
            result.alreadyUpdated.push_back(place);
            continue;
        }
        // With maxAttempts 3, a unit put back after its third failure stops here and no fourth
        // update starts.
        if (settings_.maxAttempts > 0 && !unit.passed && unit.attempts >= settings_.maxAttempts) {
            socket.state = SocketState::SetAside;
            socket.cause.clear();
            result.setAside.push_back(place);
            continue;
        }
        socket.state = SocketState::Running;
        socket.progress = ProgressPoint{};
        socket.versionAfter.reset();
        socket.cause.clear();
        ++running_;
        result.start.push_back(device);
    }
    for (auto& [place, socket] : sockets_) {
        // A running unit is followed by its job; any other socket whose port is empty at a
        // look was emptied by hand.
        if (!seen.contains(place) && socket.state != SocketState::Waiting &&
            socket.state != SocketState::Running) {
            result.pulledOut.push_back(place);
            // Reset in place rather than erased, which keeps the loop's iterator valid and the
            // place on the board.
            socket = emptySocket(place, now);
        }
    }
    return result;
}

// A point that arrives once the socket is no longer Running is dropped, so it cannot change an
// ended socket.
void Station::progress(const std::string& place, const ProgressPoint& point) {
    const auto socket = sockets_.find(place);
    if (socket != sockets_.end() && socket->second.state == SocketState::Running) {
        socket->second.progress = point;
    }
}

void Station::finished(const std::string& place, const UpdateOutcome& outcome, WallTime started,
                       WallTime now) {
    const auto found = sockets_.find(place);
    // A repeated call for the same update ends here, so running_ is lowered once per start.
    if (found == sockets_.end() || found->second.state != SocketState::Running) {
        return;
    }
    Socket& socket = found->second;
    --running_;

    // who the unit turned out to be: the serial read after the update names it best
    const auto serial = outcome.serial() ? outcome.serial() : socket.serial;
    if (serial) {
        socket.serial = serial;
        // Lets unitOf() name a device that later shows up here without a serial.
        lastSerialAt_[place] = *serial;
    }
    std::string key = socket.unit;
    if (serial && key != unitKeyOf(*serial, "", place)) {
        // met without a serial and known by its place until now
        const std::string named = unitKeyOf(*serial, "", place);
        // The entry moves from a key such as "port 1-3" to "SN123" with its attempts. The old key
        // goes in either case, so one unit does not take up two of the wanted count.
        auto before = units_.extract(key);
        if (!before.empty() && !units_.contains(named)) {
            before.key() = named;
            units_.insert(std::move(before));
        }
        key = named;
    }
    Unit& unit = units_[key];
    ++unit.attempts;
    socket.unit = key;
    socket.attempts = unit.attempts;
    socket.since = now;
    socket.versionAfter = outcome.after ? outcome.after->version : std::nullopt;
    socket.cause.clear();

    Attempt attempt;
    attempt.unit = key;
    attempt.port = place;
    attempt.result = std::string(resultWord(outcome.result));
    attempt.started = started;
    attempt.ended = now;
    switch (outcome.result) {
        case UpdateResult::Passed:
            socket.state = SocketState::Passed;
            unit.passed = true;
            unit.finished = true;
            break;
        case UpdateResult::PassedWithWarnings:
            socket.state = SocketState::PassedWithWarnings;
            for (const auto& warning : outcome.warnings) {
                socket.cause += (socket.cause.empty() ? "" : "; ") + warning;
            }
            attempt.cause = socket.cause;
            // Finished for the count, but not passed: when put back it is not reported as already
            // updated.
            unit.passed = false;
            unit.finished = true;
            break;
        case UpdateResult::Failed:
        case UpdateResult::Interrupted:
            socket.cause = outcome.failure ? outcome.failure->text() : outcome.status;
            // in the words the history's record keeps, so a summary reads the same from either
            attempt.cause =
                outcome.failure
                    ? history::failureRecord("update", *outcome.failure).value("text", socket.cause)
                    : socket.cause;
            unit.passed = false;
            // With maxAttempts 2, the first failure gives Failed and the second SetAside, which
            // also finishes the unit for the count. Without a limit, failures alone do not finish
            // a unit.
            if (settings_.maxAttempts > 0 && unit.attempts >= settings_.maxAttempts) {
                socket.state = SocketState::SetAside;
                unit.finished = true;
            } else {
                socket.state = SocketState::Failed;
            }
            break;
    }
    attempts_.push_back(std::move(attempt));
}

// Returns a copy, so the caller can go on using it while the station changes.
Socket Station::socketAt(const std::string& place) const {
    const auto found = sockets_.find(place);
    return found == sockets_.end() ? Socket{} : found->second;
}

StationBoard Station::board() const {
    StationBoard board;
    for (const auto& [place, socket] : sockets_) {
        board.sockets.push_back(socket);
    }
    // The map is in plain text order, which puts "1-10" before "1-2".
    std::sort(board.sockets.begin(), board.sockets.end(),
              [](const Socket& a, const Socket& b) { return placeBefore(a.place, b.place); });
    board.summary = summarize(attempts_);
    board.running = running_;
    board.taking = taking();
    return board;
}

}  // namespace norvane::updating
