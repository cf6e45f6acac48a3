// SPDX-License-Identifier: MIT
#pragma once

// What the command line does with signals while it works on a device.
//
// A broken pipe (output into `| grep -m1`) must not kill the process half-way through an
// update: SIGPIPE is ignored for the whole run and the write errors are reported instead.
//
// While a command that writes the flash runs, every signal that would end it (SIGINT,
// SIGTERM, SIGQUIT, SIGHUP; on Windows Ctrl-C, Ctrl-Break, SIGTERM and closing the console)
// goes to StopSignals instead, which asks the work to stop (flash::StopRequest) and says what
// that means at that moment: before the flash's contents are changed one signal stops at
// once and the device keeps its firmware; after that, dying would leave the flash erased and
// unprotected, so the first signal only warns and the second stops after the current step
// (the flash is still protected and ISP mode left). A hang-up also takes the terminal away:
// the standard streams that were the terminal then write to the null device, so the work
// goes on without a place to print to and nothing dies on a write.

#include <cstdint>

#include "flash/StopRequest.h"

namespace norvane::cli {

void ignoreBrokenPipe();

class StopSignals {
  public:
    // What a stop stops: one update (its text says whether the firmware was kept), or a station,
    // which takes no new device and lets the running updates end.
    enum class Work : std::uint8_t { Update, Station };
    explicit StopSignals(Work work = Work::Update);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    flash::StopRequest& stop() { return stop_; }

  private:
    flash::StopRequest stop_;
};

}  // namespace norvane::cli
