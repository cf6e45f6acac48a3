// SPDX-License-Identifier: MIT
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <array>

#include "params/ParameterLink.h"
#include "ui/Dialogs.h"
#include "ui/ProgramObjects.h"
#include "ui/Widgets.h"

namespace norvane::ui {

// The "Parameter" tab: the device's user-parameter record in radio buttons and check boxes,
// and the VID, PID and product strings. The controls are drawn from and write into the
// record through the one table of fields (params/ParameterRecord.h); the exchanges go
// through params::ParameterLink, whose outcome the status line shows.
class ParameterPage : public QWidget {
  public:
    ParameterPage(QWidget* parent, const Scale& s, ProgramObjects& program);

    // Connects the controls to their handlers; errors escaping a handler go to `dialogs`.
    void bind(const Dialogs& dialogs);

    // Redraws the EEPROM label and every radio button and check box from the record
    // (deviceParameters).
    void showParameters();

    // A radio button or check box of `field` was clicked: rewrites the field's bits from the
    // controls (for radio buttons, the number of the one checked). Nothing is sent.
    void fieldClicked(const params::ParameterField& field);
    void onSetClicked();
    void onReadClicked();
    void onVidPidKeyDown(const QObject* sender, int virtualKey);
    void onStringKeyDown(const QObject* sender, int virtualKey);

    QLabel* eepromNote;
    QPushButton* readButton;
    QPushButton* setButton;
    QLabel* generalSettingHeading;
    QGroupBox* dsdOutputGroup;
    QRadioButton* dsdNativeRadio;
    QRadioButton* dopRadio;
    QGroupBox* i2sLengthGroup;
    QRadioButton* i2s32BitRadio;
    QRadioButton* i2s24BitRadio;
    QGroupBox* spdifLengthGroup;
    QRadioButton* spdif32BitRadio;
    QRadioButton* spdif24BitRadio;
    QGroupBox* mclkFrequencyGroup;
    std::array<QRadioButton*, 4> mclkFrequencyRadios{};
    QGroupBox* i2sFormatGroup;
    QRadioButton* i2sStandardRadio;
    QRadioButton* i2sLeftJustifiedRadio;
    QCheckBox* i2sSwapBox;
    QCheckBox* dsdSwapBox;
    QCheckBox* mclkOffBox;
    QCheckBox* i2sOffBox;
    QCheckBox* spdifOffBox;
    LabeledEdit* vidEdit;
    LabeledEdit* pidEdit;
    QLabel* productStringsHeading;
    LabeledEdit* manufacturerEdit;
    LabeledEdit* modelNameEdit;
    LabeledEdit* serialNumberEdit;
    QLabel* manufacturerHint;
    QLabel* modelNameHint;
    QLabel* serialNumberHint;

    // Outcome of the last exchange or why nothing was sent; empty at start.
    NoteLabel* statusNote;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The buttons that show a field: `[v]` shows value v; for a check box `[0]` is the box.
    using Buttons = std::array<QAbstractButton*, 4>;
    Buttons buttonsOf(const params::ParameterField& field) const;
    void showStatus(const std::string& text);

    ProgramObjects& program_;
    params::ParameterLink link_;
    params::ParameterEditor editor_;  // Set's rule: the device's record first
    const Dialogs* dialogs_ = nullptr;
};

}  // namespace norvane::ui
