#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "ui/RegisterPage.h"
#include "ui/Widgets.h"

namespace norvane::ui {

// The "I2C Access" tab PageMI2CCtrl: the registers of one I2C slave on the board as a
// 16 x 16 grid, built like the register page.
class I2cAccessPage : public QWidget {
  public:
    I2cAccessPage(QWidget* parent, const Scale& s);

    QPushButton* btnReadMI2C;
    StringGrid* StringGridMIIC;
    QLabel* Label6;
    QLineEdit* edtMI2CAddr;
    QLabel* Label15;
    QLabel* lblMI2CRegAddr;
    QLabel* lblMI2CRegData;
    QFrame* Panel3;
    QLabel* Label3;
    std::array<QCheckBox*, kBitCount> chkMI2CBit{};  // chkMI2CBit[n] is chkMI2CBit<n>
};

}  // namespace norvane::ui
