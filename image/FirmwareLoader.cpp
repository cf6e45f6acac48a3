#include "image/FirmwareLoader.h"

#include <algorithm>
#include <utility>

namespace norvane {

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

    rememberFirmwarePath(files);
    const std::string& path = files.firmwarePath;
    const FileType type = fileTypeOf(path);
    if (type == FileType::Unknown) {
        result.outcome = LoadOutcome::UnknownType;
        result.message = "unknown file type: " + std::string(fileNameOf(path)) +
                         " (expected a .hex, .h00 or .bin file)";
    } else {
        ReadResult read =
            type == FileType::Binary ? readBinaryImage(image, path) : readHexImage(image, path);
        result.loaded = read.opened;
        result.checksum = read.checksum;
        result.outcome = read.opened ? LoadOutcome::Loaded : LoadOutcome::Unreadable;
        result.message = std::move(read.error);
        result.warnings = std::move(read.warnings);
    }
    result.checksumText = checksumText(result.checksum);
    files.fileLoaded = true;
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
    text += fileNameOf(path);
    text += kFileReadySuffix;
    return text;
}

}  // namespace norvane
