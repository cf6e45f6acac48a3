// SPDX-License-Identifier: MIT
#include "ui/RegisterPage.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <string>

#include "ui/Conversion.h"
#include "ui/ProgramObjects.h"

namespace norvane::ui {

// Builds a page that shows a register bank as a grid with the selected register's bits as eight
// boxes, and provides the wiring helpers for such pages. The constructor only creates widgets;
// bind() creates the register model and the GridBinding, then connects the signals. From there a
// click, cell change or key runs through runPageHandler() to one of the page's handlers, which
// forwards it to binding_. Since binding_ and model_ are null until bind(), neither the handlers
// nor registers() may be called earlier.
void fillGridHeadings(StringGrid& grid) {
    for (int i = 0; i <= 15; ++i) {
        grid.setCell(i + 1, 0, hex2(static_cast<std::uint8_t>(i)));
        // setCell() takes the column first. For i = 10 column 11 is headed "0A" and row 11 "A0";
        // the largest value, 15 * 16 = 240, still fits the byte.
        grid.setCell(0, i + 1, hex2(static_cast<std::uint8_t>(i * 16)));
    }
}

std::array<QCheckBox*, kBitCount> makeBitRow(QFrame* panel, const Scale& s, QLabel*& heading,
                                             const char* headingName, const char* boxPrefix) {
    heading = makeLabel(panel, s, headingName, QStringLiteral("7 6 5 4 3 2 1 0"), 6, 3);
    QFont mono(QStringLiteral("Courier New"));
    // The hint makes Qt fall back to another fixed-pitch font if Courier New is absent; the box
    // positions below rely on equal character widths.
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(s(13));
    heading->setFont(mono);
    // The boxes are placed from the heading's height, so it must take its final size first.
    heading->adjustSize();

    // Each box sits under its digit: digit k (from the left) starts at 2k characters.
    const QFontMetrics metrics(mono);
    const int charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    std::array<QCheckBox*, kBitCount> boxes{};
    for (int k = 0; k < kBitCount; ++k) {
        // Boxes are created from left to right, so k = 0 is bit 7, while the returned array is
        // indexed by bit.
        const int bit = kBitCount - 1 - k;
        const std::string name = boxPrefix + std::to_string(bit);
        auto* box = new QCheckBox(panel);
        box->setObjectName(QString::fromStdString(name));
        box->adjustSize();
        // With the heading at x = 6 and characters 8 wide, bit 7 (k = 0) is centred at 10 and bit
        // 0 (k = 7) at 6 + 112 + 4 = 122.
        const int digitCentre = heading->x() + 2 * k * charWidth + charWidth / 2;
        box->move(digitCentre - box->height() / 2, heading->y() + heading->height() + s(2));
        boxes[static_cast<std::size_t>(bit)] = box;
    }
    return boxes;
}

RegisterPage::RegisterPage(QWidget* parent, const Scale& s) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheet1"));
    readAllButton = makeButton(this, s, "btnReadAll", QStringLiteral("Read Bank"), 8, 8);
    readAllButton->setProperty("tag", 0);  // the read flag: 1 while a read runs
    registerAddressLabel = makeLabel(this, s, "lblRegAddr", QStringLiteral("Reg 0x00"), 100, 13);
    registerDataLabel = makeLabel(this, s, "lblRegData", QStringLiteral("= 0x00"), 160, 13);
    registerGrid = new StringGrid(this, s, "RegStringGrid1", 17, 17, 32, 20);
    registerGrid->move(s(8), s(40));
    bitPanel = makePanel(this, s, "Panel2", 8, 388, 200, 46);
    bitPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bitBoxes = makeBitRow(bitPanel, s, bitHeading, "Label1", "chkBit");
    statusNote = new NoteLabel(this, s, "lblRegStatus", 220, 392, 350);
}

// Members are destroyed in reverse order of declaration: binding_, then model_, then space_, so
// each outlives what was built from it.
RegisterPage::~RegisterPage() = default;

// Without dialogs the handler runs bare, and an exception it throws reaches the caller.
void runPageHandler(const Dialogs* dialogs, const std::function<void()>& handler) {
    if (dialogs != nullptr) {
        runHandler(*dialogs, handler);
    } else {
        handler();
    }
}

void connectGridPage(QWidget* page, StringGrid* grid, const std::array<QCheckBox*, kBitCount>& bits,
                     QPushButton* readButton, const Dialogs* dialogs,
                     const std::function<void()>& onReadClicked,
                     const std::function<void(int, int)>& onCellSelected,
                     const std::function<void(int)>& onKeyDown,
                     const std::function<void()>& onBitReleased) {
    // The lambdas copy the handlers, so the caller may pass temporaries. Only the pointer to the
    // dialogs is copied: they must outlive the connections, which end with the page.
    QObject::connect(readButton, &QPushButton::clicked, page,
                     [=] { runPageHandler(dialogs, onReadClicked); });
    QObject::connect(grid, &QTableWidget::currentCellChanged, page,
                     [=](int row, int col, int, int) {
                         // Qt reports the row first, the handlers take the column first; the
                         // previous cell is ignored.
                         runPageHandler(dialogs, [&] { onCellSelected(col, row); });
                     });
    // Unlike toggled, clicked is not emitted by setChecked(), so a box set from code does not call
    // the handler.
    for (QCheckBox* box : bits) {
        // clicked comes with the mouse release, once the box has changed
        QObject::connect(box, &QCheckBox::clicked, page,
                         [=] { runPageHandler(dialogs, onBitReleased); });
    }
    grid->setItemDelegate(new GridKeyDelegate(
        grid, [=](int key) { runPageHandler(dialogs, [&] { onKeyDown(key); }); }));
    // Keys pressed on the grid itself go to the page's eventFilter(), so a page wired here needs
    // its own override to act on them.
    grid->installEventFilter(page);
}

// Call once, as another call would connect every signal again. The order matters: model_ is built
// on space_ and binding_ on model_, and the connections come last because the handlers use
// binding_.
void RegisterPage::bind(ProgramObjects& program, const Dialogs& dialogs) {
    dialogs_ = &dialogs;
    space_ = std::make_unique<eng::ChosenBankRegisterSpace>(program.chip);
    model_ = std::make_unique<eng::RegisterGrid>(eng::DeviceAccess{program.chip, program.guard},
                                                 *space_, eng::kRegisterPageRules);
    binding_ = std::make_unique<GridBinding>(
        GridWidgets{readAllButton, registerGrid, registerAddressLabel, registerDataLabel, bitBoxes,
                    statusNote},
        *model_, program.usb, QStringLiteral("Read Bank"), false, QStringLiteral("Register"));
    connectGridPage(
        this, registerGrid, bitBoxes, readAllButton, dialogs_, [this] { onReadAllClicked(); },
        [this](int col, int row) { onCellSelected(col, row); },
        [this](int key) { onGridKeyDown(key); }, [this] { onBitReleased(); });
}

bool RegisterPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == registerGrid && event->type() == QEvent::KeyPress) {
        const int key = virtualKey(static_cast<QKeyEvent*>(event)->key());
        if (key != 0) {
            runPageHandler(dialogs_, [&] { onGridKeyDown(key); });
            // Returning true keeps the grid from also acting on the key; a key that maps to 0 goes
            // on to the grid.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RegisterPage::onReadAllClicked() {
    binding_->onReadClicked();
}

void RegisterPage::onCellSelected(int col, int row) {
    binding_->onCellSelected(col, row);
}

void RegisterPage::onGridKeyDown(int virtualKey) {
    binding_->onKeyDown(virtualKey);
}

void RegisterPage::onBitReleased() {
    binding_->onBitReleased();
}

}  // namespace norvane::ui
