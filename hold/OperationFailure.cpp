// SPDX-License-Identifier: MIT
#include "hold/OperationFailure.h"

#include "platform/HexText.h"

namespace norvane::hold {

std::string OperationFailure::text() const {
    std::string text;
    if (!step.empty()) {
        text += step + ": ";
    }
    // a failure whose detail says it all (a bench command's line) has no action of its own
    if (!action.empty() || address) {
        text += action;
        if (address) {
            text += " 0x" + platform::hex6(*address);
        }
        text += ": ";
    }
    text += cause ? std::string(platform::failureText(*cause)) : detail;
    return text;
}

}  // namespace norvane::hold
