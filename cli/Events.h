// SPDX-License-Identifier: MIT
#pragma once

// Live progress events (--events): one JSON object per line, written whole and flushed under
// one lock, so lines from several workers never interleave.

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "flash/FlashView.h"

namespace norvane::cli {

class EventWriter {
  public:
    explicit EventWriter(std::FILE* to = stdout) : to_(to) {}

    // Writes {"event": name, ...fields}; `fields` must be an object.
    void write(const char* name, nlohmann::json fields);

  private:
    std::FILE* to_;
    std::mutex mutex_;
};

// Progress events are bounded: a phase's start, then every kEventPercentStep percent.
inline constexpr int kEventPercentStep = 10;
// Whether a progress report from `previous` to `percent` (within one phase, or a new phase)
// is written.
bool progressEventDue(bool newPhase, int previousPercent, int percent);

// The fields of one progress event: phase, percent and the address reached (null while a
// whole-chip erase, whose end is unknown, counts status reads).
nlohmann::json progressFields(flash::Phase phase, std::uint64_t done, std::uint64_t total);

// A view in front of another that also writes a "progress" event for `device` when one is
// due; everything else goes to the view behind it unchanged.
class ProgressEventView final : public flash::FlashView {
  public:
    ProgressEventView(flash::FlashView& inner, EventWriter& events, nlohmann::json device)
        : inner_(inner), events_(events), device_(std::move(device)) {}

    void showText(flash::Place place, std::string_view text) override {
        inner_.showText(place, text);
    }
    void setStatusStyle(flash::StatusColour colour, int pointSize) override {
        inner_.setStatusStyle(colour, pointSize);
    }
    void processMessages() override { inner_.processMessages(); }
    flash::Answer confirm(std::string_view caption, std::string_view text) override {
        return inner_.confirm(caption, text);
    }
    flash::Answer confirmUpdate(std::string_view caption, std::string_view text,
                                std::string_view subject) override {
        return inner_.confirmUpdate(caption, text, subject);
    }
    std::optional<std::string> askSavePath(std::string_view filter,
                                           std::string_view extension) override {
        return inner_.askSavePath(filter, extension);
    }
    void setStartCaption(std::string_view caption) override { inner_.setStartCaption(caption); }
    void setStartEnabled(bool enabled) override { inner_.setStartEnabled(enabled); }
    void progress(flash::Phase phase, std::uint64_t done, std::uint64_t total) override;
    void updateEnded(bool succeeded) override { inner_.updateEnded(succeeded); }
    void showStopNote(std::string_view text) override { inner_.showStopNote(text); }
    void operationEnded(flash::Phase phase, bool succeeded) override {
        inner_.operationEnded(phase, succeeded);
    }

  private:
    flash::FlashView& inner_;
    EventWriter& events_;
    nlohmann::json device_;
    int phase_ = -1;
    int percent_ = 0;
};

}  // namespace norvane::cli
