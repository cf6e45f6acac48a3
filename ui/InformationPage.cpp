// SPDX-License-Identifier: MIT
#include "ui/InformationPage.h"

#include <string>

#include <QFontMetrics>

#include "eng/HidKeys.h"
#include "ui/ProgramObjects.h"
#include "ui/RegisterPage.h"

namespace norvane::ui {

// Shows the stream status of the device and offers buttons that send HID keys, with the special
// I2C group below them. Update reads the status into status_, decodes it with the program's word
// and rate tables and sets the labels from the decoded view. The key buttons are built from a
// table and are matched back to it by object name on a click. Both kinds of action report in the
// same note, so the later one replaces the text of the earlier.
InformationPage::InformationPage(QWidget* parent, const Scale& s) : QWidget(parent) {
    setObjectName(QStringLiteral("Information"));

    // The status lines stand 36 px apart; a font whose lines are taller (the sans serif that
    // stands in for Arial differs from machine to machine) is set smaller until they fit.
    QFont status(QStringLiteral("Arial"));
    const int rowPitch = s(36);
    // Tries each pixel size downwards and stops at the first that fits. If s(27) is 27 and s(36)
    // is 36, a font whose lines are one and a half times its pixel size ends at 24, as 24 * 1.5 =
    // 36. If none fits, the last size tried, 2, stays set.
    for (int size = s(27); size > 1; --size) {
        status.setPixelSize(size);
        if (QFontMetrics(status).height() <= rowPitch) {
            break;
        }
    }
    const auto statusLabel = [&](const char* name, const char* text, int x, int y) {
        QLabel* label = makeLabel(this, s, name, QString::fromLatin1(text), x, y);
        label->setFont(status);
        // The new font changes the room the text needs, so the label is sized again after it is
        // set.
        label->adjustSize();
        return label;
    };
    connectionLabel = statusLabel("lblConnect", "USB connected", 8, 8);
    muteLabel = statusLabel("lblMute", "Unmute", 8, 44);
    inputFormatCaption = statusLabel("lblCurrentFormat0", "Input Format:", 8, 80);
    inputFormatLabel = statusLabel("lblCurrentFormat1", "PCM", 220, 80);
    inputRateCaption = statusLabel("lblCurrentFreq0", "Input Freq:  ", 8, 116);
    inputRateLabel = statusLabel("lblCurrentFreq1", "176.4KHz", 220, 116);

    updateStatusButton = makeButton(this, s, "btnUpdateStatus", QStringLiteral("Update"), 480, 12);

    for (int n = 0; n < kHidButtonCount; ++n) {
        // The number in the name is the index into kHidKeys; onHidKeyClicked() depends on it.
        const std::string name = "btnHID" + std::to_string(n);
        hidButtons[static_cast<std::size_t>(n)] =
            makeButton(this, s, name.c_str(),
                       qs(eng::kHidKeys[static_cast<std::size_t>(n)].caption), 8 + n * 82, 166);
    }

    specialI2cGroup = new I2cTransactionGroup(this, s, 8, 204, 560, 160);
    statusNote = new NoteLabel(this, s, "lblInfoStatus", 352, 44, 216);
}

// Leaves specialI2cGroup alone: that group needs its own bind() call, which also takes the I2C
// page's address edit. The program and the dialogs must outlive the page, as only their addresses
// are kept.
void InformationPage::bind(ProgramObjects& program, const Dialogs& dialogs) {
    program_ = &program;
    const Dialogs* errors = &dialogs;
    connect(updateStatusButton, &QPushButton::clicked, this,
            [this, errors] { runPageHandler(errors, [this] { onUpdateStatusClicked(); }); });
    for (QPushButton* button : hidButtons) {
        connect(button, &QPushButton::clicked, this, [this, errors, button] {
            runPageHandler(errors, [this, button] { onHidKeyClicked(button); });
        });
    }
}

void InformationPage::onUpdateStatusClicked() {
    const eng::DeviceResult outcome =
        eng::readStreamStatus(eng::DeviceAccess{program_->chip, program_->guard}, status_);
    // Set before the check below, so a failed read is reported too.
    statusNote->setNote(QString::fromStdString(eng::streamStatusText(outcome)));
    if (!outcome.ok()) {
        return;  // the labels keep what the last good read showed
    }
    const eng::StreamStatusView view = eng::decodeStreamStatus(
        status_, program_->statusWords, program_->pcmRateLabels, program_->dsdRateLabels);
    setCaption(connectionLabel, qs(view.connect));
    muteLabel->setEnabled(view.muteEnabled);
    // The view may come without a text for mute, format or rate. The label then keeps its old
    // text, while its enabled state still follows the view.
    if (view.mute) {
        setCaption(muteLabel, qs(*view.mute));
    }
    for (QLabel* label : {inputFormatCaption, inputFormatLabel, inputRateCaption, inputRateLabel}) {
        label->setEnabled(view.detailsEnabled);
    }
    if (view.format) {
        setCaption(inputFormatLabel, qs(*view.format));
    }
    if (view.rate) {
        setCaption(inputRateLabel, qs(*view.rate));
    }
}

void InformationPage::onHidKeyClicked(const QObject* sender) {
    for (int n = 0; n < kHidButtonCount; ++n) {
        // Finds the index by name: a click on btnHID3 sends the code of kHidKeys[3]. A sender that
        // matches no button sends nothing and leaves the note alone.
        if (findChild<QPushButton*>(QStringLiteral("btnHID%1").arg(n)) != sender) {
            continue;
        }
        const eng::HidKey& key = eng::kHidKeys[static_cast<std::size_t>(n)];
        const eng::DeviceResult outcome =
            eng::sendHidKey(eng::DeviceAccess{program_->chip, program_->guard}, key.code);
        statusNote->setNote(QString::fromStdString(eng::hidKeyText(key, outcome)));
        return;
    }
}

}  // namespace norvane::ui
