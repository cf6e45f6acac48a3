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
    if (outcome != EraseOutcome::Done) {
        view.showText(Place::lblUSBProcessInfo, kEraseFailText);
        flags.updateFailed = true;
    }
    return outcome;
}

std::uint8_t protectionValue(const FlashState& state) {
    return state.flashAaiMode ? kProtectValueAai : kProtectValue;
}

bool protectFlashAgain(ChipCommands& chip, FlashOperations& ops, const FlashState& state) {
    // The protection must not be lost to the state a failed step left behind: a flash still
    // erasing or busy (it ignores a status write), an AAI word sequence cut short (the flash
    // then ignores everything but the word program, write disable and status reads), or a
    // lost transfer would leave the flash writable. So: wait for the flash as long as an
    // erase may take, write disable ahead of the pair on an AAI flash, and the whole again
    // until the status reads back protected.
    const std::uint8_t value = protectionValue(state);
    const bool ready = ops.readyPoll();
    const std::uint8_t wanted = value & kBlockProtectBits;
    for (int attempt = 0; attempt < kFinalStepAttempts && !chip.usb().deviceGone(); ++attempt) {
        if (state.flashAaiMode) {
            chip.flashWriteDisable();
        }
        chip.flashWriteEnable();
        chip.flashWriteStatus(value);
        if (!ready) {
            // a flash that stayed busy for that long will not take it: one try, one look
            return (chip.flashReadStatus() & wanted) == wanted;
        }
        const auto status = ops.readyStatus();
        if (!status) {
            return false;
        }
        if ((*status & wanted) == wanted) {
            return true;
        }
    }
    return false;
}

bool leaveIspModeFirmly(ChipCommands& chip) {
    for (int attempt = 0; attempt < kFinalStepAttempts && !chip.usb().deviceGone(); ++attempt) {
        if (chip.setIspMode(false)) {
            return true;
        }
    }
    return false;
}

}  // namespace norvane::flash
