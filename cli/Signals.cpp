// SPDX-License-Identifier: MIT
#include "cli/Signals.h"

#include <atomic>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace norvane::cli {
namespace {

std::atomic<flash::StopRequest*> current{nullptr};
static_assert(std::atomic<flash::StopRequest*>::is_always_lock_free, "used from a signal handler");

constexpr char kStoppedSafelyText[] =
    "\nStopping: nothing has been erased yet, so the device keeps its firmware.\n";
// A station says itself what a stop does (no new device is taken, the running updates end).
std::atomic<bool> stationStop{false};
constexpr char kWarnText[] =
    "\nStopping now would leave the device without firmware: the work goes on.\n"
    "Interrupt again to stop after the current step (the flash is then protected and ISP "
    "mode left, but the device will hold no working firmware).\n";
constexpr char kStopsAfterStepText[] =
    "\nStopping after the current step; the flash will be protected and ISP mode left.\n";

// Only async-signal-safe calls from here on.
void say(const char* text, std::size_t size) {
#ifdef _WIN32
    [[maybe_unused]] const auto n = _write(2, text, static_cast<unsigned>(size));
#else
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, text, size);
#endif
}

void onStop() {
    flash::StopRequest* stop = current.load();
    if (stop == nullptr) {
        return;
    }
    switch (stop->signal()) {
        case flash::StopRequest::Effect::StoppedSafely:
            if (!stationStop.load()) {
                say(kStoppedSafelyText, sizeof kStoppedSafelyText - 1);
            }
            break;
        case flash::StopRequest::Effect::Warned:
            say(kWarnText, sizeof kWarnText - 1);
            break;
        case flash::StopRequest::Effect::StopsAfterStep:
            say(kStopsAfterStepText, sizeof kStopsAfterStepText - 1);
            break;
        case flash::StopRequest::Effect::AlreadyStopping:
            break;
    }
}

#ifdef _WIN32

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGBREAK};

extern "C" void onStopSignal(int number) {
    std::signal(number, onStopSignal);  // reset to the default on delivery there
    onStop();
}

// Closing the console window ends the process as soon as this returns: ask to stop and give
// the work the time the system allows to finish its step.
BOOL WINAPI onConsoleClose(DWORD event) {
    if (event != CTRL_CLOSE_EVENT) {
        return FALSE;  // Ctrl-C and Ctrl-Break arrive through signal()
    }
    onStop();
    for (int waited = 0; current.load() != nullptr && waited < 200; ++waited) {
        Sleep(100);
    }
    return TRUE;
}

#else

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];

// The standard streams that were the terminal when the work began, and the null device that
// replaces them when the terminal hangs up.
bool wasTerminal[3] = {};
int nullDevice = -1;

extern "C" void onStopSignal(int number) {
    if (number == SIGHUP && nullDevice >= 0) {
        for (int fd = 0; fd < 3; ++fd) {
            if (wasTerminal[fd]) {
                ::dup2(nullDevice, fd);
            }
        }
    }
    onStop();
}

#endif

}  // namespace

void ignoreBrokenPipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

StopSignals::StopSignals(Work work) {
    stationStop = work == Work::Station;
    current = &stop_;
#ifdef _WIN32
    for (const int number : kSignals) {
        std::signal(number, onStopSignal);
    }
    SetConsoleCtrlHandler(onConsoleClose, TRUE);
#else
    for (int fd = 0; fd < 3; ++fd) {
        wasTerminal[fd] = ::isatty(fd) != 0;
    }
    if (nullDevice < 0) {
        nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kSignals) {
            sigaddset(&action.sa_mask, other);  // one handler at a time
        }
        action.sa_flags = SA_RESTART;  // a sleep or a read goes on after the handler
        sigaction(kSignals[i], &action, &previous[i]);
    }
#endif
}

StopSignals::~StopSignals() {
#ifdef _WIN32
    for (const int number : kSignals) {
        std::signal(number, SIG_DFL);
    }
    current = nullptr;
    SetConsoleCtrlHandler(onConsoleClose, FALSE);
#else
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &previous[i], nullptr);
    }
    current = nullptr;
    // the null device stays open: a hang-up may have put it behind the standard streams
#endif
}

}  // namespace norvane::cli
