// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "device/ChipCommands.h"
#include "device/I2cMaster.h"
#include "device/NorvaneUsb.h"
#include "eng/StreamStatus.h"
#include "flash/AccessRange.h"
#include "flash/FlashState.h"
#include "hold/DeviceGuard.h"
#include "image/FirmwareLoader.h"
#include "image/FlashImage.h"
#include "image/UserTable.h"
#include "params/ParameterRecord.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "updating/DeviceContext.h"

namespace norvane::ui {

// The rate texts and status words of the Information page live with the stream-status
// decoding in the core.
using eng::kRateLabelCount;
using eng::kRateLabelLength;
using eng::makeDsdRateLabels;
using eng::makePcmRateLabels;
using eng::RateLabels;
using eng::StatusWords;

inline constexpr std::string_view kWindowTitle = "Yvo USB Audio Device Firmware Update";

using params::kStartParameters;
using params::ParameterRecord;

// The program-wide objects. They are created before the window in the order of their
// declaration (the device context first) and destroyed after it in reverse.
struct ProgramObjects {
    ProgramObjects(platform::DeviceIo& io, platform::Clock& clock);
    ProgramObjects(const ProgramObjects&) = delete;
    ProgramObjects& operator=(const ProgramObjects&) = delete;

    platform::Clock& clock;
    // The device's channel, command set, I2C master, flash state, flags and guard.
    updating::DeviceContext device;
    NorvaneUsb& usb = device.usb;
    std::string vidText;
    std::string pidText;
    std::string windowTitle{kWindowTitle};
    FirmwareFiles firmware;  // firmwarePath and the file combo's list
    std::string modifyPath;
    std::string savePath;
    StatusWords statusWords;
    RateLabels pcmRateLabels = makePcmRateLabels();
    RateLabels dsdRateLabels = makeDsdRateLabels();

    // State shared by the window's handlers.
    ChipCommands& chip = device.chip;
    I2cMaster& i2c = device.i2c;
    std::unique_ptr<FlashImage> flashImage = std::make_unique<FlashImage>();
    std::unique_ptr<ModifyImage> modifyImage = std::make_unique<ModifyImage>();
    flash::FlashState& flashState = device.flashState;
    flash::SequenceFlags& flags = device.flags;
    // Taken by every action that uses the device channel.
    hold::DeviceGuard& guard = device.guard;
    ParameterRecord deviceParameters{};
    std::uint8_t i2cSlaveAddress = 0x20;
    flash::AccessRange flashRange{0, 0};  // flashRangeStart, flashRangeSize
};

}  // namespace norvane::ui
