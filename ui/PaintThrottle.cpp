// SPDX-License-Identifier: MIT
#include "ui/PaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>

namespace norvane::ui {

DrawSchedule::DrawSchedule(const platform::Clock& clock, Interval interval)
    : clock_(clock), interval_(interval) {}

bool DrawSchedule::intervalEnded() const {
    return !lastDrawn_ || clock_.now() - *lastDrawn_ >= interval_;
}

bool DrawSchedule::offer() {
    if (!intervalEnded()) {
        held_ = true;
        return false;
    }
    // a change drawn now takes whatever was held with it
    held_ = false;
    lastDrawn_ = clock_.now();
    return true;
}

bool DrawSchedule::heldDue() const {
    return held_ && intervalEnded();
}

std::optional<DrawSchedule::Duration> DrawSchedule::untilHeldDue() const {
    if (!held_) {
        return std::nullopt;
    }
    if (intervalEnded()) {
        return Duration::zero();
    }
    return *lastDrawn_ + interval_ - clock_.now();
}

bool DrawSchedule::takeHeld() {
    if (!held_) {
        return false;
    }
    held_ = false;
    lastDrawn_ = clock_.now();
    return true;
}

PaintThrottle::PaintThrottle(const platform::Clock& clock, Interval interval)
    : schedule_(clock, interval) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { intervalEnded(); });
    QCoreApplication::instance()->installEventFilter(this);
}

PaintThrottle::~PaintThrottle() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
        // the held repaint requests still reach their widgets; the view that held texts is
        // going away with this throttle, so nothing of its own is drawn
        drawHeld_ = nullptr;
        drawHeldNow();
    }
}

bool PaintThrottle::drawNow() {
    if (drawing_) {
        return true;
    }
    if (schedule_.heldDue()) {
        // what was held is drawn first, with this change
        drawing_ = true;
        drawHeldNow();
        return true;
    }
    if (schedule_.offer()) {
        drawing_ = true;
        return true;
    }
    holdUntilDue();
    return false;
}

void PaintThrottle::holdUntilDue() {
    if (timer_.isActive()) {
        return;
    }
    const auto wait = schedule_.untilHeldDue().value_or(schedule_.interval());
    const auto ms = std::chrono::ceil<Interval>(wait);
    timer_.start(std::max(ms, Interval(1)));
}

void PaintThrottle::drawHeldNow() {
    timer_.stop();
    if (!schedule_.takeHeld()) {
        return;
    }
    if (drawHeld_) {
        drawHeld_();
    }
    // A held request is posted again: the window then paints all that changed meanwhile.
    auto held = std::move(held_);
    held_.clear();
    for (const auto& widget : held) {
        if (widget) {
            QCoreApplication::postEvent(widget, new QEvent(QEvent::UpdateRequest),
                                        Qt::LowEventPriority);
        }
    }
}

void PaintThrottle::intervalEnded() {
    // What is held is drawn now; its repaints pass in this round of messages, or in the
    // event loop's own when no work is running.
    drawing_ = true;
    drawHeldNow();
    drawing_ = active_;
}

void PaintThrottle::processMessages() {
    if (schedule_.heldDue()) {
        drawing_ = true;
        drawHeldNow();
    }
    active_ = true;
    QCoreApplication::processEvents();
    active_ = false;
    // the round's draw is over: the next change waits for the interval to end
    drawing_ = false;
}

bool PaintThrottle::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::UpdateRequest || !watched->isWidgetType()) {
        return false;
    }
    if (!active_ || drawNow()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (std::find(held_.begin(), held_.end(), widget) == held_.end()) {
        held_.emplace_back(widget);
    }
    ++heldBack_;
    return true;
}

}  // namespace norvane::ui
