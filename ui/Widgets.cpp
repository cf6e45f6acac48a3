// SPDX-License-Identifier: MIT
#include "ui/Widgets.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <cmath>

namespace norvane::ui {

// Creates and places widgets at designed coordinates without Qt layouts. A Scale turns designed
// units into pixels, and the make functions build a child of the given parent, name it, then size
// it from its content or from a given rectangle. With no layout to react to changes, the labels
// refit themselves when their font, size or visibility changes, and a labelled edit carries its
// label along. Wrapping labels measure, count and paint their lines through one routine, so what
// is drawn matches the size that was reserved.
QString qs(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters the local encoding lacks are lost, so only text it can express survives a round trip
// through ss() and qs().
std::string ss(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

void setCaption(QLabel* label, const QString& text) {
    // An unchanged text leaves the size alone, so repeating a status causes no resize event and no
    // new arrangement in a panel that follows its labels.
    if (label->text() == text) {
        return;
    }
    label->setText(text);
    label->adjustSize();
}

void setColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    // A child widget does not paint its Window colour unless it fills its own background.
    widget->setAutoFillBackground(true);
}

QColor colourOf(const QWidget* widget) {
    return widget->palette().color(QPalette::Window);
}

QColor buttonFace() {
    return QApplication::palette().color(QPalette::Button);
}

// Pixel sizes are rounded and kept at 1 or more, since a font takes no pixel size of 0: 13 pixels
// at 1.5 give 19.5 + 0.5 = 20.
QFont scaledFont(const QFont& font, double factor) {
    QFont scaled = font;
    if (font.pixelSize() > 0) {
        scaled.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * factor + 0.5)));
    } else if (font.pointSizeF() > 0) {
        scaled.setPointSizeF(font.pointSizeF() * factor);
    }
    return scaled;
}

void place(QWidget* widget, const Scale& s, int x, int y, int w, int h) {
    // Position and size are rounded separately, so the right edge can differ from s(x + w) by a
    // pixel: at 1.25, s(1) + s(1) is 2 but s(2) is 3.
    widget->setGeometry(s(x), s(y), s(w), s(h));
}

// Goes from real pixels back to designed units, so the result can be passed to another make
// function. At 1.5, a widget ending at pixel 150 with a gap of 8 gives 100 + 8 = 108.
int rightOf(const QWidget* widget, const Scale& s, int gap) {
    return s.design(widget->x() + widget->width()) + gap;
}

void placeAt(QWidget* widget, const Scale& s, int x, int y) {
    widget->adjustSize();
    widget->move(s(x), s(y));
}

namespace {

template <typename W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

QLabel* makeLabel(QWidget* parent, const Scale& s, const char* name, const QString& text, int x,
                  int y) {
    auto* label = named(new QLabel(text, parent), name);
    placeAt(label, s, x, y);
    return label;
}

FittingLabel::FittingLabel(QWidget* parent, const QString& text, Overflow overflow)
    : QLabel(text, parent), overflow_(overflow) {}

// Takes pixels in the parent's coordinates, already scaled, unlike the x given to
// makeFittingLabel().
void FittingLabel::setDesignedX(int x) {
    designedX_ = x;
    move(x, y());
    keepInsideParent();
}

void FittingLabel::setRightEdge(int x) {
    rightEdge_ = x;
    // The new edge changes the size hint of a Wrap or ElideMiddle label. Refitting at once lets a
    // caller read the new height straight away, as UpdatePanel::reflow() does.
    adjustSize();
}

int FittingLabel::room() const {
    const QWidget* parent = parentWidget();
    if (parent == nullptr) {
        return QWIDGETSIZE_MAX;
    }
    // Measured from the designed x, not the current one. An edge at 416 and a designed x of 100
    // leave 316; an edge left of the designed x leaves 0.
    return std::max(0, rightEdge_.value_or(parent->width()) - designedX_);
}

// Fills the caller's layout, which can then be drawn. The returned QSize is not a plain size: its
// width holds the number of lines and its height the pixels they take.
QSize FittingLabel::wrapped(int width, QTextLayout& layout) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(text());
    layout.setFont(font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins wider than the room can make the width negative, so at least one pixel is used.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
        ++lines;
    }
    layout.endLayout();
    // An empty text still counts as one line and keeps one line's height. Rounding up keeps a
    // fractional height from cutting the last line.
    return QSize(std::max(1, lines),
                 std::max(fontMetrics().height(), static_cast<int>(std::ceil(height))));
}

QSize FittingLabel::sizeHint() const {
    QSize hint = QLabel::sizeHint();
    if (overflow_ == Overflow::ElideMiddle) {
        hint.setWidth(std::min(hint.width(), room()));
    } else if (overflow_ == Overflow::Wrap) {
        const QMargins m = contentsMargins();
        // The spare pixel keeps a text that just fits from wrapping because its measured advance
        // was rounded.
        const int natural = fontMetrics().horizontalAdvance(text()) + 1;
        const int width = std::min(natural, room() - m.left() - m.right());
        QTextLayout layout;
        const QSize laid = wrapped(width, layout);
        hint = QSize(width + m.left() + m.right(), laid.height() + m.top() + m.bottom());
    }
    return hint;
}

int FittingLabel::lineCount() const {
    if (overflow_ != Overflow::Wrap) {
        return 1;
    }
    QTextLayout layout;
    // Uses the label's present width, not the one sizeHint() would ask for; width() is the line
    // count here.
    return wrapped(contentsRect().width(), layout).width();
}

bool FittingLabel::elided() const {
    return overflow_ == Overflow::ElideMiddle && shownText() != text();
}

// Worked out from the current width at each call, so nothing has to be refreshed after a resize.
QString FittingLabel::shownText() const {
    if (overflow_ != Overflow::ElideMiddle) {
        return text();
    }
    const int width = contentsRect().width();
    if (fontMetrics().horizontalAdvance(text()) <= width) {
        return text();
    }
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, width);
}

void FittingLabel::paintEvent(QPaintEvent* event) {
    // Wrapped text is drawn from the same layout that sized the label, because QLabel would break
    // the lines by its own rules. It starts at the top left, whatever the label's alignment.
    if (overflow_ == Overflow::Wrap) {
        QPainter painter(this);
        painter.setPen(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        QTextLayout layout;
        // Called only to fill the layout; the size is not needed here.
        static_cast<void>(wrapped(contentsRect().width(), layout));
        layout.draw(&painter, contentsRect().topLeft());
        return;
    }
    if (overflow_ != Overflow::ElideMiddle || !elided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

void FittingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    keepInsideParent();
    // The label owns its tooltip: one set from outside is replaced or cleared at the next resize.
    setToolTip(elided() ? text() : QString());
}

bool FittingLabel::event(QEvent* event) {
    // The parent may have had another width when the label was made, so the place is checked again
    // here.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        keepInsideParent();
    }
    if (event->type() == QEvent::FontChange && overflow_ == Overflow::Wrap) {
        adjustSize();  // a larger face needs more lines
    }
    return QLabel::event(event);
}

// Starts from the designed x each time, so a label that was pushed left returns when its text gets
// shorter. With a right edge of 537 and a designed x of 380, a 200-pixel text moves to 337 and a
// 100-pixel one stays at 380. A text wider than the whole room starts at 0.
void FittingLabel::keepInsideParent() {
    if (overflow_ != Overflow::KeepWhole || parentWidget() == nullptr) {
        return;
    }
    const int right = rightEdge_.value_or(parentWidget()->width());
    const int x = std::max(0, std::min(designedX_, right - width()));
    if (x != this->x()) {
        move(x, y());
    }
}

NoteLabel::NoteLabel(QWidget* parent, const Scale& s, const char* name, int x, int y, int w)
    : QLabel(parent) {
    setObjectName(QString::fromLatin1(name));
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setGeometry(s(x), s(y), s(w), fontMetrics().height());
}

// Text set with setText() alone would keep the height of the previous note.
void NoteLabel::setNote(const QString& text) {
    setText(text);
    fitHeight();
}

void NoteLabel::fitHeight() {
    // The width stays as designed and only the height follows the text, never below one line.
    resize(width(), std::max(fontMetrics().height(), heightForWidth(width())));
}

void NoteLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fitHeight();
    }
}

bool NoteLabel::showsWholeText() const {
    const QRect needed = fontMetrics().boundingRect(contentsRect(), Qt::TextWordWrap, text());
    // An empty text is accepted first, because QRect::contains() is false for an empty rectangle.
    const bool inLabel = text().isEmpty() || contentsRect().contains(needed);
    const bool inParent = parentWidget() == nullptr || parentWidget()->rect().contains(geometry());
    return inLabel && inParent;
}

FittingLabel* makeFittingLabel(QWidget* parent, const Scale& s, const char* name,
                               const QString& text, int x, int y, FittingLabel::Overflow overflow) {
    auto* label = named(new FittingLabel(parent, text, overflow), name);
    placeAt(label, s, x, y);
    // Comes after placeAt(), because pulling a KeepWhole label in from the right needs its final
    // width.
    label->setDesignedX(s(x));
    return label;
}

QPushButton* makeButton(QWidget* parent, const Scale& s, const char* name, const QString& caption,
                        int x, int y, int w, int h) {
    auto* button = named(new QPushButton(caption, parent), name);
    place(button, s, x, y, w, h);
    return button;
}

GlyphButton::GlyphButton(QWidget* parent, const Scale& s, const QString& caption,
                         const QIcon& glyph)
    : QPushButton(caption, parent), margin_(s(kGlyphMargin)), spacing_(s(kGlyphSpacing)) {
    setIcon(glyph);
    // Bold is set on the widget itself, so sizeHint() measures the same face that paintEvent()
    // draws.
    QFont boldFont = font();
    boldFont.setBold(true);
    setFont(boldFont);
}

QRect GlyphButton::glyphRect() const {
    const QSize glyph = icon().isNull() ? QSize(0, 0) : iconSize();
    return QRect(QPoint(margin_, (height() - glyph.height()) / 2), glyph);
}

// With a 16-pixel glyph, margin 4 and spacing 10, the caption starts at 30, and an 81-pixel button
// leaves it 81 - 30 - 4 = 47. Without a glyph it starts at the margin.
QRect GlyphButton::captionRect() const {
    const QRect glyph = glyphRect();
    const int left = glyph.isEmpty() ? margin_ : glyph.right() + 1 + spacing_;
    return QRect(left, 0, std::max(0, width() - left - margin_), height());
}

QSize GlyphButton::sizeHint() const {
    const QSize base = QPushButton::sizeHint();
    const int width =
        margin_ + iconSize().width() + spacing_ + fontMetrics().horizontalAdvance(text()) + margin_;
    return QSize(std::max(base.width(), width), base.height());
}

void GlyphButton::paintEvent(QPaintEvent* /*event*/) {
    // The style draws the bevel and the focus frame; glyph and caption are placed here, as
    // the style would centre them together with its own spacing.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // With text and icon removed the style draws just the button; otherwise both would appear
    // twice.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QRect glyph = glyphRect();
    if (!glyph.isEmpty()) {
        icon().paint(&painter, glyph, Qt::AlignCenter, mode);
    }
    painter.drawItemText(captionRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                         palette(), isEnabled(), text(), QPalette::ButtonText);
}

QPushButton* makeGlyphButton(QWidget* parent, const Scale& s, const char* name,
                             const QString& caption, int x, int y, int w, int h,
                             const QIcon& glyph) {
    auto* button = named(new GlyphButton(parent, s, caption, glyph), name);
    place(button, s, x, y, w, h);
    return button;
}

QCheckBox* makeCheck(QWidget* parent, const Scale& s, const char* name, const QString& caption,
                     int x, int y) {
    auto* check = named(new QCheckBox(caption, parent), name);
    placeAt(check, s, x, y);
    return check;
}

QRadioButton* makeRadio(QWidget* parent, const Scale& s, const char* name, const QString& caption,
                        int x, int y) {
    auto* radio = named(new QRadioButton(caption, parent), name);
    placeAt(radio, s, x, y);
    return radio;
}

QLineEdit* makeEdit(QWidget* parent, const Scale& s, const char* name, const QString& text, int x,
                    int y, int w, int h) {
    auto* edit = named(new QLineEdit(text, parent), name);
    place(edit, s, x, y, w, h);
    return edit;
}

QGroupBox* makeGroup(QWidget* parent, const Scale& s, const char* name, const QString& caption,
                     int x, int y, int w, int h) {
    auto* group = named(new QGroupBox(caption, parent), name);
    place(group, s, x, y, w, h);
    return group;
}

QFrame* makePanel(QWidget* parent, const Scale& s, const char* name, int x, int y, int w, int h) {
    auto* panel = named(new QFrame(parent), name);
    panel->setFrameShape(QFrame::NoFrame);
    place(panel, s, x, y, w, h);
    return panel;
}

// The label is a sibling of the edit, as a child would be clipped to the edit's rectangle. The
// given position is the edit's own, so room for the label has to be left on its left.
LabeledEdit::LabeledEdit(QWidget* parent, const Scale& s, const char* name, const QString& label,
                         const QString& text, int x, int y, int w, int h)
    : QLineEdit(text, parent), label_(new QLabel(label, parent)), spacing_(s(3)) {
    setObjectName(QString::fromLatin1(name));
    label_->adjustSize();
    label_->setBuddy(this);
    place(this, s, x, y, w, h);
    // A widget that is not visible gets its move and resize events only when it is shown, so the
    // label is placed directly.
    placeLabel();
}

// show() and hide() come through here too, so the label follows them as well.
void LabeledEdit::setVisible(bool visible) {
    QLineEdit::setVisible(visible);
    label_->setVisible(visible);
}

void LabeledEdit::moveEvent(QMoveEvent* event) {
    QLineEdit::moveEvent(event);
    placeLabel();
}

void LabeledEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    placeLabel();
}

void LabeledEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        label_->setEnabled(isEnabled());
    } else if (event->type() == QEvent::FontChange) {
        label_->adjustSize();
        placeLabel();
    }
}

// An edit at x 200 with a 24-pixel label and spacing 3 puts the label at 173.
void LabeledEdit::placeLabel() {
    const QRect g = geometry();
    label_->move(g.left() - spacing_ - label_->width(),
                 g.top() + (g.height() - label_->height()) / 2);
}

namespace {

// Refuses to make a header cell current: a header stands for no register, and a key or a bit
// box would otherwise act on whichever register the page took for it.
class DataCellSelectionModel : public QItemSelectionModel {
  public:
    DataCellSelectionModel(QAbstractItemModel* model, QObject* parent, int fixedCols, int fixedRows)
        : QItemSelectionModel(model, parent), fixedCols_(fixedCols), fixedRows_(fixedRows) {}

    void setCurrentIndex(const QModelIndex& index,
                         QItemSelectionModel::SelectionFlags command) override {
        // An invalid index is let through, so the current cell can still be cleared. For a header
        // cell the selection command is dropped too.
        if (index.isValid() && (index.row() < fixedRows_ || index.column() < fixedCols_)) {
            return;
        }
        QItemSelectionModel::setCurrentIndex(index, command);
    }

  private:
    int fixedCols_;
    int fixedRows_;
};

}  // namespace

StringGrid::StringGrid(QWidget* parent, const Scale& s, const char* name, int colCount,
                       int rowCount, int colWidth, int rowHeight)
    : QTableWidget(rowCount, colCount, parent) {
    setObjectName(QString::fromLatin1(name));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Set before the sizes below, because a style's minimum could otherwise widen narrow columns
    // or rows.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setShowGrid(true);
    for (int c = 0; c < colCount; ++c) {
        setColumnWidth(c, s(colWidth));
    }
    for (int r = 0; r < rowCount; ++r) {
        setRowHeight(r, s(rowHeight));
        for (int c = 0; c < colCount; ++c) {
            // Each cell gets an item at once: setCell() ignores a cell without one, and cell()
            // reads it as empty.
            auto* item = new QTableWidgetItem();
            if (r < fixedRowCount() || c < fixedColumnCount()) {
                item->setFlags(Qt::ItemIsEnabled);
                item->setBackground(buttonFace());
            }
            setItem(r, c, item);
        }
    }
    // setSelectionModel() does not delete the model it replaces, so the pointer is kept and
    // deleted after the swap.
    QItemSelectionModel* standard = selectionModel();
    auto* cells = new DataCellSelectionModel(model(), this, fixedColumnCount(), fixedRowCount());
    setSelectionModel(cells);
    delete standard;
    // The table's own signals came from the standard model; they come from this one now.
    connect(cells, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                Q_EMIT currentItemChanged(itemFromIndex(current), itemFromIndex(previous));
                Q_EMIT currentCellChanged(current.row(), current.column(), previous.row(),
                                          previous.column());
            });
    connect(cells, &QItemSelectionModel::selectionChanged, this,
            &QTableWidget::itemSelectionChanged);
    const int frame = 2 * frameWidth();
    // Multiplies the rounded cell size, to match the real columns: at 1.25, three columns of 25
    // take 3 * 31 = 93 pixels, while s(75) would be 94. The scroll bars are off, so the cells have
    // to fit exactly.
    resize(colCount * s(colWidth) + frame, rowCount * s(rowHeight) + frame);
}

// Column comes first here, while the table's own item() takes the row first.
QString StringGrid::cell(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    return it != nullptr ? it->text() : QString();
}

// A position outside the grid has no item, and the call does nothing.
void StringGrid::setCell(int col, int row, const QString& text) {
    if (QTableWidgetItem* it = item(row, col)) {
        it->setText(text);
    }
}

}  // namespace norvane::ui
