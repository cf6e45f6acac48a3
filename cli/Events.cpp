// SPDX-License-Identifier: MIT
#include "cli/Events.h"

#include <string>

namespace norvane::cli {

// Formats events as JSON lines before taking the lock, and thins and shapes the progress reports
// they carry.
void EventWriter::write(const char* name, nlohmann::json fields) {
    nlohmann::json event = {{"event", name}};
    // A field called "event" would replace the name set above.
    event.update(fields);
    // invalid UTF-8 (a device's serial string) is replaced rather than thrown
    const std::string line =
        event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), to_);
    std::fflush(to_);
}

bool progressEventDue(bool newPhase, int previousPercent, int percent) {
    // Compares whole ten-percent steps: 19 to 20 is due, 21 to 29 is not.
    return newPhase || percent / kEventPercentStep != previousPercent / kEventPercentStep;
}

nlohmann::json progressFields(flash::Phase phase, std::uint64_t done, std::uint64_t total) {
    // A zero total gives 0 percent instead of dividing by zero.
    const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
    return {{"phase", std::string(flash::phaseName(phase))},
            {"percent", percent},
            {"address", total == 0 ? nlohmann::json(nullptr) : nlohmann::json(done)}};
}

}  // namespace norvane::cli
