// SPDX-License-Identifier: MIT
#pragma once

// The one number rule of every option and argument lives in the core (platform/Numbers.h),
// so the window's command line reads its numbers by it too; the command line uses it here.

#include "platform/HexText.h"
#include "platform/Numbers.h"

namespace norvane::cli {

using platform::hexByte;
using platform::NumberReading;
using platform::parseByte;
using platform::parseI2cAddress;
using platform::parseNumber;
using platform::readNumber;

}  // namespace norvane::cli
