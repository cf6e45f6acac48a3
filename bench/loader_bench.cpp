// SPDX-License-Identifier: MIT
// Loading throughput of the hex and binary readers on a 64 KiB image, in MB/s of image.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "image/FileReaders.h"
#include "image/FlashImage.h"

namespace {

using namespace norvane;
namespace fs = std::filesystem;

// Measures how fast the hex and binary readers load the same 64 KiB of pseudo-random bytes. The
// first call of files() writes both forms into a temporary directory named after the process, and
// the static object behind it removes them at exit, so both benchmarks share one pair. load()
// performs one whole read per iteration and counts image bytes rather than file bytes, which makes
// the two rates directly comparable.
constexpr std::size_t kImageBytes = 64 * 1024;

std::string imageBytes() {
    std::string bytes(kImageBytes, '\0');
    std::uint32_t x = 7;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    return bytes;
}

// 16 data bytes per record, as firmware tools write them; the last record ends at 0xFFFF.
std::string hexText(const std::string& bytes) {
    std::string text;
    char line[64];
    // Each pass reads 16 bytes, so the size must be a multiple of 16. The last address is FFF0,
    // which still fits the record's four digits.
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        unsigned sum = 16 + (at >> 8) + (at & 0xFF);
        int n = std::snprintf(line, sizeof line, ":10%04X00", static_cast<unsigned>(at));
        for (std::size_t i = 0; i < 16; ++i) {
            const auto b = static_cast<unsigned char>(bytes[at + i]);
            sum += b;
            n += std::snprintf(line + n, sizeof line - n, "%02X", b);
        }
        // The checksum brings the record's byte sum to 0 modulo 256: a sum of 0x11 gives EF. The
        // outer mask turns 0x100 into 00 when the sum is already 0.
        std::snprintf(line + n, sizeof line - n, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\r\n";
}

struct Files {
    // Declared first because the two paths below are built from it.
    fs::path dir =
        fs::temp_directory_path() / ("norvane-loader-bench-" + std::to_string(::getpid()));
    std::string bin = (dir / "image.bin").string();
    std::string hex = (dir / "image.hex").string();

    Files() {
        fs::create_directories(dir);
        const auto bytes = imageBytes();
        std::ofstream(bin, std::ios::binary) << bytes;
        std::ofstream(hex, std::ios::binary) << hexText(bytes);
    }
    ~Files() { fs::remove_all(dir); }
};

Files& files() {
    static Files f;
    return f;
}

void load(benchmark::State& state, bool hex) {
    auto image = std::make_unique<FlashImage>();
    // Looked up before the loop, so creating the files is not timed.
    const auto& path = hex ? files().hex : files().bin;
    for (auto _ : state) {
        const auto result = hex ? readHexImage(*image, path) : readBinaryImage(*image, path);
        if (!result.opened || image->imageLength != kImageBytes) {
            state.SkipWithError("the image did not load");
            break;
        }
        benchmark::DoNotOptimize(result.checksum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

}  // namespace

BENCHMARK_CAPTURE(load, hex_64KiB, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(load, binary_64KiB, false)->Unit(benchmark::kMicrosecond);
