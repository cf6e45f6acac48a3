#include "sim/FlashFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace norvane::sim {

namespace {

std::filesystem::path sidecarOf(const std::filesystem::path& image) {
    std::filesystem::path p = image;
    p += ".state";
    return p;
}

bool fail(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
    return false;
}

}  // namespace

bool saveFlashImage(const SpiFlash& flash, const std::filesystem::path& image, std::string* error) {
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        const auto c = flash.contents();
        out.write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(c.size()));
        if (!out) {
            return fail(error, "cannot write " + image.string());
        }
    }
    std::ofstream side(sidecarOf(image), std::ios::trunc);
    char status[8];
    std::snprintf(status, sizeof status, "0x%02X",
                  static_cast<unsigned>(flash.status() & flash.profile().writableBits));
    side << "profile " << flash.profile().name << "\nstatus " << status << "\n";
    if (!side) {
        return fail(error, "cannot write " + sidecarOf(image).string());
    }
    return true;
}

bool loadFlashImage(SpiFlash& flash, const std::filesystem::path& image, std::string* error) {
    std::ifstream in(image, std::ios::binary);
    if (!in) {
        return fail(error, "cannot read " + image.string());
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (bytes.size() != flash.profile().size) {
        return fail(error, image.string() + " holds " + std::to_string(bytes.size()) +
                               " bytes; the " + flash.profile().name + " part has " +
                               std::to_string(flash.profile().size));
    }

    std::optional<unsigned> status;
    std::ifstream side(sidecarOf(image));
    if (side) {
        std::string key;
        std::string value;
        while (side >> key >> value) {
            if (key == "profile" && value != flash.profile().name) {
                return fail(error, image.string() + " belongs to profile " + value + ", not " +
                                       flash.profile().name);
            }
            if (key == "status") {
                try {
                    status = static_cast<unsigned>(std::stoul(value, nullptr, 0));
                } catch (const std::exception&) {
                    return fail(error, "bad status in " + sidecarOf(image).string());
                }
            }
        }
    }

    std::copy(bytes.begin(), bytes.end(), flash.contents().begin());
    if (status) {
        const auto& p = flash.profile();
        std::uint8_t s = static_cast<std::uint8_t>(*status & p.writableBits);
        if (p.protectAtPowerUp) {
            s |= p.protectBits;
        }
        flash.setStatus(s);
    }
    return true;
}

}  // namespace norvane::sim
