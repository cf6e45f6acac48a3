#pragma once

// What the command line does with signals while it works on a device.
//
// A broken pipe (output into `| grep -m1`) must not kill the process half-way through an
// update: SIGPIPE is ignored for the whole run and the write errors are reported instead.
//
// During an update, Ctrl-C or SIGTERM would leave the flash erased and unprotected and the
// chip in ISP mode. UpdateSignals catches them while it lives: the first one only says
// what stopping now would mean, the second asks the update to stop after its current step
// (stopRequest() turns true), which still protects the flash and leaves ISP mode. Further
// signals are ignored until the update has ended.

#include <atomic>

namespace norvane::cli {

void ignoreBrokenPipe();

class UpdateSignals {
  public:
    UpdateSignals();
    ~UpdateSignals();
    UpdateSignals(const UpdateSignals&) = delete;
    UpdateSignals& operator=(const UpdateSignals&) = delete;

    const std::atomic<bool>& stopRequest() const;
};

}  // namespace norvane::cli
