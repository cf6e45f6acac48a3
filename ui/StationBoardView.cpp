// SPDX-License-Identifier: MIT
#include "ui/StationBoardView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "flash/FlashView.h"
#include "platform/Echo.h"

namespace norvane::ui {
namespace {

using updating::Socket;
using updating::SocketState;

// Looks (of the station's poll) a failed tile's border flashes for.
constexpr int kFlashLooks = 20;

// Passes the length explicitly, since a string_view need not end in a zero byte. The bytes are
// read as UTF-8.
QString words(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The tiles here and the station window's event lines and summary share this one conversion, so a
// serial or port reads the same in each.
QString shownText(const std::string& outside) {
    return QString::fromStdString(platform::echo(outside, platform::kEchoFieldCharacters));
}

// SocketTile::draw compares this colour with the one shown, so a change between states that share
// a colour, such as Failed to SetAside, needs no new palette. colourName groups the states the
// same way; change the two together.
QColor socketColour(SocketState state) {
    switch (state) {
        case SocketState::Waiting:
            return QColor(0xd4, 0xd4, 0xd4);
        case SocketState::Running:
            return QColor(0x3f, 0x7f, 0xcf);
        case SocketState::Passed:
            return QColor(0x2e, 0x8b, 0x45);
        case SocketState::PassedWithWarnings:
        case SocketState::AlreadyUpdated:
            return QColor(0xe6, 0xb4, 0x22);
        case SocketState::Failed:
        case SocketState::SetAside:
            return QColor(0xc8, 0x32, 0x32);
    }
    // Reached only by a value that none of the cases names.
    return Qt::gray;
}

namespace {

QString stateWord(SocketState state) {
    switch (state) {
        case SocketState::Waiting:
            return QStringLiteral("waiting");
        case SocketState::Running:
            return QStringLiteral("running");
        case SocketState::Passed:
            return QStringLiteral("PASSED");
        case SocketState::PassedWithWarnings:
            return QStringLiteral("PASSED, WARNINGS");
        case SocketState::Failed:
            return QStringLiteral("FAILED");
        case SocketState::SetAside:
            return QStringLiteral("SET ASIDE");
        case SocketState::AlreadyUpdated:
            // Built from the station's own wording, put in capitals to match the other end states.
            return words(updating::kAlreadyUpdatedText).toUpper();
    }
    return {};
}

// A serial that is set wins over the unit text, even when it is empty; the fixed phrase appears
// only when there is no serial and the unit text is empty.
QString unitOf(const Socket& socket) {
    if (socket.serial) {
        return shownText(*socket.serial);
    }
    return socket.unit.empty() ? QStringLiteral("(no serial)") : shownText(socket.unit);
}

// Makes the text under the state word, one form per state. SocketTile::draw compares it with the
// text already shown, so it must depend on the socket alone: a clock time in it, for example,
// would change the label at every draw.
QString detailOf(const Socket& socket) {
    const QString version =
        socket.versionAfter ? QString::fromStdString(*socket.versionAfter) : QStringLiteral("?");
    switch (socket.state) {
        case SocketState::Waiting:
            return QStringLiteral("plug in a unit");
        case SocketState::Running:
            return unitOf(socket) + QStringLiteral("  ") +
                   words(flash::phaseName(socket.progress.phase));
        case SocketState::Passed:
            return unitOf(socket) + QStringLiteral("  version ") + version + QStringLiteral("\n") +
                   words(updating::kRemoveAdvice);
        case SocketState::PassedWithWarnings:
            return unitOf(socket) + QStringLiteral("  version ") + version + QStringLiteral("\n") +
                   shownText(socket.cause);
        case SocketState::Failed:
            return unitOf(socket) + QStringLiteral(": ") + shownText(socket.cause) +
                   QStringLiteral("\n") + words(updating::kRetryAdvice);
        case SocketState::SetAside:
            // arg binds to this literal alone, before the pieces are joined, so a percent sign in
            // the unit's text cannot be taken for a place marker.
            return unitOf(socket) + QStringLiteral(": ") + words(updating::kSetAsideText) +
                   QStringLiteral(" after %1 attempts\n").arg(socket.attempts) +
                   words(updating::kRemoveAdvice);
        case SocketState::AlreadyUpdated:
            return unitOf(socket) + QStringLiteral("\n") + words(updating::kRemoveAdvice);
    }
    return {};
}

}  // namespace

QString colourName(SocketState state) {
    switch (state) {
        case SocketState::Waiting:
            return QStringLiteral("grey");
        case SocketState::Running:
            return QStringLiteral("blue");
        case SocketState::Passed:
            return QStringLiteral("green");
        case SocketState::PassedWithWarnings:
        case SocketState::AlreadyUpdated:
            return QStringLiteral("yellow");
        case SocketState::Failed:
        case SocketState::SetAside:
            return QStringLiteral("red");
    }
    return {};
}

ProgressStrip::ProgressStrip(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted: nothing under it
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Clamping comes before the comparison, so 130 after 100 counts as no change and asks for no
// repaint. update() only queues the paint, so several changes before the next paint event cost
// one.
void ProgressStrip::setPercent(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent != percent_) {
        percent_ = percent;
        update();
    }
}

// With the Fixed vertical policy from the constructor, a layout gives the strip exactly this
// height: one line of text and 4 pixels. The width is only a preference, as the strip expands
// sideways.
QSize ProgressStrip::sizeHint() const {
    return {fontMetrics().averageCharWidth() * 20, fontMetrics().height() + 4};
}

void ProgressStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    // Multiplied before dividing, because percent_ / 100 in integers is 0 for anything below 100.
    // A strip 250 pixels wide at 37 percent gets 9250 / 100 = 92 pixels. The clamp in setPercent
    // keeps this within the width.
    const int filled = all.width() * percent_ / 100;
    // The white must cover the whole rectangle: with WA_OpaquePaintEvent Qt does not clear the
    // widget first, and old blue could stay behind when the percentage falls.
    painter.fillRect(all, Qt::white);
    painter.fillRect(QRect(all.left(), all.top(), filled, all.height()), QColor(0xa8, 0xcb, 0xf2));
    painter.setPen(Qt::black);  // readable on both parts
    // The second percent sign has no digit after it, so arg leaves it as plain text.
    painter.drawText(all, Qt::AlignCenter, QStringLiteral("%1 %").arg(percent_));
}

// Builds the widgets once; state, detail and colour arrive with the first draw. colour_ starts as
// an invalid QColor, which differs from what socketColour returns, so that first draw is sure to
// paint. The tile owns its labels and strip as Qt children.
SocketTile::SocketTile(const QString& place, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("socket_") + place);
    setFrameShape(QFrame::Box);
    setLineWidth(3);
    // Makes Qt fill the tile with the palette's Window colour, the role that paint() sets; without
    // it the state's colour would not be filled in.
    setAutoFillBackground(true);
    setMinimumWidth(fontMetrics().averageCharWidth() * 26);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    placeLabel_ = new QLabel(place, this);
    placeLabel_->setObjectName(QStringLiteral("socketPlace"));
    QFont bold = placeLabel_->font();
    bold.setBold(true);
    placeLabel_->setFont(bold);
    stateLabel_ = new QLabel(this);
    stateLabel_->setObjectName(QStringLiteral("socketState"));
    stateLabel_->setFont(bold);
    stateLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    detailLabel_ = new QLabel(this);
    detailLabel_->setObjectName(QStringLiteral("socketDetail"));
    detailLabel_->setWordWrap(true);
    detailLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A label's default format guesses whether its text is markup; plain text shows a serial or
    // cause as the characters it holds.
    detailLabel_->setTextFormat(Qt::PlainText);
    // Ignoring the text's own width makes a long cause wrap inside the tile instead of widening
    // the whole grid column. The tile's minimum width keeps room for it.
    detailLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progressBar_ = new ProgressStrip(this);
    progressBar_->setObjectName(QStringLiteral("socketProgress"));

    auto* top = new QHBoxLayout;
    top->addWidget(placeLabel_);
    top->addWidget(stateLabel_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(detailLabel_, 1);
    layout->addWidget(progressBar_);
    progressBar_->hide();
}

// Sets the palettes from the colour and from flash_, so both draw and setFlash go through here.
// Lightness runs from 0 to 255: the waiting grey has 212 and gets black text, the running blue has
// (63 + 207) / 2 = 135 and gets white.
void SocketTile::paint(const QColor& colour) {
    colour_ = colour;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    const QColor text = colour.lightness() > 150 ? Qt::black : Qt::white;
    // The frame's border is drawn in the tile's own WindowText colour, so changing this role is
    // what makes the border flash.
    palette.setColor(QPalette::WindowText, flash_ ? QColor(Qt::yellow) : text);
    setPalette(palette);
    // The labels get their own WindowText; otherwise they would inherit the tile's, and the text
    // would turn yellow along with the border.
    for (QLabel* label : {placeLabel_, stateLabel_, detailLabel_}) {
        QPalette labelPalette = label->palette();
        labelPalette.setColor(QPalette::WindowText, text);
        label->setPalette(labelPalette);
    }
}

// Runs for every socket of the board at each draw, so each part is touched only where its value
// differs from what is shown.
void SocketTile::draw(const Socket& socket) {
    const QString state = stateWord(socket.state);
    if (stateLabel_->text() != state) {
        stateLabel_->setText(state);
    }
    const QString detail = detailOf(socket);
    if (detailLabel_->text() != detail) {
        detailLabel_->setText(detail);
    }
    const bool running = socket.state == SocketState::Running;
    // The percentage is set before the strip is shown, so a new run does not begin with the last
    // unit's figure. It is left alone in other states, when the strip is hidden.
    if (running) {
        progressBar_->setPercent(socket.progress.overallPercent);
    }
    if (progressBar_->isVisible() != running) {
        progressBar_->setVisible(running);
    }
    const QColor colour = socketColour(socket.state);
    if (colour != colour_) {
        paint(colour);
    }
}

void SocketTile::setFlash(bool on) {
    if (on != flash_) {
        // Must be stored before paint(), which reads it to choose the border's colour.
        flash_ = on;
        paint(colour_);
    }
}

QString SocketTile::stateText() const {
    return stateLabel_->text();
}

QString SocketTile::detailText() const {
    return detailLabel_->text();
}

StationBoardView::StationBoardView(BoardHeading heading, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("stationBoard"));
    auto* fileLabel = new QLabel(heading.file, this);
    fileLabel->setObjectName(QStringLiteral("stationFile"));
    fileLabel->setTextFormat(Qt::PlainText);
    QFont big = fileLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    fileLabel->setFont(big);
    auto* firmwareLabel = new QLabel(
        heading.firmware + (heading.expected.isEmpty() ? QString() : "  " + heading.expected),
        this);
    firmwareLabel->setObjectName(QStringLiteral("stationFirmware"));
    firmwareLabel->setTextFormat(Qt::PlainText);
    totalsLabel_ = new QLabel(this);
    totalsLabel_->setObjectName(QStringLiteral("stationTotals"));
    totalsLabel_->setFont(big);
    noticeLabel_ = new QLabel(this);
    noticeLabel_->setObjectName(QStringLiteral("stationNotice"));
    noticeLabel_->setWordWrap(true);
    // A hidden widget takes no room in the layout, so the tiles get this space until setNotice has
    // something to say.
    noticeLabel_->hide();

    tilesArea_ = new QWidget(this);
    tilesArea_->setObjectName(QStringLiteral("socketGrid"));
    grid_ = new QGridLayout(tilesArea_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(8);

    eventsList_ = new QListWidget(this);
    eventsList_->setObjectName(QStringLiteral("stationEvents"));
    eventsList_->setFocusPolicy(Qt::NoFocus);
    eventsList_->setSelectionMode(QAbstractItemView::NoSelection);
    const int row = eventsList_->fontMetrics().height() + 2;
    // Room for about four lines, while addEvents keeps up to kShownEvents; the older ones are
    // reached by scrolling.
    eventsList_->setFixedHeight(row * 4 + 8);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);
    layout->addWidget(fileLabel);
    layout->addWidget(firmwareLabel);
    layout->addWidget(totalsLabel_);
    layout->addWidget(noticeLabel_);
    // The stretch of 1 gives spare height to the tiles; the labels and the event list have none.
    layout->addWidget(tilesArea_, 1);
    layout->addWidget(eventsList_);
    // Drawing an empty board gives the totals line its text before the first refresh.
    draw(updating::StationBoard{});
}

void StationBoardView::arrangeTiles() {
    const int count = static_cast<int>(tiles_.size());
    // as square as the tiles allow, at most four rows while up to 16
    int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))));
    // Adds columns where a square would need more than four rows: 21 tiles give 5 columns by the
    // root and so 5 rows, but (21 + 3) / 4 = 6 columns bring them back to 4 rows.
    if (count > 16) {
        columns = std::max(columns, (count + 3) / 4);
    }
    std::vector<std::string> places;
    for (const auto& [place, tile] : tiles_) {
        places.push_back(place);
    }
    // tiles_ is ordered by plain string comparison; the operator should see the station's order of
    // places, so the names are sorted again with placeBefore.
    std::sort(places.begin(), places.end(), [](const std::string& a, const std::string& b) {
        return updating::placeBefore(a, b);
    });
    int index = 0;
    for (const auto& place : places) {
        SocketTile* tile = tiles_[place];
        // Takes the tile out of its old cell without deleting it; for a tile not yet in the grid
        // this does nothing.
        grid_->removeWidget(tile);
        // Fills row by row: with 3 columns, index 4 goes to row 1, column 1.
        grid_->addWidget(tile, index / columns, index % columns);
        ++index;
    }
}

// Brings tiles, flashing and totals up to date with the board. The flash counters go down by one
// per call, so how long a tile flashes depends on how often this is called. A place that has had a
// tile keeps it, even when a later board no longer lists it.
void StationBoardView::draw(const updating::StationBoard& board) {
    bool added = false;
    for (const auto& socket : board.sockets) {
        // Looking up a new place inserts a null pointer, and the reference lets the new tile be
        // stored straight into the map.
        auto& tile = tiles_[socket.place];
        if (tile == nullptr) {
            tile = new SocketTile(shownText(socket.place), tilesArea_);
            added = true;
        }
        const auto before = shownStates_.find(socket.place);
        // True only on the change into a failure state, or when the first look at a place already
        // finds one; a unit that stays failed does not restart the flash. Going from Failed to
        // SetAside is a change and flashes again.
        const bool failedNow =
            (socket.state == SocketState::Failed || socket.state == SocketState::SetAside) &&
            (before == shownStates_.end() || before->second != socket.state);
        if (failedNow) {
            flashTicks_[socket.place] = kFlashLooks;
        }
        // Must come after the comparison above, which needs the state from the previous draw.
        shownStates_[socket.place] = socket.state;
        tile->draw(socket);
    }
    // Adding one tile can change the column count and move the others, so the whole grid is laid
    // out again, once for all the new tiles.
    if (added) {
        arrangeTiles();
    }
    for (auto it = flashTicks_.begin(); it != flashTicks_.end();) {
        // The counters are set only for places drawn above, so this lookup finds an existing tile.
        SocketTile* tile = tiles_[it->first];
        --it->second;
        // Toggles every three draws, starting lit: 20 has just become 19, and 19 / 3 = 6 is even.
        // 17 to 15 give 5 and are dark, 14 to 12 give 4 and are lit. At 0 the first condition
        // switches the flash off, although 0 / 3 is even.
        tile->setFlash(it->second > 0 && (it->second / 3) % 2 == 0);
        // erase returns the next entry, so the loop goes on without using the iterator it has just
        // invalidated.
        it = it->second > 0 ? std::next(it) : flashTicks_.erase(it);
    }

    const auto& s = board.summary;
    QString totals = QStringLiteral("units %1   first pass %2   after retry %3   failed %4")
                         .arg(s.units)
                         .arg(s.passedFirstTime)
                         .arg(s.passedAfterRetry)
                         .arg(s.notRecovered);
    if (s.passedWithWarnings > 0) {
        totals += QStringLiteral("   with warnings %1").arg(s.passedWithWarnings);
    }
    // The yield is a fraction, so 0.956 is shown as 95.6. With no units there is nothing to take a
    // share of, and a dash stands there.
    totals +=
        s.units > 0
            ? QStringLiteral("   first-pass yield %1 %").arg(s.firstPassYield() * 100.0, 0, 'f', 1)
            : QStringLiteral("   first-pass yield -");
    if (board.running > 0) {
        totals += QStringLiteral("   running %1").arg(board.running);
    }
    if (totalsLabel_->text() != totals) {
        totalsLabel_->setText(totals);
    }
}

void StationBoardView::addEvents(const QStringList& lines) {
    if (lines.isEmpty()) {
        return;
    }
    eventsList_->addItems(lines);
    // Drops the oldest lines from the top; a batch longer than kShownEvents leaves only its last
    // lines.
    while (eventsList_->count() > kShownEvents) {
        // takeItem removes the row and hands its ownership over, so the item has to be deleted
        // here.
        delete eventsList_->takeItem(0);
    }
    eventsList_->scrollToBottom();
}

void StationBoardView::setNotice(const QString& text) {
    noticeLabel_->setText(text);
    noticeLabel_->setVisible(!text.isEmpty());
}

// Returns null for a place without a tile. find is used because operator[] would insert an empty
// entry, which arrangeTiles would later use as a tile.
SocketTile* StationBoardView::tileAt(const std::string& place) const {
    const auto found = tiles_.find(place);
    return found == tiles_.end() ? nullptr : found->second;
}

QString StationBoardView::totalsText() const {
    return totalsLabel_->text();
}

}  // namespace norvane::ui
