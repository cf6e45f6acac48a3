// SPDX-License-Identifier: MIT
#pragma once

#include "flash/FlashView.h"

namespace norvane::flash {

// A view that shows nothing, answers every confirmation with OK and chooses no save path:
// the flash work on its own, for benchmarks and batch runs. A view that needs one of the
// calls derives from it and overrides that one.
class SilentView : public FlashView {
  public:
    void showText(Place, std::string_view) override {}
    void setStatusStyle(StatusColour, int) override {}
    void processMessages() override {}
    Answer confirm(std::string_view, std::string_view) override { return Answer::Ok; }
    std::optional<std::string> askSavePath(std::string_view, std::string_view) override {
        return std::nullopt;
    }
    void setStartCaption(std::string_view) override {}
    void setStartEnabled(bool) override {}
    void progress(Phase, std::uint64_t, std::uint64_t) override {}
};

}  // namespace norvane::flash
