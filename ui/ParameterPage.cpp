#include "ui/ParameterPage.h"

#include <string>

namespace norvane::ui {

namespace {

constexpr std::string_view kEepromExists = "EEPROM Exist";
constexpr std::string_view kEepromMissing = "EEPROM not Available";

bool bit(std::uint8_t byte, int n) {
    return ((byte >> n) & 1) != 0;
}

}  // namespace

ParameterPage::ParameterPage(QWidget* parent, const Scale& s, ProgramObjects& program)
    : QWidget(parent), program_(program) {
    setObjectName(QStringLiteral("Parameter"));

    lblEepAvail = makeLabel(this, s, "lblEepAvail", qs(kEepromExists), 8, 10);
    QFont bold(QStringLiteral("Arial"));
    bold.setPixelSize(s(13));
    bold.setBold(true);
    lblEepAvail->setFont(bold);
    lblEepAvail->adjustSize();
    btnReadPara = makeButton(this, s, "btnReadPara", QStringLiteral("Read back"), 404, 8);
    btnSetPara = makeButton(this, s, "btnSetPara", QStringLiteral("Set"), 488, 8);
    Label8 = makeLabel(this, s, "Label8", QStringLiteral("System General Setting"), 8, 42);

    GroupBox2 =
        makeGroup(this, s, "GroupBox2", QStringLiteral("Output when  DSD in"), 8, 60, 132, 66);
    rbnDSDOut0 = makeRadio(GroupBox2, s, "rbnDSDOut0", QStringLiteral("DSD"), 10, 20);
    rbnDSDOut1 = makeRadio(GroupBox2, s, "rbnDSDOut1", QStringLiteral("DoP"), 10, 42);
    rbnDSDOut0->setChecked(true);

    GroupBox3 =
        makeGroup(this, s, "GroupBox3", QStringLiteral("I2S Output length"), 148, 60, 132, 66);
    rbnI2Slen0 = makeRadio(GroupBox3, s, "rbnI2Slen0", QStringLiteral("32 bit"), 10, 20);
    rbnI2Slen1 = makeRadio(GroupBox3, s, "rbnI2Slen1", QStringLiteral("24 bit"), 10, 42);
    rbnI2Slen0->setChecked(true);

    GroupBox4 =
        makeGroup(this, s, "GroupBox4", QStringLiteral("SPDIF Output length"), 288, 60, 132, 66);
    rbnSPDIFlen0 = makeRadio(GroupBox4, s, "rbnSPDIFlen0", QStringLiteral("32 bit"), 10, 20);
    rbnSPDIFlen1 = makeRadio(GroupBox4, s, "rbnSPDIFlen1", QStringLiteral("24 bit"), 10, 42);
    rbnSPDIFlen1->setChecked(true);

    GroupBox6 = makeGroup(this, s, "GroupBox6", QStringLiteral("I2S Format "), 428, 60, 140, 66);
    rbnI2SFormat0 = makeRadio(GroupBox6, s, "rbnI2SFormat0", QStringLiteral("Standard"), 10, 20);
    rbnI2SFormat1 =
        makeRadio(GroupBox6, s, "rbnI2SFormat1", QStringLiteral("Left Justify"), 10, 42);
    rbnI2SFormat0->setChecked(true);

    GroupBox5 = makeGroup(this, s, "GroupBox5", QStringLiteral("I2S MCLK Output Frequency"), 8, 134,
                          272, 50);
    const char* const mclkCaptions[] = {"128 Fs", "256 Fs", "512 Fs", "1024 Fs"};
    for (int n = 0; n < 4; ++n) {
        const std::string name = "rbnMCLKOutFreq" + std::to_string(n);
        rbnMCLKOutFreq[static_cast<std::size_t>(n)] = makeRadio(
            GroupBox5, s, name.c_str(), QString::fromLatin1(mclkCaptions[n]), 10 + n * 64, 22);
    }
    rbnMCLKOutFreq[0]->setChecked(true);

    chkI2SLRSwap =
        makeCheck(this, s, "chkI2SLRSwap", QStringLiteral("I2S Output Channel Swap"), 286, 138);
    chkDSDLRSwap =
        makeCheck(this, s, "chkDSDLRSwap", QStringLiteral("DSD Output Channel Swap"), 286, 160);
    chkMCLKOutOff =
        makeCheck(this, s, "chkMCLKOutOff", QStringLiteral("MCLK Output Off"), 464, 138);
    chkI2SOutOff = makeCheck(this, s, "chkI2SOutOff", QStringLiteral("I2S Output Off"), 464, 160);
    chkSPDIFOutOff =
        makeCheck(this, s, "chkSPDIFOutOff", QStringLiteral("SPDIF Output Off"), 464, 182);

    lbledSysVID = new LabeledEdit(this, s, "lbledSysVID", QStringLiteral("VID:"),
                                  QStringLiteral("2fc0"), 70, 210, 60);
    lbledSysPID = new LabeledEdit(this, s, "lbledSysPID", QStringLiteral("PID:"),
                                  QStringLiteral("6012"), 180, 210, 60);
    Label2 = makeLabel(this, s, "Label2",
                       QStringLiteral("Prodcut Information String (Max. 31 character)"), 8, 246);
    lbledSysStr1 = new LabeledEdit(this, s, "lbledSysStr1", QStringLiteral("String 1:"),
                                   QStringLiteral("Norvane-inc"), 70, 266, 250);
    lbledSysStr2 = new LabeledEdit(this, s, "lbledSysStr2", QStringLiteral("String 2:"),
                                   QStringLiteral("Norvane-inc UAC2 22"), 70, 294, 250);
    lbledSysStr3 = new LabeledEdit(this, s, "lbledSysStr3", QStringLiteral("String 3:"),
                                   QStringLiteral("KXUA170203"), 70, 322, 250);
    Label4 = makeLabel(this, s, "Label4", QStringLiteral("(Manufacturer)"), 328, 270);
    Label5 = makeLabel(this, s, "Label5", QStringLiteral("(Model Name)"), 328, 298);
    Label7 = makeLabel(this, s, "Label7", QStringLiteral("(Serial Number)"), 328, 326);
}

void ParameterPage::showParameters() {
    const ParameterRecord& p = program_.DeviceParameters;
    setCaption(lblEepAvail, qs(bit(p[3], 7) ? kEepromExists : kEepromMissing));
    (bit(p[0], 0) ? rbnI2Slen0 : rbnI2Slen1)->setChecked(true);
    (bit(p[0], 1) ? rbnSPDIFlen0 : rbnSPDIFlen1)->setChecked(true);
    chkI2SLRSwap->setChecked(bit(p[0], 2));
    chkDSDLRSwap->setChecked(bit(p[0], 3));
    (bit(p[0], 6) ? rbnI2SFormat1 : rbnI2SFormat0)->setChecked(true);
    (bit(p[0], 7) ? rbnDSDOut0 : rbnDSDOut1)->setChecked(true);
    const int n = (p[0] >> 4) & 0x03;
    if (auto* mclk = findChild<QRadioButton*>(QStringLiteral("rbnMCLKOutFreq%1").arg(n))) {
        mclk->setChecked(true);
    }
    chkMCLKOutOff->setChecked(bit(p[1], 7));
    chkI2SOutOff->setChecked(bit(p[1], 6));
    chkSPDIFOutOff->setChecked(bit(p[1], 5));
}

}  // namespace norvane::ui
