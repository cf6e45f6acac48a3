// SPDX-License-Identifier: MIT
#pragma once

// The engineering pages' operations for scripts: `reg` (chip registers), `i2c` (the
// registers of an I2C slave and free-form transactions), `status` (the audio stream's state)
// and `hid` (one media key). Arguments arrive as typed; a number that does not read or lies
// out of range is a usage error (exit 2) and nothing is sent.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandGroup.h"

namespace norvane::cli {

// The 256 values as a 16 x 16 grid headed like the register page ("00".."0F" across,
// "00".."F0" down); XX for a value that could not be read.
std::vector<std::string> formatRegisterGrid(const std::array<std::optional<std::uint8_t>, 256>& v);

// `bank` not given: the bank the chip has selected (an empty text given is refused).
int regDump(Session& session, Reporter& out, const std::optional<std::string>& bank);
int regGet(Session& session, Reporter& out, const std::string& reg,
           const std::optional<std::string>& bank);
int regSet(Session& session, Reporter& out, const std::string& reg, const std::string& value,
           const std::optional<std::string>& bank);

int i2cDump(Session& session, Reporter& out, const std::string& address);
int i2cGet(Session& session, Reporter& out, const std::string& address, const std::string& reg);
int i2cSet(Session& session, Reporter& out, const std::string& address, const std::string& reg,
           const std::string& value);
// `readCount` empty: a write of `data`; otherwise a read of that many bytes.
int i2cTransfer(Session& session, Reporter& out, const std::string& address,
                const std::vector<std::string>& command, const std::vector<std::string>& data,
                const std::string& readCount);

int showStatus(Session& session, Reporter& out);
int sendHid(Session& session, Reporter& out, const std::string& key);

std::unique_ptr<CommandGroup> makeRegisterCommands();
std::unique_ptr<CommandGroup> makeI2cCommands();
std::unique_ptr<CommandGroup> makeStatusCommand();
std::unique_ptr<CommandGroup> makeHidCommand();

}  // namespace norvane::cli
