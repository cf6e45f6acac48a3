// SPDX-License-Identifier: MIT
#include "flash/OperationFailure.h"

#include "flash/FlashOperations.h"

namespace norvane::flash {

std::string OperationFailure::text() const {
    std::string text;
    if (!step.empty()) {
        text += step + ": ";
    }
    // a failure whose detail says it all (a bench command's line) has no action of its own
    if (!action.empty() || address) {
        text += action;
        if (address) {
            text += " 0x" + hex6(*address);
        }
        text += ": ";
    }
    text += cause ? std::string(platform::failureText(*cause)) : detail;
    return text;
}

}  // namespace norvane::flash
