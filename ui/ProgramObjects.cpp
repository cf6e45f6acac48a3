#include "ui/ProgramObjects.h"

namespace norvane::ui {

ProgramObjects::ProgramObjects(platform::DeviceIo& io, platform::Clock& clock_)
    : usb(io), clock(clock_), chip(usb, clock_), i2c(chip) {}

}  // namespace norvane::ui
