#include "tests/soak/BenchDraw.h"

#include <algorithm>

#include "sim/SpiFlash.h"

namespace norvane::soak {

BenchRange drawBenchRange(std::mt19937_64& rng, std::uint32_t imageLength) {
    BenchRange r;
    r.assign = rng() % 3 == 0;
    if (!r.assign) {
        return r;
    }
    // inside the smallest flash (256 KiB) with room for the image
    const std::uint32_t imageKb = (imageLength + 1023) / 1024;
    r.startKb = static_cast<std::int64_t>(rng() % (256 - imageKb + 1));
    r.sizeKb = static_cast<std::int64_t>(rng() % 32 + 1);
    if (imageLength > 1024 && rng() % 32 == 0) {
        // the last kilobyte of the 24-bit address space: the image does not fit
        r.startKb = 16383;
        r.sizeKb = 1;
        r.refused = true;
    }
    r.range = {.start = static_cast<std::uint32_t>(r.startKb * 1024),
               .size = static_cast<std::uint32_t>(r.sizeKb * 1024)};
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
    if (start.protect) {
        flash.setStatus(flash.profile().protectBits);
    }
}

}  // namespace norvane::soak
