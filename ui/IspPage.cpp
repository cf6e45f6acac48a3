#include "ui/IspPage.h"

#include "ui/Conversion.h"

namespace norvane::ui {

namespace {

constexpr std::uint32_t kAllRangeStart = 0;
constexpr std::uint32_t kAllRangeSize = 32768;
constexpr std::uint32_t kKiB = 1024;

}  // namespace

IspPage::IspPage(QWidget* parent, const Scale& s, ProgramObjects& program)
    : QWidget(parent), program_(program) {
    setObjectName(QStringLiteral("PageISPCtrl"));

    btnUSBISPAuto = makeButton(this, s, "btnUSBISPAuto", QStringLiteral("Auto"), 8, 8);
    lblUSBProcessInfo = makeLabel(this, s, "lblUSBProcessInfo", QStringLiteral("Status:"), 96, 6);
    lblUSBISPProcess =
        makeLabel(this, s, "lblUSBISPProcess", QStringLiteral("Process Addr: 0x000000"), 96, 24);
    lblUSBChecksum = makeLabel(this, s, "lblUSBChecksum", QStringLiteral("Checksum :"), 96, 42);
    lblUSBISPStatusReg =
        makeLabel(this, s, "lblUSBISPStatusReg", QStringLiteral("Status Register: 0x00"), 300, 42);

    chkISPMode = makeCheck(this, s, "chkISPMode", QStringLiteral("ISP Mode"), 8, 66);
    chkReadFile = makeCheck(this, s, "chkReadFile", QStringLiteral("Reload File"), 96, 66);
    chkErase = makeCheck(this, s, "chkErase", QStringLiteral("Erase"), 196, 66);
    chkBlank = makeCheck(this, s, "chkBlank", QStringLiteral("Blank"), 266, 66);
    chkProgram = makeCheck(this, s, "chkProgram", QStringLiteral("Program"), 336, 66);
    chkVerify = makeCheck(this, s, "chkVerify", QStringLiteral("Verify"), 416, 66);
    chkProtect = makeCheck(this, s, "chkProtect", QStringLiteral("Flash Protect"), 486, 66);
    for (QCheckBox* box :
         {chkISPMode, chkReadFile, chkErase, chkBlank, chkProgram, chkVerify, chkProtect}) {
        box->setChecked(true);
    }

    GroupBox1 = makeGroup(this, s, "GroupBox1", QStringLiteral("Function Test"), 8, 92, 370, 186);
    btnUSBChipID = makeButton(GroupBox1, s, "btnUSBChipID", QStringLiteral("Chip ID"), 10, 20);
    lblUSBChipID = makeLabel(GroupBox1, s, "lblUSBChipID", QStringLiteral("0x00"), 92, 25);
    btnEnterISP = makeButton(GroupBox1, s, "btnEnterISP", QStringLiteral("Enter ISP"), 10, 50);
    btnUSBReadStatus =
        makeButton(GroupBox1, s, "btnUSBReadStatus", QStringLiteral("Read Status"), 10, 80);
    lblUSBStatus = makeLabel(GroupBox1, s, "lblUSBStatus", QStringLiteral("0x00"), 92, 85);
    lbledtUSBWriteStatus =
        new LabeledEdit(GroupBox1, s, "lbledtUSBWriteStatus", QStringLiteral("Write Status : 0x"),
                        QString(), 280, 82, 30);
    btnUSBWriteEnable =
        makeButton(GroupBox1, s, "btnUSBWriteEnable", QStringLiteral("Write Enable"), 10, 110, 85);
    btnUSBWriteDisable = makeButton(GroupBox1, s, "btnUSBWriteDisable",
                                    QStringLiteral("Write Disable"), 100, 110, 85);
    btnUSBErase = makeButton(GroupBox1, s, "btnUSBErase", QStringLiteral("Erase"), 10, 145, 60);
    btnUSBBlank =
        makeButton(GroupBox1, s, "btnUSBBlank", QStringLiteral("Blank Check"), 74, 145, 76);
    btnUSBProgram =
        makeButton(GroupBox1, s, "btnUSBProgram", QStringLiteral("Program"), 154, 145, 66);
    btnUSBVerify = makeButton(GroupBox1, s, "btnUSBVerify", QStringLiteral("Verify"), 224, 145, 66);
    btnReadBack =
        makeButton(GroupBox1, s, "btnReadBack", QStringLiteral("Read Flash"), 294, 145, 66);
    Button1 = makeButton(GroupBox1, s, "Button1", QStringLiteral(" Save"), 294, 110, 66);

    gbxISPRange =
        makeGroup(this, s, "gbxISPRange", QStringLiteral("Flash Access Range"), 386, 92, 184, 112);
    rbnRange0 = makeRadio(gbxISPRange, s, "rbnRange0", QStringLiteral("All"), 10, 20);
    rbnRange1 = makeRadio(gbxISPRange, s, "rbnRange1", QStringLiteral("Assign Range"), 70, 20);
    rbnRange0->setChecked(true);
    lbledISPStart = new LabeledEdit(gbxISPRange, s, "lbledISPStart", QStringLiteral("Start Addr:"),
                                    QStringLiteral("32"), 80, 48, 60);
    lbledISPRange = new LabeledEdit(gbxISPRange, s, "lbledISPRange", QStringLiteral("Size: "),
                                    QStringLiteral("32"), 80, 78, 60);
    Label20 = makeLabel(gbxISPRange, s, "Label20", QStringLiteral("KB"), 146, 52);
    Label21 = makeLabel(gbxISPRange, s, "Label21", QStringLiteral("KB"), 146, 82);

    gbxFlashCMD =
        makeGroup(this, s, "gbxFlashCMD", QStringLiteral("Flash Instruction"), 8, 286, 562, 84);
    const auto command = [&](const char* name, const char* label, const char* text, int column,
                             int row) {
        return new LabeledEdit(gbxFlashCMD, s, name, QString::fromLatin1(label),
                               QString::fromLatin1(text), 100 + column * 140, 22 + row * 28, 30);
    };
    lbledIspCmdRDID = command("lbledIspCmdRDID", "Chip ID:", "9F", 0, 0);
    lbledIspCmdWREN = command("lbledIspCmdWREN", "Write Enable:", "06", 1, 0);
    lbledIspCmdWRDS = command("lbledIspCmdWRDS", "Write Disable:", "04", 2, 0);
    lbledIspCmdERAL = command("lbledIspCmdERAL", "Erase All:", "C7", 3, 0);
    lbledIspCmdRDSD = command("lbledIspCmdRDSD", "Read Status:", "05", 0, 1);
    lbledIspCmdWRSD = command("lbledIspCmdWRSD", "Write Status: ", "01", 1, 1);
    lbledIspCmdPP = command("lbledIspCmdPP", "Page Program: ", "02", 2, 1);
    lbledIspCmdRead = command("lbledIspCmdRead", "Read:", "03", 3, 1);
}

void IspPage::rbnRangeClick() {
    const bool assigned = !rbnRange0->isChecked();
    for (QWidget* field :
         {static_cast<QWidget*>(lbledISPStart), static_cast<QWidget*>(lbledISPRange),
          static_cast<QWidget*>(Label20), static_cast<QWidget*>(Label21)}) {
        field->setEnabled(assigned);
    }
    if (!assigned) {
        program_.flashRangeStart = kAllRangeStart;
        program_.flashRangeSize = kAllRangeSize;
        return;
    }
    program_.flashRangeStart = static_cast<std::uint32_t>(strToInt(lbledISPStart->text())) * kKiB;
    program_.flashRangeSize = static_cast<std::uint32_t>(strToInt(lbledISPRange->text())) * kKiB;
}

}  // namespace norvane::ui
