// SPDX-License-Identifier: MIT
#include "ui/UpdatePanel.h"

#include <QStyle>

namespace norvane::ui {

UpdatePanel::UpdatePanel(QWidget* parent, const Scale& s) : QFrame(parent) {
    setObjectName(QStringLiteral("pnlUSB"));
    setFrameShape(QFrame::NoFrame);
    place(this, s, 16, 8, 537, 150);

    // Texts with a file or device name are elided in the middle when they outgrow the panel;
    // the version is never cut.
    using Overflow = FittingLabel::Overflow;
    FittingLabel* detect =
        makeFittingLabel(this, s, "lblDetectDevice", QStringLiteral("No device is available"), 100,
                         10, Overflow::ElideMiddle);
    detect->setRightEdge(s(424 - 8));  // its line is also the Start button's
    lblDetectDevice = detect;
    updateFileStatus =
        makeFittingLabel(this, s, "lblUpdaeFileStatus", QStringLiteral("No Updated File !"), 100,
                         50, Overflow::ElideMiddle);
    lblISPProcStatus =
        makeFittingLabel(this, s, "lblISPProcStatus", QString(), 98, 100, Overflow::ElideMiddle);
    lblFWVer = makeFittingLabel(this, s, "lblFWVer", QStringLiteral("Current Firmware:"), 380, 82,
                                Overflow::KeepWhole);

    pnlUSBExist = makePanel(this, s, "pnlUSBExist", 330, 8, 73, 23);
    pnlUSBExist->setFrameStyle(QFrame::Box | QFrame::Plain);
    pnlUSBExist->setLineWidth(1);
    setColour(pnlUSBExist, buttonFace());

    btnSimpleAuto = makeButton(this, s, "btnSimpleAuto", QStringLiteral("Start"), 424, 0, 75, 25);
    btnSimpleAuto->setEnabled(false);

    cbxReadISPFile = new QComboBox(this);
    cbxReadISPFile->setObjectName(QStringLiteral("cbxReadISPFile"));
    cbxReadISPFile->setEditable(true);
    cbxReadISPFile->setInsertPolicy(QComboBox::NoInsert);
    place(cbxReadISPFile, s, 112, 104, 417, 21);

    USBLoadFileBitBtn =
        makeGlyphButton(this, s, "USBLoadFileBitBtn", QStringLiteral("File"), 16, 104, 81, 23,
                        style()->standardIcon(QStyle::SP_DialogOpenButton));

    chkDetectUSB = makeCheck(this, s, "chkDetectUSB", QStringLiteral("Detect Device"), 8, 8);
    lbledtVID = new LabeledEdit(this, s, "lbledtVID", QStringLiteral("VID:"),
                                QStringLiteral("2fc6"), 200, 4, 41);
    lbledtPID = new LabeledEdit(this, s, "lbledtPID", QStringLiteral("PID:"),
                                QStringLiteral("f800"), 272, 4, 41);

    prgUpdate = new QProgressBar(this);
    prgUpdate->setObjectName(QStringLiteral("prgUpdate"));
    place(prgUpdate, s, 16, 131, 513, 15);
    prgUpdate->setTextVisible(true);
    prgUpdate->hide();
}

}  // namespace norvane::ui
