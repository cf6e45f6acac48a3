// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Clock.h"

namespace norvane::ui {

// When to draw what changes with every block of long device work, on the program's clock.
// The first change is drawn at once; changes within the interval after a draw are held and
// drawn together when it ends; what is held is always drawn in the end. Plain C++: the
// window's PaintThrottle below wakes it, tests drive it on a virtual clock.
class DrawSchedule {
  public:
    using Interval = std::chrono::milliseconds;
    using Duration = platform::Clock::Duration;

    DrawSchedule(const platform::Clock& clock, Interval interval);

    // A change to show: true when it is to be drawn now (it then counts as drawn), false
    // when it is held until the interval has ended.
    [[nodiscard]] bool offer();
    // Something is held and its interval has ended.
    bool heldDue() const;
    // How long until what is held is due; std::nullopt when nothing is held.
    std::optional<Duration> untilHeldDue() const;
    // What is held is to be drawn now, due or not (the interval's timer fired, or something
    // else is drawn anyway): true when something was held; it then counts as drawn.
    [[nodiscard]] bool takeHeld();

    Interval interval() const { return interval_; }

  private:
    bool intervalEnded() const;

    const platform::Clock& clock_;
    Interval interval_;
    std::optional<Duration> lastDrawn_;
    bool held_ = false;
};

// Long device work processes the application's messages after every block it reads or
// writes, and a block takes well under a millisecond: painting the window each time would
// cost more than the work. The window's one timekeeper for that: its view offers every such
// change here (the block's address, the progress bar) and its repaint requests during
// `processMessages()` pass the same schedule, so what changes is laid out and painted at
// most once per interval. A change or a request held back is drawn when the interval has
// ended, by the next round of work or by the one timer, so the last state is always
// painted. Input, timers and every other message are processed as before.
class PaintThrottle final : public QObject {
  public:
    using Interval = DrawSchedule::Interval;
    static constexpr Interval kInterval{40};

    explicit PaintThrottle(const platform::Clock& clock, Interval interval = kInterval);
    ~PaintThrottle() override;
    PaintThrottle(const PaintThrottle&) = delete;
    PaintThrottle& operator=(const PaintThrottle&) = delete;

    // Draws what the view holds back; run when the held changes are drawn.
    void setDrawHeld(std::function<void()> drawHeld) { drawHeld_ = std::move(drawHeld); }

    // A change of the view (or a repaint request): true when it is to be drawn now, which
    // includes everything while a draw is going on, until its round ends; otherwise the view
    // holds it and the draw-held function draws it later.
    [[nodiscard]] bool drawNow();
    // Draws what is held now (the view draws something else anyway).
    void drawHeldNow();

    // Processes the pending messages with repaints coalesced.
    void processMessages();

    // Repaint requests held back so far (for tests and benchmarks).
    int heldBack() const { return heldBack_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void holdUntilDue();
    void intervalEnded();

    DrawSchedule schedule_;
    std::function<void()> drawHeld_;
    bool active_ = false;  // inside processMessages
    bool drawing_ = false;
    std::vector<QPointer<QWidget>> held_;
    QTimer timer_;  // wakes the event loop when held changes are due
    int heldBack_ = 0;
};

}  // namespace norvane::ui
