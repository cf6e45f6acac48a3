// SPDX-License-Identifier: MIT
#pragma once

// The one number rule (cli/Numbers.h) on options parsed by CLI11: an option bound to an
// integer reads its value through readNumber instead of CLI11's own conversion (which reads
// 010 as octal and takes a sign); a refusal is a CLI11 validation error naming the option,
// raised while parsing, before anything is sent.

#include <CLI/CLI.hpp>
#include <cstdint>

namespace norvane::cli {

// A transform for an option bound to an integer: checks the text by the one rule and within
// min..max, then hands the value on in decimal.
CLI::Validator numberIn(std::uint32_t min, std::uint32_t max);

}  // namespace norvane::cli
