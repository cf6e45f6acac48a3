// SPDX-License-Identifier: MIT
#include "platform/win32/DeviceInstanceText.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace norvane::platform::win32 {
namespace {

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a plain
// char above 0x7F can be.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Keeps empty parts, so n separators give n + 1 parts and an empty text gives one. The parts are
// views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool namesCompositeInterface(std::string_view instanceId) {
    const auto parts = split(instanceId, '\\');
    return parts.size() == 3 && upper(parts[1]).find("&MI_") != std::string::npos;
}

std::optional<std::string> serialOfInstanceId(std::string_view instanceId) {
    const auto parts = split(instanceId, '\\');
    // The count is tested first, since the later tests index the parts.
    if (parts.size() != 3 || upper(parts[0]) != "USB" || namesCompositeInterface(instanceId)) {
        return std::nullopt;
    }
    const std::string_view last = parts[2];
    const bool printable = std::all_of(last.begin(), last.end(), [](char c) {
        return std::isgraph(static_cast<unsigned char>(c)) != 0;
    });
    // std::all_of is true for an empty range, so emptiness needs its own test. "SIM0000001"
    // passes; "6&1A2B3C4D&0&0000" does not.
    if (last.empty() || !printable || last.find('&') != std::string_view::npos) {
        return std::nullopt;  // made up by the system: the device has no serial string
    }
    return std::string(last);
}

std::string portOfLocationPaths(std::string_view paths) {
    std::optional<std::string_view> first;
    while (!paths.empty()) {
        const std::size_t end = paths.find('\0');
        const std::string_view path = paths.substr(0, end);
        if (path.empty()) {
            break;  // the empty text that ends the list
        }
        if (upper(path).find("USBROOT(") != std::string::npos) {
            return std::string(path);
        }
        if (!first) {
            first = path;
        }
        // A last text without its NUL ends the loop here; otherwise npos + 1 would wrap to 0,
        // remove nothing and repeat the same text for ever.
        if (end == std::string_view::npos) {
            break;
        }
        paths.remove_prefix(end + 1);
    }
    return first ? std::string(*first) : std::string();
}

// Cuts at the first NUL before trimming, because std::isspace does not count NUL as blank and a
// trailing one would shield the blanks before it.
std::string portOfLocationInformation(std::string_view information) {
    return std::string(trimmed(information.substr(0, information.find('\0'))));
}

}  // namespace norvane::platform::win32
