// SPDX-License-Identifier: MIT
// The update panel at 96 pixels per inch with whatever font the machine has: long texts stay
// readable (wrapped into more lines, the panel growing to hold them), a version is never cut, and
// the glyph button keeps its glyph margin and spacing.

#include <QFontMetrics>

#include "UiWorld.h"

using norvane::flash::Answer;
using norvane::test::UiWorld;
namespace ui = norvane::ui;

namespace {

ui::FittingLabel* fitting(QLabel* label) {
    return dynamic_cast<ui::FittingLabel*>(label);
}

// The label lies inside the panel and is large enough for what it shows: wide enough for one
// line, or, wrapped, tall enough for all its lines.
bool showsAllItHolds(const ui::FittingLabel* label) {
    const QWidget* panel = label->parentWidget();
    const QFontMetrics metrics = label->fontMetrics();
    const bool wide =
        metrics.horizontalAdvance(label->shownText()) <= label->contentsRect().width();
    const bool tall = label->contentsRect().height() >=
                      label->lineCount() * metrics.lineSpacing() - metrics.leading();
    return label->x() >= 0 && label->geometry().right() < panel->width() &&
           label->geometry().bottom() < panel->height() && (wide || label->lineCount() > 1) && tall;
}

}  // namespace

class PanelTextsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { norvane::test::requireFont(); }

    // A long name wraps: the whole text is shown, in more lines, and what lies below the file
    // line moves down (the panel and the window grow) instead of being overprinted. A short
    // one keeps the designed rows.
    void fileStatusWithAnyName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("wraps");
        QTest::newRow("short") << "fw.bin" << false;
        QTest::newRow("long") << QStringLiteral("firmware-release-candidate-%1.bin")
                                     .arg(QString(60, QLatin1Char('x')))
                              << true;
    }
    void fileStatusWithAnyName() {
        QFETCH(QString, name);
        QFETCH(bool, wraps);
        UiWorld world(96);
        world.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(world.form.get()));
        world.loadFile(world.writeFile(name, {1, 2, 3}));

        ui::UpdatePanel& panel = world.panel();
        ui::FittingLabel* label = fitting(panel.updateFileStatus);
        QVERIFY(label != nullptr);
        const QString whole =
            QStringLiteral("Update Hex file   ") + name + QStringLiteral("    is Ready!");
        QCOMPARE(label->text(), whole);
        QCOMPARE(label->shownText(), whole);
        QVERIFY(!label->elided());
        QVERIFY(label->toolTip().isEmpty());
        QCOMPARE(label->lineCount() > 1, wraps);
        QVERIFY(showsAllItHolds(label));
        // the rows below keep clear of it
        QVERIFY(panel.updateStatusLabel->y() > label->geometry().bottom());
        QVERIFY(panel.firmwareVersionLabel->y() > label->geometry().bottom());
        QVERIFY(panel.firmwareFileBox->y() > panel.firmwareVersionLabel->geometry().bottom());
        QVERIFY(panel.geometry().bottom() < world.form->height());
        if (!wraps) {
            QCOMPARE(panel.firmwareFileBox->y(), 104);
            QCOMPARE(panel.height(), 150);
        }
    }

    // A status line longer than its room wraps beside the firmware version instead of running
    // into it; the file controls move down below both.
    void aLongStatusLineWrapsBesideTheVersion() {
        UiWorld world(96);
        world.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(world.form.get()));
        ui::UpdatePanel& panel = world.panel();
        ui::setCaption(panel.firmwareVersionLabel, QStringLiteral("Current Firmware:V1.12"));
        const QString text =
            QStringLiteral("The flash could not be identified: nothing was erased");
        ui::setCaption(panel.updateStatusLabel, text);
        auto* status = fitting(panel.updateStatusLabel);
        QCOMPARE(status->shownText(), text);
        QVERIFY(status->lineCount() > 1);
        QVERIFY(showsAllItHolds(status));
        QVERIFY(!status->geometry().intersects(panel.firmwareVersionLabel->geometry()));
        QVERIFY(panel.firmwareFileBox->y() > status->geometry().bottom());
        QVERIFY(panel.fileButton->y() > status->geometry().bottom());
        QVERIFY(panel.geometry().bottom() < world.form->height());
    }

    // A file name is outside text: the panel shows it in the escaped form every face uses, so
    // a control character in it shows as what it is and no label takes a line break from it.
    void aFileNameIsShownEscaped() {
#ifdef _WIN32
        QSKIP("a Windows file name cannot hold control characters or a line break");
#endif
        UiWorld world(96);
        const QString name = QStringLiteral("fw") + QChar(0x1B) + QStringLiteral("[31m\nnext") +
                             QChar(0x202E) + QStringLiteral("nib.bin");
        world.loadFile(world.writeFile(name, {1, 2, 3}));
        QCOMPARE(world.panel().updateFileStatus->text(),
                 QStringLiteral("Update Hex file   fw\\x1B[31m\\x0Anext\\xE2\\x80\\xAEnib.bin    "
                                "is Ready!"));
    }

    void versionIsNeverCut_data() {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::newRow("1.12") << 1 << 12;
        QTest::newRow("255.255") << 255 << 255;
    }
    void versionIsNeverCut() {
        QFETCH(int, major);
        QFETCH(int, minor);
        UiWorld world(96);
        world.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(world.form.get()));
        auto config = UiWorld::audioDevice();
        config.firmwareMajor = static_cast<std::uint8_t>(major);
        config.firmwareMinor = static_cast<std::uint8_t>(minor);
        world.plug(config);
        QVERIFY(world.tickUntilFound(6) > 0);

        ui::FittingLabel* label = fitting(world.panel().firmwareVersionLabel);
        QVERIFY(label != nullptr);
        const QString whole = QStringLiteral("Current Firmware:V%1.%2").arg(major).arg(minor);
        QCOMPARE(label->text(), whole);
        QCOMPARE(label->shownText(), whole);
        QVERIFY(showsAllItHolds(label));
        QVERIFY(label->x() <= 380);
        // It moves left only as far as it must.
        if (label->x() < 380) {
            QCOMPARE(label->geometry().right(), label->parentWidget()->width() - 1);
        }
    }

    // Margin 4 and spacing 10 at 96 pixels per inch, scaled with the layout above.
    void glyphButtonPlacesGlyphAndCaption_data() {
        QTest::addColumn<int>("pixelsPerInch");
        QTest::newRow("96") << 96;
        QTest::newRow("144") << 144;
    }
    void glyphButtonPlacesGlyphAndCaption() {
        QFETCH(int, pixelsPerInch);
        UiWorld world(pixelsPerInch);
        world.form->show();
        auto* button = dynamic_cast<ui::GlyphButton*>(world.panel().fileButton);
        QVERIFY(button != nullptr);
        const ui::Scale& s = world.form->scale();
        const QRect glyph = button->glyphRect();
        QVERIFY(!glyph.isEmpty());
        QCOMPARE(glyph.left(), s(4));
        QCOMPARE(button->captionRect().left(), glyph.right() + 1 + s(10));
        QVERIFY(qAbs(glyph.center().y() - button->rect().center().y()) <= 1);
        QVERIFY(button->font().bold());
        // The caption has the room it needs inside the button.
        QVERIFY(button->captionRect().width() >=
                button->fontMetrics().horizontalAdvance(button->text()));
    }
};

QTEST_MAIN(PanelTextsTest)
#include "PanelTextsTest.moc"
