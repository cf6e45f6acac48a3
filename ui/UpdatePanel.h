// SPDX-License-Identifier: MIT
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ui/Widgets.h"

namespace norvane::ui {

// The update panel pnlUSB: device status, file button and list, Start, update status line
// and firmware version. Besides the designed controls it holds a progress bar that follows
// the long steps of an update.
class UpdatePanel : public QFrame {
  public:
    UpdatePanel(QWidget* parent, const Scale& s);

    QLabel* lblDetectDevice;
    QLabel* updateFileStatus;
    QLabel* lblISPProcStatus;
    QLabel* lblFWVer;
    QFrame* pnlUSBExist;
    QPushButton* btnSimpleAuto;
    QComboBox* cbxReadISPFile;
    QPushButton* USBLoadFileBitBtn;
    QCheckBox* chkDetectUSB;
    LabeledEdit* lbledtVID;
    LabeledEdit* lbledtPID;
    QProgressBar* prgUpdate;
};

}  // namespace norvane::ui
