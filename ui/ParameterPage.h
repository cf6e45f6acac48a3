#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <array>

#include "ui/ProgramObjects.h"
#include "ui/Widgets.h"

namespace norvane::ui {

// The "Parameter" tab: the device's user-parameter record in radio buttons and check boxes,
// and the VID, PID and product strings.
class ParameterPage : public QWidget {
  public:
    ParameterPage(QWidget* parent, const Scale& s, ProgramObjects& program);

    // Redraws the EEPROM label and every radio button and check box from DeviceParameters.
    void showParameters();

    QLabel* lblEepAvail;
    QPushButton* btnReadPara;
    QPushButton* btnSetPara;
    QLabel* Label8;
    QGroupBox* GroupBox2;
    QRadioButton* rbnDSDOut0;
    QRadioButton* rbnDSDOut1;
    QGroupBox* GroupBox3;
    QRadioButton* rbnI2Slen0;
    QRadioButton* rbnI2Slen1;
    QGroupBox* GroupBox4;
    QRadioButton* rbnSPDIFlen0;
    QRadioButton* rbnSPDIFlen1;
    QGroupBox* GroupBox5;
    std::array<QRadioButton*, 4> rbnMCLKOutFreq{};
    QGroupBox* GroupBox6;
    QRadioButton* rbnI2SFormat0;
    QRadioButton* rbnI2SFormat1;
    QCheckBox* chkI2SLRSwap;
    QCheckBox* chkDSDLRSwap;
    QCheckBox* chkMCLKOutOff;
    QCheckBox* chkI2SOutOff;
    QCheckBox* chkSPDIFOutOff;
    LabeledEdit* lbledSysVID;
    LabeledEdit* lbledSysPID;
    QLabel* Label2;
    LabeledEdit* lbledSysStr1;
    LabeledEdit* lbledSysStr2;
    LabeledEdit* lbledSysStr3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label7;

  private:
    ProgramObjects& program_;
};

}  // namespace norvane::ui
