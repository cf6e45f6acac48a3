// SPDX-License-Identifier: MIT
#pragma once

// The one escaping of text that comes from outside the program (what was typed, file names and
// paths, serial numbers and other strings a device reports, fields read back from the update
// history) before it reaches a terminal, a label or a table: always valid UTF-8 without a
// control character, and at most a bounded number of characters, then "...". Control
// characters (C0, DEL, C1), bytes that are not UTF-8 and the characters that reorder or break
// a line of text (U+2028, U+2029, the bidirectional overrides and isolates) are shown as the
// \xNN of each byte, and the backslash as \\, so the shown form is unambiguous: a name holding
// the four characters "\x1B" does not look like one holding the escape byte. A name that is
// not text then cannot break a terminal, forge a line of output or a JSON reader.

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane::platform {

// The bound of what a message repeats of what was typed (a selector, a token).
inline constexpr std::size_t kEchoCharacters = 80;
// The bound of a file name, a path or a string a device reports, in a message, a label or a
// cell of the history's table: a file name has at most 255 bytes on the usual file systems, so
// every real one is shown whole, and a path that long is rare.
inline constexpr std::size_t kEchoFieldCharacters = 255;

// What to do with a backslash: double it (the rule), or keep it for a text that is already
// partly an echo (a parser's message around an escaped value): escaping it again would make
// the \xNN there read as a backslash typed.
enum class Backslash : bool { Double, Keep };

std::string echo(std::string_view text, std::size_t maxCharacters = kEchoCharacters,
                 Backslash backslash = Backslash::Double);

// Whether `text` is well-formed UTF-8 (no overlong form, surrogate or value past U+10FFFF).
bool isUtf8(std::string_view text);

}  // namespace norvane::platform
