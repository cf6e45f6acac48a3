// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "eng/StreamStatus.h"
#include "ui/I2cTransactionGroup.h"
#include "ui/Widgets.h"

namespace norvane::ui {

inline constexpr int kHidButtonCount = 5;

// The "Information" tab: the audio stream's state, the HID key buttons and the group
// "Special I2C access".
class InformationPage : public QWidget {
  public:
    InformationPage(QWidget* parent, const Scale& s);

    void bind(ProgramObjects& program, const Dialogs& dialogs);

    void onUpdateStatusClicked();
    void onHidKeyClicked(const QObject* sender);

    // The status bytes of the last good "Update" (zero before the first).
    const eng::StreamStatusBytes& statusBytes() const { return status_; }

    QLabel* connectionLabel;
    QLabel* muteLabel;
    QLabel* inputFormatCaption;
    QLabel* inputFormatLabel;
    QLabel* inputRateCaption;
    QLabel* inputRateLabel;
    QPushButton* updateStatusButton;
    std::array<QPushButton*, kHidButtonCount> hidButtons{};  // hidButtons[n] is btnHID<n>
    I2cTransactionGroup* specialI2cGroup;
    NoteLabel* statusNote;  // what the last Update or key did, or why it did nothing

  private:
    ProgramObjects* program_ = nullptr;
    eng::StreamStatusBytes status_;
};

}  // namespace norvane::ui
