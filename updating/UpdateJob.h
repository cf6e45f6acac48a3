// SPDX-License-Identifier: MIT
#pragma once

// One device's firmware update, whole: who the unit is, the update sequence, the unit
// followed through its restart to read what it runs after, the history's records, the warnings
// after, the firmware's state, one progress figure. Every face (the window's Start, `update`,
// `update --all`, the station) runs this job and shows its outcome; none assembles a fact of
// its own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/KnownDevices.h"
#include "flash/FlashView.h"
#include "flash/StopRequest.h"
#include "flash/UpdateSequence.h"
#include "hold/OperationFailure.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "updating/DeviceContext.h"
#include "updating/UpdateProgress.h"
#include "updating/UpdateRecorder.h"
#include "updating/UpdateTexts.h"

namespace norvane::updating {

// What a run of the job is given besides the device and the image.
struct JobSettings {
    std::string toolVersion;
    std::string firmwareFile;  // as named; recorded as the absolute path it names
    std::string fileSha256;    // of the file's bytes (taken once for several devices)
    std::optional<std::filesystem::path> historyFile;  // none: no history is kept
    std::string operatorName;
    std::string stationId;
    // The firmware version the unit must report after its update ("1.13"); an update that
    // verified but reads back another version, or none, fails with that cause.
    std::optional<std::string> expectVersion;
    // How long the unit may take to come back after it left ISP mode, and how often the bus
    // is looked at meanwhile.
    platform::Clock::Duration followTime = std::chrono::seconds(10);
    platform::Clock::Duration followPoll = std::chrono::milliseconds(100);
    // A unit that stays on the bus in audio mode this long after leaving ISP mode did not
    // restart: it runs what it will run.
    platform::Clock::Duration followSettle = std::chrono::milliseconds(500);
    // Makes what the device now holds last (the simulated flash's state file); empty when it
    // did, else why not. None: nothing to make last.
    std::function<std::string()> persist;
    // Told of a history record that could not be written.
    std::function<void(const std::string&)> historyWarning;
    flash::StopRequest* stop = nullptr;  // a stop from outside the view (a signal)
};

// The unit as the job saw it.
struct UnitSeen {
    std::string port;
    std::string path;
    std::string mode;  // "audio" or "boot"
    std::optional<std::string> serial;
    std::optional<std::string> version;
};

struct UpdateOutcome {
    // What the Start click did; only Updated ran an update (the rest changed nothing).
    flash::UpdateSequence::ClickResult click = flash::UpdateSequence::ClickResult::Cancelled;
    UpdateResult result = UpdateResult::Failed;
    FirmwareState firmwareState = FirmwareState::OldKept;
    std::optional<hold::OperationFailure> failure;  // what failed, where and why
    bool protectionConfirmed = false;
    bool ispModeLeft = false;
    bool stoppedBeforeErase = false;
    UnitSeen before;
    // Met in boot mode without a serial: the serial the history last gave its port, a likely
    // serial only.
    std::optional<std::string> serialInferred;
    // The unit as it came back after the update; none when it did not within the wait.
    std::optional<UnitSeen> after;
    // It left the bus after the update (restarted, or was pulled out) before it was seen
    // again. A unit seen in boot mode that never left waits for a replug to start its
    // firmware.
    bool restarted = false;
    std::vector<std::string> warnings;         // left behind by an update that verified
    std::vector<std::string> historyWarnings;  // records the history lacks
    std::string recordId;                      // of the history's records; empty without
    double seconds = 0;                        // on the session's clock
    // The status line's text at the end.
    std::string status;

    bool ran() const { return click == flash::UpdateSequence::ClickResult::Updated; }
    bool passed() const { return result == UpdateResult::Passed; }
    // The unit's serial: read after the update, else before.
    std::optional<std::string> serial() const;
};

class UpdateJob {
  public:
    // The sequence runs on `device` with `image` and shows its texts in `view`.
    UpdateJob(DeviceContext& device, flash::FlashView& view, platform::Clock& clock,
              const FlashImage& image);
    UpdateJob(const UpdateJob&) = delete;
    UpdateJob& operator=(const UpdateJob&) = delete;
    ~UpdateJob();

    // The update sequence behind Start: its caption, a click on "Stop" during the run (the
    // window forwards such clicks to it), a new image armed.
    flash::UpdateSequence& sequence() { return *sequence_; }
    // Told every progress point of a run: the phase, its percent and the update's.
    void setProgressListener(std::function<void(const ProgressPoint&)> listener);
    const ProgressPoint& progress() const;

    // Updates `unit` (the device the context's channel points at): reads who it is, runs the
    // sequence (which asks the view for the confirmation), follows the unit back and reads
    // its serial and version, writes the history and says the outcome on the status line.
    // A run asked for while one runs (from the view's message processing) starts nothing
    // (DeviceBusy).
    [[nodiscard]] UpdateOutcome run(const PresentDevice& unit, const JobSettings& settings);

  private:
    class Tap;
    class Journal;
    // Who `unit` is; its firmware version read when it runs firmware and `readVersion`.
    UnitSeen look(const PresentDevice& unit, bool readVersion);
    // The unit after the update, waited for while it restarts (`restartExpected`).
    // `restarted`: it left the bus meanwhile.
    std::optional<UnitSeen> follow(const UnitSeen& before, bool restartExpected, bool ispModeLeft,
                                   const JobSettings& settings, bool& restarted);
    void conclude(UpdateOutcome& outcome, bool flashChanged, const std::string& persistError,
                  const std::optional<std::string>& expectVersion);

    DeviceContext& device_;
    flash::FlashView& view_;
    platform::Clock& clock_;
    const FlashImage& image_;
    std::unique_ptr<Tap> tap_;
    std::unique_ptr<flash::UpdateSequence> sequence_;
    bool running_ = false;
};

// The unit on the bus at `path` now, if any.
std::optional<PresentDevice> presentDeviceAt(platform::DeviceIo& io, const std::string& path);

}  // namespace norvane::updating
