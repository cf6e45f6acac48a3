// SPDX-License-Identifier: MIT
#include "cli/ConsoleView.h"

#include <cctype>
#include <string_view>

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

namespace norvane::cli {
namespace {

// Turns what the flash operations report into console output: texts go to out_, progress and
// questions to err_, so a script can read one without the other. A text passes through showText,
// which decides whether it deserves a line, and then say, which records and prints it. On a
// terminal, progress leaves its redrawn line open and notes that in barOpen_; say, the question in
// confirm and a change of phase call finishProgress first, so that new text starts on a line of
// its own.
constexpr int kBarWidth = 40;
constexpr std::string_view kEraseAll = "Flash Erase All";
#ifndef _WIN32
constexpr int kAnswerPollMs = 100;
#endif

}  // namespace

ConsoleView::ConsoleView(ConsoleOptions options, std::FILE* out, std::FILE* err)
    : options_(options), out_(out), err_(err) {}

void ConsoleView::say(const std::string& text) {
    // Only the text directly before counts as a repeat: A, A, B, A is recorded as A, B, A.
    // Recording comes ahead of the quiet test, so messages() fills in quiet mode too.
    if (!messages_.empty() && messages_.back() == text) {
        return;
    }
    messages_.push_back(text);
    if (options_.quiet) {
        return;
    }
    finishProgress();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void ConsoleView::showText(flash::Place place, std::string_view text) {
    std::string line(text);
    switch (place) {
        case flash::Place::statusLine:
            statusLine_ = line;
            // the erase text grows a full stop every 20 polls; the progress bar shows that
            if (line.starts_with(kEraseAll)) {
                // Cut to one fixed text, each longer erase line equals the one before it and say
                // drops it. statusLine_ has already taken the full text.
                line = std::string(kEraseAll);
            }
            if (!line.empty()) {
                say(line);
            }
            break;
        case flash::Place::stepText:
            // failure texts carry an address ("Verifying Fail at 0x001234"); keep those
            if (line.find("Fail") != std::string::npos) {
                say(line);
            }
            break;
        case flash::Place::firmwareState:
            if (!line.empty()) {
                say(line);
            }
            break;
        case flash::Place::addressProgress:
        case flash::Place::statusRegister:
            break;  // address and status progress: shown by the progress bar
    }
}

void ConsoleView::setStatusStyle(flash::StatusColour, int) {}

flash::Answer ConsoleView::confirm(std::string_view caption, std::string_view text) {
    if (options_.assumeYes) {
        return flash::Answer::Ok;
    }
    if (!options_.interactive) {
        // nobody can answer: a critical operation is never started unasked
        std::fprintf(err_, "%.*s: %.*s\nNo terminal to answer on; pass --yes to proceed.\n",
                     static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
        return flash::Answer::Cancel;
    }
    finishProgress();
    std::fprintf(err_, "%.*s: %.*s [y/N] ", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(err_);
    const auto stopped = [this] { return stop_ != nullptr && stop_->requested(); };
#ifndef _WIN32
    // wait for a line or a stop, whichever comes first
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (!stopped() && ::poll(&input, 1, kAnswerPollMs) == 0) {
    }
#endif
    char answer[16] = {};
    // The stop is checked again after the read, so a "y" entered once a stop was requested still
    // cancels. End of input cancels as well.
    if (stopped() || !std::fgets(answer, sizeof answer, stdin) || stopped()) {
        std::fprintf(err_, "\n");
        return flash::Answer::Cancel;
    }
    // Only the first character counts: "Yes" agrees, while an empty line leaves '\n' here and
    // cancels. The cast to unsigned char is needed because tolower is undefined for negative
    // values other than EOF.
    const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[0])));
    return first == 'y' ? flash::Answer::Ok : flash::Answer::Cancel;
}

std::optional<std::string> ConsoleView::askSavePath(std::string_view, std::string_view) {
    return savePath_;
}

void ConsoleView::progress(flash::Phase phase, std::uint64_t done, std::uint64_t total) {
    if (options_.quiet) {
        return;
    }
    const std::string name(flash::phaseName(phase));
    // A new phase forgets the last one's figures; otherwise a phase starting at the percent where
    // the previous one ended would print nothing.
    if (barPhase_ != phase) {
        finishProgress();
        barPhase_ = phase;
        lastPercent_ = -1;
        lastEraseReads_ = 0;
    }
    if (total == 0) {
        // a whole-chip erase has no known end: show time spent waiting instead
        if (options_.terminal) {
            std::fprintf(err_, "\r%-12s waiting for the flash ... %llu status reads", name.c_str(),
                         static_cast<unsigned long long>(done));
            barOpen_ = true;
        } else if (lastEraseReads_ == 0) {
            // the phase has begun: said at once, however few reads the erase takes
            std::fprintf(err_, "%s: waiting for the flash\n", name.c_str());
            // The next plain line waits for 100 more reads: begun at 1, it comes at 101 or later.
            lastEraseReads_ = done;
        } else if (done >= lastEraseReads_ + 100) {
            std::fprintf(err_, "%s: %llu status reads\n", name.c_str(),
                         static_cast<unsigned long long>(done));
            lastEraseReads_ = done;
        }
        std::fflush(err_);
        return;
    }
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == lastPercent_) {
        return;
    }
    const std::string whole =
        updatePercent_ ? "  (update " + std::to_string(*updatePercent_) + "%)" : std::string();
    if (options_.terminal) {
        // Integer division rounds down: 46% gives 46 * 40 / 100 = 18 filled cells and 22 blanks.
        const int filled = percent * kBarWidth / 100;
        std::fprintf(err_, "\r%-12s [%s%s] %3d%%%s", name.c_str(), std::string(filled, '#').c_str(),
                     std::string(kBarWidth - filled, ' ').c_str(), percent, whole.c_str());
        barOpen_ = true;
    } else if (percent / 10 != lastPercent_ / 10 || lastPercent_ < 0) {
        // Plain output gets a line when the tens digit changes: 19 to 20 prints, 20 to 25 does
        // not. The test for a negative lastPercent_ lets a first point of 5% through, because -1 /
        // 10 and 5 / 10 are both 0.
        std::fprintf(err_, "%s: %d%%%s\n", name.c_str(), percent, whole.c_str());
    }
    lastPercent_ = percent;
    std::fflush(err_);
}

void ConsoleView::finishProgress() {
    if (barOpen_) {
        std::fprintf(err_, "\n");
        std::fflush(err_);
        barOpen_ = false;
    }
}

}  // namespace norvane::cli
