#include "ui/UpdatePanel.h"

#include <QStyle>

namespace norvane::ui {

UpdatePanel::UpdatePanel(QWidget* parent, const Scale& s) : QFrame(parent) {
    setObjectName(QStringLiteral("pnlUSB"));
    setFrameShape(QFrame::NoFrame);
    place(this, s, 16, 8, 537, 150);

    lblDetectDevice =
        makeLabel(this, s, "lblDetectDevice", QStringLiteral("No device is available"), 100, 10);
    lblUpdaeFileStatus =
        makeLabel(this, s, "lblUpdaeFileStatus", QStringLiteral("No Updated File !"), 100, 50);
    lblISPProcStatus = makeLabel(this, s, "lblISPProcStatus", QString(), 98, 100);
    lblFWVer = makeLabel(this, s, "lblFWVer", QStringLiteral("Current Firmware:"), 380, 82);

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
