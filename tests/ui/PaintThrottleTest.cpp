// Coalesced painting during long work: fewer paints, every message still processed, and the
// last state always painted.

#include <QLabel>
#include <QTest>
#include <QTimer>

#include "ui/PaintThrottle.h"

namespace {

class PaintCounter final : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

// A label on the screen whose paints are counted.
struct CountedLabel {
    QLabel label;
    PaintCounter counter;
    CountedLabel() {
        label.installEventFilter(&counter);
        label.resize(200, 30);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QTest::qWait(20);
        counter.paints = 0;
    }
};

}  // namespace

class PaintThrottleTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Without the throttle each round of message processing paints the changed text: the
    // figure the throttle is measured against.
    void everyRoundPaintsWithoutTheThrottle() {
        CountedLabel shown;
        for (int i = 0; i < 20; ++i) {
            shown.label.setText(QString::number(i));
            QCoreApplication::processEvents();
        }
        QVERIFY(shown.counter.paints >= 15);
    }

    void roundsWithinTheIntervalPaintOnceAndTheLastStateLater() {
        CountedLabel shown;
        norvane::ui::PaintThrottle throttle(std::chrono::milliseconds(300));
        for (int i = 0; i < 20; ++i) {
            shown.label.setText(QString::number(i));
            throttle.processMessages();
        }
        QVERIFY(shown.counter.paints <= 1);
        QVERIFY(throttle.heldBack() > 0);
        // The held-back request comes again once the interval has passed, without any more
        // work: the last text reaches the screen.
        const int before = shown.counter.paints;
        QTRY_VERIFY_WITH_TIMEOUT(shown.counter.paints > before, 2000);
        QCOMPARE(shown.label.text(), QStringLiteral("19"));
        // Painting goes on as usual afterwards.
        const int after = shown.counter.paints;
        shown.label.setText(QStringLiteral("again"));
        QTRY_VERIFY_WITH_TIMEOUT(shown.counter.paints > after, 2000);
    }

    // Only painting waits: timers (and so input and everything else) run on every round.
    void otherMessagesAreProcessedEveryRound() {
        CountedLabel shown;
        norvane::ui::PaintThrottle throttle(std::chrono::milliseconds(300));
        int fired = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
        timer.start(0);
        for (int i = 0; i < 20; ++i) {
            shown.label.setText(QString::number(i));
            throttle.processMessages();
        }
        QVERIFY(fired >= 19);
    }
};

QTEST_MAIN(PaintThrottleTest)
#include "PaintThrottleTest.moc"
