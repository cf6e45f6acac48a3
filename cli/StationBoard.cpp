// SPDX-License-Identifier: MIT
#include "cli/StationBoard.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "cli/Echo.h"
#include "flash/FlashView.h"
#include "history/History.h"

namespace norvane::cli {
namespace {

using updating::Socket;
using updating::SocketState;

// ANSI colour sequences. painted adds them after clipping, so they take no part in the width.
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kBlue = "\x1b[34m";
constexpr const char* kPlain = "\x1b[0m";

const char* colourOf(SocketState state) {
    switch (state) {
        case SocketState::Waiting:
            // A null colour tells painted to leave the line in the terminal's own colour, as is
            // done for the heading lines.
            return nullptr;
        case SocketState::Running:
            return kBlue;
        case SocketState::Passed:
            return kGreen;
        case SocketState::PassedWithWarnings:
        case SocketState::AlreadyUpdated:
            return kYellow;
        case SocketState::Failed:
        case SocketState::SetAside:
            return kRed;
    }
    // Reached only for a value outside the listed states. The switch has no default, so compilers
    // can warn when a new state is not handled.
    return nullptr;
}

// The board pads this word to 9 characters, the length of "SET ASIDE"; a longer word would push
// its line out of the column.
const char* wordOf(SocketState state) {
    switch (state) {
        case SocketState::Waiting:
            return "waiting";
        case SocketState::Running:
            return "running";
        case SocketState::Passed:
            return "PASSED";
        case SocketState::PassedWithWarnings:
            return "WARNINGS";
        case SocketState::Failed:
            return "FAILED";
        case SocketState::SetAside:
            return "SET ASIDE";
        case SocketState::AlreadyUpdated:
            return "UPDATED";
    }
    return "";
}

// At most `columns` characters of `text` (a UTF-8 sequence is never cut).
std::string clip(const std::string& text, std::size_t columns) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character and are not counted. In 0xC3 0xA9 only
        // the first byte counts, so a cut falls just before the start of a character: "abc" with 2
        // columns stops at index 2 and gives "ab".
        if ((byte & 0xC0) != 0x80) {
            if (characters == columns) {
                return text.substr(0, i);
            }
            ++characters;
        }
    }
    return text;
}

std::string painted(const std::string& text, const char* colour, const BoardStyle& style) {
    // One column stays free so that the terminal does not wrap the line: a width of 80 allows 79
    // characters. A wrapped line would take two rows, and the redraw, which moves up one row per
    // line, would start too low. For widths of 0 and 1 one character is kept, which avoids
    // unsigned wrap-around.
    const std::string line = clip(text, style.width > 1 ? style.width - 1 : 1);
    if (!style.colour || colour == nullptr) {
        return line;
    }
    // The reset comes after the clipped text, so clipping can never remove it and the colour does
    // not run into the next line.
    return std::string(colour) + line + kPlain;
}

// Prefers the serial, then the unit's own text, then a placeholder. The first two come from
// outside and go through echo before they reach the terminal.
std::string unitText(const Socket& socket) {
    if (socket.serial) {
        return echo(*socket.serial, kEchoFieldCharacters);
    }
    return socket.unit.empty() ? "(no serial)" : echo(socket.unit, kEchoFieldCharacters);
}

// What the socket's unit is told, after its state's word.
std::string socketText(const Socket& socket) {
    std::string text;
    switch (socket.state) {
        case SocketState::Waiting:
            return "";
        case SocketState::Running: {
            const int percent = socket.progress.overallPercent;
            // Integer division rounds down: 47 % gives 9 marks and 11 dots, and the bar is full
            // only at 100 %. The percentage must lie within 0 to 100, since both counts are cast
            // to an unsigned size and a negative one would become huge.
            const int filled = percent * 20 / 100;
            return std::string(flash::phaseName(socket.progress.phase)) + " [" +
                   std::string(static_cast<std::size_t>(filled), '#') +
                   std::string(static_cast<std::size_t>(20 - filled), '.') + "] " +
                   std::to_string(percent) + " %  " + unitText(socket);
        }
        case SocketState::Passed:
            // A version that could not be read back shows as "?", so a passed unit still has
            // something in that place.
            return unitText(socket) + "  " + (socket.versionAfter ? *socket.versionAfter : "?") +
                   "  " + std::string(updating::kRemoveAdvice);
        case SocketState::PassedWithWarnings:
            return unitText(socket) + "  " + (socket.versionAfter ? *socket.versionAfter : "?") +
                   "  " + echo(socket.cause, kEchoFieldCharacters) + "  " +
                   std::string(updating::kRemoveAdvice);
        case SocketState::Failed:
            return unitText(socket) + "  " + echo(socket.cause, kEchoFieldCharacters) + " - " +
                   std::string(updating::kRetryAdvice);
        case SocketState::SetAside:
            text = unitText(socket) + "  " + std::string(updating::kSetAsideText) + " after " +
                   std::to_string(socket.attempts) + " attempt" + (socket.attempts == 1 ? "" : "s");
            // The brackets are left out when no cause is known, so the line does not show an empty
            // pair.
            if (!socket.cause.empty()) {
                text += " (" + echo(socket.cause, kEchoFieldCharacters) + ")";
            }
            return text + " - " + std::string(updating::kRemoveAdvice);
        case SocketState::AlreadyUpdated:
            return unitText(socket) + "  " + std::string(updating::kAlreadyUpdatedText) + " - " +
                   std::string(updating::kRemoveAdvice);
    }
    return text;
}

std::string percentText(double fraction) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", fraction * 100.0);
    return text;
}

}  // namespace

std::string stationTime(std::chrono::system_clock::time_point when) {
    // the history's time without its milliseconds: "2026-12-18T09:41:07.042Z" -> "...07Z"
    return history::utcTimeText(when).substr(0, 19) + "Z";
}

// Falls back to 100 columns when the stream is not a terminal or does not report a usable size, so
// callers get a width above zero.
std::size_t terminalColumns(std::FILE* stream) {
    constexpr std::size_t kDefault = 100;
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info) != 0) {
        // Measures the visible window and not the scroll buffer, which can be wider. Both edges
        // are inclusive, hence the + 1: 0 to 119 is 120 columns.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        return columns > 0 ? static_cast<std::size_t>(columns) : kDefault;
    }
#else
    winsize size{};
    // The call can succeed and still report 0 columns, so the size is tested as well.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return kDefault;
}

bool colourWanted(bool terminal) {
    const char* noColour = std::getenv("NO_COLOR");
    // A NO_COLOR that is set but empty counts as not set; any other value turns colour off.
    // Without a terminal there is no colour in any case.
    return terminal && (noColour == nullptr || noColour[0] == '\0');
}

std::vector<std::string> boardLines(const updating::StationBoard& board,
                                    const BoardFirmware& firmware, const BoardStyle& style) {
    std::vector<std::string> lines;
    std::string heading = "Station  " + firmware.file + "  " + firmware.checksum;
    if (!firmware.sha256.empty()) {
        // Only the first 16 characters of the digest are shown, to leave room on the line; a
        // shorter text is shown whole.
        heading += "  SHA-256 " + firmware.sha256.substr(0, 16);
    }
    if (!firmware.expectVersion.empty()) {
        heading += "  expects " + firmware.expectVersion;
    }
    // Each entry holds one screen row without a line break. The caller adds the break and counts
    // the entries to know how much to erase next time.
    lines.push_back(painted(heading, nullptr, style));
    const auto& summary = board.summary;
    lines.push_back(painted("units " + std::to_string(summary.units) + "  first pass " +
                                std::to_string(summary.passedFirstTime) + "  after retry " +
                                std::to_string(summary.passedAfterRetry) + "  warnings " +
                                std::to_string(summary.passedWithWarnings) + "  failed " +
                                std::to_string(summary.notRecovered) + "  running " +
                                std::to_string(board.running) + "  yield " +
                                percentText(summary.firstPassYield()) +
                                (board.taking ? "" : "  (no new units taken)"),
                            nullptr, style));
    for (const auto& socket : board.sockets) {
        char head[64];
        // Place and state are padded to 10 and 9 characters, so with a short place the socket's
        // text starts after 24 columns on each line.
        std::snprintf(head, sizeof head, "  %-10s %-9s  ",
                      echo(socket.place, kEchoFieldCharacters).c_str(), wordOf(socket.state));
        // A waiting socket has no text of its own, so its line is only the place and the word.
        lines.push_back(painted(head + socketText(socket), colourOf(socket.state), style));
    }
    return lines;
}

// Uses the same state word and text as the board, so the lasting line and the board agree. It is
// neither clipped nor coloured, because it is never redrawn in place.
std::string socketEndLine(const Socket& socket) {
    return stationTime(socket.since) + "  " + echo(socket.place, kEchoFieldCharacters) + "  " +
           wordOf(socket.state) + "  " + socketText(socket);
}

}  // namespace norvane::cli
