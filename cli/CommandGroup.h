// SPDX-License-Identifier: MIT
#pragma once

// A family of subcommands defined in its own file (registers, I2C, parameters, flash bench,
// ...). `add` declares the subcommands and their options on the application before parsing;
// after parsing, main asks each group whether one of its subcommands was chosen and runs it
// with the session built from the global options.

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/Session.h"

namespace norvane::cli {

// What a chosen subcommand works with.
struct CommandContext {
    Session& session;
    ConsoleView& view;
    Reporter& out;
};

// What main settles for a chosen subcommand before it runs it.
struct CommandNeeds {
    // False: the subcommand works on no device and runs through runWithoutDevice, before a
    // session is built (nothing is enumerated, opened or plugged).
    bool device = true;
    // The subcommand runs even when --device named no present device (list says so itself).
    bool withoutSelectedDevice = false;
    // Not empty: --device is refused with this text.
    std::string refusesDeviceSelector;
    // The confirmation is answered yes without asking (-y).
    bool assumeYes = false;
    // The subcommand writes the update history: a history that is not a regular file (or a
    // new path) is refused before it begins.
    bool writesHistory = false;
};

class CommandGroup {
  public:
    virtual ~CommandGroup() = default;
    // Declares the group's subcommands on `app`; their options are kept in the group.
    virtual void add(CLI::App& app) = 0;
    // True when one of the group's subcommands was given on the command line.
    virtual bool chosen() const = 0;
    // Runs the chosen subcommand; returns its exit code.
    virtual int run(CommandContext& context) = 0;
    // What the chosen subcommand needs; by default a session on the selected device.
    virtual CommandNeeds needs() const { return {}; }
    // Runs the chosen subcommand when needs().device is false; returns its exit code. Only
    // a group that says it needs no device is asked.
    virtual int runWithoutDevice(Reporter& out) {
        out.warn("this command needs a device");
        return kExitFailed;
    }
};

using CommandGroups = std::vector<std::unique_ptr<CommandGroup>>;

}  // namespace norvane::cli
