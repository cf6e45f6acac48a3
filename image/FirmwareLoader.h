// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/FileReaders.h"
#include "image/FlashImage.h"

namespace norvane {

// Texts of the update panel and the File button.
inline constexpr std::string_view kProgramFileNotReady = "Program File Not Ready !!    ";
inline constexpr std::string_view kDialogCaption = "Dialog";
inline constexpr std::string_view kNoUpdatedFile = "No Updated File !";
inline constexpr std::string_view kFileReadyPrefix = "Update Hex file   ";
inline constexpr std::string_view kFileReadySuffix = "    is Ready!";
inline constexpr std::string_view kFirmwareFileFilter = "Hex File|*.hex;*.h00|Binary File|*.bin";
inline constexpr std::string_view kFirmwareFileDefaultExt = "*.hex";

// The firmware file of the update panel. fileList and comboText are what the file combo
// shows: the paths loaded in this run in the order of their first load, and its text.
struct FirmwareFiles {
    std::string firmwarePath;
    bool fileLoaded = false;
    std::vector<std::string> fileList;
    std::string comboText;
};

// Appends firmwarePath to fileList unless an entry equals it exactly (case-sensitive);
// sets comboText to it either way.
void rememberFirmwarePath(FirmwareFiles& files);

enum class LoadOutcome {
    EmptyPath,    // nothing changed but fileLoaded (false); show kProgramFileNotReady
    Unreadable,   // image all 0xFF, imageLength kept, checksum 0
    UnknownType,  // image and imageLength untouched, checksum 0
    Loaded,
};

struct ProgramFileResult {
    LoadOutcome outcome = LoadOutcome::EmptyPath;
    bool loaded = false;  // outcome == Loaded
    std::uint16_t checksum = 0;
    std::string checksumText;  // for the checksum label; empty for EmptyPath (label untouched)
    std::string message;       // why nothing was loaded; empty when loaded
    std::vector<LoadWarning> warnings;
};

// Loads files.firmwarePath into the image by the file type rule, remembers the path in the
// file list (unless it is empty) and sets fileLoaded. Nothing is shown: the caller puts
// checksumText into its label and, for EmptyPath, shows kProgramFileNotReady captioned
// kDialogCaption.
ProgramFileResult readProgramFile(FlashImage& image, FirmwareFiles& files);

// Auto's reload of the file the file box names: as readProgramFile with firmwarePath set to
// `path`, except that `image` and firmwarePath change only when the file loaded. A reload
// that fails keeps the image the update panel names, so what Start writes stays what it
// shows.
ProgramFileResult reloadProgramFile(FlashImage& image, FirmwareFiles& files, std::string path);

// The File button's load: sets firmwarePath to `path`, then readProgramFile.
ProgramFileResult loadFirmwareFile(FlashImage& image, FirmwareFiles& files, std::string path);

// The file status label after a load: "Update Hex file   <name>    is Ready!" (for binary
// files too) or "No Updated File !".
std::string fileStatusText(bool loaded, std::string_view path);

}  // namespace norvane
