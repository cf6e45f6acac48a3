// SPDX-License-Identifier: MIT
#include "ui/GridBinding.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "platform/HexText.h"
#include "ui/Conversion.h"

namespace norvane::ui {

namespace {
// Turns clicks, selections, keys and bit boxes of a register grid page into calls on the register
// model, and draws the model's entries back into the grid, the labels and the boxes. After a
// register is read or written, the page shows the entry the model holds, not the text that was
// typed. A whole-grid read runs inside the button's click handler and lets events through after
// each register. The button's "tag" property is therefore shared between the running read and the
// later click that stops it. A busy device is reported in the status line through one check that
// the handlers have in common.
const QColor kSilver(0xC0, 0xC0, 0xC0);

// Codes without a case become Other, on which onKeyDown() returns before it looks at the grid or
// the device.
eng::GridKey gridKeyOf(int virtualKey) {
    switch (virtualKey) {
        case kVkReturn:
            return eng::GridKey::Enter;
        case kVkInsert:
            return eng::GridKey::Insert;
        case kVkDelete:
            return eng::GridKey::Delete;
        default:
            return eng::GridKey::Other;
    }
}
}  // namespace

QString hex2(std::uint8_t value) {
    return QString::fromStdString(platform::hex2(value));
}

// The model and the USB object are kept by reference, so both must outlive the binding, as must
// the widgets it points to.
GridBinding::GridBinding(GridWidgets widgets, eng::RegisterGrid& model, NorvaneUsb& usb,
                         QString readCaption, bool fullExtent, QString what)
    : widgets_(widgets),
      model_(model),
      usb_(usb),
      readCaption_(std::move(readCaption)),
      fullExtent_(fullExtent),
      what_(std::move(what)) {}

void GridBinding::setStatus(const QString& text) {
    widgets_.status->setNote(text);
}

// For other outcomes, failures included, the status line stays as it was and the caller goes on.
bool GridBinding::reportBusy(const eng::DeviceResult& result) {
    if (result.outcome != eng::DeviceOutcome::Busy) {
        return false;
    }
    setStatus(QString::fromStdString(result.cause()));
    return true;
}

// With what_ "I2C", a failed read of register 0x12 gives "I2C: reading 0x12 failed: " and the
// cause. The three texts go in with one arg() call, so a percent sign inside one of them is not
// taken for a place marker.
QString GridBinding::failureText(const QString& what, const eng::DeviceResult& result) const {
    return result.ok() ? QString()
                       : QStringLiteral("%1: %2: %3")
                             .arg(what_, what, QString::fromStdString(result.cause()));
}

std::optional<std::uint8_t> GridBinding::currentRegister() const {
    return eng::registerAtCell(widgets_.grid->currentColumn(), widgets_.grid->currentRow());
}

void GridBinding::onReadClicked() {
    QPushButton* button = widgets_.readButton;
    if (!usb_.isFound()) {
        return;
    }
    // A click during a read enters this method a second time, from processEvents() further down.
    // Clearing the tag makes reading() false, which is the test readAll() was given for going on;
    // the outer call then finishes and draws its own result.
    if (reading()) {
        // the running read stops before its next register
        button->setProperty("tag", 0);
        button->setText(readCaption_);
        return;
    }
    button->setText(QStringLiteral("Stop"));
    // Must be set before readAll() starts, since its test for going on asks reading().
    button->setProperty("tag", 1);
    // Row 0 and column 0 hold the headers, so a 17 x 17 grid has 16 x 16 data cells.
    const int rows = fullExtent_ ? eng::kGridSide : widgets_.grid->rowCount() - 1;
    const int cols = fullExtent_ ? eng::kGridSide : widgets_.grid->columnCount() - 1;
    const eng::GridRead read = model_.readAll(
        rows, cols, [this] { return reading(); },
        [&](std::uint8_t reg, bool ok) {
            widgets_.grid->setCell(
                eng::columnOfRegister(reg), eng::rowOfRegister(reg),
                ok ? hex2(model_.entry(reg)) : QString::fromLatin1(eng::kNotReadCellText));
            // Lets the new cell be painted and a click on Stop arrive; without it the read would
            // hold up the event loop until its end.
            QApplication::processEvents();
        });
    button->setProperty("tag", 0);
    button->setText(readCaption_);
    if (read.leftUnread()) {
        // a cell the read did not fill must not pass for a value of this device
        for (int n = 0; n < rows * cols; ++n) {
            // n counts the requested cells row by row, while register numbers go up by 16 per row
            // whatever the width: with 8 columns, n = 10 gives 1 * 16 + 2 = 0x12.
            const auto reg = static_cast<std::uint8_t>(n / cols * eng::kGridSide + n % cols);
            if (!read.answered.test(reg)) {
                widgets_.grid->setCell(eng::columnOfRegister(reg), eng::rowOfRegister(reg),
                                       QString::fromLatin1(eng::kNotReadCellText));
            }
        }
    }
    if (reportBusy(read.result)) {
        return;
    }
    if (read.notSetUp) {
        setStatus(failureText(QString::fromLatin1(eng::kNotSetUpText), read.result));
        return;
    }
    if (read.noAnswer) {
        setStatus(failureText(QString::fromLatin1(eng::kNoAnswerText), read.result));
        return;
    }
    // No failed register still leaves the result to decide: a good one gives an empty text, which
    // clears an older note.
    setStatus(read.failed == 0
                  ? failureText(QStringLiteral("reading failed"), read.result)
                  : failureText(QStringLiteral("%1 registers could not be read").arg(read.failed),
                                read.result));
}

void GridBinding::highlightHeaders(int col, int row) {
    StringGrid* grid = widgets_.grid;
    // Starts at 1, as the corner cell is no column's or row's header. The header items must exist,
    // because item() is used without a null check.
    for (int c = 1; c < grid->columnCount(); ++c) {
        grid->item(0, c)->setBackground(c == col ? kSilver : buttonFace());
    }
    for (int r = 1; r < grid->rowCount(); ++r) {
        grid->item(r, 0)->setBackground(r == row ? kSilver : buttonFace());
    }
}

void GridBinding::onCellSelected(int col, int row) {
    const std::optional<std::uint8_t> cell = eng::registerAtCell(col, row);
    if (!cell) {
        return;
    }
    const std::uint8_t reg = *cell;
    const eng::DeviceResult outcome = model_.readOne(reg);
    // Returning here leaves headers, labels and boxes on the register they showed before.
    if (reportBusy(outcome)) {
        return;
    }
    highlightHeaders(col, row);
    setCaption(widgets_.regAddr, QStringLiteral("Reg 0x") + hex2(reg));
    // After a failed read this draws the entry the model holds for the register; the status line
    // set below reports the failure.
    showEntry(reg);
    setCaption(widgets_.regData, QStringLiteral("= 0x") + hex2(model_.entry(reg)));
    setStatus(failureText(QStringLiteral("reading 0x%1 failed").arg(hex2(reg)), outcome));
}

void GridBinding::onKeyDown(int virtualKey) {
    const eng::GridKey key = gridKeyOf(virtualKey);
    if (key == eng::GridKey::Other) {
        return;
    }
    const std::optional<std::uint8_t> current = currentRegister();
    if (!current) {
        return;  // no register is current: a key acts on none
    }
    const std::uint8_t reg = *current;
    std::optional<std::uint8_t> cellValue;
    // For other keys cellValue stays empty and the cell text is not converted, so a bad text there
    // cannot stop them.
    if (model_.keyReadsCellText(key)) {
        cellValue =
            hexTextToByte(widgets_.grid->cell(eng::columnOfRegister(reg), eng::rowOfRegister(reg)));
    }
    const eng::WriteResult result = model_.key(reg, key, cellValue);
    if (reportBusy(result.outcome)) {
        return;
    }
    // When the model sent nothing, the cell, the boxes and the status line keep what they show.
    if (result.sent) {
        showEntry(reg);
        setStatus(
            failureText(QStringLiteral("writing 0x%1 failed").arg(hex2(reg)), result.outcome));
    }
}

void GridBinding::onBitReleased() {
    std::uint8_t value = 0;
    // Box n stands for bit n: boxes 0 and 3 checked give 0x01 | 0x08 = 0x09.
    for (int n = 0; n < 8; ++n) {
        if (widgets_.bits[static_cast<std::size_t>(n)]->isChecked()) {
            value = static_cast<std::uint8_t>(value | (1u << n));
        }
    }
    const std::optional<std::uint8_t> current = currentRegister();
    if (!current) {
        showBits(0);  // the boxes stand for no register: the click sent nothing
        setStatus(QString::fromLatin1(eng::kNoRegisterChosenText));
        return;
    }
    const std::uint8_t reg = *current;
    const eng::WriteResult result = model_.writeBits(reg, value);
    if (reportBusy(result.outcome)) {
        showBits(model_.entry(reg));  // the click changed nothing on the device
        return;
    }
    showEntry(reg);
    setCaption(widgets_.regAddr, QStringLiteral("Reg 0x") + hex2(reg));
    setCaption(widgets_.regData, QStringLiteral("= 0x") + hex2(model_.entry(reg)));
    setStatus(failureText(QStringLiteral("writing 0x%1 failed").arg(hex2(reg)), result.outcome));
}

void GridBinding::showEntry(std::uint8_t reg) {
    widgets_.grid->setCell(eng::columnOfRegister(reg), eng::rowOfRegister(reg),
                           hex2(model_.entry(reg)));
    showBits(model_.entry(reg));
}

void GridBinding::showBits(std::uint8_t value) {
    for (int n = 0; n < 8; ++n) {
        widgets_.bits[static_cast<std::size_t>(n)]->setChecked(((value >> n) & 1) != 0);
    }
}

bool GridKeyDelegate::eventFilter(QObject* editor, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = virtualKey(static_cast<QKeyEvent*>(event)->key());
        if (key == kVkReturn) {
            auto* widget = qobject_cast<QWidget*>(editor);
            // The order matters: the commit puts the editor's text into the grid, where
            // onKeyDown() reads it, so the key handler must come last. NoHint closes the editor
            // without opening another one.
            Q_EMIT commitData(widget);
            Q_EMIT closeEditor(widget, QAbstractItemDelegate::NoHint);
            onKey_(key);
            // Ends the key press here, so the base class does not handle the same Enter again.
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(editor, event);
}

}  // namespace norvane::ui
