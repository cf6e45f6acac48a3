// SPDX-License-Identifier: MIT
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

// The "I2C Access" tab: the registers of one I2C slave on the board as a
// 16 x 16 grid, built like the register page.
class I2cAccessPage : public QWidget {
  public:
    I2cAccessPage(QWidget* parent, const Scale& s);
    ~I2cAccessPage() override;

    void bind(ProgramObjects& program, const Dialogs& dialogs);

    // The tab became the active page: sets the I2C master up.
    void onPageChanged();
    void onAddressKeyDown(int virtualKey);
    void onReadI2cClicked();
    void onCellSelected(int col, int row);
    void onGridKeyDown(int virtualKey);
    void onBitReleased();

    // The shadow of the slave's registers (i2cShadow).
    const eng::RegisterGrid& registers() const { return *model_; }

    QPushButton* readI2cButton;
    StringGrid* registerGrid;
    QLabel* addressCaption;
    QLineEdit* addressEdit;
    QLabel* addressEnterHint;
    QLabel* registerAddressLabel;
    QLabel* registerDataLabel;
    QFrame* bitPanel;
    QLabel* bitHeading;
    std::array<QCheckBox*, kBitCount> bitBoxes{};  // bitBoxes[n] is chkMI2CBit<n>
    NoteLabel* statusNote;                         // busy and failure notes

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    ProgramObjects* program_ = nullptr;
    const Dialogs* dialogs_ = nullptr;
    std::unique_ptr<eng::I2cRegisterSpace> space_;
    std::unique_ptr<eng::RegisterGrid> model_;
    std::unique_ptr<GridBinding> binding_;
};

}  // namespace norvane::ui
