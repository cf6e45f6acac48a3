// SPDX-License-Identifier: MIT
#pragma once

// How a test failure prints a device action's result: its outcome and its whole text.

#include <ostream>

#include "hold/DeviceResult.h"

namespace norvane::hold {

inline void PrintTo(const DeviceResult& result, std::ostream* os) {
    *os << outcomeName(result.outcome);
    if (!result.ok()) {
        *os << " (" << result.text() << ")";
    }
}

inline void PrintTo(DeviceOutcome outcome, std::ostream* os) {
    *os << outcomeName(outcome);
}

}  // namespace norvane::hold
