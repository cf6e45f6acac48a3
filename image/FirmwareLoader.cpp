// SPDX-License-Identifier: MIT
#include "image/FirmwareLoader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include "platform/Echo.h"

namespace norvane {

namespace {

// Takes a firmware load from a chosen path to a result the panel can show. loadFirmwareFile stores
// the path, then readProgramFile lists it, picks a reader by fileTypeOf and fills a
// ProgramFileResult. reloadProgramFile runs the same steps on a copy of the image, so a failed
// load leaves the current one intact. FirmwareFiles is the state they share, and firmwarePath has
// to be set before readProgramFile runs.
constexpr std::string_view kTypeRule =
    "the type is taken from the third character from the end of the name: b or B for a "
    "binary file, h or H for hex records, as in .bin, .hex and .h00";

bool hasUsualExtension(std::string_view path) {
    if (path.size() < 4) {
        return false;
    }
    std::string ending(path.substr(path.size() - 4));
    // Lower-casing lets FW.HEX count as usual. The lambda takes unsigned char because std::tolower
    // is undefined for negative values, which a plain char above 0x7F can have.
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::array<std::string_view, 3> kUsual{".hex", ".h00", ".bin"};
    return std::find(kUsual.begin(), kUsual.end(), ending) != kUsual.end();
}

// A name such as fw.hex.bak or t.hpp gets a type from the rule without saying so.
std::optional<LoadWarning> typeGuessWarning(std::string_view path, FileType type) {
    if (hasUsualExtension(path)) {
        return std::nullopt;
    }
    const std::string name = platform::echo(fileNameOf(path), platform::kEchoFieldCharacters);
    // Needs a path of at least three characters; a type other than Unknown guarantees that. For
    // fw.hex.bak the decider is 'b', so the file is read as binary.
    const char decider = path[path.size() - 3];
    return LoadWarning{LoadWarningKind::TypeByRule,
                       name + " does not end in .hex, .h00 or .bin: read as " +
                           (type == FileType::Binary ? "a binary file" : "hex records") +
                           " because the third character from the end of its name is '" + decider +
                           "'",
                       1,
                       {}};
}

}  // namespace

void rememberFirmwarePath(FirmwareFiles& files) {
    const auto& list = files.fileList;
    if (std::find(list.begin(), list.end(), files.firmwarePath) == list.end()) {
        files.fileList.push_back(files.firmwarePath);
    }
    files.comboText = files.firmwarePath;
}

ProgramFileResult readProgramFile(FlashImage& image, FirmwareFiles& files) {
    ProgramFileResult result;
    if (files.firmwarePath.empty()) {
        files.fileLoaded = false;
        result.outcome = LoadOutcome::EmptyPath;
        result.message = "no firmware file chosen";
        return result;
    }

    // Runs before the type is known, so a path that turns out unknown or unreadable is listed too.
    rememberFirmwarePath(files);
    const std::string& path = files.firmwarePath;
    const FileType type = fileTypeOf(path);
    if (type == FileType::Unknown) {
        result.outcome = LoadOutcome::UnknownType;
        result.message = "unknown file type: " +
                         platform::echo(fileNameOf(path), platform::kEchoFieldCharacters) + " (" +
                         std::string(kTypeRule) + ")";
    } else {
        ReadResult read =
            type == FileType::Binary ? readBinaryImage(image, path) : readHexImage(image, path);
        result.loaded = read.opened;
        result.checksum = read.checksum;
        result.outcome = read.opened ? LoadOutcome::Loaded : LoadOutcome::Unreadable;
        result.message = std::move(read.error);
        result.warnings = std::move(read.warnings);
        if (read.opened) {
            if (auto guess = typeGuessWarning(path, type)) {
                // Goes in front of the reader's own warnings, since a wrongly guessed type may
                // explain them.
                result.warnings.insert(result.warnings.begin(), std::move(*guess));
            }
        }
    }
    // Also reached for an unknown type, where the checksum is still its initial 0 and the label
    // text is built from that.
    result.checksumText = checksumText(result.checksum);
    files.fileLoaded = true;
    return result;
}

ProgramFileResult reloadProgramFile(FlashImage& image, FirmwareFiles& files, std::string path) {
    // 256 KiB: on the heap
    auto staged = std::make_unique<FlashImage>(image);
    const std::string kept = files.firmwarePath;
    files.firmwarePath = std::move(path);
    ProgramFileResult result = readProgramFile(*staged, files);
    if (result.loaded) {
        image = *staged;
    } else {
        // Undoes only the path: fileList, comboText and fileLoaded stay as readProgramFile set
        // them.
        files.firmwarePath = kept;
    }
    return result;
}

ProgramFileResult loadFirmwareFile(FlashImage& image, FirmwareFiles& files, std::string path) {
    files.firmwarePath = std::move(path);
    return readProgramFile(image, files);
}

std::string fileStatusText(bool loaded, std::string_view path) {
    if (!loaded) {
        return std::string(kNoUpdatedFile);
    }
    std::string text(kFileReadyPrefix);
    text += platform::echo(fileNameOf(path), platform::kEchoFieldCharacters);
    text += kFileReadySuffix;
    return text;
}

}  // namespace norvane
