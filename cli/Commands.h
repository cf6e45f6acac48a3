// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/ConsoleView.h"
#include "cli/Session.h"
#include "flash/FlashOperations.h"
#include "flash/StopRequest.h"
#include "hold/OperationFailure.h"
#include "image/FileReaders.h"

namespace norvane::cli {

// Exit codes of norvane-cli.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,     // the device operation failed (update, verify, read)
    kExitBadInput = 2,   // bad arguments or a firmware file that cannot be loaded
    kExitNoDevice = 3,   // no device of any known identity is present
    kExitCancelled = 4,  // the confirmation was answered no
    // the firmware was written and verified, but the flash may be left writable or the chip
    // in ISP mode: the unit needs attention
    kExitWarnings = 5,
};

// Collects a command's result: lines for people, one JSON object for machines.
class Reporter {
  public:
    explicit Reporter(bool json) : json_(json) {}
    bool json() const { return json_; }
    // A line for people (ignored in JSON mode).
    void line(const std::string& text);
    void warn(const std::string& text);
    nlohmann::json& result() { return result_; }
    // Prints the JSON result (JSON mode) and returns `code`.
    int finish(int code);

  private:
    bool json_;
    nlohmann::json result_ = nlohmann::json::object();
};

// The JSON text of `value`; bytes that are not UTF-8 (paths, options) become U+FFFD
// instead of failing.
std::string jsonText(const nlohmann::json& value);

struct UpdateOptions {
    // Update even when the loader warned that the image is not what the file means.
    bool force = false;
    // Set from outside (a signal) to stop; may be null.
    flash::StopRequest* stop = nullptr;
    // --events: the update's progress as JSON lines; may be null.
    class EventWriter* events = nullptr;
};

// Loads a firmware file as the window's File button does and reports what would be
// programmed (the file's status line and its checksum); false (reported) when it did not load,
// holds no data, or drew warnings (a file that did not arrive whole said as such) and
// options.force is not set.
bool loadImageForUpdate(FlashImage& image, const std::string& path, Reporter& out,
                        const UpdateOptions& options);

// Runs `work` with the device guard held, the channel open, the chip in ISP mode and the flash
// identified (reported as jedecId and method); leaves ISP mode and closes the channel whatever
// happens. False when any of that or `work` failed; `failure` then says what, where and why.
bool withIspMode(Session& session, ConsoleView& view, Reporter& out,
                 std::optional<hold::OperationFailure>& failure,
                 const std::function<bool(flash::FlashOperations&)>& work);

// One device's line of `list`: number, name, mode, serial number, port and path, what the
// device and the system report shown escaped (echo).
std::string listLine(const PresentDevice& device);
int listDevices(Session& session, Reporter& out);
int showInfo(Session& session, Reporter& out, bool readFlashId);
// Loads the file as the File button does; with `findMarker` also says whether and where the
// user-parameter table marker is (the "Gen. Bin File" page's search).
int showImage(FlashImage& image, const std::string& path, Reporter& out, bool findMarker = false);
// Refuses (exit 2) an image without data, and one the loader warned about unless forced.
int updateDevice(Session& session, const std::string& path, ConsoleView& view, Reporter& out,
                 const UpdateOptions& options = {});
// Reads [start, start + size) and writes that range only: raw when outPath ends in .bin,
// else the text dump starting with the byte at `start`. The output is checked before the
// device is touched and written whole (platform/OutputFile.h: a regular file or a new path,
// through a link to a regular file; anything else is refused with kExitBadInput).
int readFlash(Session& session, const std::string& outPath, std::uint32_t start, std::uint32_t size,
              ConsoleView& view, Reporter& out);
int verifyDevice(Session& session, const std::string& path, ConsoleView& view, Reporter& out);

// Loads a firmware file as the File button does and reports what would be programmed.
bool loadBenchImage(FlashImage& image, const std::string& path, Reporter& out);
// The same for a command that programs the file (auto, flash program): false, with the
// reason said, when it did not load or did not arrive whole (a hex file without its
// end-of-file record) and `force` is not set.
bool loadImageToProgram(FlashImage& image, const std::string& path, Reporter& out, bool force);
// A reload's warnings: true, with the reason said, when the file did not arrive whole and
// `force` is not set.
bool refusedAsNotWhole(const std::vector<LoadWarning>& warnings, bool force, Reporter& out);
// Finds the first present device, takes it for this program (waiting a few seconds while
// another program holds it) and reports it; says so and gives nothing when there is none
// (`code` kExitNoDevice) or another program keeps it (kExitFailed).
std::optional<DeviceIdentity> requireReportedDevice(Session& session, Reporter& out,
                                                    int* code = nullptr);

// "IspDriver"/"AudioDriver": the driver stack an I/O control code belongs to.
std::string accessPathOfCode(std::uint32_t code);

}  // namespace norvane::cli
