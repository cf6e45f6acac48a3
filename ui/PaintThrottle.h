#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <vector>

namespace norvane::ui {

// Long device work processes the application's messages after every block it reads or
// writes, and a block takes well under a millisecond: painting the window each time would
// cost more than the work. While `throttled()` is in force, the window's repaint requests
// pass at most once per interval; a request held back is sent again when the interval has
// passed, so the last state is always painted. Input, timers and every other message are
// processed as before: only painting is coalesced.
class PaintThrottle final : public QObject {
  public:
    using Interval = std::chrono::milliseconds;
    static constexpr Interval kDefaultInterval{40};

    explicit PaintThrottle(Interval interval = kDefaultInterval);
    ~PaintThrottle() override;
    PaintThrottle(const PaintThrottle&) = delete;
    PaintThrottle& operator=(const PaintThrottle&) = delete;

    // Processes the pending messages with repaints coalesced.
    void processMessages();

    // Repaint requests held back so far (for tests and benchmarks).
    int heldBack() const { return heldBack_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void resend();

    Interval interval_;
    bool active_ = false;
    std::chrono::steady_clock::time_point lastPass_{};
    std::vector<QPointer<QWidget>> held_;
    QTimer resendTimer_;
    int heldBack_ = 0;
};

}  // namespace norvane::ui
