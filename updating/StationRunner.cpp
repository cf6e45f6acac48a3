// SPDX-License-Identifier: MIT
#include "updating/StationRunner.h"

#include <algorithm>
#include <list>
#include <thread>
#include <utility>

#include "updating/UnitUpdate.h"

namespace norvane::updating {

// One unit's update on a thread of its own. The worker writes, the station's thread reads:
// everything shared is atomic or under the mutex.
struct StationRunner::Worker {
    // The fields down to `started` are filled in before the thread starts and not reassigned
    // afterwards, so both threads read them without the mutex.
    PresentDevice unit;
    std::string place;
    std::unique_ptr<DeviceContext> context;
    platform::Clock::Duration startedAt{0};  // the shared time it was started at
    std::chrono::system_clock::time_point started;
    std::mutex mutex;
    ProgressPoint progress;
    // Tells a real point from the default one, so the station is not given progress before there
    // is some.
    bool progressed = false;
    // Set as the worker's last step; the outcome is read only after this is seen and the thread
    // joined.
    std::atomic<bool> finished{false};
    UpdateOutcome outcome;
    std::vector<std::string> historyTrouble;
    // Declared last, so it is destroyed first: its destructor joins the thread while the fields
    // the thread uses still exist.
    std::jthread thread;
};

// station_ is built from the settings_ member because the parameter has been moved from, so
// settings_ has to be declared before station_.
StationRunner::StationRunner(platform::DeviceIo& io, platform::Clock& clock,
                             const FlashImage& image, MakeContext makeContext,
                             StationRunSettings settings)
    : io_(io),
      clock_(clock),
      image_(image),
      makeContext_(std::move(makeContext)),
      settings_(std::move(settings)),
      station_(settings_.rules) {}

StationRunner::~StationRunner() = default;

StationBoard StationRunner::board() const {
    std::lock_guard lock(boardMutex_);
    return station_.board();
}

// Each round looks at the bus, starts a worker thread for every unit to update, collects the
// workers that have finished, and then ends or sleeps. station_ is touched only under boardMutex_,
// and the listener is called with that lock released. The loop ends when the station takes no more
// units and none is running, so a stop still lets current updates finish.
StationResult StationRunner::run(StationListener& listener, const flash::StopRequest* stop) {
    StationResult result;
    std::list<Worker> workers;  // stable addresses for the threads
    bool stopSaid = false;
    const auto stopStation = [&](const std::string& why) {
        {
            std::lock_guard lock(boardMutex_);
            // If the station has already stopped taking units, by an earlier stop or a reached
            // count, the listener is not told again.
            if (!station_.taking()) {
                return;
            }
            station_.stop();
        }
        if (!stopSaid) {
            stopSaid = true;
            listener.stopping(why);
        }
    };
    const auto socketAt = [&](const std::string& place) {
        std::lock_guard lock(boardMutex_);
        return station_.socketAt(place);
    };

    for (;;) {
        listener.lookBegins();
        if (stopAsked_ || (stop != nullptr && stop->requested())) {
            stopStation("a stop was asked for");
        }
        // Read before the bus is scanned and shared by all units started in this look.
        const auto lookedAt = clock_.sharedNow();
        const auto now = std::chrono::system_clock::now();
        const auto present = presentDevices(io_);
        Station::Look look;
        {
            std::lock_guard lock(boardMutex_);
            look = station_.look(present, now);
        }
        // Reported before the starts, so for a swapped unit the listener hears the old one leave
        // before the new one arrives.
        for (const auto& place : look.pulledOut) {
            listener.detached(place);
        }
        for (const auto& place : look.alreadyUpdated) {
            // No update ran for this visit, so there is no outcome to pass.
            listener.unitEnded(socketAt(place), nullptr);
        }
        for (const auto& place : look.setAside) {
            listener.unitEnded(socketAt(place), nullptr);
        }
        for (const auto& unit : look.start) {
            listener.attached(unit);
            auto& worker = workers.emplace_back();
            worker.unit = unit;
            worker.place = placeOf(unit);
            worker.context = makeContext_();
            worker.startedAt = lookedAt;
            worker.started = now;
            ++running_;
            // updateStarted, progressed, waiting and updateFinished reach the listener from this
            // thread, and several workers may call at once, so a listener has to cope with
            // concurrent calls.
            worker.thread = std::jthread([this, &listener, w = &worker] {
                listener.updateStarted(w->unit);
                UnitUpdateHooks hooks;
                hooks.progress = [&listener, w](const ProgressPoint& point) {
                    {
                        std::lock_guard lock(w->mutex);
                        w->progress = point;
                        w->progressed = true;
                    }
                    listener.progressed(w->unit, point);
                };
                hooks.claimWait = settings_.claimWait;
                hooks.waiting = [&listener, w](const std::string& text) {
                    listener.waiting(w->unit, text);
                };
                // A copy for each worker, so that its history warnings land in its own list.
                JobSettings job = settings_.job;
                job.historyWarning = [w](const std::string& text) {
                    std::lock_guard lock(w->mutex);
                    w->historyTrouble.push_back(text);
                };
                auto outcome =
                    updateUnit(*w->context, w->unit, image_, clock_, w->startedAt, job, hooks);
                // Called before `finished` is set, so the listener gets updateFinished before
                // unitEnded for the same unit.
                listener.updateFinished(w->unit, outcome);
                {
                    std::lock_guard lock(w->mutex);
                    w->outcome = std::move(outcome);
                }
                w->finished = true;
            });
        }

        for (auto it = workers.begin(); it != workers.end();) {
            Worker& worker = *it;
            if (!worker.finished) {
                std::lock_guard lock(worker.mutex);
                if (worker.progressed) {
                    // Taken while the worker's mutex is held. Any code that needs both locks must
                    // keep this order, or two threads could block each other.
                    std::lock_guard boardLock(boardMutex_);
                    station_.progress(worker.place, worker.progress);
                }
                ++it;
                continue;
            }
            // After the join nothing else writes to the worker, so its outcome and history trouble
            // are read below without the mutex.
            worker.thread.join();
            --running_;
            {
                std::lock_guard lock(boardMutex_);
                station_.finished(worker.place, worker.outcome, worker.started,
                                  std::chrono::system_clock::now());
            }
            listener.unitEnded(socketAt(worker.place), &worker.outcome);
            for (const auto& text : worker.historyTrouble) {
                ++result.historyRecordsMissing;
                listener.historyTrouble(text);
                if (settings_.requireHistory) {
                    stopStation("a history record could not be written");
                }
            }
            // The outcome is moved away here, so this has to follow unitEnded, whose pointer
            // refers to it.
            result.updates.push_back({worker.unit, std::move(worker.outcome)});
            it = workers.erase(it);
        }

        bool done = false;
        {
            std::lock_guard lock(boardMutex_);
            // Asked after the finished workers are collected, so the last one to end lets the loop
            // stop in the same round.
            done = station_.done();
        }
        if (done) {
            break;
        }
        listener.lookEnded(board());
        if (!workers.empty()) {
            // While updates run the bus is looked at on the wall clock: on virtual time the
            // bus keeps up with the updates' own times, and a sleep here would move it ahead
            // of them.
            std::this_thread::sleep_for(settings_.interval);
        } else {
            // With no update running, the wait goes through the shared clock.
            clock_.sleepFor(settings_.interval);
        }
    }
    result.board = board();
    // A run without any units counts as a success, since 0 passed equals 0 units, unless a
    // required history record is missing.
    result.success = result.board.summary.allPassed() &&
                     (!settings_.requireHistory || result.historyRecordsMissing == 0);
    return result;
}

// An empty list allows every file. The comparison is exact, so the digest must be in lower case to
// match entries from --allow-sha256.
bool firmwareAllowed(const std::string& digest, const std::vector<std::string>& allowed) {
    return allowed.empty() || std::find(allowed.begin(), allowed.end(), digest) != allowed.end();
}

}  // namespace norvane::updating
