// SPDX-License-Identifier: MIT
#include "cli/MapCommand.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/FailureReport.h"
#include "flash/FlashOperations.h"

namespace norvane::cli {
namespace {

using nlohmann::json;

// Scans the flash sector by sector, optionally against a firmware image, and reports the outcome
// as JSON and text. The command loads the image, makes sure of a device, then scans inside the ISP
// mode bracket while a block observer fills the map; reportMap renders that map afterwards, even
// after a scan that failed partway. This list of states drives both the JSON counts and the
// closing text line, so a state missing from it would vanish from both.
constexpr flash::SectorState kStates[] = {flash::SectorState::Blank, flash::SectorState::Equal,
                                          flash::SectorState::Different, flash::SectorState::Data,
                                          flash::SectorState::NotRead};

// Every listed state is printed, also with a count of 0. The separator starts as a space and turns
// into a comma after the first state, so the list has no leading comma.
std::string summary(const flash::FlashMap& map) {
    std::string text =
        std::to_string(map.sectorCount()) + (map.sectorCount() == 1 ? " sector:" : " sectors:");
    const char* separator = " ";
    for (const auto state : kStates) {
        text += separator + std::to_string(map.count(state)) + " " +
                std::string(flash::sectorStateName(state));
        separator = ", ";
    }
    if (map.differingBytes() > 0) {
        text += "; " + std::to_string(map.differingBytes()) + " bytes differ";
    }
    return text;
}

class MapCommand : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        map_ = app.add_subcommand(
            "map",
            "Map the flash in 4 KiB sectors: blank (.), equal to FILE (=), different (X), "
            "holds data that was not compared (#), not read (space). Reads the length of FILE, "
            "or with --all (or without FILE) the whole flash, its size from the JEDEC ID");
        map_->add_option("FILE", file_, "Firmware file (.hex, .h00 or .bin) to compare with");
        map_->add_flag("--all", all_,
                       "Read the whole flash; past the end of FILE only blank or not is known");
    }

    bool chosen() const override { return map_ != nullptr && map_->parsed(); }

    // The file is checked before the device is asked for, so a bad file is reported even with
    // nothing connected.
    int run(CommandContext& context) override {
        Reporter& out = context.out;
        Session& session = context.session;
        // a FILE given empty names no file: refused by the load, never a map of the whole flash
        const bool fileGiven = map_->count("FILE") > 0;
        // Three cases follow: no FILE maps the whole flash without comparing, FILE alone maps only
        // its length, and FILE with --all compares its length and maps on to the end of the flash.
        const bool whole = all_ || !fileGiven;
        std::uint32_t imageLength = 0;
        if (fileGiven) {
            if (!loadBenchImage(session.image(), file_, out)) {
                return kExitBadInput;
            }
            imageLength = session.image().imageLength;
            // An empty image is refused only where its length would bound the scan; with --all
            // there is still a flash to map.
            if (imageLength == 0 && !whole) {
                const std::string text =
                    "the firmware file holds no data (image length 0): nothing to map";
                out.result()["error"] = text;
                out.warn(text);
                return kExitBadInput;
            }
        }
        // The preset code is what gets returned unless the check stores another one through the
        // pointer.
        int noDevice = kExitNoDevice;
        if (!requireReportedDevice(session, out, &noDevice)) {
            return noDevice;
        }
        // Without a FILE the length is still 0, so this copy is empty and the scan has nothing to
        // compare with.
        const std::vector<std::uint8_t> image(session.image().bytes.begin(),
                                              session.image().bytes.begin() + imageLength);
        // Declared outside the lambda so that the result outlives the bracket; it stays empty if
        // the scan was never reached.
        std::optional<flash::FlashMap> map;
        std::optional<hold::OperationFailure> failure;
        std::optional<hold::OperationFailure> noSize;
        const bool ok =
            withIspMode(session, context.view, out, failure, [&](flash::FlashOperations& ops) {
                std::uint32_t end = imageLength;
                if (whole) {
                    // The size is asked for only when the whole flash is wanted, so a chip whose
                    // ID gives none can still be mapped over the length of a FILE.
                    const auto size = flash::flashSizeOf(session.chip().jedecId());
                    if (!size) {
                        noSize = hold::OperationFailure::plain(
                            "the flash's JEDEC ID gives no size; map FILE reads the length of "
                            "the file instead");
                        return false;
                    }
                    end = *size;
                }
                out.result()["start"] = 0;
                out.result()["size"] = end;
                // The map must exist before the observer is made from it, and the observer must be
                // set before the scan starts, or blocks would go unrecorded.
                map.emplace(end);
                ops.setBlockObserver(flash::recordInto(*map));
                return ops.scanFlash(image, 0, end);
            });
        context.view.finishProgress();
        if (map) {
            reportMap(out, *map);
        }
        out.result()["success"] = ok;
        if (!ok) {
            // The missing size is the most specific cause and goes first, then what the bracket
            // recorded, then a fixed text so that a failure is never reported without one.
            reportFailure(out, "map",
                          noSize.value_or(failure.value_or(
                              hold::OperationFailure::plain("no cause was recorded"))));
            return kExitFailed;
        }
        return kExitOk;
    }

  private:
    CLI::App* map_ = nullptr;
    std::string file_;
    bool all_ = false;
};

}  // namespace

std::unique_ptr<CommandGroup> makeMapCommand() {
    return std::make_unique<MapCommand>();
}

// Addresses are byte offsets: index 3 gives 3 * 4096 = 12288. firstDifference is null, not 0, when
// there is none, since 0 is a valid position.
json mapJson(const flash::FlashMap& map) {
    json sectors = json::array();
    for (std::size_t i = 0; i < map.sectorCount(); ++i) {
        const auto& sector = map.sector(i);
        sectors.push_back(
            {{"index", i},
             {"address", i * flash::FlashMap::kSectorSize},
             {"state", std::string(flash::sectorStateName(sector.state))},
             {"differing", sector.differing},
             {"firstDifference",
              sector.firstDifference ? json(*sector.firstDifference) : json(nullptr)}});
    }
    json counts = json::object();
    for (const auto state : kStates) {
        counts[std::string(flash::sectorStateName(state))] = map.count(state);
    }
    return {{"sectorSize", flash::FlashMap::kSectorSize},
            {"size", map.flashSize()},
            {"counts", counts},
            {"differing", map.differingBytes()},
            {"sectors", sectors}};
}

// The JSON holds every sector, while the text lists at most eight differing ones after the grid
// and ends with the totals.
void reportMap(Reporter& out, const flash::FlashMap& map) {
    out.result()["map"] = mapJson(map);
    std::istringstream grid(flash::mapGrid(map));
    for (std::string line; std::getline(grid, line);) {
        out.line(line);
    }
    // where the differences are, for the first few sectors that have them
    constexpr std::size_t kListed = 8;
    std::size_t listed = 0;
    for (std::size_t i = 0; i < map.sectorCount(); ++i) {
        const auto& sector = map.sector(i);
        if (sector.state != flash::SectorState::Different) {
            continue;
        }
        // The count is compared before it is raised: eight differing sectors see 0 to 7 and are
        // listed, and a ninth sees 8, prints the closing line and stops. Exactly eight therefore
        // add no such line.
        if (listed++ == kListed) {
            out.line("... and more sectors that differ");
            break;
        }
        // The printed range includes its last byte: sector 2 begins at 0x2000 and ends at 0x2FFF.
        const auto begin = static_cast<std::uint32_t>(i * flash::FlashMap::kSectorSize);
        out.line("0x" + flash::hex6(begin) + "-0x" +
                 flash::hex6(begin + flash::FlashMap::kSectorSize - 1) + ": " +
                 std::to_string(sector.differing) + " bytes differ, the first at 0x" +
                 flash::hex6(sector.firstDifference.value_or(begin)));
    }
    out.line(summary(map));
}

}  // namespace norvane::cli
