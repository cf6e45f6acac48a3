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

    // Redraws the EEPROM label and every radio button and check box from DeviceParameters.
    void showParameters();

    // A radio button or check box of `field` was clicked: rewrites the field's bits from the
    // controls (for radio buttons, the number of the one checked). Nothing is sent.
    void fieldClicked(const params::ParameterField& field);
    void btnSetParaClick();
    void btnReadParaClick();
    void lbledSysVIDPIDKeyDown(const QObject* sender, int virtualKey);
    void lbledSysStrKeyDown(const QObject* sender, int virtualKey);

    QLabel* lblEepAvail;
    QPushButton* btnReadPara;
    QPushButton* btnSetPara;
    QLabel* Label8;
    QGroupBox* GroupBox2;
    QRadioButton* rbnDSDOut0;
    QRadioButton* rbnDSDOut1;
    QGroupBox* GroupBox3;
    QRadioButton* rbnI2Slen0;
    QRadioButton* rbnI2Slen1;
    QGroupBox* GroupBox4;
    QRadioButton* rbnSPDIFlen0;
    QRadioButton* rbnSPDIFlen1;
    QGroupBox* GroupBox5;
    std::array<QRadioButton*, 4> rbnMCLKOutFreq{};
    QGroupBox* GroupBox6;
    QRadioButton* rbnI2SFormat0;
    QRadioButton* rbnI2SFormat1;
    QCheckBox* chkI2SLRSwap;
    QCheckBox* chkDSDLRSwap;
    QCheckBox* chkMCLKOutOff;
    QCheckBox* chkI2SOutOff;
    QCheckBox* chkSPDIFOutOff;
    LabeledEdit* lbledSysVID;
    LabeledEdit* lbledSysPID;
    QLabel* Label2;
    LabeledEdit* lbledSysStr1;
    LabeledEdit* lbledSysStr2;
    LabeledEdit* lbledSysStr3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label7;

    // Outcome of the last exchange or why nothing was sent; empty at start.
    NoteLabel* lblParaStatus;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showStatus(const std::string& text);

    ProgramObjects& program_;
    params::ParameterLink link_;
    params::ParameterEditor editor_;  // Set's rule: the device's record first
    const Dialogs* dialogs_ = nullptr;
};

}  // namespace norvane::ui
