#include "ui/PaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>

namespace norvane::ui {

PaintThrottle::PaintThrottle(Interval interval) : interval_(interval) {
    resendTimer_.setSingleShot(true);
    connect(&resendTimer_, &QTimer::timeout, this, [this] { resend(); });
    QCoreApplication::instance()->installEventFilter(this);
}

PaintThrottle::~PaintThrottle() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
        resend();
    }
}

void PaintThrottle::processMessages() {
    active_ = true;
    QCoreApplication::processEvents();
    active_ = false;
}

bool PaintThrottle::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::UpdateRequest || !watched->isWidgetType()) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto sinceLast = now - lastPass_;
    if (!active_ || sinceLast >= interval_) {
        lastPass_ = now;
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (std::find(held_.begin(), held_.end(), widget) == held_.end()) {
        held_.emplace_back(widget);
    }
    ++heldBack_;
    if (!resendTimer_.isActive()) {
        const auto wait = std::chrono::duration_cast<Interval>(interval_ - sinceLast);
        resendTimer_.start(std::max(wait, Interval(1)));
    }
    return true;
}

// A held-back request is posted again: the window then paints all that changed meanwhile.
void PaintThrottle::resend() {
    auto held = std::move(held_);
    held_.clear();
    for (const auto& widget : held) {
        if (widget) {
            QCoreApplication::postEvent(widget, new QEvent(QEvent::UpdateRequest),
                                        Qt::LowEventPriority);
        }
    }
}

}  // namespace norvane::ui
