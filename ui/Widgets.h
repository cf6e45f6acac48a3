// SPDX-License-Identifier: MIT
#pragma once

// Small building blocks of the window: controls placed at fixed positions like the designed
// layout, a labelled edit, a string grid with fixed header cells, and colour and text helpers.

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTableWidget>
#include <QTextLayout>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::ui {

// Positions and sizes are given for 96 pixels per inch. Where the toolkit does not scale the
// window itself for a denser screen, the layout is scaled by this factor.
struct Scale {
    double factor = 1.0;
    int operator()(int v) const { return static_cast<int>(v * factor + (v >= 0 ? 0.5 : -0.5)); }
    // A pixel position back in the designed units.
    int design(int px) const { return static_cast<int>(px / factor + (px >= 0 ? 0.5 : -0.5)); }
};

// The designed x just right of a placed widget, `gap` designed pixels away.
int rightOf(const QWidget* widget, const Scale& s, int gap);

// Texts are 8-bit strings; paths and the texts made from them use the local encoding.
QString qs(std::string_view text);
std::string ss(const QString& text);

// A label's caption; the label grows or shrinks to its text like an auto-sized label.
void setCaption(QLabel* label, const QString& text);

// The background colour of a panel or the window.
void setColour(QWidget* widget, const QColor& colour);
QColor colourOf(const QWidget* widget);
// The system's button-face colour.
QColor buttonFace();

inline const QColor kLime(0, 255, 0);
inline const QColor kGray(128, 128, 128);

// `font` made `factor` times as large, in the unit it was given in: a font given in pixels
// has no point size (pointSizeF() is -1), and scaling that gives an invalid size.
QFont scaledFont(const QFont& font, double factor);

void place(QWidget* widget, const Scale& s, int x, int y, int w, int h);
void placeAt(QWidget* widget, const Scale& s, int x, int y);  // size from the content

QLabel* makeLabel(QWidget* parent, const Scale& s, const char* name, const QString& text, int x,
                  int y);

// A label that stays readable when its text is wider than the room its parent leaves it right
// of its place. text() keeps the whole text either way.
class FittingLabel : public QLabel {
  public:
    enum class Overflow : std::uint8_t {
        ElideMiddle,  // shows the start and the end with "…" between; the tooltip has it all
        KeepWhole,    // never cut (a version number): moves left as far as it needs
        Wrap,         // never cut: breaks into lines (between words, inside a word longer than
                      // the room) and grows downwards
    };

    FittingLabel(QWidget* parent, const QString& text, Overflow overflow);

    // The designed left edge, which the label keeps whenever its text fits there.
    void setDesignedX(int x);
    // The right edge the text may reach, in the parent's coordinates; the parent's width
    // when not set.
    void setRightEdge(int x);
    // The text as drawn.
    QString shownText() const;
    bool elided() const;
    QSize sizeHint() const override;
    // The lines a Wrap label's text takes in its width (1 for the other kinds).
    int lineCount() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // Width from the designed left edge to the parent's right edge.
    int room() const;
    void keepInsideParent();
    // A Wrap label's text laid out in `width`: its height, and its number of lines.
    QSize wrapped(int width, QTextLayout& layout) const;

    Overflow overflow_;
    int designedX_ = 0;
    std::optional<int> rightEdge_;
};

// A page's note (busy, a failure, what an action did): at its designed place, in the width it
// was given, word-wrapped and as tall as its text needs, so the whole text is always shown.
// Its text is set with setNote.
class NoteLabel : public QLabel {
  public:
    // `x`, `y` and `w` in designed units.
    NoteLabel(QWidget* parent, const Scale& s, const char* name, int x, int y, int w);

    void setNote(const QString& text);
    // The note's text is wholly inside the label and the label inside its parent.
    bool showsWholeText() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void fitHeight();
};

FittingLabel* makeFittingLabel(QWidget* parent, const Scale& s, const char* name,
                               const QString& text, int x, int y, FittingLabel::Overflow overflow);
QPushButton* makeButton(QWidget* parent, const Scale& s, const char* name, const QString& caption,
                        int x, int y, int w = 75, int h = 25);
// A button with a glyph: the glyph `margin` pixels from its left edge, the caption `spacing`
// pixels right of the glyph, both centred vertically, in a bold font.
class GlyphButton : public QPushButton {
  public:
    GlyphButton(QWidget* parent, const Scale& s, const QString& caption, const QIcon& glyph);

    static constexpr int kGlyphMargin = 4;
    static constexpr int kGlyphSpacing = 10;

    // Where the glyph and the caption are drawn, in the button's coordinates.
    QRect glyphRect() const;
    QRect captionRect() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int margin_;
    int spacing_;
};

QPushButton* makeGlyphButton(QWidget* parent, const Scale& s, const char* name,
                             const QString& caption, int x, int y, int w, int h,
                             const QIcon& glyph);
QCheckBox* makeCheck(QWidget* parent, const Scale& s, const char* name, const QString& caption,
                     int x, int y);
QRadioButton* makeRadio(QWidget* parent, const Scale& s, const char* name, const QString& caption,
                        int x, int y);
QLineEdit* makeEdit(QWidget* parent, const Scale& s, const char* name, const QString& text, int x,
                    int y, int w, int h = 21);
QGroupBox* makeGroup(QWidget* parent, const Scale& s, const char* name, const QString& caption,
                     int x, int y, int w, int h);
QFrame* makePanel(QWidget* parent, const Scale& s, const char* name, int x, int y, int w, int h);

// An edit with its label on its left, 3 pixels apart. The label follows the edit's position,
// visibility and enabled state.
class LabeledEdit : public QLineEdit {
  public:
    LabeledEdit(QWidget* parent, const Scale& s, const char* name, const QString& label,
                const QString& text, int x, int y, int w, int h = 21);

    QLabel* editLabel() const { return label_; }
    void setVisible(bool visible) override;

  protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void placeLabel();

    QLabel* label_;
    int spacing_;
};

// A grid of text cells addressed by column and row, with fixed (header) rows and columns that
// cannot be edited, selected or made current (by mouse, keys or setCurrentCell).
class StringGrid : public QTableWidget {
  public:
    StringGrid(QWidget* parent, const Scale& s, const char* name, int colCount, int rowCount,
               int colWidth, int rowHeight);

    int fixedColumnCount() const { return 1; }
    int fixedRowCount() const { return 1; }
    QString cell(int col, int row) const;
    void setCell(int col, int row, const QString& text);
};

}  // namespace norvane::ui
