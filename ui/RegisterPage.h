#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "ui/Widgets.h"

namespace norvane::ui {

inline constexpr int kBitCount = 8;

// Fills the header cells of a 17 x 17 register grid: "00" to "0F" across row 0 and "00",
// "10", ... "F0" down column 0.
void fillGridHeadings(StringGrid& grid);

// The "Register" tab TabSheet1: the chip's registers of the selected bank as a 16 x 16 grid,
// with the selected register's bits as eight boxes.
class RegisterPage : public QWidget {
  public:
    RegisterPage(QWidget* parent, const Scale& s);

    QPushButton* btnReadAll;
    StringGrid* RegStringGrid1;
    QLabel* lblRegAddr;
    QLabel* lblRegData;
    QFrame* Panel2;
    QLabel* Label1;
    std::array<QCheckBox*, kBitCount> chkBit{};  // chkBit[n] is chkBit<n>, bit n
};

// The bit row shared by the register pages: a fixed-pitch heading "7 6 5 4 3 2 1 0" and a
// box under each digit, named prefix + bit number. Returns the boxes by bit number.
std::array<QCheckBox*, kBitCount> makeBitRow(QFrame* panel, const Scale& s, QLabel*& heading,
                                             const char* headingName, const char* boxPrefix);

}  // namespace norvane::ui
