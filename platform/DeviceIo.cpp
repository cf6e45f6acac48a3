// SPDX-License-Identifier: MIT
#include "platform/DeviceIo.h"

namespace norvane::platform {

// Maps each failure cause to fixed message text; the switch has no default, so a compiler can warn
// when a new cause lacks its text.
std::string_view failureText(IoFailure failure) {
    switch (failure) {
        case IoFailure::Failed:
            return "I/O error";
        case IoFailure::AccessDenied:
            return "access denied";
        case IoFailure::DeviceGone:
            return "device gone";
        case IoFailure::Stall:
            return "stall";
        case IoFailure::Timeout:
            return "timeout";
        case IoFailure::MalformedRecord:
            return "malformed record";
        case IoFailure::NotOpen:
            return "device not open";
    }
    // Reached only by a value outside the enumerators.
    return "I/O error";
}

}  // namespace norvane::platform
