// SPDX-License-Identifier: MIT
#include "tests/soak/BenchDraw.h"

#include <algorithm>

#include "sim/SpiFlash.h"

namespace norvane::soak {

BenchRange drawBenchRange(std::mt19937_64& rng, std::uint32_t imageLength,
                          std::uint32_t flashSize) {
    BenchRange r;
    r.assign = rng() % 3 == 0;
    if (!r.assign) {
        r.imagePastFlash = imageLength > flashSize;
        return r;
    }
    // inside the smallest flash (256 KiB) with room for the image
    const std::uint32_t imageKb = (imageLength + 1023) / 1024;
    r.startKb = static_cast<std::int64_t>(rng() % (256 - imageKb + 1));
    r.sizeKb = static_cast<std::int64_t>(rng() % 32 + 1);
    if (rng() % 4 != 0) {
        // mostly on the 4 KiB sectors, the only ranges the command line erases
        r.startKb -= r.startKb % 4;
        r.sizeKb = std::max<std::int64_t>(4, r.sizeKb - r.sizeKb % 4);
    }
    if (imageLength > 1024 && rng() % 32 == 0) {
        // the last kilobyte of the 24-bit address space: the image does not fit
        r.startKb = 16383;
        r.sizeKb = 1;
        r.refused = true;
    } else if (rng() % 16 == 0) {
        // near the end of this flash: the image or the erase may run past it
        r.startKb =
            static_cast<std::int64_t>(flashSize / 1024) - static_cast<std::int64_t>(rng() % 8);
        r.sizeKb = static_cast<std::int64_t>(rng() % 8 + 1);
    }
    r.range = {.start = static_cast<std::uint32_t>(r.startKb * 1024),
               .size = static_cast<std::uint32_t>(r.sizeKb * 1024)};
    r.imagePastFlash = std::uint64_t{r.range.start} + imageLength > flashSize;
    // sector erases go to the start and every 4 KiB after it below the end; each erases the
    // sector it falls in
    const std::uint64_t sectors = (std::uint64_t{r.range.size} + 4095) / 4096;
    const std::uint64_t lastSent = r.range.start + (sectors == 0 ? 0 : (sectors - 1) * 4096);
    r.erasePastFlash = sectors > 0 && (lastSent & ~std::uint64_t{4095}) + 4096 > flashSize;
    r.offSectors = r.startKb % 4 != 0 || r.sizeKb % 4 != 0 || r.sizeKb == 0;
    return r;
}

FlashStart drawFlashStart(std::mt19937_64& rng) {
    FlashStart s;
    s.contents = static_cast<FlashContents>(rng() % 3);
    s.protect = rng() % 2 == 0;
    return s;
}

std::string flashStartName(const FlashStart& start) {
    switch (start.contents) {
        case FlashContents::Blank:
            return "blank";
        case FlashContents::OldData:
            return "old-data";
        case FlashContents::Image:
            return "image-already";
    }
    return "?";
}

void prepareFlash(sim::SpiFlash& flash, const FlashStart& start, flash::OperationSpan span,
                  const std::vector<std::uint8_t>& bytes, std::mt19937_64& rng) {
    auto contents = flash.contents();
    const std::uint32_t to = std::min<std::uint64_t>(span.to, contents.size());
    for (std::uint32_t a = span.from; a < to; ++a) {
        switch (start.contents) {
            case FlashContents::Blank:
                contents[a] = 0xFF;
                break;
            case FlashContents::OldData:
                contents[a] = static_cast<std::uint8_t>(rng());
                break;
            case FlashContents::Image:
                contents[a] = bytes[a - span.from];
                break;
        }
    }
    // protected as an update leaves it, or writable as the bench's write-status 00 leaves it
    flash.setStatus(start.protect ? flash.profile().protectBits : 0x00);
}

}  // namespace norvane::soak
