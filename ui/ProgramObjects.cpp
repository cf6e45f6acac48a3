#include "ui/ProgramObjects.h"

namespace norvane::ui {

namespace {

constexpr const char* kBlank = "        ";

}  // namespace

RateLabels makePcmRateLabels() {
    return {" 44.1KHz", "   48KHz", " 88.2KHz", "   96KHz", "176.4KHz", "  192KHz",
            "352.8KHz", "  384KHz", "705.6KHz", "  768KHz", kBlank,     kBlank,
            kBlank,     kBlank,     kBlank,     kBlank};
}

RateLabels makeDsdRateLabels() {
    return {" DoP  64", " DoP 128", " DoP 256", " DoP 512", kBlank, kBlank, kBlank, kBlank,
            " DSD  64", " DSD 128", " DSD 256", " DSD 512", kBlank, kBlank, kBlank, kBlank};
}

ProgramObjects::ProgramObjects(platform::DeviceIo& io, platform::Clock& clock_)
    : usb(io), clock(clock_), chip(usb, clock_), i2c(chip) {}

}  // namespace norvane::ui
