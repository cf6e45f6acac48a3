// SPDX-License-Identifier: MIT
#pragma once

// `map [FILE] [--all]`: where the flash is blank, where it holds the image and where it
// differs, sector by sector; and the map's output, which `verify` shares.

#include <memory>
#include <nlohmann/json.hpp>

#include "cli/CommandGroup.h"
#include "flash/FlashMap.h"

namespace norvane::cli {

std::unique_ptr<CommandGroup> makeMapCommand();

// {"sectorSize", "size", "counts": {state: sectors}, "differing", "sectors": [{"index",
// "address", "state", "differing", "firstDifference"}]}, every sector of the map.
nlohmann::json mapJson(const flash::FlashMap& map);

// The grid (rows where nothing was read left out) as lines for people, and `map` in the JSON
// result.
void reportMap(Reporter& out, const flash::FlashMap& map);

}  // namespace norvane::cli
