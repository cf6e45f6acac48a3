// SPDX-License-Identifier: MIT
#pragma once

// How the terminal shows a station: a heading with the file and the shift's totals, then one
// line per socket, redrawn in place; and the plain line of a unit whose update ended.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "updating/Station.h"

namespace norvane::cli {

struct BoardStyle {
    bool colour = false;      // green, red, yellow (a terminal, NO_COLOR not set)
    std::size_t width = 100;  // the terminal's columns: no line is longer
};

// What the heading says of the shift's firmware.
struct BoardFirmware {
    std::string file;      // as shown (escaped)
    std::string checksum;  // "Checksum:0x1234"
    std::string sha256;
    std::string expectVersion;  // empty: none expected
};

// "2026-12-18T09:41:07Z": the history's time, to the second.
[[nodiscard]] std::string stationTime(std::chrono::system_clock::time_point when);

// The columns of the terminal `stream` writes to; 100 when it is none or cannot tell.
[[nodiscard]] std::size_t terminalColumns(std::FILE* stream);

// Whether the terminal is given colour: not when NO_COLOR is set to anything.
[[nodiscard]] bool colourWanted(bool terminal);

// The board's lines, without line ends: the heading, the totals, one line per socket.
[[nodiscard]] std::vector<std::string> boardLines(const updating::StationBoard& board,
                                                  const BoardFirmware& firmware,
                                                  const BoardStyle& style);

// The line of a socket whose state changed to an end (passed, failed, set aside, already
// updated): "2026-12-18T09:41:07Z  1-3  SIM0000003  FAILED  erase: ... — unplug and plug in
// again to retry". Outside text escaped.
[[nodiscard]] std::string socketEndLine(const updating::Socket& socket);

}  // namespace norvane::cli
