// SPDX-License-Identifier: MIT
#include "platform/Echo.h"

#include <cstdint>

#include "platform/HexText.h"

namespace norvane::platform {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (overlong forms,
// surrogates and values beyond U+10FFFF are not well formed), or 0.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// U+0080..U+009F: terminals take some of them as the start of a control sequence.
bool isC1Control(std::string_view sequence) {
    return sequence.size() == 2 && static_cast<std::uint8_t>(sequence[0]) == 0xC2 &&
           static_cast<std::uint8_t>(sequence[1]) < 0xA0;
}

// U+2028 and U+2029 (a line and a paragraph break to some readers), U+202A..U+202E and
// U+2066..U+2069 (bidirectional embeddings, overrides and isolates: they show a name's
// characters in another order than they are).
bool breaksOrReorders(std::string_view sequence) {
    if (sequence.size() != 3 || static_cast<std::uint8_t>(sequence[0]) != 0xE2) {
        return false;
    }
    const auto second = static_cast<std::uint8_t>(sequence[1]);
    const auto third = static_cast<std::uint8_t>(sequence[2]);
    return (second == 0x80 && third >= 0xA8 && third <= 0xAE) ||
           (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

std::string escaped(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        text += "\\x" + hex2(static_cast<std::uint8_t>(c));
    }
    return text;
}

}  // namespace

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<std::uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto length = utf8SequenceLength(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string echo(std::string_view text, std::size_t maxCharacters, Backslash backslash) {
    std::string shown;
    std::size_t characters = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (characters == maxCharacters) {
            return shown + "...";
        }
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (text[i] == '\\' && backslash == Backslash::Double) {
            shown += "\\\\";
            ++i;
        } else if (byte >= 0x20 && byte < 0x7F) {
            shown.push_back(text[i]);
            ++i;
        } else if (const auto length = utf8SequenceLength(text.substr(i)); length > 0) {
            const auto sequence = text.substr(i, length);
            shown += isC1Control(sequence) || breaksOrReorders(sequence) ? escaped(sequence)
                                                                         : std::string(sequence);
            i += length;
        } else {
            shown += escaped(text.substr(i, 1));
            ++i;
        }
        ++characters;
    }
    return shown;
}

}  // namespace norvane::platform
