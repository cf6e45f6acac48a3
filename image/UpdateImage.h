// SPDX-License-Identifier: MIT
#pragma once

// What the Start button will write, as the update panel and the confirmation name it: the file
// the image was last loaded from (by the File button, a reload, or the Gen. Bin File page), and
// whether " Save" has put the built-in block into it since.

#include <cstdint>
#include <string>

#include "image/FlashImage.h"

namespace norvane {

enum class ImageSource : std::uint8_t {
    None,          // no file was loaded into the image
    FirmwareFile,  // the update panel's file (File button, or Auto's reload of the file box)
    BinFilePage,   // the Gen. Bin File page's "Current File"
};

struct ImageOrigin {
    ImageSource source = ImageSource::None;
    std::string path;
    // " Save" copied the built-in block into the first 32 KiB after the load.
    bool builtInBlock = false;

    // A file was loaded into the image: it is as that file made it.
    void loaded(ImageSource from, std::string loadedPath) {
        source = from;
        path = std::move(loadedPath);
        builtInBlock = false;
    }
};

// The update panel's file line: "Update Hex file   <name>    is Ready!" for the update panel's
// own file as loaded; otherwise the name, where the image came from, what changed it and the
// checksum of what will be written; "No Updated File !" when no file was loaded.
std::string updateFileStatusText(const FlashImage& image, const ImageOrigin& origin);

// The confirmation's line on what is about to be written: file, size, checksum and any change
// since the load, e.g. "Writes fw.bin: 12000 bytes, checksum 0x1A2B."
std::string updateSubjectText(const FlashImage& image, const ImageOrigin& origin);

// "0x1A2B": the image's checksum over imageLength bytes.
std::string checksumHex(const FlashImage& image);

}  // namespace norvane
