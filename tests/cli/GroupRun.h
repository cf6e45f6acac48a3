#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/CommandGroup.h"
#include "cli/ConsoleView.h"

namespace norvane::cli {

// One command line of a command group run in process against `session`, parsed as the
// program parses it; its exit code and JSON result.
struct GroupRun {
    int code = -1;
    nlohmann::json result;
};

inline GroupRun runGroup(std::unique_ptr<CommandGroup> group, Session& session,
                         const std::string& line) {
    CLI::App app;
    group->add(app);
    app.parse(line, false);
    ConsoleView view({.quiet = true, .assumeYes = true, .interactive = false});
    Reporter out(true);
    CommandContext context{session, view, out};
    GroupRun r;
    r.code = group->run(context);
    r.result = out.result();
    return r;
}

}  // namespace norvane::cli
