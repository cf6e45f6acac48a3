// SPDX-License-Identifier: MIT
#pragma once

// Binds a register grid page's widgets (read button, 16 x 16 grid, the two labels of the
// selected register, the eight bit boxes and a status line) to the core's register grid:
// it reads the controls, calls the grid and draws what comes back. The register page and
// the I2C access page differ only in the grid's rules and space and in the captions.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStyledItemDelegate>
#include <array>
#include <functional>
#include <optional>

#include "device/NorvaneUsb.h"
#include "eng/RegisterGrid.h"
#include "ui/Widgets.h"

namespace norvane::ui {

struct GridWidgets {
    QPushButton* readButton;
    StringGrid* grid;
    QLabel* regAddr;
    QLabel* regData;
    std::array<QCheckBox*, 8> bits;  // by bit number
    NoteLabel* status;               // "Device busy", failures; empty when all went well
};

class GridBinding {
  public:
    // `readCaption` is the read button's caption while idle; `fullExtent` reads 16 x 16
    // registers whatever the grid's size (otherwise the grid's data cells).
    GridBinding(GridWidgets widgets, eng::RegisterGrid& model, NorvaneUsb& usb, QString readCaption,
                bool fullExtent, QString what);

    // Read (or Stop while a read runs).
    void onReadClicked();
    // The selection moved to (col, row): header highlight, label, one read.
    void onCellSelected(int col, int row);
    // Enter, Insert or Delete in the grid (virtual-key codes); a cell text that does not
    // convert throws ConvertError before anything is sent.
    void onKeyDown(int virtualKey);
    // A bit box was clicked.
    void onBitReleased();

    bool reading() const { return widgets_.readButton->property("tag").toInt() == 1; }
    // The register of the current cell; nothing while no data cell is current.
    std::optional<std::uint8_t> currentRegister() const;

  private:
    void showEntry(std::uint8_t reg);
    void showBits(std::uint8_t value);
    void highlightHeaders(int col, int row);
    void setStatus(const QString& text);
    // Shows the busy text and returns true when another action holds the device.
    bool reportBusy(const eng::DeviceResult& result);
    // "<what_>: <what>: <cause>" for a failure, empty when done.
    QString failureText(const QString& what, const eng::DeviceResult& result) const;

    GridWidgets widgets_;
    eng::RegisterGrid& model_;
    NorvaneUsb& usb_;
    QString readCaption_;
    bool fullExtent_;
    QString what_;
};

// Hands Enter in a cell's editor to the grid's key handler once the text is committed.
class GridKeyDelegate : public QStyledItemDelegate {
  public:
    GridKeyDelegate(QObject* parent, std::function<void(int virtualKey)> onKey)
        : QStyledItemDelegate(parent), onKey_(std::move(onKey)) {}

  protected:
    bool eventFilter(QObject* editor, QEvent* event) override;

  private:
    std::function<void(int)> onKey_;
};

// Hexadecimal texts of the pages: exactly two upper-case digits.
QString hex2(std::uint8_t value);

}  // namespace norvane::ui
