// SPDX-License-Identifier: MIT
// Coalesced drawing during long work: the first change at once, changes within the interval
// drawn together at its end, the last state always drawn; every message still processed.

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <chrono>

#include "platform/Clock.h"
#include "ui/PaintThrottle.h"

using namespace std::chrono_literals;
using norvane::platform::VirtualClock;
using norvane::ui::DrawSchedule;
using norvane::ui::PaintThrottle;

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
    // The schedule on virtual time: exactly when each change is drawn.
    void firstChangeAtOnceThenOneDrawAtTheIntervalsEnd() {
        VirtualClock clock;
        clock.advance(1000ms);
        DrawSchedule schedule(clock, 40ms);
        QVERIFY(!schedule.untilHeldDue());
        QVERIFY(schedule.offer());  // the first change: drawn at once
        clock.advance(10ms);
        QVERIFY(!schedule.offer());
        clock.advance(10ms);
        QVERIFY(!schedule.offer());
        // both are held until 40 ms after the draw
        QCOMPARE(schedule.untilHeldDue(), std::optional<DrawSchedule::Duration>(20ms));
        QVERIFY(!schedule.heldDue());
        clock.advance(19ms);
        QVERIFY(!schedule.heldDue());
        clock.advance(1ms);
        QVERIFY(schedule.heldDue());
        QCOMPARE(schedule.untilHeldDue(), std::optional<DrawSchedule::Duration>(0ms));
        QVERIFY(schedule.takeHeld());  // one draw for the two changes
        QVERIFY(!schedule.takeHeld());
        QVERIFY(!schedule.heldDue());
        // that draw starts a new interval
        clock.advance(39ms);
        QVERIFY(!schedule.offer());
        clock.advance(1ms);
        // a change once the interval has ended is drawn at once, and takes the held one along
        QVERIFY(schedule.offer());
        QVERIFY(!schedule.takeHeld());
    }

    void theLastStateIsDrawnBeforeItsIntervalEndsWhenAsked() {
        VirtualClock clock;
        DrawSchedule schedule(clock, 40ms);
        QVERIFY(schedule.offer());
        clock.advance(5ms);
        QVERIFY(!schedule.offer());
        // the work ends, or something else is drawn: what is held goes with it
        QVERIFY(schedule.takeHeld());
        QVERIFY(!schedule.untilHeldDue());
        // and counts as drawn: the next change within the interval waits
        clock.advance(5ms);
        QVERIFY(!schedule.offer());
    }

    // The window's throttle on the same schedule: a change it holds is drawn by the next
    // round of work once the interval has ended, or else by its timer.
    void heldChangesAreDrawnByTheNextRoundOrByTheTimer() {
        VirtualClock clock;
        PaintThrottle throttle(clock, 40ms);
        int heldDraws = 0;
        throttle.setDrawHeld([&] { ++heldDraws; });
        QVERIFY(throttle.drawNow());
        throttle.processMessages();
        clock.advance(1ms);
        QVERIFY(!throttle.drawNow());
        throttle.processMessages();
        QVERIFY(!throttle.drawNow());
        clock.advance(40ms);
        throttle.processMessages();
        QCOMPARE(heldDraws, 1);
        // nothing more is held: the timer adds no draw
        QTest::qWait(100);
        QCOMPARE(heldDraws, 1);

        // held again, and no more work comes: the timer draws it
        QVERIFY(!throttle.drawNow());
        QTRY_COMPARE_WITH_TIMEOUT(heldDraws, 2, 2000);
    }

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
        VirtualClock clock;
        PaintThrottle throttle(clock, 300ms);
        for (int i = 0; i < 20; ++i) {
            shown.label.setText(QString::number(i));
            throttle.processMessages();
            clock.advance(1ms);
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
        VirtualClock clock;
        PaintThrottle throttle(clock, 300ms);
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
