// SPDX-License-Identifier: MIT
// The window's layout walked at 96 and 120 pixels per inch on the offscreen platform: the
// shipped window with the long texts people meet (a long file name, a long status line, a long
// version, the notes below the panel), then every engineering page. Each visible label must
// hold its whole text, no two visible sibling controls may overlap, every control lies inside
// the window at its minimum size, the window fits a 1366x768 screen, and the bit headings stay
// over their boxes.

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>

#include "UiWorld.h"
#include "ui/I2cAccessPage.h"
#include "ui/RegisterPage.h"

using norvane::test::UiWorld;
namespace ui = norvane::ui;

namespace {

// A designed control, as opposed to the toolkit's own parts of a widget.
bool designed(const QWidget* w) {
    const QString name = w->objectName();
    return !name.isEmpty() && !name.startsWith(QStringLiteral("qt_"));
}

QString where(const QWidget* w) {
    QStringList path;
    for (const QWidget* p = w; p != nullptr; p = p->parentWidget()) {
        path.prepend(p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className())
                                               : p->objectName());
    }
    return path.join(QLatin1Char('/'));
}

// Why the label does not show its whole text; empty when it does.
QString labelMisfit(const QLabel* label) {
    const QString text = label->text();
    if (text.isEmpty() || label->textFormat() == Qt::RichText) {
        return {};
    }
    const QRect room = label->contentsRect();
    if (const auto* fitting = dynamic_cast<const ui::FittingLabel*>(label)) {
        if (fitting->shownText() != text) {
            return QStringLiteral("cut to \"%1\"").arg(fitting->shownText());
        }
        const QFontMetrics m = label->fontMetrics();
        const int lines = fitting->lineCount();
        if (lines == 1 && m.horizontalAdvance(text) > room.width()) {
            return QStringLiteral("%1 px of text in %2 px")
                .arg(m.horizontalAdvance(text))
                .arg(room.width());
        }
        if (lines * m.lineSpacing() - m.leading() > room.height()) {
            return QStringLiteral("%1 lines in %2 px").arg(lines).arg(room.height());
        }
        return {};
    }
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        return needed > label->height() ? QStringLiteral("wrapped text needs %1 px, has %2")
                                              .arg(needed)
                                              .arg(label->height())
                                        : QString();
    }
    const QSize needed =
        label->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft, text).size();
    if (needed.width() > room.width() || needed.height() > room.height()) {
        return QStringLiteral("text needs %1x%2, has %3x%4")
            .arg(needed.width())
            .arg(needed.height())
            .arg(room.width())
            .arg(room.height());
    }
    return {};
}

// A check box's or radio button's caption with its indicator.
QString buttonMisfit(const QAbstractButton* button) {
    if (qobject_cast<const QCheckBox*>(button) == nullptr &&
        qobject_cast<const QRadioButton*>(button) == nullptr) {
        return {};
    }
    const QSize hint = button->sizeHint();
    return hint.width() > button->width() ? QStringLiteral("caption needs %1 px, has %2")
                                                .arg(hint.width())
                                                .arg(button->width())
                                          : QString();
}

// Every visible label and check box under `root` holds its text, and no two visible designed
// siblings overlap.
QStringList misfits(QWidget* root) {
    QStringList found;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        if (!w->isVisible()) {
            continue;
        }
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (const QString why = labelMisfit(label); !why.isEmpty()) {
                found << where(w) + QStringLiteral(": ") + why;
            }
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            if (const QString why = buttonMisfit(button); !why.isEmpty()) {
                found << where(w) + QStringLiteral(": ") + why;
            }
        }
        QList<QWidget*> children;
        for (QObject* o : w->children()) {
            auto* child = qobject_cast<QWidget*>(o);
            if (child != nullptr && child->isVisible() && !child->isWindow() && designed(child)) {
                children << child;
            }
        }
        for (int i = 0; i < children.size(); ++i) {
            for (int j = i + 1; j < children.size(); ++j) {
                if (children[i]->geometry().intersects(children[j]->geometry())) {
                    found << where(children[i]) + QStringLiteral(" overlaps ") +
                                 children[j]->objectName();
                }
            }
        }
    }
    return found;
}

// Controls that reach out of the window at its minimum size.
QStringList outside(QWidget* form) {
    QStringList found;
    form->resize(form->minimumSize());
    QApplication::processEvents();
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (w->isVisible() && designed(w) && w->parentWidget() == form &&
            !form->rect().contains(w->geometry())) {
            found << where(w) + QStringLiteral(" outside the window at its minimum size");
        }
    }
    return found;
}

// Each bit box of a register row has its indicator under its digit of "7 6 5 4 3 2 1 0".
[[maybe_unused]] QStringList bitsAstray(QLabel* heading,
                                        const std::array<QCheckBox*, ui::kBitCount>& boxes) {
    QStringList found;
    const QFontMetrics m = heading->fontMetrics();
    const QString text = heading->text();
    for (int k = 0; k < ui::kBitCount; ++k) {
        QCheckBox* box = boxes[static_cast<std::size_t>(ui::kBitCount - 1 - k)];
        const int left =
            heading->x() + heading->contentsRect().left() + m.horizontalAdvance(text.left(2 * k));
        const int right = left + m.horizontalAdvance(text.at(2 * k));
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const int centre = box->x() + indicator.center().x();
        // the digit's cell: the digit and half the space on each side
        const int slack = m.horizontalAdvance(QLatin1Char(' ')) / 2 + 1;
        if (centre < left - slack || centre > right + slack) {
            found << QStringLiteral("%1: box under x=%2, digit %3 at %4..%5")
                         .arg(heading->objectName())
                         .arg(centre)
                         .arg(text.at(2 * k))
                         .arg(left)
                         .arg(right);
        }
    }
    return found;
}

void wait(QWidget* form) {
    QVERIFY(QTest::qWaitForWindowExposed(form));
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
}

// The largest window a 1366x768 screen holds with a task bar and a title bar, in the screen's
// pixels.
constexpr int kScreenWidth = 1366;
constexpr int kScreenHeightForWindow = 768 - 40 - 32;

}  // namespace

class LayoutFitTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { norvane::test::requireFont(); }

    void shippedWindowHoldsItsLongTexts_data() {
        QTest::addColumn<int>("pixelsPerInch");
        QTest::newRow("96") << 96;
        QTest::newRow("120") << 120;
        // the screen's own density (ctest runs this again on a 1366x768 screen of 120 dpi,
        // which the toolkit scales by 1.25)
        QTest::newRow("screen") << 0;
    }
    void shippedWindowHoldsItsLongTexts() {
        QFETCH(int, pixelsPerInch);
        UiWorld world(pixelsPerInch > 0 ? std::optional<int>(pixelsPerInch) : std::nullopt);
        world.form->show();
        wait(world.form.get());
        QVERIFY2(misfits(world.form.get()).isEmpty(),
                 qPrintable(misfits(world.form.get()).join(QLatin1Char('\n'))));

        // the texts the panel was seen to cut or overprint
        world.loadFile(world.writeFile(
            QStringLiteral("usb-audio-se-firmware-release-candidate-2026-12-17-build-4711.bin"),
            {1, 2, 3}));
        ui::UpdatePanel& panel = world.panel();
        ui::setCaption(panel.firmwareVersionLabel, QStringLiteral("Current Firmware:V255.255"));
        ui::setCaption(panel.updateStatusLabel,
                       QStringLiteral("The flash could not be identified: nothing was erased"));
        ui::setCaption(panel.deviceStatusLabel,
                       QStringLiteral("Find Device A Very Long Product Name From The Device "
                                      "Strings Of A USB Audio Interface"));
        for (QLabel* note :
             {world.form->loadWarningsNote, world.form->closeNote, world.form->stopNote,
              world.form->historyNote, world.form->firmwareStateNote}) {
            note->setText(
                QStringLiteral("The last firmware update of this device, started 2026-12-17 "
                               "01:04:49 UTC, was interrupted: "
                               "/home/someone/firmware/usb-audio-se-firmware-release-candidate-"
                               "2026-12-17-build-4711.bin. Load that file again and press "
                               "Start to finish it."));
            note->show();
        }
        panel.reflow();
        world.form->layOutBelowPanel();
        wait(world.form.get());
        const QStringList found = misfits(world.form.get()) + outside(world.form.get());
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void everyPageFitsTheScreen_data() {
        QTest::addColumn<int>("pixelsPerInch");
        QTest::newRow("96") << 96;
        QTest::newRow("120") << 120;
        // the screen's own density (ctest runs this again on a 1366x768 screen of 120 dpi,
        // which the toolkit scales by 1.25)
        QTest::newRow("screen") << 0;
    }
    void everyPageFitsTheScreen() {
        QFETCH(int, pixelsPerInch);
        UiWorld world(pixelsPerInch > 0 ? std::optional<int>(pixelsPerInch) : std::nullopt);
        world.form->showEngineeringPages();
        world.form->show();
        wait(world.form.get());
        const qreal ratio = world.form->devicePixelRatioF();
        QVERIFY2(
            world.form->width() * ratio <= kScreenWidth &&
                world.form->height() * ratio <= kScreenHeightForWindow,
            qPrintable(QStringLiteral("%1x%2").arg(world.form->width()).arg(world.form->height())));
        QTabWidget* pages = world.form->pageTabs;
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            wait(world.form.get());
            const QStringList found = misfits(pages->widget(i));
            QVERIFY2(found.isEmpty(), qPrintable(pages->tabText(i) + QStringLiteral(":\n") +
                                                 found.join(QLatin1Char('\n'))));
        }
        QStringList found = misfits(world.form.get()) + outside(world.form.get());
#ifndef _WIN32
        // The headings are one text whose digits sit where the font's advances put them; the
        // Windows test runs have no Windows fonts (a fresh Wine prefix draws in its serif
        // fallback), so there the check would judge the fallback font, not the window.
        found += bitsAstray(world.form->registerPage()->bitHeading,
                            world.form->registerPage()->bitBoxes);
        found += bitsAstray(world.form->i2cAccessPage()->bitHeading,
                            world.form->i2cAccessPage()->bitBoxes);
#endif
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(LayoutFitTest)
#include "LayoutFitTest.moc"
