// SPDX-License-Identifier: MIT
#include "ui/ProgramObjects.h"

namespace norvane::ui {

// The device context is built first; the reference members below it bind into it.
ProgramObjects::ProgramObjects(platform::DeviceIo& io, platform::Clock& clock_)
    : clock(clock_), device(io, clock_) {}

}  // namespace norvane::ui
