// SPDX-License-Identifier: MIT
#include "ui/FlashMapWidget.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <array>

#include "flash/FlashOperations.h"
#include "ui/Widgets.h"

namespace norvane::ui {
namespace {

constexpr int kLegendWidth = 160;
constexpr int kLegendGap = 12;
constexpr int kMaxCellHeight = 16;
constexpr int kAddressWidth = 64;    // "0x010000" before each row
constexpr int kLabelledHeight = 11;  // rows at least this tall get their address

// The legend is filled column by column, three states each: Blank, Equal and Different on the
// left, Data and NotRead on the right.
constexpr std::array kLegendStates = {flash::SectorState::Blank, flash::SectorState::Equal,
                                      flash::SectorState::Different, flash::SectorState::Data,
                                      flash::SectorState::NotRead};

QString hexAddress(std::uint32_t address) {
    return QStringLiteral("0x") + QString::fromStdString(flash::hex6(address));
}

}  // namespace

FlashMapWidget::FlashMapWidget(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
}

// Keeps the pointer without owning the map, so the map must stay alive until another one or
// nullptr is set. nullptr empties the grid.
void FlashMapWidget::setMap(const flash::FlashMap* map) {
    map_ = map;
    update();
}

// Returns 0 without a map. That keeps the loops over cells away from cellState and cellToolTip,
// which use map_ without a test and need an index from 0 to cellCount() - 1.
int FlashMapWidget::cellCount() const {
    return map_ == nullptr ? 0 : static_cast<int>(map_->sectorCount());
}

flash::SectorState FlashMapWidget::cellState(int index) const {
    return map_->sector(static_cast<std::size_t>(index)).state;
}

// Shows the sector's address range with an inclusive end, hence the - 1, and its state name. A
// differing sector also gets its count and first differing address.
QString FlashMapWidget::cellToolTip(int index) const {
    const auto& sector = map_->sector(static_cast<std::size_t>(index));
    const auto begin = static_cast<std::uint32_t>(index) * flash::FlashMap::kSectorSize;
    QString text =
        hexAddress(begin) + QStringLiteral(" - ") +
        hexAddress(begin + flash::FlashMap::kSectorSize - 1) + QStringLiteral(": ") +
        QString::fromLatin1(flash::sectorStateName(sector.state).data(),
                            static_cast<int>(flash::sectorStateName(sector.state).size()));
    if (sector.state == flash::SectorState::Different) {
        text += QStringLiteral(", %1 %2 differ, the first at ")
                    .arg(sector.differing)
                    .arg(sector.differing == 1 ? QStringLiteral("byte") : QStringLiteral("bytes")) +
                hexAddress(sector.firstDifference.value_or(begin));
    }
    return text;
}

// NotRead leaves the switch and shares the grey below with any value that has no case.
QColor FlashMapWidget::colourOf(flash::SectorState state) {
    switch (state) {
        case flash::SectorState::Blank:
            return {255, 255, 255};
        case flash::SectorState::Equal:
            return {0, 176, 0};
        case flash::SectorState::Different:
            return {255, 0, 0};
        case flash::SectorState::Data:
            return {64, 96, 255};
        case flash::SectorState::NotRead:
            break;
    }
    return {200, 200, 200};
}

// The space between the address column and the legend. A width of 600 leaves 600 - 64 - 160 - 12 =
// 364; in a very narrow widget the minimum of kColumns keeps cells at least one pixel wide.
QRect FlashMapWidget::gridArea() const {
    const int left = kAddressWidth;
    return QRect(left, 0, std::max(kColumns, width() - left - kLegendWidth - kLegendGap), height());
}

// Rounds up, so a partly filled last row counts; no cells give 0 rows.
int FlashMapWidget::rows() const {
    return (cellCount() + kColumns - 1) / kColumns;
}

QRect FlashMapWidget::cellRect(int index) const {
    const QRect area = gridArea();
    const int cellWidth = area.width() / kColumns;
    // Avoids dividing by zero when there are no rows. A height of 320 over 8 rows would give 40
    // and is capped at 16; 20 over 32 rows would give 0 and is raised to 1, so the lowest rows
    // then fall outside the widget.
    const int cellHeight = std::clamp(area.height() / std::max(1, rows()), 1, kMaxCellHeight);
    return QRect(area.left() + (index % kColumns) * cellWidth,
                 area.top() + (index / kColumns) * cellHeight, cellWidth, cellHeight);
}

// Tests the same rectangles that paintEvent fills, so the pointer and the picture agree. Gives -1
// over the addresses, the legend and unused space.
int FlashMapWidget::cellAt(const QPoint& position) const {
    for (int i = 0; i < cellCount(); ++i) {
        if (cellRect(i).contains(position)) {
            return i;
        }
    }
    return -1;
}

void FlashMapWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor line(128, 128, 128);
    for (int i = 0; i < cellCount(); ++i) {
        const QRect cell = cellRect(i);
        painter.fillRect(cell, colourOf(cellState(i)));
        // In lower cells the frame would cover most of the state colour.
        if (cell.height() >= 4) {
            painter.setPen(line);
            // With a one-pixel pen drawRect reaches one pixel past the given width and height, so
            // the frame is shrunk to stay inside its cell.
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
        }
    }
    // the address of each row, where the rows are tall enough to carry one
    if (cellCount() > 0 && cellRect(0).height() >= kLabelledHeight) {
        const QFont small = scaledFont(font(), 0.85);
        painter.setFont(small);
        painter.setPen(palette().color(QPalette::WindowText));
        for (int row = 0; row < rows(); ++row) {
            // The first cell of a row supplies the vertical position and, through its index, the
            // address.
            const QRect first = cellRect(row * kColumns);
            painter.drawText(QRect(0, first.top(), kAddressWidth - 4, first.height()),
                             Qt::AlignRight | Qt::AlignVCenter,
                             hexAddress(static_cast<std::uint32_t>(row * kColumns) *
                                        flash::FlashMap::kSectorSize));
        }
        // Returns to the widget's own font, because the legend's row height is measured with it.
        painter.setFont(font());
    }
    // the legend, in two columns right of the cells
    const int left = width() - kLegendWidth;
    const int rowHeight = std::max(fontMetrics().height(), 14);
    painter.setPen(palette().color(QPalette::WindowText));
    for (std::size_t i = 0; i < kLegendStates.size(); ++i) {
        // Index 3 (Data) gives column 1, row 0, which places its swatch 80 pixels right of the
        // first column.
        const int column = static_cast<int>(i) / 3;
        const int row = static_cast<int>(i) % 3;
        const QRect swatch(left + column * (kLegendWidth / 2), row * rowHeight + 3, 10, 10);
        painter.fillRect(swatch, colourOf(kLegendStates[i]));
        painter.setPen(line);
        painter.drawRect(swatch.adjusted(0, 0, -1, -1));
        // The swatch frame switched the pen to the line colour, so the text colour is set again
        // for the name.
        painter.setPen(palette().color(QPalette::WindowText));
        const auto name = flash::sectorStateName(kLegendStates[i]);
        // The name starts 14 pixels from the column's left edge and is 64 wide, so it ends within
        // the 80-pixel column.
        painter.drawText(
            QRect(swatch.right() + 5, row * rowHeight, kLegendWidth / 2 - 16, rowHeight),
            Qt::AlignLeft | Qt::AlignVCenter,
            QString::fromLatin1(name.data(), static_cast<int>(name.size())));
    }
}

// Handles tooltip requests and leaves other events to QWidget. The type test is what makes the
// cast to QHelpEvent valid.
bool FlashMapWidget::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int cell = cellAt(help->pos());
        if (cell >= 0) {
            // Passing the cell's rectangle makes Qt hide the tip once the pointer leaves that
            // cell.
            QToolTip::showText(help->globalPos(), cellToolTip(cell), this, cellRect(cell));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace norvane::ui
