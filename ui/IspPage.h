#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include "ui/ProgramObjects.h"
#include "ui/Widgets.h"

namespace norvane::ui {

// The "ISP" tab PageISPCtrl: the flash bench with single flash commands, the access range,
// single operations and the Auto sequence with its option boxes.
class IspPage : public QWidget {
  public:
    IspPage(QWidget* parent, const Scale& s, ProgramObjects& program);

    // Either range radio button was clicked: enables the range fields for "Assign Range" and
    // takes the range ("All": 0 and 32 KiB; else the fields in KiB). A field that is not a
    // whole number raises ConvertError; the start is kept when only the size fails.
    void rbnRangeClick();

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

    QGroupBox* GroupBox1;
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
    QPushButton* Button1;

    QGroupBox* gbxISPRange;
    QRadioButton* rbnRange0;
    QRadioButton* rbnRange1;
    LabeledEdit* lbledISPStart;
    LabeledEdit* lbledISPRange;
    QLabel* Label20;
    QLabel* Label21;

    QGroupBox* gbxFlashCMD;
    LabeledEdit* lbledIspCmdRDID;
    LabeledEdit* lbledIspCmdWREN;
    LabeledEdit* lbledIspCmdWRDS;
    LabeledEdit* lbledIspCmdERAL;
    LabeledEdit* lbledIspCmdRDSD;
    LabeledEdit* lbledIspCmdWRSD;
    LabeledEdit* lbledIspCmdPP;
    LabeledEdit* lbledIspCmdRead;

  private:
    ProgramObjects& program_;
};

}  // namespace norvane::ui
