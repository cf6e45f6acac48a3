// SPDX-License-Identifier: MIT
#pragma once

// A station at work: it looks at the bus at the monitor's interval, starts a worker thread per
// unit the station's rules take (each with its own device context and time), follows their
// progress, and ends when the rules say so. Its faces (the command line's board and lines, the
// window's socket board, --events) are listeners and readers of its board; none decides
// anything.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/KnownDevices.h"
#include "flash/StopRequest.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "updating/DeviceContext.h"
#include "updating/Station.h"
#include "updating/UpdateJob.h"

namespace norvane::updating {

struct StationRunSettings {
    StationSettings rules;
    // What every unit's job is given: the history, the file and its digest, the operator,
    // the station, the version expected after.
    JobSettings job;
    // A history record that cannot be written stops the station taking new units.
    bool requireHistory = false;
    std::chrono::milliseconds interval{100};    // between two looks at the bus
    std::chrono::milliseconds claimWait{5000};  // for a unit another program holds
};

// What a station's face is told. On the station's thread, one call at a time, unless said.
class StationListener {
  public:
    virtual ~StationListener() = default;
    // A look at the bus begins, and has ended with the board as it now stands.
    virtual void lookBegins() {}
    virtual void lookEnded(const StationBoard& board) { static_cast<void>(board); }
    virtual void attached(const PresentDevice& unit) { static_cast<void>(unit); }
    virtual void detached(const std::string& place) { static_cast<void>(place); }
    // A socket's unit came to an end: its update ended (`outcome`), or it was put back and is
    // already updated or set aside (no outcome: nothing was written).
    virtual void unitEnded(const Socket& socket, const UpdateOutcome* outcome) {
        static_cast<void>(socket);
        static_cast<void>(outcome);
    }
    // The station takes no new units: a stop was asked for, or a history record required
    // could not be written (`why`).
    virtual void stopping(const std::string& why) { static_cast<void>(why); }
    // A history record could not be written (the job's words).
    virtual void historyTrouble(const std::string& text) { static_cast<void>(text); }

    // On the unit's worker thread, while other workers call them too:
    virtual void updateStarted(const PresentDevice& unit) { static_cast<void>(unit); }
    virtual void progressed(const PresentDevice& unit, const ProgressPoint& point) {
        static_cast<void>(unit);
        static_cast<void>(point);
    }
    virtual void updateFinished(const PresentDevice& unit, const UpdateOutcome& outcome) {
        static_cast<void>(unit);
        static_cast<void>(outcome);
    }
    virtual void waiting(const PresentDevice& unit, const std::string& text) {
        static_cast<void>(unit);
        static_cast<void>(text);
    }
};

// How a shift ended.
struct StationResult {
    StationBoard board;
    struct Update {
        PresentDevice unit;
        UpdateOutcome outcome;
    };
    std::vector<Update> updates;  // in the order they ended
    int historyRecordsMissing = 0;
    // Every unit seen ended passed, and the history was kept where it had to be.
    bool success = false;
};

class StationRunner {
  public:
    using MakeContext = std::function<std::unique_ptr<DeviceContext>()>;

    StationRunner(platform::DeviceIo& io, platform::Clock& clock, const FlashImage& image,
                  MakeContext makeContext, StationRunSettings settings);
    StationRunner(const StationRunner&) = delete;
    StationRunner& operator=(const StationRunner&) = delete;
    ~StationRunner();

    // Runs the shift until the rules end it (--count) or a stop, and every running update
    // has ended (an update is never stopped). `stop`: a request from outside (a signal) that
    // stops it as stop() does.
    [[nodiscard]] StationResult run(StationListener& listener,
                                    const flash::StopRequest* stop = nullptr);

    // From any thread: take no new units; the running updates go on.
    void stop() { stopAsked_ = true; }
    // From any thread: the board as it stands.
    [[nodiscard]] StationBoard board() const;
    // From any thread: units are being updated now.
    [[nodiscard]] bool updating() const { return running_.load() > 0; }

  private:
    struct Worker;

    platform::DeviceIo& io_;
    platform::Clock& clock_;
    const FlashImage& image_;
    MakeContext makeContext_;
    StationRunSettings settings_;
    std::atomic<bool> stopAsked_{false};
    std::atomic<int> running_{0};
    mutable std::mutex boardMutex_;
    Station station_;  // written by run()'s thread under boardMutex_
};

// Whether a firmware file of SHA-256 `digest` may be flashed: any when `allowed` is empty,
// else only one of them (lower-case hexadecimal both).
[[nodiscard]] bool firmwareAllowed(const std::string& digest,
                                   const std::vector<std::string>& allowed);

}  // namespace norvane::updating
