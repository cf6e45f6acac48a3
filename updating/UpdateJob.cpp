// SPDX-License-Identifier: MIT
#include "updating/UpdateJob.h"

#include "device/FirmwareVersion.h"
#include "history/History.h"
#include "hold/DeviceGuard.h"

namespace norvane::updating {

// The face's view, with the update's one progress figure taken on the way and the last
// status text kept.
class UpdateJob::Tap final : public flash::ForwardingView {
  public:
    explicit Tap(flash::FlashView& inner) : ForwardingView(inner) {}

    void reset() {
        progress_ = UpdateProgress{};
        status_.clear();
    }
    const std::string& status() const { return status_; }
    const UpdateProgress& progress() const { return progress_; }
    void setListener(std::function<void(const ProgressPoint&)> listener) {
        listener_ = std::move(listener);
    }
    // The update was confirmed: told before the sequence takes the device, so nothing is
    // sent before the answer.
    void setOnConfirmed(std::function<void()> onConfirmed) {
        onConfirmed_ = std::move(onConfirmed);
    }

    void showText(flash::Place place, std::string_view text) override {
        if (place == flash::Place::statusLine) {
            status_ = text;
        }
        ForwardingView::showText(place, text);
    }
    flash::Answer confirmUpdate(std::string_view caption, std::string_view text,
                                std::string_view subject) override {
        const auto answer = ForwardingView::confirmUpdate(caption, text, subject);
        if (answer == flash::Answer::Ok && onConfirmed_) {
            onConfirmed_();
        }
        return answer;
    }
    // The listener hears of the point first, so a face can show the update's figure beside
    // the phase's.
    void progress(flash::Phase phase, std::uint64_t done, std::uint64_t total) override {
        const auto point = progress_.update(phase, done, total);
        if (listener_) {
            listener_(point);
        }
        ForwardingView::progress(phase, done, total);
    }
    void finish(bool completed) {
        const auto point = progress_.finish(completed);
        if (listener_) {
            listener_(point);
        }
    }

  private:
    UpdateProgress progress_;
    std::string status_;
    std::function<void(const ProgressPoint&)> listener_;
    std::function<void()> onConfirmed_;
};

// Hands the "started" record to the history at once (it must be on disk before the erase)
// and keeps the sequence's end for the job, which records it once it knows the rest.
class UpdateJob::Journal final : public flash::UpdateJournal {
  public:
    explicit Journal(UpdateRecorder* recorder) : recorder_(recorder) {}
    void started(const flash::UpdateStarted& facts) noexcept override {
        flashChanged_ = true;
        if (recorder_ != nullptr) {
            recorder_->started(facts);
        }
    }
    void finished(const flash::UpdateFinished&) noexcept override {}
    bool flashChanged() const { return flashChanged_; }

  private:
    UpdateRecorder* recorder_;
    bool flashChanged_ = false;
};

std::optional<std::string> UpdateOutcome::serial() const {
    if (after && after->serial) {
        return after->serial;
    }
    return before.serial;
}

std::optional<PresentDevice> presentDeviceAt(platform::DeviceIo& io, const std::string& path) {
    for (auto& device : presentDevices(io)) {
        if (device.path == path) {
            return device;
        }
    }
    return std::nullopt;
}

UpdateJob::UpdateJob(DeviceContext& device, flash::FlashView& view, platform::Clock& clock,
                     const FlashImage& image)
    : device_(device),
      view_(view),
      clock_(clock),
      image_(image),
      tap_(std::make_unique<Tap>(view)),
      sequence_(std::make_unique<flash::UpdateSequence>(device.chip, *tap_, device.flashState,
                                                        device.flags, device.guard, image)) {}

UpdateJob::~UpdateJob() = default;

void UpdateJob::setProgressListener(std::function<void(const ProgressPoint&)> listener) {
    tap_->setListener(std::move(listener));
}

const ProgressPoint& UpdateJob::progress() const {
    return tap_->progress().last();
}

UnitSeen UpdateJob::look(const PresentDevice& unit, bool readVersion) {
    UnitSeen seen{.port = unit.port,
                  .path = unit.path,
                  .mode = std::string(modeName(unit.identity.path)),
                  .serial = unit.serial,
                  .version = std::nullopt};
    if (unit.identity.path != AccessPath::AudioDriver || !readVersion) {
        return seen;  // no firmware runs (or it is not known to run): no version to read
    }
    // A look of its own at the unit, so the channel the rest of the program chose stays as
    // it is; under the device's guard, as every transfer.
    hold::DeviceGuard::Hold hold(device_.guard);
    if (!hold.owns()) {
        return seen;
    }
    NorvaneUsb usb(device_.io);
    ChipCommands chip(usb, clock_);
    usb.selectPath(unit.path);
    if (findFirstDevice(usb)) {
        if (const auto version = readFirmwareVersion(chip)) {
            seen.version = version->text();
        }
    }
    return seen;
}

std::optional<UnitSeen> UpdateJob::follow(const UnitSeen& before, bool restartExpected,
                                          bool ispModeLeft, const JobSettings& settings,
                                          bool& restarted) {
    const auto sameUnit = [&before](const PresentDevice& device) {
        if (!before.port.empty()) {
            return device.port == before.port;
        }
        if (before.serial && device.serial) {
            return *device.serial == *before.serial;
        }
        return device.path == before.path;
    };
    restarted = false;
    const auto leftIspAt = clock_.now();
    const auto deadline = leftIspAt + settings.followTime;
    for (;;) {
        clock_.sleepFor(settings.followPoll);
        view_.processMessages();
        std::optional<PresentDevice> found;
        for (const auto& device : presentDevices(device_.io)) {
            if (sameUnit(device)) {
                found = device;
            }
        }
        restarted = restarted || !found;
        // A chip that restarts leaves the bus and comes back with its firmware running, or in
        // boot mode when none starts; one that does not restart (it did not leave ISP mode,
        // nothing was written, or it waits for a replug) is as it will stay, and one still in
        // ISP mode reports no version.
        // A unit still on the bus in audio mode right after the exit may be about to restart:
        // taken as it is only once the settling time has passed.
        const bool audio = found && found->identity.path == AccessPath::AudioDriver;
        const bool settled =
            found && (restarted || (audio && clock_.now() >= leftIspAt + settings.followSettle));
        if (restartExpected && settled) {
            return look(*found, true);
        }
        if (!restartExpected || clock_.now() >= deadline) {
            if (!found) {
                return std::nullopt;
            }
            return look(*found, ispModeLeft);
        }
    }
}

UpdateOutcome UpdateJob::run(const PresentDevice& unit, const JobSettings& settings) {
    UpdateOutcome outcome;
    if (running_) {
        // asked again from message processing inside the run (a window's handler): the running
        // job goes on, nothing else starts
        outcome.click = flash::UpdateSequence::ClickResult::DeviceBusy;
        return outcome;
    }
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(running_);
    const auto startedAt = clock_.now();
    tap_->reset();
    view_.showText(flash::Place::firmwareState, {});
    outcome.before = look(unit, false);  // its version once the update is confirmed
    if (!outcome.before.serial && settings.historyFile) {
        const auto read = history::readHistory(*settings.historyFile);
        outcome.serialInferred =
            history::lastSerialOnPort(history::pairUpdates(read.records), unit.port);
    }

    std::unique_ptr<UpdateRecorder> recorder;
    if (settings.historyFile) {
        UpdateFacts facts;
        facts.toolVersion = settings.toolVersion;
        facts.port = unit.port;
        facts.serial = unit.serial;
        facts.serialInferred = outcome.serialInferred;
        facts.path = unit.path;
        facts.modeBefore = outcome.before.mode;
        facts.versionBefore = outcome.before.version;
        setFirmwareFacts(facts, settings.firmwareFile, settings.fileSha256, image_);
        facts.operatorName = settings.operatorName;
        facts.stationId = settings.stationId;
        recorder = std::make_unique<UpdateRecorder>(*settings.historyFile, std::move(facts),
                                                    settings.historyWarning);
    }
    Journal journal(recorder.get());
    sequence_->setJournal(&journal);
    sequence_->setStopRequest(settings.stop);
    tap_->setOnConfirmed([&] {
        outcome.before.version = look(unit, true).version;
        if (recorder && outcome.before.version) {
            recorder->firmwareVersionBefore(*outcome.before.version);
        }
    });
    outcome.click = sequence_->onStartClicked();
    tap_->setOnConfirmed(nullptr);
    sequence_->setJournal(nullptr);
    sequence_->setStopRequest(nullptr);

    outcome.failure = sequence_->failure();
    if (outcome.ran()) {
        outcome.protectionConfirmed = sequence_->protectionConfirmed();
        outcome.ispModeLeft = sequence_->ispModeLeft();
        outcome.stoppedBeforeErase = sequence_->stoppedBeforeErase();
        const std::string persistError = settings.persist ? settings.persist() : std::string();
        outcome.after = follow(outcome.before, outcome.ispModeLeft && journal.flashChanged(),
                               outcome.ispModeLeft, settings, outcome.restarted);
        conclude(outcome, journal.flashChanged(), persistError, settings.expectVersion);
        if (recorder && journal.flashChanged()) {
            RecordedEnd end;
            end.result = outcome.result;
            end.firmwareState = outcome.firmwareState;
            end.failure = outcome.failure;
            end.protectionConfirmed = outcome.protectionConfirmed;
            end.ispModeLeft = outcome.ispModeLeft;
            end.warnings = outcome.warnings;
            if (outcome.after) {
                end.serialAfter = outcome.after->serial;
                end.versionAfter = outcome.after->version;
                end.modeAfter = outcome.after->mode;
            }
            recorder->record(end);
        }
    } else {
        outcome.status = tap_->status();
    }
    if (recorder) {
        outcome.historyWarnings = recorder->warnings();
        outcome.recordId = recorder->id();
    }
    outcome.seconds = std::chrono::duration<double>(clock_.now() - startedAt).count();
    return outcome;
}

void UpdateJob::conclude(UpdateOutcome& outcome, bool flashChanged, const std::string& persistError,
                         const std::optional<std::string>& expectVersion) {
    const bool verified = !device_.flags.updateFailed;
    const auto lost = [&](std::string why) {
        outcome.result = UpdateResult::Failed;
        outcome.firmwareState = FirmwareState::NoWorkingFirmware;
        outcome.failure = hold::OperationFailure::plain(std::move(why));
    };
    if (verified && !persistError.empty()) {
        lost("the simulated flash could not be saved (" + persistError +
             "): the device will not keep what was written");
    } else if (verified && outcome.restarted && outcome.after &&
               outcome.after->mode == modeName(AccessPath::IspDriver)) {
        lost("the device came back in boot mode: the firmware written does not start");
    } else if (verified && expectVersion &&
               !(outcome.after && outcome.after->version == *expectVersion)) {
        // the new firmware is in place and verified, but it is not what the line expects
        outcome.result = UpdateResult::Failed;
        outcome.firmwareState = FirmwareState::NewVerified;
        outcome.failure = hold::OperationFailure::plain(
            outcome.after && outcome.after->version
                ? "the version read back is " + *outcome.after->version + ", not the expected " +
                      *expectVersion
                : "no firmware version was read back after the update (expected " + *expectVersion +
                      ")");
    } else if (verified) {
        outcome.warnings = afterUpdateWarnings(outcome.protectionConfirmed, outcome.ispModeLeft);
        outcome.result =
            outcome.warnings.empty() ? UpdateResult::Passed : UpdateResult::PassedWithWarnings;
        outcome.firmwareState = FirmwareState::NewVerified;
    } else {
        const bool stopped = outcome.stoppedBeforeErase ||
                             (outcome.failure && outcome.failure->detail == flash::kStoppedCause);
        outcome.result = stopped ? UpdateResult::Interrupted : UpdateResult::Failed;
        outcome.firmwareState =
            flashChanged ? FirmwareState::NoWorkingFirmware : FirmwareState::OldKept;
        if (!outcome.failure) {
            outcome.failure = hold::OperationFailure::plain("no cause was recorded");
        }
    }
    tap_->finish(outcome.result == UpdateResult::Passed ||
                 outcome.result == UpdateResult::PassedWithWarnings);

    // The status line tells the same story as the result: the sequence's own texts stand for
    // a plain pass and for a failure it met; what the job found after it is said instead.
    outcome.status = tap_->status();
    if (outcome.result == UpdateResult::PassedWithWarnings) {
        std::string text(kPassedWithWarningsText);
        for (std::size_t i = 0; i < outcome.warnings.size(); ++i) {
            text += (i == 0 ? "" : "; ") + outcome.warnings[i];
        }
        outcome.status = text;
    } else if (verified && outcome.result == UpdateResult::Failed) {
        outcome.status = outcome.failure->text();
    }
    if (outcome.status != tap_->status()) {
        view_.setStatusStyle(flash::StatusColour::Red, flash::kStatusFontSize);
        view_.showText(flash::Place::statusLine, outcome.status);
    }
    if (outcome.result != UpdateResult::Passed) {
        view_.showText(flash::Place::firmwareState, firmwareStateSentence(outcome.firmwareState));
    }
}

}  // namespace norvane::updating
