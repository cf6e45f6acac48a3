// SPDX-License-Identifier: MIT
#pragma once

// The one rule for every file the tool writes (a flash dump, a read-back, the simulated
// flash): it goes to a regular file or to a new path, and it is written whole or not at all.
//
// A symbolic link to a regular file is written through: the file it names gets the bytes
// and the link stays. Everything else that is already there is refused rather than replaced:
// a directory, a fifo, a device node, a socket, a dangling link, and a regular file with more
// than one hard link (writing it in place could leave it half-written under all its names;
// replacing it would quietly split the names into two files).
//
// An existing file this user may not write (a read-only one, as cp sees it) is refused too.
//
// The bytes go into a temporary file beside the target, which is then renamed over it; a file
// that is replaced keeps its mode (and its owner, where the user may give it one).

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace norvane::platform {

struct OutputTarget {
    // The file that receives the bytes: the path given, or the regular file a link names.
    std::filesystem::path file;
    // `file` was reached through a symbolic link, which stays as it is.
    bool throughLink = false;
};

struct OutputCheck {
    std::optional<OutputTarget> target;  // set when the path can take the file
    std::string refusal;                 // else "cannot write PATH: reason" (PATH escaped)
};

// Checks `path` before any work is done for it: the rule above, and that a temporary file
// can be made in the target's directory (which is left as it was).
OutputCheck checkOutputFile(const std::string& path);

// Checks `path` again (it may have changed since) and writes `bytes` to its target. Empty on
// success, else "cannot write PATH: reason"; the target is then as it was.
std::string writeOutputFile(const std::string& path, std::span<const char> bytes);

}  // namespace norvane::platform
