// SPDX-License-Identifier: MIT
#include "ui/UpdatePanel.h"

#include <QEvent>
#include <QStyle>
#include <algorithm>

namespace norvane::ui {

UpdatePanel::UpdatePanel(QWidget* parent, const Scale& s) : QFrame(parent), scale_(s) {
    setObjectName(QStringLiteral("pnlUSB"));
    setFrameShape(QFrame::NoFrame);
    place(this, s, 16, 8, 537, 150);

    // Texts with a file or device name, and the status line, wrap when they outgrow the room
    // they have; the version is never cut. None is cut.
    using Overflow = FittingLabel::Overflow;
    FittingLabel* detect =
        makeFittingLabel(this, s, "lblDetectDevice", QStringLiteral("No device is available"), 100,
                         10, Overflow::Wrap);
    detect->setRightEdge(s(424 - 8));  // its line is also the Start button's
    lblDetectDevice = detect;
    updateFileStatus =
        makeFittingLabel(this, s, "lblUpdaeFileStatus", QStringLiteral("No Updated File !"), 100,
                         50, Overflow::Wrap);
    lblISPProcStatus =
        makeFittingLabel(this, s, "lblISPProcStatus", QString(), 98, 100, Overflow::Wrap);
    lblFWVer = makeFittingLabel(this, s, "lblFWVer", QStringLiteral("Current Firmware:"), 380, 82,
                                Overflow::KeepWhole);

    pnlUSBExist = makePanel(this, s, "pnlUSBExist", 330, 8, 73, 23);
    pnlUSBExist->setFrameStyle(QFrame::Box | QFrame::Plain);
    pnlUSBExist->setLineWidth(1);
    setColour(pnlUSBExist, buttonFace());

    btnSimpleAuto = makeButton(this, s, "btnSimpleAuto", QStringLiteral("Start"), 424, 0, 75, 25);
    btnSimpleAuto->setEnabled(false);
    // under Start, clear of the file line below it
    aboutButton = makeButton(this, s, "aboutButton", QStringLiteral("About"), 424, 27, 75, 20);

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

void UpdatePanel::followTexts() {
    following_ = true;
    for (QWidget* label : std::initializer_list<QWidget*>{lblDetectDevice, updateFileStatus,
                                                          lblISPProcStatus, lblFWVer}) {
        label->installEventFilter(this);
    }
    reflow();
}

bool UpdatePanel::eventFilter(QObject* watched, QEvent* event) {
    if (following_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
        watched->isWidgetType()) {
        reflow();
    }
    return QFrame::eventFilter(watched, event);
}

void UpdatePanel::reflow() {
    if (reflowing_) {
        return;
    }
    reflowing_ = true;
    const Scale& s = scale_;
    const auto below = [&s](const QWidget* w, int gap) {
        return w->geometry().bottom() + 1 + s(gap);
    };
    // the status line stops short of the version beside it
    auto* status = static_cast<FittingLabel*>(lblISPProcStatus);
    status->setRightEdge(lblFWVer->x() - s(8));
    updateFileStatus->move(updateFileStatus->x(), std::max(s(50), below(lblDetectDevice, 4)));
    const int statusTop = std::max(s(75), below(updateFileStatus, 4));
    lblISPProcStatus->move(lblISPProcStatus->x(), statusTop);
    lblFWVer->move(lblFWVer->x(), statusTop + s(7));
    const int fileTop = std::max({s(104), below(lblISPProcStatus, 6), below(lblFWVer, 6)});
    USBLoadFileBitBtn->move(USBLoadFileBitBtn->x(), fileTop);
    cbxReadISPFile->move(cbxReadISPFile->x(), fileTop);
    prgUpdate->move(prgUpdate->x(), fileTop + s(27));
    resize(width(), std::max(s(150), below(prgUpdate, 4)));
    reflowing_ = false;
}

}  // namespace norvane::ui
