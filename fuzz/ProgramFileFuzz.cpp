// SPDX-License-Identifier: MIT
// The whole load of a firmware file from disk: the input chooses the name's ending and the
// content. The file path must give exactly what the readers give on the same bytes in memory.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "fuzz/FuzzInput.h"
#include "fuzz/ImageChecks.h"
#include "image/FileReaders.h"
#include "image/FirmwareLoader.h"

namespace {

const std::string& tempDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/fuzz_program_file.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        return std::string(pattern);
    }();
    return dir;
}

// Up to 7 characters of name ending, from letters that make the usual endings and others
// (a byte that is one of them stands for itself).
std::string endingFrom(norvane::fuzz::FuzzInput& in) {
    constexpr std::string_view kChars = "bBhHiInNeExX0. t~";
    const std::size_t length = in.byte() % 8;
    std::string ending;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(in.byte());
        ending += kChars.find(c) != std::string_view::npos
                      ? c
                      : kChars[static_cast<std::uint8_t>(c) % kChars.size()];
    }
    return ending;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvane;
    static const auto image = std::make_unique<FlashImage>();
    static const auto inMemory = std::make_unique<FlashImage>();

    fuzz::FuzzInput in(data, size);
    const std::string path = tempDir() + "/fw" + endingFrom(in);
    const auto content = in.bytes(size);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
            std::fclose(f) != 0) {
            std::abort();  // the fuzzing machine itself is broken
        }
    }

    FirmwareFiles files;
    image->imageLength = 999;
    const ProgramFileResult loaded = loadFirmwareFile(*image, files, path);
    ::unlink(path.c_str());

    const FileType type = fileTypeOf(path);
    if (type == FileType::Unknown) {
        if (loaded.outcome != LoadOutcome::UnknownType || loaded.loaded ||
            image->imageLength != 999) {
            __builtin_trap();  // an unknown type must leave the image alone
        }
        return 0;
    }
    if (loaded.outcome != LoadOutcome::Loaded || !loaded.loaded || !loaded.message.empty() ||
        loaded.checksumText != checksumText(loaded.checksum)) {
        __builtin_trap();  // a regular file we just wrote must load
    }
    const ReadResult expected = type == FileType::Binary ? readBinaryBytes(*inMemory, content)
                                                         : readHexBytes(*inMemory, content);
    fuzz::checkLoadedImage(*inMemory, expected);
    if (expected.checksum != loaded.checksum || inMemory->imageLength != image->imageLength ||
        inMemory->bytes != image->bytes) {
        __builtin_trap();  // the file path must read what the bytes say
    }
    if (files.fileList.size() != 1 || files.fileList.front() != path || !files.fileLoaded) {
        __builtin_trap();
    }
    return 0;
}
