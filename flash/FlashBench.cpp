#include "flash/FlashBench.h"

#include "device/OpenChannel.h"
#include "flash/UpdateSequence.h"

namespace norvane::flash {

namespace {

constexpr std::uint8_t kBusyBit = 0x01;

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

BenchOutcome runBenchOperation(BenchOperation operation, FlashOperations& ops, FlashView& view,
                               std::span<const std::uint8_t> image, OperationSpan span) {
    const BenchTexts texts = textsOf(operation);
    view.showText(Place::lblUSBProcessInfo, texts.first);
    if (operation == BenchOperation::Program && ops.state().flashPageSize == 0 &&
        !ops.identifyFlash()) {
        return BenchOutcome::Failed;  // no chunk size known, and the flash gives none
    }
    const OperationSpan checked =
        operation == BenchOperation::ReadBack ? OperationSpan{0, kReadFlashEnd} : span;
    const std::string refused =
        checkImageFits(checked.from, checked.to - checked.from, ops.presentFlashSize());
    if (!refused.empty()) {
        ops.refuseRange(refused);
        return BenchOutcome::RangeRefused;
    }
    bool ok = false;
    switch (operation) {
        case BenchOperation::BlankCheck:
            ok = ops.blankCheck(span.from, span.to);
            break;
        case BenchOperation::Program:
            ok = ops.programFlash(image, span.from, span.to);
            break;
        case BenchOperation::Verify:
            ok = ops.verifyFlash(image, span.from, span.to);
            break;
        case BenchOperation::ReadBack:
            ok = ops.readBackFlash(0, kReadFlashEnd);
            break;
    }
    if (!ok) {
        return BenchOutcome::Failed;
    }
    view.showText(Place::lblUSBProcessInfo, texts.success);
    return BenchOutcome::Done;
}

EraseOutcome runEraseAction(ChipCommands& chip, FlashOperations& ops, FlashView& view,
                            SequenceFlags& flags, bool assignRange, const AccessRange& range) {
    EraseOutcome outcome = EraseOutcome::Done;
    {
        OpenChannel channel(chip.usb());
        // an address past the end of the flash wraps round to its start: check before erasing
        const std::string refused =
            assignRange ? checkEraseFits(range, ops.presentFlashSize()) : std::string();
        if (!refused.empty()) {
            ops.refuseRange(refused);
            return EraseOutcome::RangeRefused;
        }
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
        // The transfers' results say nothing about the effect: the status read back below
        // decides, and a lost one is tried again.
        if (state.flashAaiMode) {
            (void)chip.flashWriteDisable();
        }
        (void)chip.flashWriteEnable();
        (void)chip.flashWriteStatus(value);
        if (!ready) {
            // a flash that stayed busy for that long will not take it: one try, one look; a
            // status that reads busy (0xFF when it cannot be read at all) confirms nothing
            const std::uint8_t status = chip.flashReadStatus();
            return (status & kBusyBit) == 0 && (status & wanted) == wanted;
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
