#include "cli/Signals.h"

#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace norvane::cli {
namespace {

std::atomic<bool> stopAsked{false};
std::atomic<int> signalsSeen{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "used from a signal handler");

constexpr char kFirstSignalText[] =
    "\nStopping now would leave the device without firmware: the update goes on.\n"
    "Interrupt again to stop after the current step (the flash is then protected and ISP "
    "mode left, but the device may hold no working firmware).\n";
constexpr char kSecondSignalText[] =
    "\nStopping after the current step; the flash will be protected and ISP mode left.\n";

// Only async-signal-safe calls in here.
void say(const char* text, std::size_t size) {
#ifdef _WIN32
    [[maybe_unused]] const auto n = _write(2, text, static_cast<unsigned>(size));
#else
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, text, size);
#endif
}

extern "C" void onStopSignal(int) {
    const int seen = ++signalsSeen;
    if (seen == 1) {
        say(kFirstSignalText, sizeof kFirstSignalText - 1);
    } else if (seen == 2) {
        stopAsked = true;
        say(kSecondSignalText, sizeof kSecondSignalText - 1);
    }
#ifdef _WIN32
    std::signal(SIGINT, onStopSignal);  // reset to the default on delivery there
    std::signal(SIGTERM, onStopSignal);
#endif
}

#ifndef _WIN32
struct sigaction previousInt {};
struct sigaction previousTerm {};

void install(int signal, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a sleep or a read goes on after the handler
    sigaction(signal, &action, previous);
}
#endif

}  // namespace

void ignoreBrokenPipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

UpdateSignals::UpdateSignals() {
    stopAsked = false;
    signalsSeen = 0;
#ifdef _WIN32
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#else
    install(SIGINT, &previousInt);
    install(SIGTERM, &previousTerm);
#endif
}

UpdateSignals::~UpdateSignals() {
#ifdef _WIN32
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#else
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
#endif
}

const std::atomic<bool>& UpdateSignals::stopRequest() const {
    return stopAsked;
}

}  // namespace norvane::cli
