// SPDX-License-Identifier: MIT
#include "platform/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/Echo.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;

// The path may hold any bytes, so it is escaped and bounded before it enters a message.
std::string cannotWrite(const std::string& path, const std::string& why) {
    return "cannot write " + echo(path, kEchoFieldCharacters) + ": " + why;
}

// Whether this user may write the existing file `file` (as cp asks before it writes over
// one): replacing it through a new file would otherwise get round its read-only mode.
bool writableByUser(const fs::path& file) {
#ifdef _WIN32
    std::error_code ec;
    const auto perms = fs::status(file, ec).permissions();
    // If the mode cannot be read, the file counts as writable and a real obstacle is left for the
    // later steps to report.
    return ec || (perms & fs::perms::owner_write) != fs::perms::none;
#else
    // Asks with the effective user's rights. Only EACCES means no; other errors count as writable
    // here, so that they are not reported as a read-only file.
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
#endif
}

const char* kindOf(fs::file_type type) {
    switch (type) {
        case fs::file_type::directory:
            return "it is a directory";
        case fs::file_type::fifo:
            return "it is a fifo, not a regular file";
        case fs::file_type::character:
        case fs::file_type::block:
            return "it is a device, not a regular file";
        case fs::file_type::socket:
            return "it is a socket, not a regular file";
        default:
            return "it is not a regular file";
    }
}

// A name beside `target` that no other writer uses (several threads, several programs).
fs::path temporaryBeside(const fs::path& target) {
    // The process number separates programs and the atomic counter separates threads and repeated
    // calls within one.
    static std::atomic<unsigned> serial{0};
#ifdef _WIN32
    const long pid = _getpid();
#else
    const long pid = ::getpid();
#endif
    // For "out.bin" in process 42 the first name is ".out.bin.partial-42-1". It lies in the
    // target's own directory so that the later rename stays within one directory.
    return target.parent_path() / ("." + target.filename().string() + ".partial-" +
                                   std::to_string(pid) + "-" + std::to_string(++serial));
}

// Whether the directory of `file` takes a new file; empty when it does.
std::string probeDirectory(const std::string& path, const fs::path& file) {
    // Creating a file is the direct test of the directory. The probe has its own name, so an
    // existing target is not touched, and it is removed again at once.
    const fs::path probe = temporaryBeside(file);
    std::FILE* handle = std::fopen(probe.string().c_str(), "wb");
    if (handle == nullptr) {
        return cannotWrite(path, std::strerror(errno));
    }
    std::fclose(handle);
    std::error_code ignored;
    fs::remove(probe, ignored);
    return {};
}

// The rule without the directory probe.
OutputCheck classify(const std::string& path) {
    if (path.empty()) {
        return {std::nullopt, "cannot write an output file without a name"};
    }
    std::error_code ec;
    const fs::path given(path);
    // Looks at the path itself without following a link, so that a symbolic link can be told from
    // the file behind it.
    const fs::file_status link = fs::symlink_status(given, ec);
    // A missing file may also set the error code, but it is no failure here: it is handled below
    // as a new file.
    if (ec && link.type() != fs::file_type::not_found) {
        return {std::nullopt, cannotWrite(path, ec.message())};
    }
    OutputTarget target{given, false};
    fs::file_status status = link;
    if (fs::is_symlink(link)) {
        // Resolving needs an existing target, so a dangling link is refused instead of having its
        // target created.
        const fs::path resolved = fs::canonical(given, ec);
        if (ec) {
            return {std::nullopt,
                    cannotWrite(path, "it is a symbolic link to nothing that can be written")};
        }
        status = fs::status(resolved, ec);
        if (!fs::is_regular_file(status)) {
            return {std::nullopt,
                    cannotWrite(path, std::string("it is a symbolic link and its target: ") +
                                          kindOf(status.type()))};
        }
        // From here on the target is the resolved file. Renaming onto the link's own path would
        // replace the link and leave the real file unchanged.
        target = {resolved, true};
    }
    if (status.type() == fs::file_type::not_found) {
        // A bare name such as "out.bin" has an empty parent path, which stands for the current
        // directory.
        const fs::path parent = given.parent_path().empty() ? fs::path(".") : given.parent_path();
        const fs::file_status dir = fs::status(parent, ec);
        if (dir.type() == fs::file_type::not_found) {
            return {std::nullopt, cannotWrite(path, std::strerror(ENOENT))};
        }
        if (!fs::is_directory(dir)) {
            return {std::nullopt, cannotWrite(path, std::strerror(ENOTDIR))};
        }
        return {target, {}};
    }
    if (!fs::is_regular_file(status)) {
        if (fs::is_directory(status)) {
            return {std::nullopt, cannotWrite(path, std::strerror(EISDIR))};
        }
        return {std::nullopt, cannotWrite(path, kindOf(status.type()))};
    }
    if (!writableByUser(target.file)) {
        return {std::nullopt,
                cannotWrite(path, std::string(std::strerror(EACCES)) +
                                      " (the file is read-only to you: it is not replaced)")};
    }
    // Replacing by rename would give this name a new file while the other names kept the old
    // content. If the count cannot be read, the check is passed over.
    const auto links = fs::hard_link_count(target.file, ec);
    if (!ec && links > 1) {
        return {std::nullopt,
                cannotWrite(path, "it has " + std::to_string(links) +
                                      " hard links; writing it would change or split them all "
                                      "(remove the other names or choose another file)")};
    }
    return {target, {}};
}

}  // namespace

// Adds a trial of the directory to the rules of classify, so an unwritable place shows up before
// there is anything to write. The target itself is left as it is.
OutputCheck checkOutputFile(const std::string& path) {
    OutputCheck check = classify(path);
    if (check.target) {
        if (std::string refusal = probeDirectory(path, check.target->file); !refusal.empty()) {
            return {std::nullopt, std::move(refusal)};
        }
    }
    return check;
}

// Classifies the path again, as the file system may have changed since an earlier check. The bytes
// go to a temporary file that takes the target's name only once complete, so a failure before that
// leaves the old content. An empty result means success.
std::string writeOutputFile(const std::string& path, std::span<const char> bytes) {
    const OutputCheck check = classify(path);
    if (!check.target) {
        return check.refusal;
    }
    const fs::path& target = check.target->file;
    const fs::path temporary = temporaryBeside(target);
    // Takes the error as an argument, so it is read before the removal can change errno. The
    // removal's own outcome is ignored, since the temporary file may not exist yet.
    const auto failed = [&](int error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return cannotWrite(path, std::strerror(error));
    };
    std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
    if (file == nullptr) {
        return failed(errno);
    }
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Saved at once, because fclose may overwrite errno.
    const int writeError = errno;
    // The file is closed even after a short write. Closing also flushes buffered bytes, so a full
    // disk may show only here; the earlier write error is reported in preference.
    if (std::fclose(file) != 0 || !wrote) {
        return failed(wrote ? errno : writeError);
    }
    std::error_code ec;
    // a file that is replaced keeps its mode (and, where this user may give it, its owner),
    // as when it is written in place
    const fs::file_status before = fs::status(target, ec);
    // Only a replaced file passes its mode on; a new one keeps the mode it was created with.
    if (!ec && fs::is_regular_file(before)) {
        fs::permissions(temporary, before.permissions(), fs::perm_options::replace, ec);
        // Failing to set the mode stops before the rename, so the old file is not replaced by one
        // with other permissions.
        if (ec) {
            return failed(ec.value());
        }
#ifndef _WIN32
        struct stat owner {};
        if (::stat(target.c_str(), &owner) == 0) {
            // best effort: only a privileged user may give a file to another one
            [[maybe_unused]] const int given =
                ::chown(temporary.c_str(), owner.st_uid, owner.st_gid);
        }
#endif
    }
    // For a new file the status query above may have left its not-found error here.
    ec.clear();
    fs::rename(temporary, target, ec);
    if (ec) {
        return failed(ec.value());
    }
    return {};
}

}  // namespace norvane::platform
