// SPDX-License-Identifier: MIT
#include "flash/FlashBench.h"

#include <algorithm>

#include "device/ChannelLease.h"
#include "device/Protocol.h"
#include "flash/UpdateSequence.h"
#include "platform/HexText.h"

namespace norvane::flash {

namespace {

constexpr std::uint8_t kWriteInProgressBit = 0x01;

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

Phase phaseOf(BenchOperation operation) {
    switch (operation) {
        case BenchOperation::BlankCheck:
            return Phase::BlankCheck;
        case BenchOperation::Program:
            return Phase::Program;
        case BenchOperation::Verify:
            return Phase::Verify;
        case BenchOperation::ReadBack:
            return Phase::ReadBack;
    }
    return Phase::ReadBack;
}

std::string_view failHeadOf(BenchOperation operation) {
    switch (operation) {
        case BenchOperation::BlankCheck:
            return "Blanking Fail";
        case BenchOperation::Program:
            return "Programming Fail";
        case BenchOperation::Verify:
            return "Verifying Fail";
        case BenchOperation::ReadBack:
            return "Read Flash Fail";
    }
    return "Fail";
}

// "Head[ at 0xADDRESS]: reason".
std::string failLine(std::string_view head, const std::optional<hold::OperationFailure>& failure,
                     bool ispModeEntered) {
    std::string text(head);
    if (!failure) {
        return text;
    }
    if (failure->address) {
        text += " at 0x" + hex6(*failure->address);
    }
    return text + ": " + benchFailureReason(failure->cause, ispModeEntered, failure->detail);
}

// The transfer failure the channel met since `mark`, if any.
std::optional<platform::IoFailure> causeSince(NorvaneUsb& usb, std::uint64_t mark) {
    if (usb.failureCount() != mark && usb.lastFailure()) {
        return usb.lastFailure()->cause;
    }
    return std::nullopt;
}

BenchCommandResult commandResult(ChipCommands& chip, bool ok, std::string_view head,
                                 std::uint64_t mark, bool ispModeEntered) {
    if (ok) {
        return {true, {}};
    }
    return {false, std::string(head) + ": " +
                       benchFailureReason(causeSince(chip.usb(), mark), ispModeEntered,
                                          "the chip did not accept it")};
}

}  // namespace

std::string benchFailureReason(std::optional<platform::IoFailure> cause, bool ispModeEntered,
                               std::string_view detail) {
    if (cause == platform::IoFailure::Stall && !ispModeEntered) {
        return std::string(kNotInIspModeText);
    }
    if (cause) {
        return std::string(platform::failureText(*cause));
    }
    return std::string(detail);
}

namespace {

BenchOutcome runBenchOperationBody(BenchOperation operation, FlashOperations& ops, FlashView& view,
                                   std::span<const std::uint8_t> image, OperationSpan span,
                                   std::string_view emptySpanNote) {
    const BenchTexts texts = textsOf(operation);
    ops.clearFailure();
    // A flash still busy (an erase that timed out goes on) ignores what it is sent and reads
    // as anything but its contents: wait for it before its ID or its blocks are read.
    if (!ops.waitUntilReady()) {
        return BenchOutcome::Failed;
    }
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
    // shown once the flash can be read: a wait above says so meanwhile
    view.showText(Place::stepText, texts.first);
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
    // a check of an empty span succeeds without reading a byte: the success says so
    const bool checks =
        operation == BenchOperation::BlankCheck || operation == BenchOperation::Verify;
    if (checks && span.to <= span.from && !emptySpanNote.empty()) {
        view.showText(Place::stepText,
                      std::string(texts.success) + ": " + std::string(emptySpanNote));
    } else {
        view.showText(Place::stepText, texts.success);
    }
    return BenchOutcome::Done;
}

}  // namespace

BenchOutcome runBenchOperation(BenchOperation operation, FlashOperations& ops, FlashView& view,
                               std::span<const std::uint8_t> image, OperationSpan span,
                               bool ispModeEntered, std::string_view emptySpanNote) {
    const BenchOutcome outcome =
        runBenchOperationBody(operation, ops, view, image, span, emptySpanNote);
    if (outcome == BenchOutcome::Failed) {
        const auto& failure = ops.lastFailure();
        // a block that read wrong is said by the operation's own text with its address
        const bool explained =
            failure && !failure->cause && failure->address && operation != BenchOperation::Program;
        if (!explained) {
            view.showText(Place::stepText,
                          failLine(failHeadOf(operation), failure, ispModeEntered));
        }
    }
    view.operationEnded(phaseOf(operation), outcome == BenchOutcome::Done);
    return outcome;
}

EraseOutcome runBenchErase(ChipCommands& chip, FlashOperations& ops, FlashView& view,
                           SequenceFlags& flags, bool assignRange, const AccessRange& range,
                           bool ispModeEntered) {
    ops.clearFailure();
    const EraseOutcome outcome = runEraseAction(chip, ops, view, flags, assignRange, range);
    if (outcome == EraseOutcome::Done) {
        // the flash erases whole sectors: the result names those it erased, which for a range
        // off the sector bounds are not the range typed
        view.showText(Place::stepText,
                      assignRange ? std::string(kEraseSuccessText) + ": " + erasedSectorsText(range)
                                  : std::string(kEraseSuccessText));
    } else if (outcome != EraseOutcome::RangeRefused) {
        view.showText(Place::stepText, failLine(kEraseFailText, ops.lastFailure(), ispModeEntered));
    }
    view.operationEnded(Phase::Erase, outcome == EraseOutcome::Done);
    return outcome;
}

BenchCommandResult benchReadChipId(ChipCommands& chip, bool ispModeEntered) {
    const auto mark = chip.usb().failureCount();
    const bool ok = chip.flashReadId();
    return commandResult(chip, ok, kChipIdFailText, mark, ispModeEntered);
}

BenchCommandResult benchReadStatus(ChipCommands& chip, bool ispModeEntered, std::uint8_t& status) {
    const auto mark = chip.usb().failureCount();
    const std::uint8_t read = chip.flashReadStatus();
    // 0xFF also stands for a status that could not be read
    const bool ok = chip.usb().failureCount() == mark;
    if (ok) {
        status = read;
    }
    return commandResult(chip, ok, kReadStatusFailText, mark, ispModeEntered);
}

BenchCommandResult benchWriteEnable(ChipCommands& chip, bool enable, bool ispModeEntered) {
    const auto mark = chip.usb().failureCount();
    const bool ok = enable ? chip.flashWriteEnable() : chip.flashWriteDisable();
    return commandResult(chip, ok, enable ? kWriteEnableFailText : kWriteDisableFailText, mark,
                         ispModeEntered);
}

BenchCommandResult benchWriteStatus(ChipCommands& chip, FlashOperations& ops, std::uint8_t value,
                                    bool writeEnableFirst, bool ispModeEntered,
                                    std::uint8_t& readBack) {
    const auto mark = chip.usb().failureCount();
    if (writeEnableFirst && !chip.flashWriteEnable()) {
        return commandResult(chip, false, kWriteStatusFailText, mark, ispModeEntered);
    }
    const std::uint8_t before = chip.flashReadStatus();
    if (!chip.flashWriteStatus(value)) {
        return commandResult(chip, false, kWriteStatusFailText, mark, ispModeEntered);
    }
    // the flash is busy while it writes the register: read it back once it has finished
    const auto after = ops.readyStatus();
    if (!after) {
        return {false, std::string(kWriteStatusFailText) + ": " +
                           benchFailureReason(causeSince(chip.usb(), mark), ispModeEntered,
                                              "the flash stayed busy")};
    }
    readBack = *after;
    if ((*after & kBlockProtectBits) == (value & kBlockProtectBits)) {
        return {true, {}};
    }
    std::string text = std::string(kWriteStatusFailText) + ": 0x" + hex2(value) +
                       " did not take, the status reads back 0x" + hex2(*after);
    if (causeSince(chip.usb(), mark) == std::nullopt && (before & kWriteEnableLatch) == 0) {
        text += " (the flash takes a status write only after Write Enable)";
    }
    return {false, std::move(text)};
}

EraseOutcome runEraseAction(ChipCommands& chip, FlashOperations& ops, FlashView& view,
                            SequenceFlags& flags, bool assignRange, const AccessRange& range) {
    EraseOutcome outcome = EraseOutcome::Done;
    {
        const ChannelLease channel(chip.usb());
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
        view.showText(Place::stepText, kEraseFailText);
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
            return (status & kWriteInProgressBit) == 0 && (status & wanted) == wanted;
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

bool enterBenchIspMode(ChipCommands& chip) {
    // every transfer is sent whatever the one before did: the request decides the mode
    const bool bank = chip.selectBank(protocol::kIspBank);
    const bool setUp = chip.writeRegister(protocol::reg::kIspSetupB, protocol::isp::kSetupBOnEnter);
    return chip.setIspMode(true) && bank && setUp;
}

std::string chipIdText(const JedecId& id) {
    std::string text;
    for (const std::uint8_t byte : id) {
        text += platform::hexByte(byte) + ",  ";
    }
    return text;
}

BenchPreparation prepareBenchOperation(const FlashImage& image, std::uint32_t length,
                                       bool assignRange, const AccessRange& range) {
    BenchPreparation prepared;
    prepared.refusal = checkImageFits(assignRange ? range.start : 0, length);
    if (!prepared.refusal.empty()) {
        return prepared;
    }
    prepared.span = operationSpan(assignRange, range, length);
    if (prepared.span.to <= prepared.span.from) {
        prepared.emptySpanNote =
            assignRange ? kNothingCheckedEmptyRangeText : kNothingCheckedNoFileText;
    }
    const auto copied = std::min<std::size_t>(length, kFlashImageSize);
    prepared.image.assign(image.bytes.begin(),
                          image.bytes.begin() + static_cast<std::ptrdiff_t>(copied));
    return prepared;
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
