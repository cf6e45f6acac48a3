// SPDX-License-Identifier: MIT
#include "ui/UpdatePanel.h"

#include <QEvent>
#include <QStyle>
#include <algorithm>

namespace norvane::ui {

// Builds the update panel at fixed designed positions and, once followTexts() has been called,
// keeps its rows from overlapping as their labels change. A label that is resized or moved reports
// it through eventFilter(), which runs reflow(); that pass works from top to bottom, each row
// taking its place from the rows above it. Labels have to be resized with their text, as
// setCaption() does, because setText() alone sends no resize event here. The moves reflow() makes
// come back through the same filter, and reflowing_ stops them from starting another pass.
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
    deviceStatusLabel = detect;
    updateFileStatus =
        makeFittingLabel(this, s, "lblUpdaeFileStatus", QStringLiteral("No Updated File !"), 100,
                         50, Overflow::Wrap);
    updateStatusLabel =
        makeFittingLabel(this, s, "lblISPProcStatus", QString(), 98, 100, Overflow::Wrap);
    firmwareVersionLabel = makeFittingLabel(
        this, s, "lblFWVer", QStringLiteral("Current Firmware:"), 380, 82, Overflow::KeepWhole);

    presenceIndicator = makePanel(this, s, "pnlUSBExist", 330, 8, 73, 23);
    presenceIndicator->setFrameStyle(QFrame::Box | QFrame::Plain);
    presenceIndicator->setLineWidth(1);
    setColour(presenceIndicator, buttonFace());

    startButton = makeButton(this, s, "btnSimpleAuto", QStringLiteral("Start"), 424, 0, 75, 25);
    startButton->setEnabled(false);
    // under Start, clear of the file line below it
    aboutButton = makeButton(this, s, "aboutButton", QStringLiteral("About"), 424, 27, 75, 20);

    firmwareFileBox = new QComboBox(this);
    firmwareFileBox->setObjectName(QStringLiteral("cbxReadISPFile"));
    firmwareFileBox->setEditable(true);
    // Without NoInsert, pressing Enter on a typed path would add it to the list.
    firmwareFileBox->setInsertPolicy(QComboBox::NoInsert);
    place(firmwareFileBox, s, 112, 104, 417, 21);

    fileButton = makeGlyphButton(this, s, "USBLoadFileBitBtn", QStringLiteral("File"), 16, 104, 81,
                                 23, style()->standardIcon(QStyle::SP_DialogOpenButton));

    detectDeviceBox = makeCheck(this, s, "chkDetectUSB", QStringLiteral("Detect Device"), 8, 8);
    vidEdit = new LabeledEdit(this, s, "lbledtVID", QStringLiteral("VID:"), QStringLiteral("2fc6"),
                              200, 4, 41);
    pidEdit = new LabeledEdit(this, s, "lbledtPID", QStringLiteral("PID:"), QStringLiteral("f800"),
                              272, 4, 41);

    updateProgress = new QProgressBar(this);
    updateProgress->setObjectName(QStringLiteral("prgUpdate"));
    place(updateProgress, s, 16, 131, 513, 15);
    updateProgress->setTextVisible(true);
    updateProgress->hide();
}

void UpdatePanel::followTexts() {
    following_ = true;
    for (QWidget* label : std::initializer_list<QWidget*>{
             deviceStatusLabel, updateFileStatus, updateStatusLabel, firmwareVersionLabel}) {
        // Installing the same filter again only moves it to the front, so a second call does no
        // harm.
        label->installEventFilter(this);
    }
    reflow();
}

// Moves count as well as resizes: a growing version label shifts left, and the status line's right
// edge depends on its x. The base result is returned so that the label still gets its event.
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
    // bottom() is the last pixel row inside the widget, hence the + 1.
    const auto below = [&s](const QWidget* w, int gap) {
        return w->geometry().bottom() + 1 + s(gap);
    };
    // the status line stops short of the version beside it
    auto* status = static_cast<FittingLabel*>(updateStatusLabel);
    // This comes first because it can rewrap the status line, whose height is read below. The cast
    // holds only while the public pointer refers to a FittingLabel.
    status->setRightEdge(firmwareVersionLabel->x() - s(8));
    // At scale 1 with 16-pixel lines, a three-line device text ends at 58: the file status goes to
    // 62, the status line to 82, the version to 89, the file row to 111, the progress bar to 138,
    // and the panel becomes 157 high.
    updateFileStatus->move(updateFileStatus->x(), std::max(s(50), below(deviceStatusLabel, 4)));
    const int statusTop = std::max(s(75), below(updateFileStatus, 4));
    updateStatusLabel->move(updateStatusLabel->x(), statusTop);
    firmwareVersionLabel->move(firmwareVersionLabel->x(), statusTop + s(7));
    const int fileTop =
        std::max({s(104), below(updateStatusLabel, 6), below(firmwareVersionLabel, 6)});
    fileButton->move(fileButton->x(), fileTop);
    firmwareFileBox->move(firmwareFileBox->x(), fileTop);
    updateProgress->move(updateProgress->x(), fileTop + s(27));
    // A hidden progress bar still counts, so showing it never changes the panel's height.
    resize(width(), std::max(s(150), below(updateProgress, 4)));
    reflowing_ = false;
}

}  // namespace norvane::ui
