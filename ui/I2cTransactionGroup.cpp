// SPDX-License-Identifier: MIT
#include "ui/I2cTransactionGroup.h"

#include <QKeyEvent>
#include <string>
#include <vector>

#include "eng/I2cTransaction.h"
#include "ui/Conversion.h"
#include "ui/GridBinding.h"
#include "ui/ProgramObjects.h"
#include "ui/RegisterPage.h"

namespace norvane::ui {

namespace {

// Builds and runs the group for free-form I2C transfers. Each length bar decides how many of its
// five byte edits are enabled and read; a click collects those bytes, sends them to the shared
// slave address and puts the outcome in the status note. A good read also fills the data edits.
// The address edit changes the shared address only on Enter, so a text still being typed has no
// effect on a transfer. bind() must come before any of this, as it stores the program object and
// connects the signals.
QScrollBar* makeLengthBar(QWidget* parent, const Scale& s, const char* name, int x, int y) {
    auto* bar = new QScrollBar(Qt::Horizontal, parent);
    bar->setObjectName(QString::fromLatin1(name));
    // The upper end has to stay within kSpecialI2cBytes, because the bar's value becomes the count
    // of edits that bytesOf() reads.
    bar->setRange(1, 5);
    bar->setValue(1);
    // A page step of 0 adds nothing to the value, so paging does not change the length.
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

    addressCaption = makeLabel(this, s, "Label16", QStringLiteral("Slave Address: 0x"), 10, 24);
    // shows the shared slave address its transactions go to (set when bound)
    addressEdit =
        makeEdit(this, s, "edtMI2CAddr1", QString(), rightOf(addressCaption, s, 3), 20, 30);
    addressEnterHint =
        makeLabel(this, s, "Label17", QStringLiteral("(enter)"), rightOf(addressEdit, s, 6), 24);

    commandLengthCaption = makeLabel(this, s, "Label18", QStringLiteral("Command Len."), 10, 54);
    commandLengthBar = makeLengthBar(this, s, "srblen0", 100, 52);
    commandLengthLabel = makeLabel(this, s, "lbllencmd", QStringLiteral("1"), 206, 54);
    dataLengthCaption = makeLabel(this, s, "Label19", QStringLiteral("Data Len."), 240, 54);
    dataLengthBar = makeLengthBar(this, s, "srblen1", 310, 52);
    dataLengthLabel = makeLabel(this, s, "lbllendat", QStringLiteral("1"), 416, 54);

    commandCaption = makeLabel(this, s, "Add", QStringLiteral("Command"), 10, 84);
    dataCaption = makeLabel(this, s, "Label22", QStringLiteral("Data"), 10, 112);
    for (int n = 0; n < kSpecialI2cBytes; ++n) {
        const auto i = static_cast<std::size_t>(n);
        // showLength() finds the edits again by these names, so the prefixes here and in the two
        // length handlers must agree.
        const std::string cmd = "edtI2Ccmd" + std::to_string(n);
        const std::string dat = "edtI2Cdat" + std::to_string(n);
        // The edits stand 36 apart and are 30 wide: the fifth starts at 100 + 4 * 36 = 244 and
        // ends at 274, clear of the buttons at 300.
        commandEdits[i] =
            makeEdit(this, s, cmd.c_str(), QStringLiteral("00"), 100 + n * 36, 80, 30);
        dataEdits[i] = makeEdit(this, s, dat.c_str(), QStringLiteral("00"), 100 + n * 36, 108, 30);
        // Only the first edit starts enabled, matching the bars' starting value of 1, for which no
        // valueChanged signal has come yet.
        commandEdits[i]->setEnabled(n == 0);
        dataEdits[i]->setEnabled(n == 0);
    }
    writeButton = makeButton(this, s, "btnWriteSpecI2C", QStringLiteral("Write"), 300, 78);
    readButton = makeButton(this, s, "btnReadSpecI2C", QStringLiteral("Read"), 300, 106);
    statusNote = new NoteLabel(this, s, "lblSpecI2CStatus", 10, 136, 540);
}

// Keeps the addresses of the program and the dialogs, so both must outlive the group. The page
// edit may be null; the address is then shown only here.
void I2cTransactionGroup::bind(ProgramObjects& program, const Dialogs& dialogs,
                               QLineEdit* pageAddressEdit) {
    program_ = &program;
    dialogs_ = &dialogs;
    pageAddressEdit_ = pageAddressEdit;
    // Wraps a handler without parameters so that it runs through runPageHandler(). The inner
    // lambda copies the member pointer, since it is called long after bind() has returned. Qt
    // drops the value that valueChanged carries, and the handlers read the bar instead.
    const auto handler = [this](void (I2cTransactionGroup::*method)()) {
        return [this, method] { runPageHandler(dialogs_, [this, method] { (this->*method)(); }); };
    };
    connect(commandLengthBar, &QScrollBar::valueChanged, this,
            handler(&I2cTransactionGroup::onCommandLengthChanged));
    connect(dataLengthBar, &QScrollBar::valueChanged, this,
            handler(&I2cTransactionGroup::onDataLengthChanged));
    connect(writeButton, &QPushButton::clicked, this,
            handler(&I2cTransactionGroup::onWriteClicked));
    connect(readButton, &QPushButton::clicked, this, handler(&I2cTransactionGroup::onReadClicked));
    addressEdit->installEventFilter(this);
    // Needs program_, which is set above.
    showAddressInUse();
}

bool I2cTransactionGroup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == addressEdit && event->type() == QEvent::KeyPress) {
        const int key = virtualKey(static_cast<QKeyEvent*>(event)->key());
        // The key is handed on below whatever the handler did, so typing in the edit still works.
        runPageHandler(dialogs_, [&] { onAddressKeyDown(key); });
    }
    return QGroupBox::eventFilter(watched, event);
}

namespace {

// Enables the edits named prefix + n for n below the bar's position.
void showLength(QWidget* group, QScrollBar* bar, QLabel* label, const char* prefix) {
    label->setText(QString::number(bar->value()));
    // With the bar at 3, edits 0 to 2 are enabled and 3 and 4 disabled. A disabled edit keeps its
    // text, which counts again once the bar is moved back up.
    for (int n = 0; n < kSpecialI2cBytes; ++n) {
        auto* edit = group->findChild<QLineEdit*>(QString::fromLatin1(prefix) + QString::number(n));
        if (edit != nullptr) {
            edit->setEnabled(n < bar->value());
        }
    }
}

std::vector<std::uint8_t> bytesOf(const std::array<QLineEdit*, kSpecialI2cBytes>& edits,
                                  int count) {
    std::vector<std::uint8_t> bytes;
    // Only the first count edits are converted, so what stands in the disabled ones does not
    // matter. The count must not exceed the array's size, as the index is not checked.
    for (int n = 0; n < count; ++n) {
        bytes.push_back(eng::byteFromText(ss(edits[static_cast<std::size_t>(n)]->text())));
    }
    return bytes;
}

}  // namespace

void I2cTransactionGroup::onCommandLengthChanged() {
    showLength(this, commandLengthBar, commandLengthLabel, "edtI2Ccmd");
}

void I2cTransactionGroup::onDataLengthChanged() {
    showLength(this, dataLengthBar, dataLengthLabel, "edtI2Cdat");
}

void I2cTransactionGroup::onWriteClicked() {
    // Both byte lists are complete before the device is called, so a text that throws on
    // conversion stops the write with nothing sent.
    const auto command = bytesOf(commandEdits, commandLengthBar->value());
    const auto data = bytesOf(dataEdits, dataLengthBar->value());
    // Copied once, so the transfer and the note about it name the same slave.
    const std::uint8_t address = program_->i2cSlaveAddress;
    const eng::DeviceResult outcome = eng::writeCommandData(
        eng::DeviceAccess{program_->chip, program_->guard}, address, command, data);
    statusNote->setNote(QString::fromStdString(
        eng::transactionText(eng::TransactionKind::Write, outcome, address, command, data)));
}

void I2cTransactionGroup::onReadClicked() {
    const auto command = bytesOf(commandEdits, commandLengthBar->value());
    // The size of the vector tells the read how many bytes to fetch: a bar at 3 gives three, each
    // zero until the read fills it.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(dataLengthBar->value()), 0);
    const std::uint8_t address = program_->i2cSlaveAddress;
    const eng::DeviceResult outcome = eng::readCommandData(
        eng::DeviceAccess{program_->chip, program_->guard}, address, command, data);
    statusNote->setNote(QString::fromStdString(
        eng::transactionText(eng::TransactionKind::Read, outcome, address, command, data)));
    if (!outcome.ok()) {
        return;  // the data edits keep their texts: no unread byte is shown as data
    }
    // Fills as many edits as the bar's value asked for, which keeps the index inside dataEdits.
    for (std::size_t n = 0; n < data.size(); ++n) {
        dataEdits[n]->setText(hex2(data[n]));
    }
}

void I2cTransactionGroup::onAddressKeyDown(int virtualKey) {
    if (virtualKey != kVkReturn) {
        return;
    }
    // A text that fails to convert throws here, before the shared address or either edit changes.
    program_->i2cSlaveAddress = hexTextToByte(addressEdit->text());
    addressEdit->setText(hex2(program_->i2cSlaveAddress));
    // The other page refreshes its edit only when it is shown, so this keeps its text in step at
    // once.
    if (pageAddressEdit_ != nullptr) {
        pageAddressEdit_->setText(hex2(program_->i2cSlaveAddress));
    }
}

void I2cTransactionGroup::showAddressInUse() {
    // There is no address to show until bind() has run, and showEvent() may come earlier.
    if (program_ != nullptr) {
        addressEdit->setText(hex2(program_->i2cSlaveAddress));
    }
}

void I2cTransactionGroup::showEvent(QShowEvent* event) {
    // the I2C access page may have changed the shared address since this was last shown
    showAddressInUse();
    QGroupBox::showEvent(event);
}

}  // namespace norvane::ui
