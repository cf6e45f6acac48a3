// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flash/FlashView.h"

namespace norvane::test {

// A view that keeps every call in order and answers from a script.
class RecordingView : public flash::FlashView {
  public:
    // The kind tells which fields of an Event carry meaning. confirmUpdate has no kind of its own
    // and is recorded as Confirm.
    enum class Kind {
        Text,
        Style,
        Messages,
        Confirm,
        SavePath,
        Caption,
        Enabled,
        Progress,
        Ended,
        StopNote,
        OperationEnded,
    };

    // One flat record serves all kinds, and fields a call doesn't set keep their defaults. A
    // Progress event therefore still shows stepText as its place, so check the kind before reading
    // anything else.
    struct Event {
        Kind kind = Kind::Text;
        flash::Place place = flash::Place::stepText;
        std::string text;  // shown text, confirm text, caption
        flash::StatusColour colour = flash::StatusColour::WindowText;
        int pointSize = 0;
        // Also holds the succeeded flag of Ended and OperationEnded events.
        bool enabled = false;
        flash::Phase phase = flash::Phase::Erase;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };

    // --- FlashView ---
    void showText(flash::Place place, std::string_view text) override {
        Event& e = add(Kind::Text);
        e.place = place;
        // Copied, because the view's characters need not outlive the call.
        e.text = std::string(text);
        // Runs after the event is complete, so the callback can already find this text with
        // lastText. The reference e isn't used afterwards, as a callback that calls the view again
        // may move the events.
        if (onText) {
            onText(place, text);
        }
    }
    void setStatusStyle(flash::StatusColour colour, int pointSize) override {
        Event& e = add(Kind::Style);
        e.colour = colour;
        e.pointSize = pointSize;
    }
    void processMessages() override {
        add(Kind::Messages);
        if (onMessages) {
            onMessages();
        }
    }
    flash::Answer confirm(std::string_view caption, std::string_view text) override {
        // The caption is kept here and only the text goes into the event, so the nth caption
        // belongs to the nth Confirm event.
        confirmCaptions.emplace_back(caption);
        add(Kind::Confirm).text = std::string(text);
        // With one answer queued, the first question gets it and the second gets Ok.
        if (answers.empty()) {
            return flash::Answer::Ok;
        }
        const auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    flash::Answer confirmUpdate(std::string_view caption, std::string_view text,
                                std::string_view subject) override {
        // Only update confirmations add a subject, so indexes can drift from confirmCaptions:
        // after one plain confirm, subject 0 belongs to caption 1.
        confirmSubjects.emplace_back(subject);
        return confirm(caption, text);
    }
    std::optional<std::string> askSavePath(std::string_view filter,
                                           std::string_view defaultExtension) override {
        // Only the latest filter and extension are kept; the event itself just marks that the
        // question was asked.
        saveFilter = std::string(filter);
        saveExtension = std::string(defaultExtension);
        add(Kind::SavePath);
        // Not used up by the call: the same path is returned each time, and an unset one gives an
        // empty optional.
        return savePath;
    }
    void setStartCaption(std::string_view caption) override {
        add(Kind::Caption).text = std::string(caption);
    }
    void setStartEnabled(bool enabled) override { add(Kind::Enabled).enabled = enabled; }
    void progress(flash::Phase phase, std::uint64_t done, std::uint64_t total) override {
        Event& e = add(Kind::Progress);
        e.phase = phase;
        e.done = done;
        e.total = total;
    }
    void updateEnded(bool succeeded) override { add(Kind::Ended).enabled = succeeded; }
    void showStopNote(std::string_view text) override {
        add(Kind::StopNote).text = std::string(text);
    }
    void operationEnded(flash::Phase phase, bool succeeded) override {
        Event& e = add(Kind::OperationEnded);
        e.phase = phase;
        e.enabled = succeeded;
    }

    // --- inspection ---
    std::vector<std::string> texts(flash::Place place) const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.kind == Kind::Text && e.place == place) {
                out.push_back(e.text);
            }
        }
        return out;
    }
    // An empty result means either that nothing was shown at this place or that the last text was
    // itself empty; texts tells the two apart.
    std::string lastText(flash::Place place) const {
        const auto all = texts(place);
        return all.empty() ? std::string() : all.back();
    }
    std::vector<std::string> captions() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.kind == Kind::Caption) {
                out.push_back(e.text);
            }
        }
        return out;
    }
    std::size_t count(Kind kind) const {
        std::size_t n = 0;
        for (const auto& e : events) {
            n += e.kind == kind ? 1 : 0;
        }
        return n;
    }
    // Searches from the newest event back and returns a copy, which stays valid when later calls
    // extend the list. Empty when no event of that kind was recorded.
    std::optional<Event> last(Kind kind) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->kind == kind) {
                return *it;
            }
        }
        return std::nullopt;
    }

    // In call order across all kinds, so a test can check what came before what.
    std::vector<Event> events;
    std::vector<std::string> confirmCaptions;
    std::vector<std::string> confirmSubjects;  // of the update's confirmations
    std::deque<flash::Answer> answers;         // Ok once they run out
    std::optional<std::string> savePath;
    std::string saveFilter;
    std::string saveExtension;
    // Called from processMessages after its event is recorded, letting a test act at the point
    // where the code under test lets messages through.
    std::function<void()> onMessages;
    // Called after each text is recorded (a signal that arrives while a step shows it).
    std::function<void(flash::Place, std::string_view)> onText;

  private:
    // Appends a default event and hands it back for the caller to fill in. The reference holds
    // only until the next append, since the vector may then reallocate.
    Event& add(Kind kind) {
        events.emplace_back();
        events.back().kind = kind;
        return events.back();
    }
};

}  // namespace norvane::test
