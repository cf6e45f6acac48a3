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

// The update panel (object name pnlUSB): device status, file button and list, Start, update status
// line and firmware version. Besides the designed controls it holds a progress bar that follows the
// long steps of an update.
class UpdatePanel : public QFrame {
  public:
    UpdatePanel(QWidget* parent, const Scale& s);

    // From now on the panel keeps its shipped layout as its texts change: a text that takes
    // more lines than one pushes the rows below it down, and the panel grows to hold them
    // (each row keeps its designed place while its texts fit there).
    void followTexts();
    // Places the rows under each other as their texts need; grows or shrinks the panel.
    void reflow();

    QLabel* deviceStatusLabel;
    QLabel* updateFileStatus;
    QLabel* updateStatusLabel;
    QLabel* firmwareVersionLabel;
    QFrame* presenceIndicator;
    QPushButton* startButton;
    QComboBox* firmwareFileBox;
    QPushButton* fileButton;
    QCheckBox* detectDeviceBox;
    LabeledEdit* vidEdit;
    LabeledEdit* pidEdit;
    QProgressBar* updateProgress;
    // Says the program's version and licence.
    QPushButton* aboutButton;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Scale scale_;
    bool following_ = false;
    bool reflowing_ = false;
};

}  // namespace norvane::ui
