#include "ui/I2cAccessPage.h"

namespace norvane::ui {

I2cAccessPage::I2cAccessPage(QWidget* parent, const Scale& s) : QWidget(parent) {
    setObjectName(QStringLiteral("PageMI2CCtrl"));
    btnReadMI2C = makeButton(this, s, "btnReadMI2C", QStringLiteral("Read"), 8, 8);
    btnReadMI2C->setProperty("tag", 0);  // the read flag: 1 while a read runs
    Label6 = makeLabel(this, s, "Label6", QStringLiteral("Slave Address: 0x"), 100, 13);
    edtMI2CAddr =
        makeEdit(this, s, "edtMI2CAddr", QStringLiteral("20"), rightOf(Label6, s, 3), 9, 30);
    Label15 =
        makeLabel(this, s, "Label15", QStringLiteral("(enter)"), rightOf(edtMI2CAddr, s, 6), 13);
    lblMI2CRegAddr = makeLabel(this, s, "lblMI2CRegAddr", QStringLiteral("Reg 0x00"), 320, 13);
    lblMI2CRegData = makeLabel(this, s, "lblMI2CRegData", QStringLiteral("= 0x00"), 380, 13);
    StringGridMIIC = new StringGrid(this, s, "StringGridMIIC", 17, 17, 32, 20);
    StringGridMIIC->move(s(8), s(40));
    Panel3 = makePanel(this, s, "Panel3", 8, 388, 200, 46);
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Raised);
    chkMI2CBit = makeBitRow(Panel3, s, Label3, "Label3", "chkMI2CBit");
}

}  // namespace norvane::ui
