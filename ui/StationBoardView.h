// SPDX-License-Identifier: MIT
#pragma once

// The socket board: the station's state as operators on a line watch it. A tile per port,
// coloured by what its unit needs (grey waiting, blue running, green passed, yellow passed with
// warnings or already updated, red failed or set aside), the shift's firmware and totals at
// the top, the last events below. It only draws the core station's board; it decides nothing.

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>
#include <string>

#include "updating/Station.h"

class QGridLayout;
class QLabel;
class QListWidget;

namespace norvane::ui {

// A tile's progress: a plain bar with its percent, painted with two fills and a text (a
// styled progress bar costs many times that, and a board repaints 16 at the paint interval).
class ProgressStrip final : public QWidget {
    Q_OBJECT

  public:
    explicit ProgressStrip(QWidget* parent = nullptr);
    void setPercent(int percent);
    int percent() const { return percent_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int percent_ = 0;
};

// One socket: its port, its state's word, its unit and what to do, a progress bar while
// running.
class SocketTile final : public QFrame {
    Q_OBJECT

  public:
    explicit SocketTile(const QString& place, QWidget* parent = nullptr);
    void draw(const updating::Socket& socket);
    // A failure just came: the tile's border flashes until `on` is false.
    void setFlash(bool on);

    // What the tile says, for tests and screenshots.
    QString stateText() const;
    QString detailText() const;
    QColor colour() const { return colour_; }

  private:
    void paint(const QColor& colour);

    QLabel* placeLabel_;
    QLabel* stateLabel_;
    QLabel* detailLabel_;
    ProgressStrip* progressBar_;
    QColor colour_;
    bool flash_ = false;
};

struct BoardHeading {
    QString file;      // escaped
    QString firmware;  // "checksum 0x1A2B  SHA-256 ..."
    QString expected;  // "expects 1.13", or empty
};

class StationBoardView final : public QWidget {
    Q_OBJECT

  public:
    explicit StationBoardView(BoardHeading heading, QWidget* parent = nullptr);

    // Draws `board`; a tile whose unit has just failed flashes for a while.
    void draw(const updating::StationBoard& board);
    // Adds lines to the last events (the newest at the bottom; kShownEvents kept).
    void addEvents(const QStringList& lines);
    // A line above the tiles ("Units are being updated: ...").
    void setNotice(const QString& text);

    static constexpr int kShownEvents = 8;

    SocketTile* tileAt(const std::string& place) const;
    QString totalsText() const;

  private:
    void arrangeTiles();

    QLabel* totalsLabel_;
    QLabel* noticeLabel_;
    QWidget* tilesArea_;
    QGridLayout* grid_;
    QListWidget* eventsList_;
    std::map<std::string, SocketTile*> tiles_;
    std::map<std::string, int> flashTicks_;  // tiles flashing, by place: looks left
    std::map<std::string, updating::SocketState> shownStates_;
};

// Text from outside (a port, a serial, a cause) as a label may show it: escaped, bounded.
QString shownText(const std::string& outside);

// The colour of a tile of `state`, and its name ("yellow") as tests and screenshots say it.
QColor socketColour(updating::SocketState state);
QString colourName(updating::SocketState state);

}  // namespace norvane::ui
