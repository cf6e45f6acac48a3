// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "flash/UpdateSequence.h"
#include "history/History.h"
#include "image/FirmwareLoader.h"
#include "image/UpdateImage.h"
#include "ui/BinFilePage.h"
#include "ui/Dialogs.h"
#include "ui/I2cAccessPage.h"
#include "ui/InformationPage.h"
#include "ui/IspPage.h"
#include "ui/ParameterPage.h"
#include "ui/ProgramObjects.h"
#include "ui/QtDeviceMonitor.h"
#include "ui/QtFlashView.h"
#include "ui/RegisterPage.h"
#include "ui/UpdatePanel.h"
#include "ui/Widgets.h"
#include "updating/UpdateJob.h"

namespace norvane::ui {

// Pixels per inch from which on the window takes its large sizes.
inline constexpr int kLargeSetPixelsPerInch = 120;

struct WindowOptions {
    // Used in place of the screen's pixels per inch when set.
    std::optional<int> pixelsPerInch;
    // Boxes and dialogs; members left empty get the real ones.
    Dialogs dialogs;
    // The update history Start writes to (none: no history is kept).
    std::optional<std::filesystem::path> historyFile = history::defaultHistoryPath();
    // The version the history's records carry.
    std::string toolVersion;
};

// The program's one window (object name Form1): the update panel, and behind it the engineering
// pages, which start-up hides. Building it runs setUpAtStart; the device monitor's timer then
// ticks every 100 ms while it searches for a device and every second once one is found.
class MainWindow : public QWidget {
    Q_OBJECT

  public:
    explicit MainWindow(ProgramObjects& program, WindowOptions options = {});
    ~MainWindow() override;

    // Device monitor.
    void onMonitorTick();
    void readFirmwareVersion();
    void onDetectDeviceClicked();
    void onVidPidKeyDown(const QObject* sender, int virtualKey);

    // Update panel.
    void onFileButtonClicked();
    bool readFirmwareFile();
    void onStartClicked();

    // The About box: the program's version and its licence.
    void showAbout();
    QString aboutText() const;

    // Engineering pages, as far as start-up runs them.
    void onSaveImageClicked();
    void onRangeClicked();

    // The page control changed its active tab.
    void onPageChanged();
    // Shows the page control with all six tabs in the full layout size (norvane-gui
    // --engineering); the shipped window hides them.
    void showEngineeringPages();

    // Places the notes and the engineering pages below the update panel, and sizes the window
    // to hold them (its minimum size shows every control). Runs whenever a note or the panel
    // changes.
    void layOutBelowPanel();

    // The screen's horizontal pixels per inch (or the one given in the options).
    int screenPixelsPerInch() const;

    UpdatePanel* updatePanel;
    // Notes of the last file load: why it failed, or what in the file the image may not hold
    // as meant. Hidden when there are none.
    QLabel* loadWarningsNote;
    // What became of a close asked for while the device was busy. Hidden until then.
    QLabel* closeNote;
    // What a click on Stop does to the running update, and what it did. Hidden until then.
    QLabel* stopNote;
    // The update history: the last update of the device found was interrupted, or a record
    // could not be written. Hidden when there is nothing to say.
    QLabel* historyNote;
    // After an update that did not pass: what firmware the device holds now, in words a
    // person acts on. Hidden until then, and again when a new update starts.
    QLabel* firmwareStateNote;
    QTabWidget* pageTabs;
    IspPage* ispPage;
    // The other engineering pages, built (all at once) the first time one is asked for or the
    // pages are shown: the shipped window never needs them.
    RegisterPage* registerPage();
    I2cAccessPage* i2cAccessPage();
    ParameterPage* parameterPage();
    InformationPage* informationPage();
    BinFilePage* binFilePage();
    bool pagesBuilt() const { return registerPage_ != nullptr; }
    QTimer* monitorTimer;

    ProgramObjects& program() { return program_; }
    QtDeviceMonitor& monitor() { return *monitor_; }
    QtFlashView& view() { return *view_; }
    flash::UpdateSequence& updateSequence() { return updateJob_->sequence(); }
    updating::UpdateJob& updateJob() { return *updateJob_; }
    Dialogs& dialogs() { return dialogs_; }
    // The update history Start writes to from now on (none: no history).
    void setHistoryFile(std::optional<std::filesystem::path> file) {
        historyFile_ = std::move(file);
    }
    // Where the image Start writes came from, as the update panel names it.
    const ImageOrigin& imageOrigin() const { return origin_; }
    const Scale& scale() const { return scale_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Start-up: from the full layout to the update panel alone, in named steps.
    void setUpAtStart();
    // Sizes the window for the full layout; returns the extra size of a dense screen.
    int sizeForFullLayout();
    void applyBenchDefaults();
    void clearMonitorFlags();
    void showSearchedIdentity();
    void switchDetectionOn();
    void showStartParameters();
    void showDefaultIdentity();
    void shrinkToUpdatePanel(int extra);
    void hideEngineeringControls();
    void layOutUpdatePanel();
    void setUpdatePanelFonts();
    void putBuiltInBlockInImages();
    // Closes the channel's handle when a device is known, as the window closes.
    void closeDeviceOnExit();

    void connectHandlers();
    // Sizes in the screen's pixels.
    void resizeInPixels(int width, int height);
    // The window is never smaller than the update panel needs.
    void growToHoldUpdatePanel();
    int toLogical(int pixels) const;
    void showFileList();
    // The Auto run's "Reload File": the file the combo names, loaded as readFirmwareFile does.
    bool reloadIspFile();
    bool ispFileReady() const;
    void showLoadNotes(const ProgramFileResult& result);
    // Told by the device guard that an action has ended: carries out a close that came while
    // the device was busy.
    void deviceActionEnded();
    void showCloseNote(const QString& text);
    // The tallest the window may be: it fits a 1366x768 screen with a task bar.
    int maxWindowHeight() const;
    // A note below the update panel; the window grows to show it. Empty hides it.
    void showNote(QLabel* note, const QString& text);
    // The update panel's file line and the bench's checksum for the image Start writes.
    void showUpdateImage();
    // A load from the File button: a leftover result of an ended update (status, bar, stop
    // note) goes, and the button is armed for a new update.
    void startAfresh();
    // "Current File" of the Gen. Bin File page replaced the image.
    void imageLoadedOnBinFilePage();

    // What Start's update job is given: the history, the file it writes.
    updating::JobSettings jobSettings();
    // Says, once per device found, when it is in boot mode because its last update was
    // interrupted.
    void noticeInterruptedUpdate();

    ProgramObjects& program_;
    Dialogs dialogs_;
    std::optional<std::filesystem::path> historyFile_;
    std::string toolVersion_;
    std::string noticedPath_;  // the device the notice was looked up for
    std::optional<int> pixelsPerInch_;
    Scale scale_;
    std::unique_ptr<QtDeviceMonitor> monitor_;
    std::unique_ptr<QtFlashView> view_;
    std::unique_ptr<updating::UpdateJob> updateJob_;
    ImageOrigin origin_;
    QScrollArea* pageScroller_ = nullptr;  // holds the pages once they are shown
    void buildPages();
    RegisterPage* registerPage_ = nullptr;
    I2cAccessPage* i2cAccessPage_ = nullptr;
    ParameterPage* parameterPage_ = nullptr;
    InformationPage* informationPage_ = nullptr;
    BinFilePage* binFilePage_ = nullptr;
    bool engineeringShown_ = false;
    bool closePending_ = false;
    // The pending close came during an update: its result stays on screen.
    bool closePendingOnUpdate_ = false;
};

}  // namespace norvane::ui
