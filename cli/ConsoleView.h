// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "flash/FlashView.h"
#include "flash/StopRequest.h"

namespace norvane::cli {

// How the console shows what the flash operations report.
struct ConsoleOptions {
    bool quiet = false;        // JSON mode: nothing but the result on stdout
    bool terminal = false;     // progress as a redrawn bar rather than plain lines
    bool assumeYes = false;    // answer the confirmation with OK
    bool interactive = false;  // stdin is a terminal: a person can answer
};

// The flash operations' view on a terminal: status texts as lines, a progress bar (or
// plain progress lines when the output is not a terminal), a y/N question for the
// confirmation, and the file name given on the command line as the save path.
class ConsoleView final : public flash::FlashView {
  public:
    explicit ConsoleView(ConsoleOptions options, std::FILE* out = stdout, std::FILE* err = stderr);

    void showText(flash::Place place, std::string_view text) override;
    void setStatusStyle(flash::StatusColour colour, int pointSize) override;
    void processMessages() override {}
    flash::Answer confirm(std::string_view caption, std::string_view text) override;
    std::optional<std::string> askSavePath(std::string_view filter,
                                           std::string_view defaultExtension) override;
    void setStartCaption(std::string_view caption) override { caption_ = caption; }
    void setStartEnabled(bool) override {}
    void progress(flash::Phase phase, std::uint64_t done, std::uint64_t total) override;

    void setSavePath(std::optional<std::string> path) { savePath_ = std::move(path); }
    // A stop asked for while the confirmation waits for its answer cancels it.
    void setStopRequest(const flash::StopRequest* stop) { stop_ = stop; }
    // The whole update's percent, shown beside the phase's from the next progress point on
    // (none: the phase's alone, as for a single flash operation).
    void setUpdatePercent(std::optional<int> percent) { updatePercent_ = percent; }
    // Every status-line and step text shown, in order, without repeats.
    const std::vector<std::string>& messages() const { return messages_; }
    const std::string& statusLine() const { return statusLine_; }
    const std::string& caption() const { return caption_; }
    // Ends an open progress bar line.
    void finishProgress();

  private:
    void say(const std::string& text);

    ConsoleOptions options_;
    std::FILE* out_;
    std::FILE* err_;
    std::optional<std::string> savePath_;
    const flash::StopRequest* stop_ = nullptr;
    std::vector<std::string> messages_;
    std::string statusLine_;
    std::string caption_;
    bool barOpen_ = false;
    std::optional<flash::Phase> barPhase_;
    int lastPercent_ = -1;
    std::optional<int> updatePercent_;
    std::uint64_t lastEraseReads_ = 0;
};

}  // namespace norvane::cli
