#include "ui/I2cTransactionGroup.h"

#include <string>

namespace norvane::ui {

namespace {

QScrollBar* makeLengthBar(QWidget* parent, const Scale& s, const char* name, int x, int y) {
    auto* bar = new QScrollBar(Qt::Horizontal, parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setRange(1, 5);
    bar->setValue(1);
    bar->setPageStep(0);
    place(bar, s, x, y, 100, 17);
    return bar;
}

}  // namespace

I2cTransactionGroup::I2cTransactionGroup(QWidget* parent, const Scale& s, int x, int y, int w,
                                         int h)
    : QGroupBox(QStringLiteral("Special I2C access"), parent) {
    setObjectName(QStringLiteral("GroupBox7"));
    place(this, s, x, y, w, h);

    Label16 = makeLabel(this, s, "Label16", QStringLiteral("Slave Address: 0x"), 10, 24);
    edtMI2CAddr1 =
        makeEdit(this, s, "edtMI2CAddr1", QStringLiteral("60"), rightOf(Label16, s, 3), 20, 30);
    Label17 =
        makeLabel(this, s, "Label17", QStringLiteral("(enter)"), rightOf(edtMI2CAddr1, s, 6), 24);

    Label18 = makeLabel(this, s, "Label18", QStringLiteral("Command Len."), 10, 54);
    srblen0 = makeLengthBar(this, s, "srblen0", 100, 52);
    lbllencmd = makeLabel(this, s, "lbllencmd", QStringLiteral("1"), 206, 54);
    Label19 = makeLabel(this, s, "Label19", QStringLiteral("Data Len."), 240, 54);
    srblen1 = makeLengthBar(this, s, "srblen1", 310, 52);
    lbllendat = makeLabel(this, s, "lbllendat", QStringLiteral("1"), 416, 54);

    Add = makeLabel(this, s, "Add", QStringLiteral("Command"), 10, 84);
    Label22 = makeLabel(this, s, "Label22", QStringLiteral("Data"), 10, 112);
    for (int n = 0; n < kSpecialI2cBytes; ++n) {
        const auto i = static_cast<std::size_t>(n);
        const std::string cmd = "edtI2Ccmd" + std::to_string(n);
        const std::string dat = "edtI2Cdat" + std::to_string(n);
        edtI2Ccmd[i] = makeEdit(this, s, cmd.c_str(), QStringLiteral("00"), 100 + n * 36, 80, 30);
        edtI2Cdat[i] = makeEdit(this, s, dat.c_str(), QStringLiteral("00"), 100 + n * 36, 108, 30);
        edtI2Ccmd[i]->setEnabled(n == 0);
        edtI2Cdat[i]->setEnabled(n == 0);
    }
    btnWriteSpecI2C = makeButton(this, s, "btnWriteSpecI2C", QStringLiteral("Write"), 300, 78);
    btnReadSpecI2C = makeButton(this, s, "btnReadSpecI2C", QStringLiteral("Read"), 300, 106);
}

}  // namespace norvane::ui
