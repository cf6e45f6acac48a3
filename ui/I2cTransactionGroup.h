// SPDX-License-Identifier: MIT
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <array>

#include "ui/Dialogs.h"
#include "ui/Widgets.h"

namespace norvane::ui {

struct ProgramObjects;

inline constexpr int kSpecialI2cBytes = 5;

// The group "Special I2C access" on the Information tab: free-form I2C writes and
// reads of a command of 1 to 5 bytes and 1 to 5 data bytes.
class I2cTransactionGroup : public QGroupBox {
  public:
    I2cTransactionGroup(QWidget* parent, const Scale& s, int x, int y, int w, int h);

    // `pageAddressEdit` is the I2C access page's address edit, which the address edit here
    // writes.
    void bind(ProgramObjects& program, const Dialogs& dialogs, QLineEdit* pageAddressEdit);

    void onCommandLengthChanged();
    void onDataLengthChanged();
    void onWriteClicked();
    void onReadClicked();
    void onAddressKeyDown(int virtualKey);
    // The address edit shows the shared slave address the transactions go to.
    void showAddressInUse();

    QLabel* addressCaption;
    QLineEdit* addressEdit;
    QLabel* addressEnterHint;
    QLabel* commandLengthCaption;
    QScrollBar* commandLengthBar;
    QLabel* commandLengthLabel;
    QLabel* dataLengthCaption;
    QScrollBar* dataLengthBar;
    QLabel* dataLengthLabel;
    QLabel* commandCaption;
    std::array<QLineEdit*, kSpecialI2cBytes> commandEdits{};
    QLabel* dataCaption;
    std::array<QLineEdit*, kSpecialI2cBytes> dataEdits{};
    QPushButton* writeButton;
    QPushButton* readButton;
    NoteLabel* statusNote;  // what the last transaction did, or why it did nothing

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    ProgramObjects* program_ = nullptr;
    const Dialogs* dialogs_ = nullptr;
    QLineEdit* pageAddressEdit_ = nullptr;
};

}  // namespace norvane::ui
