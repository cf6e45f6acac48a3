// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/CommandGroup.h"
#include "cli/ConsoleView.h"
#include "cli/Session.h"

namespace norvane::cli {

// One command line of a command group run in process against `session`, parsed as the
// program parses it; its exit code and JSON result.
struct GroupRun {
    int code = -1;
    nlohmann::json result;
};

// A line the parser refuses (an option's number among them) is a usage error, as the program
// reports it: exit 2 with the parser's message, and the group never runs.
inline GroupRun runParsedGroup(std::unique_ptr<CommandGroup> group, Session& session,
                               const std::function<void(CLI::App&)>& parse) {
    CLI::App app;
    group->add(app);
    GroupRun r;
    try {
        parse(app);
    } catch (const CLI::ParseError& e) {
        r.code = kExitBadInput;
        r.result = {{"error", e.what()}};
        return r;
    }
    if (session.simulated()) {
        // each line stands for a program started anew: a chip that restarts after an earlier
        // line's update is back by then
        session.clock().sleepFor(std::chrono::seconds(1));
    }
    ConsoleView view({.quiet = true, .assumeYes = true, .interactive = false});
    Reporter out(true);
    CommandContext context{session, view, out};
    r.code = group->run(context);
    r.result = out.result();
    return r;
}

inline GroupRun runGroup(std::unique_ptr<CommandGroup> group, Session& session,
                         const std::string& line) {
    return runParsedGroup(std::move(group), session,
                          [&](CLI::App& app) { app.parse(line, false); });
}

// The same with the arguments given one by one, exactly as a shell hands them over (empty
// ones and ones with blanks included).
inline GroupRun runGroup(std::unique_ptr<CommandGroup> group, Session& session,
                         std::vector<std::string> args) {
    return runParsedGroup(std::move(group), session, [&](CLI::App& app) {
        std::reverse(args.begin(), args.end());  // CLI11 takes them last first
        app.parse(args);
    });
}

}  // namespace norvane::cli
