// SPDX-License-Identifier: MIT
#include "ui/I2cAccessPage.h"

#include <QKeyEvent>

#include "ui/Conversion.h"
#include "ui/ProgramObjects.h"

namespace norvane::ui {

// Lays out the tab for one I2C slave's registers and ties its widgets to a register model. The
// constructor only builds widgets; bind() must follow before a handler runs, since it creates the
// register space, the model on top of it and the grid binding on top of that. Grid, button and bit
// box events then pass through the page's handlers to the binding. The slave address lives in the
// program object, shared with the special I2C group, and the edit here is refreshed from it
// whenever the page is shown.
I2cAccessPage::I2cAccessPage(QWidget* parent, const Scale& s) : QWidget(parent) {
    setObjectName(QStringLiteral("PageMI2CCtrl"));
    readI2cButton = makeButton(this, s, "btnReadMI2C", QStringLiteral("Read"), 8, 8);
    readI2cButton->setProperty("tag", 0);  // the read flag: 1 while a read runs
    addressCaption = makeLabel(this, s, "Label6", QStringLiteral("Slave Address: 0x"), 100, 13);
    addressEdit = makeEdit(this, s, "edtMI2CAddr", QStringLiteral("20"),
                           rightOf(addressCaption, s, 3), 9, 30);
    addressEnterHint =
        makeLabel(this, s, "Label15", QStringLiteral("(enter)"), rightOf(addressEdit, s, 6), 13);
    registerAddressLabel =
        makeLabel(this, s, "lblMI2CRegAddr", QStringLiteral("Reg 0x00"), 320, 13);
    registerDataLabel = makeLabel(this, s, "lblMI2CRegData", QStringLiteral("= 0x00"), 380, 13);
    registerGrid = new StringGrid(this, s, "StringGridMIIC", 17, 17, 32, 20);
    registerGrid->move(s(8), s(40));
    bitPanel = makePanel(this, s, "Panel3", 8, 388, 200, 46);
    bitPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bitBoxes = makeBitRow(bitPanel, s, bitHeading, "Label3", "chkMI2CBit");
    statusNote = new NoteLabel(this, s, "lblMI2CStatus", 220, 392, 350);
}

// The members go in reverse order of declaration, binding first, then model, then space, so none
// is left using one already destroyed. The child widgets go later, with the QWidget base.
I2cAccessPage::~I2cAccessPage() = default;

// Keeps the addresses of both arguments, so they must outlive the page.
void I2cAccessPage::bind(ProgramObjects& program, const Dialogs& dialogs) {
    program_ = &program;
    dialogs_ = &dialogs;
    space_ = std::make_unique<eng::I2cRegisterSpace>(program.i2c, program.i2cSlaveAddress);
    model_ = std::make_unique<eng::RegisterGrid>(eng::DeviceAccess{program.chip, program.guard},
                                                 *space_, eng::kI2cPageRules);
    // The first flag asks for all 16 x 16 registers whatever the grid's size; the last text starts
    // each failure note.
    binding_ = std::make_unique<GridBinding>(
        GridWidgets{readI2cButton, registerGrid, registerAddressLabel, registerDataLabel, bitBoxes,
                    statusNote},
        *model_, program.usb, QStringLiteral("Read"), true, QStringLiteral("I2C"));
    connectGridPage(
        this, registerGrid, bitBoxes, readI2cButton, dialogs_, [this] { onReadI2cClicked(); },
        [this](int col, int row) { onCellSelected(col, row); },
        [this](int key) { onGridKeyDown(key); }, [this] { onBitReleased(); });
    addressEdit->installEventFilter(this);
    addressEdit->setText(hex2(program.i2cSlaveAddress));
}

bool I2cAccessPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = virtualKey(static_cast<QKeyEvent*>(event)->key());
        // A grid key with a non-zero code ends here, even if its handler does nothing with it.
        if (watched == registerGrid && key != 0) {
            runPageHandler(dialogs_, [&] { onGridKeyDown(key); });
            return true;
        }
        // No return here: the key goes on to the edit, which still needs it for typing.
        if (watched == addressEdit) {
            runPageHandler(dialogs_, [&] { onAddressKeyDown(key); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void I2cAccessPage::onPageChanged() {
    const hold::DeviceResult result =
        hold::runDeviceAction(program_->usb, program_->guard, "setting the I2C master up", [this] {
            // The action reports success as a bool, which becomes an outcome here. A failed
            // transfer leaves the note as it was.
            return program_->i2c.i2cInit() ? hold::DeviceOutcome::Done
                                           : hold::DeviceOutcome::TransferFailed;
        });
    // Every I2C action sets the master up again before its first transfer and fails when
    // that does not go through, so nothing rests on this one: only a click that sent nothing
    // says so.
    if (result.outcome == hold::DeviceOutcome::Busy) {
        statusNote->setNote(QString::fromStdString(result.cause()));
    }
}

void I2cAccessPage::showEvent(QShowEvent* event) {
    // the special I2C group may have changed the shared address since this was last shown
    if (program_ != nullptr) {
        addressEdit->setText(hex2(program_->i2cSlaveAddress));
    }
    QWidget::showEvent(event);
}

void I2cAccessPage::onAddressKeyDown(int virtualKey) {
    if (virtualKey != kVkReturn) {
        return;
    }
    // A text that does not convert throws before the assignment, so the shared address keeps its
    // value. An accepted text is written back in the standard form: 0x0A shows as "0A".
    program_->i2cSlaveAddress = hexTextToByte(addressEdit->text());
    addressEdit->setText(hex2(program_->i2cSlaveAddress));
}

void I2cAccessPage::onReadI2cClicked() {
    binding_->onReadClicked();
}

void I2cAccessPage::onCellSelected(int col, int row) {
    binding_->onCellSelected(col, row);
}

void I2cAccessPage::onGridKeyDown(int virtualKey) {
    binding_->onKeyDown(virtualKey);
}

void I2cAccessPage::onBitReleased() {
    binding_->onBitReleased();
}

}  // namespace norvane::ui
