// SPDX-License-Identifier: MIT
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <memory>

#include "eng/RegisterGrid.h"
#include "ui/Dialogs.h"
#include "ui/GridBinding.h"
#include "ui/Widgets.h"

namespace norvane::ui {

struct ProgramObjects;

inline constexpr int kBitCount = 8;

// Fills the header cells of a 17 x 17 register grid: "00" to "0F" across row 0 and "00",
// "10", ... "F0" down column 0.
void fillGridHeadings(StringGrid& grid);

// The "Register" tab: the chip's registers of the selected bank as a 16 x 16 grid,
// with the selected register's bits as eight boxes.
class RegisterPage : public QWidget {
  public:
    RegisterPage(QWidget* parent, const Scale& s);
    ~RegisterPage() override;

    // Connects the handlers to the program's device; every handler runs under `dialogs`'
    // error display.
    void bind(ProgramObjects& program, const Dialogs& dialogs);

    void onReadAllClicked();
    void onCellSelected(int col, int row);
    void onGridKeyDown(int virtualKey);
    void onBitReleased();

    // The shadow of the chip's registers (registerShadow).
    const eng::RegisterGrid& registers() const { return *model_; }

    QPushButton* readAllButton;
    StringGrid* registerGrid;
    QLabel* registerAddressLabel;
    QLabel* registerDataLabel;
    QFrame* bitPanel;
    QLabel* bitHeading;
    std::array<QCheckBox*, kBitCount> bitBoxes{};  // bitBoxes[n] is chkBit<n>, bit n
    NoteLabel* statusNote;                         // busy and failure notes

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<eng::ChosenBankRegisterSpace> space_;
    std::unique_ptr<eng::RegisterGrid> model_;
    std::unique_ptr<GridBinding> binding_;
    const Dialogs* dialogs_ = nullptr;
};

// Runs `handler` under the window's error display: a text that does not convert ends it
// with the standard conversion error report.
void runPageHandler(const Dialogs* dialogs, const std::function<void()>& handler);

// Wires a grid page's grid, bit boxes and read button to its handlers.
void connectGridPage(QWidget* page, StringGrid* grid, const std::array<QCheckBox*, kBitCount>& bits,
                     QPushButton* readButton, const Dialogs* dialogs,
                     const std::function<void()>& onReadClicked,
                     const std::function<void(int, int)>& onCellSelected,
                     const std::function<void(int)>& onKeyDown,
                     const std::function<void()>& onBitReleased);

// The bit row shared by the register pages: a fixed-pitch heading "7 6 5 4 3 2 1 0" and a
// box under each digit, named prefix + bit number. Returns the boxes by bit number.
std::array<QCheckBox*, kBitCount> makeBitRow(QFrame* panel, const Scale& s, QLabel*& heading,
                                             const char* headingName, const char* boxPrefix);

}  // namespace norvane::ui
