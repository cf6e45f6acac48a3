// SPDX-License-Identifier: MIT
#include "image/UpdateImage.h"

#include "image/FirmwareLoader.h"
#include "platform/Echo.h"
#include "platform/HexText.h"

namespace norvane {

namespace {

// Words the panel's file line and the confirmation from an image and the record of where it came
// from. Both texts handle a missing source first, then build on the file name and add what has
// happened to the image since. The checksum is computed from the image at the time of the call, so
// it follows changes made after the load.
constexpr std::string_view kFromBinFilePage = " from the Gen. Bin File page";
constexpr std::string_view kWithBuiltInBlock = " with the built-in block ( Save)";

}  // namespace

std::string checksumHex(const FlashImage& image) {
    return platform::hexNumber(imageChecksum(image), 4);
}

std::string updateFileStatusText(const FlashImage& image, const ImageOrigin& origin) {
    if (origin.source == ImageSource::None) {
        return std::string(kNoUpdatedFile);
    }
    // An unchanged firmware file gets the short line without a checksum; a page load or a saved
    // block falls through to the longer one.
    if (origin.source == ImageSource::FirmwareFile && !origin.builtInBlock) {
        return fileStatusText(true, origin.path);
    }
    std::string text = platform::echo(fileNameOf(origin.path), platform::kEchoFieldCharacters);
    // The suffixes are independent and can both apply: "fw.bin from the Gen. Bin File page with
    // the built-in block ( Save), checksum 0x1A2B is Ready!".
    if (origin.source == ImageSource::BinFilePage) {
        text += kFromBinFilePage;
    }
    if (origin.builtInBlock) {
        text += kWithBuiltInBlock;
    }
    text += ", checksum " + checksumHex(image) + " is Ready!";
    return text;
}

std::string updateSubjectText(const FlashImage& image, const ImageOrigin& origin) {
    if (origin.source == ImageSource::None) {
        return "Writes an image loaded from no file: " + std::to_string(image.imageLength) +
               " bytes, checksum " + checksumHex(image) + ".";
    }
    std::string text =
        "Writes " + platform::echo(fileNameOf(origin.path), platform::kEchoFieldCharacters);
    if (origin.source == ImageSource::BinFilePage) {
        text += " (loaded on the Gen. Bin File page)";
    }
    text +=
        ": " + std::to_string(image.imageLength) + " bytes, checksum " + checksumHex(image) + ".";
    if (origin.builtInBlock) {
        text +=
            " Changed since it was loaded: \" Save\" put the built-in block into its first "
            "32 KiB.";
    }
    return text;
}

}  // namespace norvane
