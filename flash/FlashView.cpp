// SPDX-License-Identifier: MIT
#include "flash/FlashView.h"

namespace norvane::flash {

// Turns a phase into lower-case words from string literals, so the returned view stays valid for
// the whole run.
std::string_view phaseName(Phase phase) {
    switch (phase) {
        case Phase::Erase:
            return "erase";
        case Phase::BlankCheck:
            return "blank check";
        case Phase::Program:
            return "program";
        case Phase::Verify:
            return "verify";
        case Phase::ReadBack:
            return "read back";
    }
    // Reached only by a value outside the enumerators, such as 5 cast to Phase.
    return "";
}

}  // namespace norvane::flash
