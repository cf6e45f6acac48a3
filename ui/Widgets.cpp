#include "ui/Widgets.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPalette>

namespace norvane::ui {

QString qs(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ss(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

void setCaption(QLabel* label, const QString& text) {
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
    widget->setAutoFillBackground(true);
}

QColor colourOf(const QWidget* widget) {
    return widget->palette().color(QPalette::Window);
}

QColor buttonFace() {
    return QApplication::palette().color(QPalette::Button);
}

void place(QWidget* widget, const Scale& s, int x, int y, int w, int h) {
    widget->setGeometry(s(x), s(y), s(w), s(h));
}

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

QPushButton* makeButton(QWidget* parent, const Scale& s, const char* name, const QString& caption,
                        int x, int y, int w, int h) {
    auto* button = named(new QPushButton(caption, parent), name);
    place(button, s, x, y, w, h);
    return button;
}

QPushButton* makeGlyphButton(QWidget* parent, const Scale& s, const char* name,
                             const QString& caption, int x, int y, int w, int h,
                             const QIcon& glyph) {
    QPushButton* button = makeButton(parent, s, name, caption, x, y, w, h);
    button->setIcon(glyph);
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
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

LabeledEdit::LabeledEdit(QWidget* parent, const Scale& s, const char* name, const QString& label,
                         const QString& text, int x, int y, int w, int h)
    : QLineEdit(text, parent), label_(new QLabel(label, parent)), spacing_(s(3)) {
    setObjectName(QString::fromLatin1(name));
    label_->adjustSize();
    label_->setBuddy(this);
    place(this, s, x, y, w, h);
    placeLabel();
}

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

void LabeledEdit::placeLabel() {
    const QRect g = geometry();
    label_->move(g.left() - spacing_ - label_->width(),
                 g.top() + (g.height() - label_->height()) / 2);
}

StringGrid::StringGrid(QWidget* parent, const Scale& s, const char* name, int colCount,
                       int rowCount, int colWidth, int rowHeight)
    : QTableWidget(rowCount, colCount, parent) {
    setObjectName(QString::fromLatin1(name));
    horizontalHeader()->hide();
    verticalHeader()->hide();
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
            auto* item = new QTableWidgetItem();
            if (r < FixedRows() || c < FixedCols()) {
                item->setFlags(Qt::ItemIsEnabled);
                item->setBackground(buttonFace());
            }
            setItem(r, c, item);
        }
    }
    const int frame = 2 * frameWidth();
    resize(colCount * s(colWidth) + frame, rowCount * s(rowHeight) + frame);
}

QString StringGrid::cell(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    return it != nullptr ? it->text() : QString();
}

void StringGrid::setCell(int col, int row, const QString& text) {
    if (QTableWidgetItem* it = item(row, col)) {
        it->setText(text);
    }
}

}  // namespace norvane::ui
