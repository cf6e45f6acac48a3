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

    void btnEnterISPClick();
    void btnUSBChipIDClick();
    void btnUSBReadStatusClick();
    void lbledtUSBWriteStatusKeyDown(int virtualKey);
    void btnUSBWriteEnableClick();
    void btnUSBWriteDisableClick();
    void btnUSBEraseClick();
    void btnUSBBlankClick();
    void btnUSBProgramClick();
    void btnUSBVerifyClick();
    void btnReadBackClick();
    void btnUSBISPAutoClick();

    bool ispModeOn() const { return ispModeOn_; }
    // What the last Blank Check, Verify, Read Flash or Auto run read, sector by sector
    // (nothing read before the first).
    const flash::FlashMap* flashMap() const { return flashMap_.get(); }
    flash::AutoSequence& autoSequence() { return *auto_; }

    QPushButton* btnUSBISPAuto;
    QLabel* lblUSBProcessInfo;
    QLabel* lblUSBISPProcess;
    QLabel* lblUSBChecksum;
    QLabel* lblUSBISPStatusReg;
    QCheckBox* chkISPMode;
    QCheckBox* chkReadFile;
    QCheckBox* chkErase;
    QCheckBox* chkBlank;
    QCheckBox* chkProgram;
    QCheckBox* chkVerify;
    QCheckBox* chkProtect;

    QGroupBox* functionTestGroup;
    QPushButton* btnUSBChipID;
    QLabel* lblUSBChipID;
    QPushButton* btnEnterISP;
    QPushButton* btnUSBReadStatus;
    QLabel* lblUSBStatus;
    LabeledEdit* lbledtUSBWriteStatus;
    QPushButton* btnUSBWriteEnable;
    QPushButton* btnUSBWriteDisable;
    QPushButton* btnUSBErase;
    QPushButton* btnUSBBlank;
    QPushButton* btnUSBProgram;
    QPushButton* btnUSBVerify;
    QPushButton* btnReadBack;
    QPushButton* ispSaveButton;

    QGroupBox* gbxISPRange;
    QRadioButton* rbnRange0;
    QRadioButton* rbnRange1;
    LabeledEdit* lbledISPStart;
    LabeledEdit* lbledISPRange;
    QLabel* startUnit;
    QLabel* sizeUnit;

    QGroupBox* gbxFlashCMD;
    LabeledEdit* lbledIspCmdRDID;
    LabeledEdit* lbledIspCmdWREN;
    LabeledEdit* lbledIspCmdWRDS;
    LabeledEdit* lbledIspCmdERAL;
    LabeledEdit* lbledIspCmdRDSD;
    LabeledEdit* lbledIspCmdWRSD;
    LabeledEdit* lbledIspCmdPP;
    LabeledEdit* lbledIspCmdRead;

    // The flash map of the last Blank Check, Verify or Read Flash, filled in as it reads.
    QGroupBox* gbxFlashMap;
    FlashMapWidget* pnlFlashMap;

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
