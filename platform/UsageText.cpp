// SPDX-License-Identifier: MIT
#include "platform/UsageText.h"

namespace norvane::platform {

// Builds one entry by padding the indented name to column 30, then placing the help word by word,
// with a break before a word that would pass column 92.
std::string usageEntry(std::string left, std::string_view help) {
    constexpr std::size_t kColumn = 30;
    constexpr std::size_t kWidth = 92;
    left = "  " + left;
    left.append(left.size() < kColumn ? kColumn - left.size() : 1, ' ');
    std::string text = left;
    std::size_t used = left.size();
    while (!help.empty()) {
        const auto space = help.find(' ');
        const auto word = help.substr(0, space);
        help = space == std::string_view::npos ? std::string_view() : help.substr(space + 1);
        // No break is made at the column itself, so a word wider than the 62 characters left is
        // still placed there instead of leaving an empty line.
        if (used > kColumn && used + 1 + word.size() > kWidth) {
            text += "\n" + std::string(kColumn, ' ');
            used = kColumn;
        } else if (used > kColumn || text.back() != ' ') {
            text += ' ';
            ++used;
        }
        text += word;
        used += word.size();
    }
    return text + "\n";
}

}  // namespace norvane::platform
