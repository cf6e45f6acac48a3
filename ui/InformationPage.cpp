#include "ui/InformationPage.h"

#include <string>

namespace norvane::ui {

InformationPage::InformationPage(QWidget* parent, const Scale& s) : QWidget(parent) {
    setObjectName(QStringLiteral("Information"));

    QFont status(QStringLiteral("Arial"));
    status.setPixelSize(s(27));
    const auto statusLabel = [&](const char* name, const char* text, int x, int y) {
        QLabel* label = makeLabel(this, s, name, QString::fromLatin1(text), x, y);
        label->setFont(status);
        label->adjustSize();
        return label;
    };
    lblConnect = statusLabel("lblConnect", "USB connected", 8, 8);
    lblMute = statusLabel("lblMute", "Unmute", 8, 44);
    lblCurrentFormat0 = statusLabel("lblCurrentFormat0", "Input Format:", 8, 80);
    lblCurrentFormat1 = statusLabel("lblCurrentFormat1", "PCM", 220, 80);
    lblCurrentFreq0 = statusLabel("lblCurrentFreq0", "Input Freq:  ", 8, 116);
    lblCurrentFreq1 = statusLabel("lblCurrentFreq1", "176.4KHz", 220, 116);

    btnUpdateStatus = makeButton(this, s, "btnUpdateStatus", QStringLiteral("Update"), 480, 12);

    const char* const hidCaptions[kHidButtonCount] = {"HID Prev", "HID Vol -", "HID Play",
                                                      "HID Vol +", "HID Next"};
    for (int n = 0; n < kHidButtonCount; ++n) {
        const std::string name = "btnHID" + std::to_string(n);
        btnHID[static_cast<std::size_t>(n)] =
            makeButton(this, s, name.c_str(), QString::fromLatin1(hidCaptions[n]), 8 + n * 82, 166);
    }

    GroupBox7 = new I2cTransactionGroup(this, s, 8, 204, 560, 142);
}

}  // namespace norvane::ui
