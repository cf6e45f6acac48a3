// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::flash {

// What the flash operations and the update sequence show, by what it is; each view decides
// where (the window in its labels, the command line in its status lines).
enum class Place : std::uint8_t {
    stepText,         // step and failure texts of the flash bench
    addressProgress,  // the address of the block at work
    statusRegister,   // the flash's status register during an erase
    statusLine,       // the update's status line
    firmwareState,    // what firmware the device holds after an update, in words a person
                      // acts on; empty clears it
};

// Colour of the status line text.
enum class StatusColour : std::uint8_t {
    WindowText,  // the system's window-text colour
    Red,         // RGB 255, 0, 0
    Blue,        // RGB 0, 0, 255
};

inline constexpr int kStatusFontSize = 10;

enum class Answer : std::uint8_t { Ok, Cancel };

// Long operations, for a progress display that follows the texts.
enum class Phase : std::uint8_t { Erase, BlankCheck, Program, Verify, ReadBack };

std::string_view phaseName(Phase phase);

// What the flash operations and the update sequence need from a window (or a console, or a
// test): labels, the status line style, message processing, a confirmation box, a save
// dialog and the Start button.
class FlashView {
  public:
    virtual ~FlashView() = default;

    virtual void showText(Place place, std::string_view text) = 0;
    // Style of the status line (Place::statusLine) from now on.
    virtual void setStatusStyle(StatusColour colour, int pointSize) = 0;
    // Lets the window handle its pending messages: repaints, timer ticks, clicks. Handlers of
    // those clicks run inside this call.
    virtual void processMessages() = 0;
    // A modal box with a warning icon and the buttons OK and Cancel; closing it is Cancel.
    virtual Answer confirm(std::string_view caption, std::string_view text) = 0;
    // The update's confirmation: as confirm, and `subject` (when not empty) names what is
    // about to be written: file, size and checksum. A view without room for it asks as
    // confirm does.
    virtual Answer confirmUpdate(std::string_view caption, std::string_view text,
                                 std::string_view subject) {
        static_cast<void>(subject);
        return confirm(caption, text);
    }
    // The save dialog; std::nullopt when the user cancels.
    virtual std::optional<std::string> askSavePath(std::string_view filter,
                                                   std::string_view defaultExtension) = 0;
    // The Start button of the update panel.
    virtual void setStartCaption(std::string_view caption) = 0;
    virtual void setStartEnabled(bool enabled) = 0;
    // Fired where the matching text is shown; it replaces none of them. `done` and `total`
    // are bytes of the range, except for an erase of the whole chip, whose end is unknown:
    // there `done` counts the status reads so far and `total` is 0.
    virtual void progress(Phase phase, std::uint64_t done, std::uint64_t total) = 0;
    // The update has ended, after its last text: `succeeded` when no step failed. A progress
    // display stops here and shows where the update ended.
    virtual void updateEnded(bool succeeded) { static_cast<void>(succeeded); }
    // The update ends because a stop was asked for (told before updateEnded, which then has
    // `succeeded` false): a progress display says it stopped rather than that a step failed,
    // as the status line does.
    virtual void updateStopped() {}
    // What a stop of the running update does or did, beside the status line: the step texts
    // do not replace it. Empty clears it.
    virtual void showStopNote(std::string_view text) { static_cast<void>(text); }
    // A single operation of the flash bench (`phase`) has ended, after its last text: a
    // progress display stops (a busy one too) and shows how it ended.
    virtual void operationEnded(Phase phase, bool succeeded) {
        static_cast<void>(phase);
        static_cast<void>(succeeded);
    }
};

// A view in front of another: everything goes to the view behind it unchanged, so a view that
// takes something on the way overrides only that (and a call added to FlashView is forwarded
// here, once).
class ForwardingView : public FlashView {
  public:
    explicit ForwardingView(FlashView& inner) : inner_(inner) {}

    void showText(Place place, std::string_view text) override { inner_.showText(place, text); }
    void setStatusStyle(StatusColour colour, int pointSize) override {
        inner_.setStatusStyle(colour, pointSize);
    }
    void processMessages() override { inner_.processMessages(); }
    Answer confirm(std::string_view caption, std::string_view text) override {
        return inner_.confirm(caption, text);
    }
    Answer confirmUpdate(std::string_view caption, std::string_view text,
                         std::string_view subject) override {
        return inner_.confirmUpdate(caption, text, subject);
    }
    std::optional<std::string> askSavePath(std::string_view filter,
                                           std::string_view defaultExtension) override {
        return inner_.askSavePath(filter, defaultExtension);
    }
    void setStartCaption(std::string_view caption) override { inner_.setStartCaption(caption); }
    void setStartEnabled(bool enabled) override { inner_.setStartEnabled(enabled); }
    void progress(Phase phase, std::uint64_t done, std::uint64_t total) override {
        inner_.progress(phase, done, total);
    }
    void updateEnded(bool succeeded) override { inner_.updateEnded(succeeded); }
    void updateStopped() override { inner_.updateStopped(); }
    void showStopNote(std::string_view text) override { inner_.showStopNote(text); }
    void operationEnded(Phase phase, bool succeeded) override {
        inner_.operationEnded(phase, succeeded);
    }

  private:
    FlashView& inner_;
};

}  // namespace norvane::flash
