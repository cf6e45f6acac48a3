// SPDX-License-Identifier: MIT
#include "updating/UnitUpdate.h"

#include <exception>

#include "flash/SilentView.h"

namespace norvane::updating {
namespace {

// A worker's view: the confirmation was answered once for all units; the sequence's texts go
// to the hooks. Progress comes from the job's listener.
class WorkerView final : public flash::SilentView {
  public:
    explicit WorkerView(const UnitUpdateHooks& hooks) : hooks_(hooks) {}
    void showText(flash::Place place, std::string_view text) override {
        if (hooks_.text && !text.empty() && place != flash::Place::addressProgress &&
            place != flash::Place::statusRegister) {
            hooks_.text(place, text);
        }
    }

  private:
    const UnitUpdateHooks& hooks_;
};

}  // namespace

UpdateOutcome updateUnit(DeviceContext& context, const PresentDevice& unit, const FlashImage& image,
                         platform::Clock& clock, platform::Clock::Duration startedAt,
                         const JobSettings& settings, const UnitUpdateHooks& hooks) {
    // The unit's time is its own: on virtual time its waits are not added to the others'
    // (and the simulated chip it drives, on this thread, sees the same time).
    const platform::OwnTime ownTime(clock, startedAt);
    WorkerView view(hooks);
    UpdateOutcome outcome;
    try {
        context.usb.selectPath(unit.path);
        context.claim.setWait(hooks.claimWait, hooks.waiting);
        if (!findFirstDevice(context.usb)) {
            outcome.failure = hold::OperationFailure::plain("the device is gone");
        } else if (!context.claimDevice()) {
            outcome.failure = hold::OperationFailure::plain(context.claim.refusal());
        } else {
            // held for the whole update (the context lets go of it when it ends, whatever
            // happens)
            UpdateJob job(context, view, clock, image);
            if (hooks.progress) {
                job.setProgressListener(hooks.progress);
            }
            outcome = job.run(unit, settings);
            context.claim.give();
        }
    } catch (const std::exception& e) {
        outcome.result = UpdateResult::Failed;
        outcome.failure = hold::OperationFailure::plain(std::string("error: ") + e.what());
    }
    if (!outcome.ran() && !outcome.failure) {
        outcome.failure = hold::OperationFailure::plain("the update did not start");
    }
    if (outcome.status.empty() && outcome.failure) {
        outcome.status = outcome.failure->text();
    }
    return outcome;
}

}  // namespace norvane::updating
