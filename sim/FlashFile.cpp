// SPDX-License-Identifier: MIT
#include "sim/FlashFile.h"

#include "platform/Echo.h"
#include "platform/HexText.h"
#include "platform/OutputFile.h"
#include "sim/SimBackend.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace norvane::sim {

namespace {

// Keeps a simulated flash on disk between runs, as a raw image plus a small text sidecar next to
// it. Saving writes the image first and the sidecar second; loading reads and checks both before
// it touches the flash, so a refused file changes nothing. keepFlashInStateFile joins the two
// halves: it loads once, then hangs a save on the chip's firmware journal. Failures come back as
// false with an optional text, while the check and the load of a state file turn them into
// exceptions.
std::filesystem::path sidecarOf(const std::filesystem::path& image) {
    std::filesystem::path p = image;
    // += appends to the name without a separator, so "flash.bin" becomes "flash.bin.state" in the
    // same directory.
    p += ".state";
    return p;
}

// The result is false in all cases, so a caller can refuse with a single return statement. A null
// error just drops the text.
bool fail(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
    return false;
}

// The file rule of every file the tool writes (platform/OutputFile.h).
bool replaceFile(const std::filesystem::path& target, const std::string& bytes,
                 std::string* error) {
    const std::string refused = platform::writeOutputFile(target.string(), bytes);
    // An empty string means the file was written. Anything else is the reason, which fail() passes
    // on while making the result false.
    return refused.empty() || fail(error, refused);
}

std::string sidecarText(const SpiFlash& flash, bool firmwareIntact) {
    const std::string status =
        platform::hexByte(static_cast<std::uint8_t>(flash.status() & flash.profile().writableBits));
    return "profile " + std::string(flash.profile().name) + "\nstatus " + status + "\nfirmware " +
           (firmwareIntact ? "intact" : "interrupted") + "\n";
}

// Each optional also records whether its line has been seen: the parser uses that to refuse a
// repeated line and to notice a missing one. Without a sidecar all three stay empty.
struct Sidecar {
    std::optional<std::string> profile;
    std::optional<unsigned> status;
    std::optional<bool> firmwareIntact;
};

// Parses a sidecar; false with a reason for anything but its own lines.
bool parseSidecar(std::istream& in, const std::string& name, Sidecar& out, std::string* error) {
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        std::string value;
        std::string extra;
        // Needs exactly two fields. An empty line and a line with a third word both fail, while
        // blanks around the fields do no harm.
        if (!(fields >> key >> value) || (fields >> extra)) {
            return fail(error, "bad line in " + name + ": " + line);
        }
        // The lines may come in any order, but a second "profile" line finds the value set and
        // falls through to the final else, so it is refused rather than overwriting the first.
        if (key == "profile" && !out.profile) {
            out.profile = value;
        } else if (key == "status" && !out.status) {
            std::size_t used = 0;
            unsigned long v = 0;
            try {
                // Base 0 lets the prefix choose the base: 0x1C, 28 and 034 all give 28.
                v = std::stoul(value, &used, 0);
            } catch (const std::exception&) {
                used = 0;
            }
            // stoul stops quietly at the first character it can't use, so "0x1Cz" is caught by
            // comparing lengths. A thrown error leaves used at 0, which never matches because
            // value is not empty here.
            if (used != value.size() || v > 0xFF) {
                return fail(error, "bad status in " + name);
            }
            out.status = static_cast<unsigned>(v);
        } else if (key == "firmware" && !out.firmwareIntact &&
                   (value == "intact" || value == "interrupted")) {
            out.firmwareIntact = value == "intact";
        } else {
            return fail(error, "bad line in " + name + ": " + line);
        }
    }
    // A file cut off after a whole line has no bad line in it; only this test finds that something
    // is missing.
    if (!out.profile || !out.status || !out.firmwareIntact) {
        return fail(error, name + " must hold its three lines (profile, status, firmware)");
    }
    return true;
}

}  // namespace

bool saveFlashImage(const SpiFlash& flash, const std::filesystem::path& image, std::string* error,
                    bool firmwareIntact) {
    const auto c = flash.contents();
    // If the image can't be written, the old sidecar is left alone too.
    if (!replaceFile(image, std::string(c.begin(), c.end()), error)) {
        return false;
    }
    return saveFlashSidecar(flash, image, firmwareIntact, error);
}

bool saveFlashSidecar(const SpiFlash& flash, const std::filesystem::path& image,
                      bool firmwareIntact, std::string* error) {
    return replaceFile(sidecarOf(image), sidecarText(flash, firmwareIntact), error);
}

bool loadFlashImage(SpiFlash& flash, const std::filesystem::path& image, std::string* error,
                    bool* firmwareIntact) {
    std::error_code ec;
    // The error_code form reports a missing or unreachable path as false instead of throwing, so
    // it ends in the normal refusal.
    if (!std::filesystem::is_regular_file(image, ec)) {
        return fail(error, "cannot read " +
                               platform::echo(image.string(), platform::kEchoFieldCharacters) +
                               ": not a regular file");
    }
    std::ifstream in(image, std::ios::binary);
    if (!in) {
        return fail(
            error, "cannot read " + platform::echo(image.string(), platform::kEchoFieldCharacters));
    }
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // Short and long files are both refused, which also keeps the copy further down within the
    // flash array.
    if (bytes.size() != flash.profile().size) {
        return fail(error, platform::echo(image.string(), platform::kEchoFieldCharacters) +
                               " holds " + std::to_string(bytes.size()) + " bytes; the " +
                               flash.profile().name + " part has " +
                               std::to_string(flash.profile().size));
    }

    Sidecar side;
    const auto sidecar = sidecarOf(image);
    const bool hasSidecar = std::filesystem::exists(sidecar, ec);
    if (hasSidecar) {
        std::ifstream text(sidecar);
        if (!text) {
            return fail(error, "cannot read " + platform::echo(sidecar.string(),
                                                               platform::kEchoFieldCharacters));
        }
        if (!parseSidecar(text, platform::echo(sidecar.string(), platform::kEchoFieldCharacters),
                          side, error)) {
            return false;
        }
        // The profile holds a value here, since parseSidecar returns true only with all three
        // lines set.
        if (*side.profile != flash.profile().name) {
            return fail(error, platform::echo(image.string(), platform::kEchoFieldCharacters) +
                                   " belongs to profile " + *side.profile + ", not " +
                                   flash.profile().name);
        }
    }

    // The first change to the flash. Any new check that can refuse belongs above this line, or a
    // failed load would leave the flash half changed.
    std::copy(bytes.begin(), bytes.end(), flash.contents().begin());
    if (side.status) {
        const auto& p = flash.profile();
        // The file's value is masked again, because any number up to 0xFF passes the parser. With
        // writableBits 0x9C and protectBits 0x1C, a stored 0x80 comes back as 0x9C on a part that
        // protects at power-up.
        std::uint8_t s = static_cast<std::uint8_t>(*side.status & p.writableBits);
        if (p.protectAtPowerUp) {
            s |= p.protectBits;
        }
        flash.setStatus(s);
    }
    if (firmwareIntact) {
        *firmwareIntact = side.firmwareIntact.value_or(true);
    }
    return true;
}

void requireWritableStateFile(const std::string& stateFile) {
    // A save writes two files, so both paths are checked.
    for (const std::string& path : {stateFile, stateFile + ".state"}) {
        const auto check = platform::checkOutputFile(path);
        if (!check.target) {
            throw std::invalid_argument("--sim-state: " + check.refusal);
        }
    }
}

std::string stateFileLockKey(const std::string& stateFile) {
    std::error_code ec;
    // Resolves links and dots in the part of the path that exists, so "a.bin" and "./a.bin" share
    // one key even before the file is created. If that fails, the name is used as given.
    const auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(stateFile), ec);
    return "sim-state:" + (ec ? stateFile : path.string());
}

void keepFlashInStateFile(SimBackend& backend, SimDevice& device, const std::string& stateFile) {
    // A missing file is no error: the device keeps the flash it has, and the first journal call
    // creates the file.
    if (std::filesystem::exists(stateFile)) {
        std::string error;
        bool intact = true;
        if (!loadFlashImage(device.chip().flash(), stateFile, &error, &intact)) {
            throw std::runtime_error("cannot load the simulated flash from " + stateFile + ": " +
                                     error);
        }
        if (!intact) {
            // an earlier run left the flash without firmware: no firmware starts
            device.chip().setFirmwareIntact(false);
            // Marking the chip is not enough. The power cycle makes the backend take over the
            // chip's new identity and interface path.
            backend.powerCycle(device);
        }
    }
    // A save that fails here is found again by the program's save at its end.
    device.chip().setFirmwareJournal([&device, stateFile](bool intact) {
        // Saves the whole flash with the journal's own flag, so a run killed in mid-update leaves
        // "interrupted" on disk. The lambda copies the file name but only refers to the device.
        static_cast<void>(saveFlashImage(device.chip().flash(), stateFile, nullptr, intact));
    });
}

}  // namespace norvane::sim
