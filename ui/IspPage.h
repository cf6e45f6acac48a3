// SPDX-License-Identifier: MIT
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <functional>
#include <memory>

#include "flash/AutoSequence.h"
#include "flash/FlashBench.h"
#include "flash/FlashMap.h"
#include "ui/Dialogs.h"
#include "ui/FlashMapWidget.h"
#include "ui/ProgramObjects.h"
#include "ui/Widgets.h"

namespace norvane::ui {

// The "ISP" tab: the flash bench with single flash commands, the access range,
// single operations and the Auto sequence with its option boxes.
class IspPage : public QWidget {
  public:
    IspPage(QWidget* parent, const Scale& s, ProgramObjects& program);
    ~IspPage() override;

    // What the page needs from the window: the update panel's file (reload it as Auto's
    // "Reload File" does; whether one is loaded or named).
    struct WindowHooks {
        std::function<bool()> reloadFile;  // false when the file did not load
        std::function<bool()> fileReady;
    };
    // Connects the page's controls (the range buttons and " Save" are the window's). Texts
    // of the operations go to `view`.
    void bind(const Dialogs& dialogs, flash::FlashView& view, WindowHooks hooks);

    // Either range radio button was clicked: enables the range fields for "Assign Range"
    // ("All": the range 0 and 32 KiB). It only chooses: each operation reads the fields at its
    // click.
    void onRangeClicked();

    void onEnterIspClicked();
    void onChipIdClicked();
    void onReadStatusClicked();
    void onWriteStatusKeyDown(int virtualKey);
    void onWriteEnableClicked();
    void onWriteDisableClicked();
    void onEraseClicked();
    void onBlankCheckClicked();
    void onProgramClicked();
    void onVerifyClicked();
    void onReadBackClicked();
    void onAutoClicked();

    bool ispModeOn() const { return ispModeOn_; }
    // What the last Blank Check, Verify, Read Flash or Auto run read, sector by sector
    // (nothing read before the first).
    const flash::FlashMap* flashMap() const { return flashMap_.get(); }
    flash::AutoSequence& autoSequence() { return *auto_; }

    QPushButton* autoButton;
    QLabel* processStatusLabel;
    QLabel* processAddressLabel;
    QLabel* checksumLabel;
    QLabel* statusRegisterLabel;
    QCheckBox* ispModeBox;
    QCheckBox* readFileBox;
    QCheckBox* eraseBox;
    QCheckBox* blankCheckBox;
    QCheckBox* programBox;
    QCheckBox* verifyBox;
    QCheckBox* protectBox;

    QGroupBox* functionTestGroup;
    QPushButton* chipIdButton;
    QLabel* chipIdLabel;
    QPushButton* enterIspButton;
    QPushButton* readStatusButton;
    QLabel* flashStatusLabel;
    LabeledEdit* writeStatusEdit;
    QPushButton* writeEnableButton;
    QPushButton* writeDisableButton;
    QPushButton* eraseButton;
    QPushButton* blankCheckButton;
    QPushButton* programButton;
    QPushButton* verifyButton;
    QPushButton* readBackButton;
    QPushButton* ispSaveButton;

    QGroupBox* rangeGroup;
    QRadioButton* wholeFlashRadio;
    QRadioButton* assignedRangeRadio;
    LabeledEdit* rangeStartEdit;
    LabeledEdit* rangeSizeEdit;
    QLabel* startUnit;
    QLabel* sizeUnit;

    QGroupBox* flashCommandGroup;
    LabeledEdit* readIdCommandEdit;
    LabeledEdit* writeEnableCommandEdit;
    LabeledEdit* writeDisableCommandEdit;
    LabeledEdit* eraseAllCommandEdit;
    LabeledEdit* readStatusCommandEdit;
    LabeledEdit* writeStatusCommandEdit;
    LabeledEdit* pageProgramCommandEdit;
    LabeledEdit* readCommandEdit;

    // The flash map of the last Blank Check, Verify or Read Flash, filled in as it reads.
    QGroupBox* flashMapGroup;
    FlashMapWidget* flashMapView;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The range the fields hold, converted and checked; throws on bad text or a refused range.
    flash::AccessRange typedRange() const;
    // The range an operation clicked now acts on: with "Assign Range" the fields as they are
    // now (typedRange, kept as the access range), else the access range as "All" set it.
    flash::AccessRange clickRange();
    // One command with the guard held and the channel open; false when another action holds
    // the device (nothing is sent then).
    bool withDevice(const std::function<void()>& command);
    // Shows the command's text as the step text when it did not go through.
    void showIfFailed(const flash::BenchCommandResult& result);
    void runSingle(flash::BenchOperation operation);
    // A fresh map for an operation over [0, end) at least, fed by the blocks `ops` reads.
    void mapBlocksOf(flash::FlashOperations& ops, std::uint32_t end);
    void startMap(std::uint32_t end);
    // Records a block into the current map and repaints it.
    flash::BlockObserver mapRecorder();

    ProgramObjects& program_;
    const Dialogs* dialogs_ = nullptr;
    flash::FlashView* view_ = nullptr;
    std::unique_ptr<flash::AutoSequence> auto_;
    bool ispModeOn_ = false;
    std::unique_ptr<flash::FlashMap> flashMap_;
};

}  // namespace norvane::ui
