// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include "flash/FlashMap.h"

namespace norvane::ui {

// A small picture of a flash map: one cell per 4 KiB sector, 16 to a row, coloured by what
// was read there (blank, equal to the image, different, holds data, not read), with a legend
// on the right and a tooltip per cell giving its address range and state. It shows a map
// that its owner keeps and fills; refresh() after the map changed.
class FlashMapWidget : public QWidget {
  public:
    static constexpr int kColumns = 16;

    explicit FlashMapWidget(QWidget* parent);

    // Draws `map` from now on (not owned; nullptr for no map: no cells).
    void setMap(const flash::FlashMap* map);
    // The map changed: repaint when the window next paints.
    void refresh() { update(); }

    int cellCount() const;
    flash::SectorState cellState(int index) const;
    // "0x002000 - 0x002FFF: different, 3 bytes differ, the first at 0x002010".
    QString cellToolTip(int index) const;
    // The cell under a point of the widget, or -1.
    int cellAt(const QPoint& position) const;
    QRect cellRect(int index) const;

    static QColor colourOf(flash::SectorState state);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // Where the cells are drawn: the widget without the legend.
    QRect gridArea() const;
    int rows() const;

    const flash::FlashMap* map_ = nullptr;
};

}  // namespace norvane::ui
