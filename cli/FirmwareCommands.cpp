// SPDX-License-Identifier: MIT
#include "cli/FirmwareCommands.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/NumberOption.h"
#include "cli/Signals.h"
#include "cli/UpdateAll.h"
#include "flash/FlashOperations.h"
#include "image/FlashImage.h"

namespace norvane::cli {
namespace {

// Registers the firmware subcommands and routes the parsed one to the function that does its work.
// add() has to run first, because it creates the subcommands and binds their options to members
// that needs() and the run methods read after parsing. A command on a file alone declares that it
// needs no device and has its own entry, runWithoutDevice(); the others go through run(), where an
// update also gets stop handling and, on request, live events.
constexpr auto kReadBackEnd = static_cast<std::uint32_t>(flash::kReadBackImageSize);

class FirmwareCommands : public CommandGroup {
  public:
    // The options write straight into this object's members, so it must stay alive and in place
    // until parsing is over.
    void add(CLI::App& app) override {
        list_ = app.add_subcommand("list",
                                   "List the devices present, on every driver path and identity, "
                                   "with each one's serial number and port");
        info_ = app.add_subcommand(
            "info", "Show the device's name, mode, serial number, port and firmware version");
        info_->add_flag("--flash", flashId_,
                        "Also enter ISP mode and identify the flash (always done in boot mode)");

        image_ = app.add_subcommand("image",
                                    "Load a firmware file as the window's File button does and "
                                    "show what would be programmed");
        image_->add_option("FILE", file_, "Firmware file (.hex, .h00 or .bin)")->required();
        image_->add_flag("--marker", marker_,
                         "Also say whether and where the user-parameter table marker is");

        update_ = app.add_subcommand("update", "Update the device's firmware from a file");
        update_->add_option("FILE", file_, "Firmware file (.hex, .h00 or .bin)")->required();
        update_->add_flag("-y,--yes", yes_, "Do not ask for confirmation");
        update_->add_flag("--force", force_,
                          "Update even when the loader warns that the image may not be what the "
                          "file means or that the file did not arrive whole (a hex file without "
                          "its end-of-file record); an image without data is always refused");
        update_->add_flag("--all", all_,
                          "Update every device found, all at once; a summary table at the end");
        update_->add_flag("--events", events_,
                          "Print live progress events on stdout, one JSON object per line");

        read_ = app.add_subcommand("read",
                                   "Read a range of the flash into a file (text dump of that "
                                   "range, or raw when it ends in .bin)");
        read_->add_option("OUTPUT", outPath_, "Output file")->required();
        read_->add_option("--start", start_, "First flash address")
            ->transform(numberIn(0, kReadBackEnd - 1))
            ->capture_default_str();
        read_->add_option("--size", size_, "Number of bytes")
            ->transform(numberIn(1, kReadBackEnd))
            ->capture_default_str();

        verify_ = app.add_subcommand("verify",
                                     "Compare the device's flash with a firmware file; on a "
                                     "difference, also show the map of the sectors read up to it "
                                     "(see map)");
        verify_->add_option("FILE", file_, "Firmware file (.hex, .h00 or .bin)")->required();
    }

    bool chosen() const override {
        // The pointers are null until add() has run, so asking earlier answers false instead of
        // crashing. A new subcommand must join this list, or it is not seen as chosen.
        for (const CLI::App* command : {list_, info_, image_, update_, read_, verify_}) {
            if (command != nullptr && command->parsed()) {
                return true;
            }
        }
        return false;
    }

    CommandNeeds needs() const override {
        CommandNeeds needs;
        needs.device = !image_->parsed();
        needs.withoutSelectedDevice = list_->parsed();
        // With --all there is no single device to select, so the text given here is the reason for
        // turning --device down.
        if (update_->parsed() && all_) {
            needs.refusesDeviceSelector = "--device and update --all exclude each other";
        }
        // Only update defines -y, so this stays false for the other commands.
        needs.assumeYes = yes_;
        needs.writesHistory = update_->parsed();
        return needs;
    }

    // Reached for image alone, the one command whose needs() asks for no device; a second such
    // command would need a branch here.
    int runWithoutDevice(Reporter& out) override {
        auto loaded = std::make_unique<FlashImage>();
        return showImage(*loaded, file_, out, marker_);
    }

    int run(CommandContext& context) override {
        Session& session = context.session;
        ConsoleView& view = context.view;
        Reporter& out = context.out;
        if (list_->parsed()) {
            return listDevices(session, out);
        }
        if (info_->parsed()) {
            return showInfo(session, out, flashId_);
        }
        if (update_->parsed()) {
            // Lives until this block returns, so the view and the update options can share its
            // stop request throughout the run, whether for one device or all.
            StopSignals signals;
            view.setStopRequest(&signals.stop());
            EventWriter events(stdout);
            // A null events pointer means no live events; the writer itself exists either way.
            const UpdateOptions options{
                .force = force_, .stop = &signals.stop(), .events = events_ ? &events : nullptr};
            if (all_) {
                UpdateAllOptions all;
                // Tests stderr rather than stdout, so sending the events on stdout to a file or
                // pipe does not change the answer.
                all.terminal = isatty(fileno(stderr)) != 0;
                all.update = options;
                all.events = options.events;
                return updateAllDevices(session, file_, view, out, all);
            }
            const int code = updateDevice(session, file_, view, out, options);
            // Only a single update gets its closing event here; the --all branch has already
            // returned, with the writer handed over in its options.
            if (events_) {
                const auto& r = out.result();
                // Reads back what the update left in the JSON result. Without a "success" entry it
                // counts as failed, and without a "result" entry the text follows from success:
                // true gives "passed", false gives "failed". A missing failure or version becomes
                // null, so the event has the same keys in every case.
                const bool success = r.value("success", false);
                events.write(
                    "update finished",
                    {{"device", 1},
                     {"success", success},
                     {"result", r.value("result", std::string(success ? "passed" : "failed"))},
                     {"failure", r.contains("failure") ? r["failure"] : nlohmann::json(nullptr)},
                     {"versionBefore", r.value("versionBefore", nlohmann::json(nullptr))},
                     {"versionAfter", r.value("versionAfter", nlohmann::json(nullptr))}});
            }
            return code;
        }
        if (read_->parsed()) {
            return readFlash(session, outPath_, start_, size_, view, out);
        }
        // What remains is verify, since image never needs a device and the rest returned above. A
        // new device command needs its own test before this line, or it would run as a verify.
        return verifyDevice(session, file_, view, out);
    }

  private:
    // The subcommands belong to the CLI::App that created them; these pointers only observe them.
    CLI::App* list_ = nullptr;
    CLI::App* info_ = nullptr;
    CLI::App* image_ = nullptr;
    CLI::App* update_ = nullptr;
    CLI::App* read_ = nullptr;
    CLI::App* verify_ = nullptr;
    bool flashId_ = false;
    bool marker_ = false;
    bool yes_ = false;
    bool force_ = false;
    bool all_ = false;
    bool events_ = false;
    // Shared by image, update and verify, which each bind their FILE argument to it.
    std::string file_;
    std::string outPath_;
    std::uint32_t start_ = 0;
    // 256 KB (256 * 1024). add() captures this value for the help text, so changing it here
    // changes both.
    std::uint32_t size_ = 262144;
};

}  // namespace

std::unique_ptr<CommandGroup> makeFirmwareCommands() {
    return std::make_unique<FirmwareCommands>();
}

}  // namespace norvane::cli
