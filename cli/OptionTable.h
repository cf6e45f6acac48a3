// SPDX-License-Identifier: MIT
#pragma once

// Options that the core lists in a table (the simulation's, the station's: name, value name,
// help, repeatable, apply) added to a CLI11 command: each value is checked by the table's own
// rule while parsing (a refusal is a validation error naming the option), then set.

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace norvane::cli {

template <typename Rows, typename Target>
void addTableOptions(CLI::App& app, const Rows& rows, Target& target) {
    for (const auto& row : rows) {
        std::string help(row.help);
        help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
        if (row.valueName.empty()) {
            app.add_flag_callback(
                std::string(row.name), [&target, &row] { row.apply(target, {}); }, help);
            continue;
        }
        auto* option = app.add_option_function<std::vector<std::string>>(
            std::string(row.name),
            [&target, &row](const std::vector<std::string>& values) {
                for (const auto& value : values) {
                    row.apply(target, value);
                }
            },
            help);
        option->check(CLI::Validator(
            [&row](std::string& text) {
                Target scratch;
                try {
                    row.apply(scratch, text);
                } catch (const std::invalid_argument& e) {
                    return std::string(e.what());
                }
                return std::string();
            },
            std::string()));
        option->type_name(std::string(row.valueName));
        if (!row.repeatable) {
            option->expected(1);
        }
        if constexpr (requires { row.defaultText; }) {
            if (!row.defaultText.empty()) {
                option->default_str(std::string(row.defaultText));
            }
        }
    }
}

}  // namespace norvane::cli
