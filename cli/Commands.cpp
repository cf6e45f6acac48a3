// SPDX-License-Identifier: MIT
#include "cli/Commands.h"

#include "cli/Events.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "cli/Echo.h"
#include "cli/FailureReport.h"
#include "cli/HistoryCommands.h"
#include "cli/MapCommand.h"
#include "cli/UpdateReport.h"
#include "device/FirmwareVersion.h"
#include "device/Protocol.h"
#include "flash/FlashBench.h"
#include "flash/FlashOperations.h"
#include "flash/IspSession.h"
#include "flash/UpdateSequence.h"
#include "image/FirmwareLoader.h"
#include "image/UserTable.h"
#include "platform/HexText.h"
#include "platform/OutputFile.h"
#include "updating/UpdateJob.h"

namespace norvane::cli {
namespace {

using nlohmann::json;

// "C2 20 18"
std::string jedecText(const JedecId& id) {
    return platform::hexBytes(id, " ");
}

// Describes how the flash is programmed, from the mode and page size kept in the flash state.
// withIspMode calls it once identifyFlash has succeeded. With flashAaiMode false and flashPageSize
// 256 it gives "page program, 256-byte pages".
std::string methodText(const flash::FlashState& state) {
    if (state.flashAaiMode) {
        return "AAI word program, " + std::to_string(state.flashPageSize) + "-byte chunks";
    }
    return "page program, " + std::to_string(state.flashPageSize) + "-byte pages";
}

std::string modeText(AccessPath path) {
    return std::string(updating::modeName(path));
}

// The switch has no default, so a compiler that checks enum switches can point out a new FileType.
// Unknown, and a value outside the enumerators, fall through to the return at the end.
const char* fileTypeText(FileType type) {
    switch (type) {
        case FileType::Binary:
            return "binary";
        case FileType::Hex:
            return "hex";
        case FileType::Unknown:
            break;
    }
    return "unknown";
}

// Loads a firmware file as the File button does; reports what would be programmed. The
// warnings when it loaded, nothing when it did not.
std::optional<std::vector<LoadWarning>> loadImage(FlashImage& image, const std::string& path,
                                                  Reporter& out) {
    // find_first_not_of gives npos for an empty string and for one made up of blanks, tabs and
    // line ends, so "  " is refused like "". A path such as " a.hex" goes on with its leading
    // blank kept.
    if (path.find_first_not_of(" \t\r\n") == std::string::npos) {
        // an empty argument names no file: say so rather than what a load of nothing gives
        const std::string text = "FILE \"" + echo(path) +
                                 "\" names no file: give the firmware file (.hex, .h00 or .bin)";
        out.result()["error"] = text;
        out.result()["file"] = path;
        out.result()["loaded"] = false;
        out.warn(text);
        return std::nullopt;
    }
    FirmwareFiles files;
    auto result = loadFirmwareFile(image, files, path);
    auto& r = out.result();
    // These keys are set before the outcome is looked at, so a failed load still tells a JSON
    // reader which file and type were meant and what the loader warned about.
    r["file"] = path;
    r["type"] = fileTypeText(fileTypeOf(path));
    r["loaded"] = result.loaded;
    json warnings = json::array();
    for (const auto& w : result.warnings) {
        warnings.push_back(w.text);
    }
    r["warnings"] = warnings;
    // On a failed load the warnings stay in the JSON result and only the loader's message is
    // printed.
    if (!result.loaded) {
        r["error"] = result.message;
        out.warn(result.message);
        return std::nullopt;
    }
    r["imageLength"] = image.imageLength;
    r["checksum"] = result.checksum;
    for (const auto& w : result.warnings) {
        out.warn("warning: " + w.text);
    }
    // The member is moved explicitly because returning a member of a local does not move by
    // itself. An engaged optional with an empty vector means "loaded without warnings", so callers
    // must test the optional before they look at the vector.
    return std::move(result.warnings);
}

// An image without data programs nothing: an update would erase the device and call it done.
bool refuseEmptyImage(const FlashImage& image, const char* work, Reporter& out) {
    // Covers both an image of length 0 and one that holds nothing but 0xFF, the value of erased
    // NOR flash. The text below tells the two apart by imageLength.
    if (!holdsNoData(image)) {
        return false;
    }
    const std::string text = std::string("the firmware file holds no data (") +
                             (image.imageLength == 0 ? "image length 0" : "only 0xFF bytes") +
                             "): nothing to " + work;
    out.result()["error"] = text;
    out.warn(text);
    return true;
}

// Nothing to compare: a check over no bytes would succeed without reading anything.
bool refuseZeroLength(const FlashImage& image, const char* work, Reporter& out) {
    // Narrower than refuseEmptyImage: an image of only 0xFF bytes passes, since comparing it with
    // the flash still reads the chip and shows whether that range is erased.
    if (image.imageLength != 0) {
        return false;
    }
    const std::string text =
        std::string("the firmware file holds no data (image length 0): nothing to ") + work;
    out.result()["error"] = text;
    out.warn(text);
    return true;
}

// Says when the device found is in boot mode because its last update was interrupted.
void noticeInterruptedUpdate(Session& session, Reporter& out) {
    if (!historySettings().file) {
        return;  // nothing to look up: not even the devices are enumerated for it
    }
    // The session's device is picked out of the enumeration by its path, so this must run after
    // findDevice has settled which device the channel uses.
    for (const auto& present : presentDevices(session.io())) {
        if (present.path != session.usb().devicePath()) {
            continue;
        }
        const auto notice = interruptedNoticeFor(historySettings(), present,
                                                 [&out](const std::string& t) { out.warn(t); });
        if (notice) {
            out.result()["notice"] = *notice;
            out.warn(*notice);
        }
    }
}

// Finds the device and takes it for this program; *code (when given) says why not.
std::optional<DeviceIdentity> requireDevice(Session& session, Reporter& out, int* code = nullptr) {
    // Finding comes before claiming, and both before the device is reported. *code is written on
    // failure only, so a caller must not read it as an exit code when an identity comes back.
    auto identity = session.findDevice();
    if (!identity) {
        out.warn("No device is available (" + session.backendName() + ")");
        out.result()["error"] = "no device";
        if (code != nullptr) {
            *code = kExitNoDevice;
        }
        return std::nullopt;
    }
    // claimDevice answers with an empty string when the device is ours, otherwise with the reason.
    // Returning here keeps a device held elsewhere out of the "device" result.
    if (const std::string held = session.claimDevice(); !held.empty()) {
        out.warn("error: " + held);
        out.result()["error"] = held;
        if (code != nullptr) {
            *code = kExitFailed;
        }
        return std::nullopt;
    }
    out.result()["device"] = {{"name", std::string(identity->description)},
                              {"mode", modeText(identity->path)},
                              {"path", std::string(session.usb().devicePath())}};
    out.line("Device: " + std::string(identity->description) + " (" + modeText(identity->path) +
             " mode)");
    noticeInterruptedUpdate(session, out);
    return identity;
}

}  // namespace

// Entry, identification and `work` form a chain: each runs only if the one before it succeeded,
// and the step that breaks it supplies `failure`. Leaving ISP mode comes after the chain,
// whichever way it ended. The session's device must have been found and claimed beforehand, as the
// callers here do through requireDevice.
bool withIspMode(Session& session, ConsoleView& view, Reporter& out,
                 std::optional<hold::OperationFailure>& failure,
                 const std::function<bool(flash::FlashOperations&)>& work) {
    // Declared first so that it is destroyed last: locals go in reverse order, so the guard is
    // still held while the IspSession below is torn down.
    hold::DeviceGuard::Hold hold(session.guard());
    auto& chip = session.chip();
    auto& usb = session.usb();
    flash::FlashOperations ops(chip, view, session.flashState());
    // Read before the IspSession is constructed, because the constructor already talks to the
    // chip. The count lets channelFailure tell a channel error during entry from older ones.
    const auto failuresBefore = usb.failureCount();
    flash::IspSession isp(chip);
    bool ok = false;
    if (isp.entryFailed()) {
        failure = channelFailure(usb, failuresBefore, "entering ISP mode", "the chip refused it");
    } else if (!ops.identifyFlash()) {
        failure = ops.lastFailure();
    } else {
        out.result()["jedecId"] = jedecText(chip.jedecId());
        out.result()["method"] = methodText(session.flashState());
        out.line("Flash JEDEC ID " + jedecText(chip.jedecId()) + ", " +
                 methodText(session.flashState()));
        // A false from `work` leaves `failure` filled in even when the operations recorded
        // nothing, so callers may dereference it after their own step has failed.
        ok = work(ops);
        if (!ok) {
            failure =
                ops.lastFailure().value_or(hold::OperationFailure::plain("no cause was recorded"));
        }
    }
    // An empty answer counts as "not left", the same as false. The warning and the ispModeLeft key
    // are additions to the result: `ok` keeps the value that `work` gave, so a good read stays a
    // success even when the chip did not confirm leaving.
    if (!isp.leaveNow().value_or(false)) {
        out.result()["ispModeLeft"] = false;
        out.warn(
            "warning: the chip may be left in ISP mode: it did not accept leaving it (unplug the "
            "device and plug it in again)");
    }
    return ok;
}

namespace {

// A file that did not arrive whole (a hex file without its end-of-file record) is not written
// from unless forced; true, with the reason said, when it is refused. `work` is what is not
// done ("updating") and `verb` what --force does ("update with it").
bool refuseNotWhole(const std::vector<LoadWarning>& warnings, bool force, std::string_view work,
                    std::string_view verb, Reporter& out) {
    // A null pointer means none of the warnings is of this kind. With force the file is let
    // through without a further message, as loadImage has already printed the warning itself.
    const LoadWarning* notWhole = notWholeWarning(warnings);
    if (notWhole == nullptr || force) {
        return false;
    }
    const std::string text = "not " + std::string(work) + ": " + notWhole->text +
                             "; pass --force to " + std::string(verb) + " anyway";
    out.result()["error"] = text;
    out.warn(text);
    return true;
}

}  // namespace

// The checks run from the absolute to the forceable. A failed load and an image without data are
// refused even with --force; an incomplete file and other warnings are refused only without it.
// For example, a file of only 0xFF bytes given with --force still returns false.
bool loadImageForUpdate(FlashImage& image, const std::string& path, Reporter& out,
                        const UpdateOptions& options) {
    const auto warnings = loadImage(image, path, out);
    if (!warnings) {
        return false;
    }
    if (refuseEmptyImage(image, "update", out)) {
        return false;
    }
    if (refuseNotWhole(*warnings, options.force, "updating", "update with it", out)) {
        return false;
    }
    // Comes after refuseNotWhole so that an incomplete file gets its own, more exact text. What
    // reaches this test without force is some other kind of warning.
    if (!warnings->empty() && !options.force) {
        const std::string text =
            "the image may not be what the file means (see the warnings): not updating; pass "
            "--force to update with it anyway";
        out.result()["error"] = text;
        out.warn(text);
        return false;
    }
    out.line(fileStatusText(true, path));
    out.line(checksumText(imageChecksum(image)));
    return true;
}

// Flushed line by line because stdout is block-buffered when redirected; otherwise these lines
// could appear long after warnings on stderr that were written later.
void Reporter::line(const std::string& text) {
    if (!json_) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
}

// Prints nothing in JSON mode. A message that a machine must see as well has to be put into
// result() by the caller, which is why many warnings here are paired with an "error" or "notice"
// key.
void Reporter::warn(const std::string& text) {
    if (!json_) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// To be called once, at the end of a command: in JSON mode each call prints a whole object. In
// text mode it just passes the code through.
int Reporter::finish(int code) {
    if (json_) {
        result_["exitCode"] = code;
        std::printf("%s\n", jsonText(result_).c_str());
        std::fflush(stdout);
    }
    return code;
}

// An indent of -1 keeps the object on a single line, and `false` leaves non-ASCII characters as
// they are. With the library's default error handler, dump would throw on a path that is not valid
// UTF-8.
std::string jsonText(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Everything other than the one property code counts as "IspDriver", including codes the program
// does not know.
std::string accessPathOfCode(std::uint32_t code) {
    return code == protocol::kIoctlKsProperty ? "AudioDriver" : "IspDriver";
}

namespace {

// What a device reports is outside text: shown escaped (echo), whole up to a field's bound.
std::string deviceText(const std::string& text) {
    return echo(text, kEchoFieldCharacters);
}

// "serial: SIM0000001"; a device without one says so (in boot mode the boot loader has none).
std::string serialLine(const PresentDevice& device) {
    if (device.serial) {
        return "serial: " + deviceText(*device.serial);
    }
    return device.identity.path == AccessPath::IspDriver ? "serial: none (boot mode)"
                                                         : "serial: none";
}

std::string portLine(const PresentDevice& device) {
    return "port: " + (device.port.empty() ? std::string("unknown") : deviceText(device.port));
}

// The serial number (null when none) and the port (null when the backend cannot tell).
void addSerialAndPort(json& record, const PresentDevice& device) {
    // The JSON record takes the raw values, since dump does its own escaping, while serialLine and
    // portLine pass theirs through echo for the terminal.
    record["serial"] = device.serial ? json(*device.serial) : json(nullptr);
    record["port"] = device.port.empty() ? json(nullptr) : json(device.port);
}

}  // namespace

// Fields are separated by two spaces. A boot-mode device without serial or port ends in "serial:
// none (boot mode)  port: unknown" and then its path.
std::string listLine(const PresentDevice& device) {
    return std::to_string(device.index) + "  " + std::string(device.identity.description) + "  [" +
           modeText(device.identity.path) + " mode]  " + serialLine(device) + "  " +
           portLine(device) + "  " + deviceText(device.path);
}

// Works from the enumeration and the update history, without findDevice or claimDevice, so listing
// does not take a device for this program.
int listDevices(Session& session, Reporter& out) {
    json devices = json::array();
    for (const auto& device : presentDevices(session.io())) {
        const auto& identity = device.identity;
        json record = {{"index", device.index},
                       {"name", std::string(identity.description)},
                       {"mode", modeText(identity.path)},
                       {"match", std::string(identity.match)},
                       {"path", device.path}};
        addSerialAndPort(record, device);
        // The record is moved into the array here and must not be used afterwards; a notice found
        // below is therefore added through devices.back().
        devices.push_back(std::move(record));
        out.line(listLine(device));
        if (const auto notice = interruptedNoticeFor(
                historySettings(), device, [&out](const std::string& t) { out.warn(t); })) {
            devices.back()["notice"] = *notice;
            out.line("   " + *notice);
        }
    }
    // Stored before the emptiness test, so a JSON reader gets an empty "devices" array along with
    // the no-device exit code.
    out.result()["devices"] = devices;
    if (devices.empty()) {
        out.line("No device is available (" + session.backendName() + ")");
        return kExitNoDevice;
    }
    return kExitOk;
}

// What is read depends on the access path. Through the audio driver it is the firmware version,
// plus the flash ID if readFlashId is set; through the ISP driver it is the flash ID regardless of
// the flag. The version is read before ISP mode is entered, and a failed version read ends the
// command before the flash is touched.
int showInfo(Session& session, Reporter& out, bool readFlashId) {
    int noDevice = kExitNoDevice;
    const auto identity = requireDevice(session, out, &noDevice);
    if (!identity) {
        return noDevice;
    }
    // The device the channel found, as enumeration lists it: its serial number and port.
    const std::string path(session.usb().devicePath());
    for (const auto& device : presentDevices(session.io())) {
        if (device.path == path) {
            // Extends the "device" object that requireDevice has just put into the result, so it
            // has to come after that call.
            addSerialAndPort(out.result()["device"], device);
            out.line(serialLine(device));
            out.line(portLine(device));
            break;
        }
    }
    auto& chip = session.chip();
    if (identity->path == AccessPath::AudioDriver) {
        if (const auto read = readFirmwareVersion(chip)) {
            const auto version = read->text();
            out.result()["firmwareVersion"] = version;
            out.line("Current Firmware:V" + version);
        } else {
            out.warn("the firmware version could not be read");
            // An explicit null marks a read that was tried and failed. For a device in boot mode
            // the key is simply absent.
            out.result()["firmwareVersion"] = nullptr;
            out.result()["error"] = "the firmware version could not be read";
            return kExitFailed;
        }
    }
    if (identity->path == AccessPath::IspDriver || readFlashId) {
        ConsoleView quiet({.quiet = true});
        std::optional<hold::OperationFailure> failure;
        // The work is empty because withIspMode itself reports jedecId and method once the flash
        // is identified; entering and leaving is all that is needed here.
        if (!withIspMode(session, quiet, out, failure,
                         [](flash::FlashOperations&) { return true; })) {
            reportFailure(out, "info", *failure);
            return kExitFailed;
        }
    }
    return kExitOk;
}

int showImage(FlashImage& image, const std::string& path, Reporter& out, bool findMarker) {
    if (!loadImage(image, path, out)) {
        return kExitBadInput;
    }
    out.line("Type: " + std::string(fileTypeText(fileTypeOf(path))));
    out.line("imageLength: " + std::to_string(image.imageLength));
    out.line(checksumText(imageChecksum(image)));
    if (findMarker) {
        // The search is bounded by imageLength. A missing marker is a finding, not an error: it
        // gives null in the JSON and the command still exits with kExitOk.
        const auto at = findTableMarker(image.bytes, image.imageLength);
        out.result()["marker"] = at ? json(*at) : json(nullptr);
        out.line(std::string(at ? kLoadReadyText : kLoadInvalidText));
        if (at) {
            out.line("User-parameter table marker at offset " + std::to_string(*at) + " (0x" +
                     flash::hex6(*at) + ")");
        }
    }
    return kExitOk;
}

// The file is loaded and judged before a device is looked for, so a bad file ends with
// kExitBadInput without any device being claimed. The update itself is done by UpdateJob; this
// function sets it up and turns its outcome into messages, JSON and an exit code.
int updateDevice(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
                 const UpdateOptions& options) {
    if (!loadImageForUpdate(session.image(), path, out, options)) {
        return kExitBadInput;
    }
    int noDevice = kExitNoDevice;
    if (!requireDevice(session, out, &noDevice)) {
        return noDevice;
    }
    // The job wants the device as enumeration describes it, not just its identity. This is a fresh
    // lookup, and the device may have been unplugged since it was claimed, hence a second
    // no-device exit.
    const auto unit =
        updating::presentDeviceAt(session.io(), std::string(session.usb().devicePath()));
    if (!unit) {
        out.warn("No device is available (" + session.backendName() + ")");
        out.result()["error"] = "no device";
        return kExitNoDevice;
    }
    updating::UpdateJob job(session.device(), view, session.clock(), session.image());
    // Stays empty without --events. It is declared before the listener that captures it by
    // reference and has to live until job.run returns.
    std::optional<ProgressEvents> events;
    if (options.events != nullptr) {
        events.emplace(*options.events, 1);
        options.events->write("update started", {{"device", 1}});
    }
    job.setProgressListener([&events, &view](const updating::ProgressPoint& point) {
        view.setUpdatePercent(point.overallPercent);
        if (events) {
            (*events)(point);
        }
    });
    auto settings = jobSettingsFor(path);
    settings.stop = options.stop;
    // the history's "started" record is on disk before the erase; a record that cannot be
    // written is said and the update goes on
    settings.historyWarning = [&out](const std::string& text) { out.warn(text); };
    settings.persist = [&session] { return session.saveSimulatedFlash(); };
    const auto outcome = job.run(*unit, settings);
    // The progress display is closed and the percentage cleared before any result text is printed.
    view.finishProgress();
    view.setUpdatePercent(std::nullopt);
    auto& r = out.result();
    r["messages"] = view.messages();
    r["jedecId"] = jedecText(session.chip().jedecId());
    r["method"] = methodText(session.flashState());
    // The job ended without running an update, so there is no outcome to merge into the result. A
    // refused range is reported as a failure; other reasons show up through the status and the
    // exit code.
    if (!outcome.ran()) {
        r["status"] = outcome.status;
        if (outcome.click == flash::UpdateSequence::ClickResult::RangeRefused) {
            reportFailure(out, "update",
                          outcome.failure.value_or(
                              hold::OperationFailure::plain("the image does not fit the flash")));
            r["success"] = false;
        }
        return exitCodeOf(outcome);
    }
    r.update(outcomeJson(outcome));
    // The wording depends on how far the update got: before the erase the old firmware is intact,
    // after it the flash may be partly erased or written.
    if (outcome.result == updating::UpdateResult::Interrupted) {
        if (outcome.stoppedBeforeErase) {
            out.warn(
                "stopped on request before the erase: nothing was erased and ISP mode was "
                "left; the device keeps its firmware");
        } else {
            out.warn(
                "stopped on request: the flash was protected and ISP mode left; the device "
                "may hold no working firmware");
        }
    }
    if (outcome.failure && (outcome.result == updating::UpdateResult::Failed ||
                            outcome.result == updating::UpdateResult::Interrupted)) {
        reportFailure(out, "update", *outcome.failure);
    }
    for (const auto& warning : outcome.warnings) {
        out.warn("warning: " + warning);
    }
    out.line("Firmware: " + versionsText(outcome) + " (" +
             std::string(updating::resultWord(outcome.result)) + ")");
    return exitCodeOf(outcome);
}

// The range is checked twice: here against the fixed read-back size, before any device is
// involved, and again in ISP mode against the size of the flash that was identified.
int readFlash(Session& session, const std::string& outPath, std::uint32_t start, std::uint32_t size,
              ConsoleView& view, Reporter& out) {
    // Added in 64 bits so that the sum cannot wrap. With start 0xFFFFFFFF and size 2, a 32-bit sum
    // would be 1 and pass the test; here it is 0x100000001 and is refused. The end is exclusive,
    // so it may equal kReadBackImageSize.
    const std::uint64_t end = std::uint64_t{start} + size;
    if (size == 0 || end > flash::kReadBackImageSize) {
        out.warn("the range must lie inside the first 262144 bytes of the flash");
        return kExitBadInput;
    }
    // the output is checked before the device is touched: a refusal then costs nothing
    const auto target = platform::checkOutputFile(outPath);
    if (!target.target) {
        out.result()["error"] = target.refusal;
        out.warn(target.refusal);
        return kExitBadInput;
    }
    int noDevice = kExitNoDevice;
    if (!requireDevice(session, out, &noDevice)) {
        return noDevice;
    }
    // Only these two spellings select raw output; a name ending in ".Bin" gets the text dump.
    const bool raw =
        outPath.size() >= 4 && (outPath.ends_with(".bin") || outPath.ends_with(".BIN"));
    view.setSavePath(std::nullopt);  // the dump of the range read is written below
    std::optional<hold::OperationFailure> failure;
    // Set inside the lambda and read after it, to tell a range beyond the chip (bad input) from a
    // read that failed (device failure). Both make withIspMode return false.
    std::string refused;
    const bool ok = withIspMode(session, view, out, failure, [&](flash::FlashOperations& ops) {
        // past the end of the flash the addresses would wrap round to its start
        refused = flash::checkImageFits(start, size, flash::flashSizeOf(session.chip().jedecId()));
        if (!refused.empty()) {
            ops.refuseRange(refused);
            return false;
        }
        // Takes an end address, not a length. The cast loses nothing because `end` was checked
        // against kReadBackImageSize above.
        return ops.readBackFlash(start, static_cast<std::uint32_t>(end));
    });
    if (!refused.empty()) {
        view.finishProgress();
        out.result()["error"] = refused;
        out.warn(refused);
        return kExitBadInput;
    }
    view.finishProgress();
    auto& r = out.result();
    r["output"] = outPath;
    r["format"] = raw ? "binary" : "text";
    r["start"] = start;
    r["size"] = size;
    if (!ok) {
        r["success"] = false;
        r["error"] = "reading the flash failed";
        out.warn("Reading the flash failed");
        reportFailure(out, "read", *failure);
        return kExitFailed;
    }
    // readBackImage is indexed by flash address, so the range sits at `start` and not at 0. Start
    // 0x1000 with size 0x100 takes the bytes 0x1000 to 0x10FF. The span only refers to the
    // session's buffer, which must not change until `bytes` is built.
    const auto range =
        std::span<const std::uint8_t>(session.flashState().readBackImage).subspan(start, size);
    std::string bytes;
    if (raw) {
        bytes.assign(reinterpret_cast<const char*>(range.data()), range.size());
    } else {
        std::ostringstream dump;
        flash::writeReadBackDump(dump, range, size);
        bytes = dump.str();
    }
    // An empty string means the file was written. The earlier check does not make this one
    // needless, as the disk or the path can change during the read.
    const std::string error = platform::writeOutputFile(outPath, bytes);
    r["success"] = error.empty();
    if (!error.empty()) {
        r["error"] = error;
        out.warn(error);
        return kExitBadInput;
    }
    out.line("Read " + std::to_string(size) + " bytes from 0x" + flash::hex6(start) + " into " +
             echo(outPath, kEchoFieldCharacters));
    if (target.target->throughLink) {
        r["writtenTo"] = target.target->file.string();
        out.line(echo(outPath, kEchoFieldCharacters) + " is a symbolic link: written to " +
                 echo(target.target->file.string(), kEchoFieldCharacters));
    }
    return kExitOk;
}

// Loader warnings are printed but do not stop a verify, since nothing is written to the flash: an
// incomplete hex file is compared as far as it was loaded.
int verifyDevice(Session& session, const std::string& path, ConsoleView& view, Reporter& out) {
    if (!loadImage(session.image(), path, out) ||
        refuseZeroLength(session.image(), "verify", out)) {
        return kExitBadInput;
    }
    int noDevice = kExitNoDevice;
    if (!requireDevice(session, out, &noDevice)) {
        return noDevice;
    }
    const auto& image = session.image();
    std::optional<hold::OperationFailure> failure;
    // the blocks the verify reads, for a map when it finds differences
    flash::FlashMap map(image.imageLength);
    const bool ok = withIspMode(session, view, out, failure, [&](flash::FlashOperations& ops) {
        // The map is declared outside the lambda so that it outlives `ops` and can still be
        // reported after ISP mode has been left.
        ops.setBlockObserver(flash::recordInto(map));
        return ops.verifyFlash(image.bytes, 0, image.imageLength);
    });
    view.finishProgress();
    out.result()["success"] = ok;
    out.result()["messages"] = view.messages();
    if (!ok) {
        // No cause together with the action "comparing" means the bytes were read and differ;
        // anything else is a failure to read. The test relies on that exact action word, so it
        // must stay in step with the one FlashOperations records.
        if (!failure->cause && failure->action == "comparing") {
            out.warn("Verify failed: the flash does not hold " + echo(path, kEchoFieldCharacters));
            out.line(
                "The sectors read up to the difference (norvane-cli map FILE reads them all):");
            reportMap(out, map);
        }
        reportFailure(out, "verify", *failure);
        return kExitFailed;
    }
    out.line("Verifying Success: the flash holds " + echo(path, kEchoFieldCharacters) + " (" +
             std::to_string(image.imageLength) + " bytes)");
    return kExitOk;
}

// The most lenient loader of the group: warnings are printed, and neither an incomplete file nor
// an empty image is refused.
bool loadBenchImage(FlashImage& image, const std::string& path, Reporter& out) {
    return loadImage(image, path, out).has_value();
}

// Refuses an incomplete file only; unlike loadImageForUpdate it lets other warnings and an image
// without data pass.
bool loadImageToProgram(FlashImage& image, const std::string& path, Reporter& out, bool force) {
    const auto warnings = loadImage(image, path, out);
    // The optional is tested first because the second operand dereferences it.
    return warnings && !refuseNotWhole(*warnings, force, "programming", "program it", out);
}

// For callers that already hold the warnings of a load; it applies the same test and wording as
// loadImageToProgram.
bool refusedAsNotWhole(const std::vector<LoadWarning>& warnings, bool force, Reporter& out) {
    return refuseNotWhole(warnings, force, "programming", "program it", out);
}

// Gives other command files access to requireDevice, which is local to this one.
std::optional<DeviceIdentity> requireReportedDevice(Session& session, Reporter& out, int* code) {
    return requireDevice(session, out, code);
}

}  // namespace norvane::cli
