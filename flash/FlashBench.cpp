#include "flash/FlashBench.h"

#include "device/OpenChannel.h"
#include "flash/UpdateSequence.h"

namespace norvane::flash {

namespace {

struct BenchTexts {
    std::string_view first;
    std::string_view success;
};

BenchTexts textsOf(BenchOperation operation) {
    switch (operation) {
        case BenchOperation::BlankCheck:
            return {kStartBlankingText, kBlankingSuccessText};
        case BenchOperation::Program:
            return {kBenchStartProgrammingText, kProgrammingSuccessText};
        case BenchOperation::Verify:
            return {kStartVerifyingText, kVerifyingSuccessText};
        case BenchOperation::ReadBack:
            return {kReadFlashText, kReadFlashSuccessText};
    }
    return {};
}

}  // namespace

bool runBenchOperation(BenchOperation operation, FlashOperations& ops, FlashView& view,
                       std::span<const std::uint8_t> image, OperationSpan span) {
    const BenchTexts texts = textsOf(operation);
    view.showText(Place::lblUSBProcessInfo, texts.first);
    bool ok = false;
    switch (operation) {
        case BenchOperation::BlankCheck:
            ok = ops.blankCheck(span.from, span.to);
            break;
        case BenchOperation::Program:
            if (ops.state().flashPageSize == 0) {
                ops.identifyFlash();  // no chunk size known yet
            }
            ok = ops.programFlash(image, span.from, span.to);
            break;
        case BenchOperation::Verify:
            ok = ops.verifyFlash(image, span.from, span.to);
            break;
        case BenchOperation::ReadBack:
            ok = ops.readBackFlash(0, kReadFlashEnd);
            break;
    }
    if (ok) {
        view.showText(Place::lblUSBProcessInfo, texts.success);
    }
    return ok;
}

EraseOutcome runEraseAction(ChipCommands& chip, FlashOperations& ops, FlashView& view,
                            SequenceFlags& flags, bool assignRange, const AccessRange& range) {
    EraseOutcome outcome = EraseOutcome::Done;
    {
        OpenChannel channel(chip.usb());
        outcome = assignRange ? ops.eraseSectors(range.start, range.size) : ops.eraseAll();
    }
    if (outcome == EraseOutcome::TimedOut) {
        view.showText(Place::lblUSBProcessInfo, kEraseFailText);
        flags.updateFailed = true;
    }
    return outcome;
}

std::uint8_t protectionValue(const FlashState& state) {
    return state.flashAaiMode ? kProtectValueAai : kProtectValue;
}

void protectFlashAgain(ChipCommands& chip, FlashOperations& ops, const FlashState& state) {
    // A short wait first, write disable ahead of the pair on an AAI flash (which ignores all
    // else inside an AAI sequence), and the whole again when a request failed.
    ops.waitForFlash();
    const std::uint8_t value = protectionValue(state);
    for (int attempt = 0; attempt < kFinalStepAttempts; ++attempt) {
        const bool aaiEnded = !state.flashAaiMode || chip.flashWriteDisable();
        const bool enabled = chip.flashWriteEnable();
        if (chip.flashWriteStatus(value) && enabled && aaiEnded) {
            break;
        }
    }
    ops.readyPoll();
}

void leaveIspModeFirmly(ChipCommands& chip) {
    for (int attempt = 0; attempt < kFinalStepAttempts; ++attempt) {
        if (chip.setIspMode(false)) {
            break;
        }
    }
}

}  // namespace norvane::flash
