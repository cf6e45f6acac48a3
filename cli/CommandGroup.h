#pragma once

// A family of subcommands defined in its own file (registers, I2C, parameters, flash bench,
// ...). `add` declares the subcommands and their options on the application before parsing;
// after parsing, main asks each group whether one of its subcommands was chosen and runs it
// with the session built from the global options.

#include <CLI/CLI.hpp>
#include <memory>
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

class CommandGroup {
  public:
    virtual ~CommandGroup() = default;
    // Declares the group's subcommands on `app`; their options are kept in the group.
    virtual void add(CLI::App& app) = 0;
    // True when one of the group's subcommands was given on the command line.
    virtual bool chosen() const = 0;
    // Runs the chosen subcommand; returns its exit code.
    virtual int run(CommandContext& context) = 0;
};

using CommandGroups = std::vector<std::unique_ptr<CommandGroup>>;

}  // namespace norvane::cli
