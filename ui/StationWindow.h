// SPDX-License-Identifier: MIT
#pragma once

// The station window (norvane-gui --station FILE): the core station runs its units' updates
// on worker threads, as on the command line, and the window draws its board from the GUI
// thread, polling a snapshot at the paint interval. Separate from the main window, which keeps
// its one channel. It asks once at the start, runs until it is closed, never stops inside an
// update (closing while units run takes no new ones and waits for them), and shows the
// shift's summary at the end.

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "ui/Dialogs.h"
#include "ui/StationBoardView.h"
#include "updating/StationOptions.h"
#include "updating/StationRunner.h"

namespace norvane::ui {

struct StationSetup {
    std::string file;
    updating::StationChoices choices;
    std::optional<std::filesystem::path> historyFile;  // none: no history is kept
    std::string toolVersion;
    Dialogs dialogs;                          // members left empty get the real ones
    std::chrono::milliseconds interval{100};  // between two looks at the bus
};

class StationWindow final : public QWidget {
    Q_OBJECT

  public:
    StationWindow(platform::DeviceIo& io, platform::Clock& clock, StationSetup setup);
    ~StationWindow() override;

    enum class Start { Running, Refused, Cancelled };
    // Loads the file, checks it, asks once; then the station runs. Refused: the file (or the
    // setup) was refused, said in a box; Cancelled: the question was answered Cancel. Nothing
    // was written then.
    [[nodiscard]] Start start();

    StationBoardView* boardView() const { return view_; }
    // The station runs: it has not ended, or the window has not yet drawn its end.
    bool running() const { return thread_.joinable(); }
    // The shift's end, once it has ended.
    const std::optional<updating::StationResult>& result() const { return result_; }
    // What the summary box said at the end.
    const QString& summaryText() const { return summaryText_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    class Listener;
    void refresh();
    void showSummary();
    void placeOnScreen();

    platform::DeviceIo& io_;
    platform::Clock& clock_;
    StationSetup setup_;
    FlashImage image_;
    std::string fileSha256_;
    StationBoardView* view_ = nullptr;
    QTimer refreshTimer_;
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<updating::StationRunner> runner_;
    std::jthread thread_;
    std::atomic<bool> ended_{false};
    std::optional<updating::StationResult> result_;
    std::mutex resultMutex_;
    bool closing_ = false;
    bool summaryShown_ = false;
    QString summaryText_;
};

// The summary box's text.
QString shiftSummaryText(const updating::ShiftSummary& summary, int historyRecordsMissing);

}  // namespace norvane::ui
