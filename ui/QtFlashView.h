// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <optional>

#include "flash/FlashView.h"
#include "platform/Clock.h"
#include "ui/Dialogs.h"
#include "ui/PaintThrottle.h"

class QLabel;
class QWidget;

namespace norvane::ui {

class UpdatePanel;

// The flash operations' and the update sequence's view on the real window: their texts go
// to the labels of the same names, the status line takes its colour and size, messages are
// processed by the application, and progress drives the update panel's progress bar.
class QtFlashView final : public QObject, public flash::FlashView {
    Q_OBJECT

  public:
    // `clock` times the drawing of what changes with every block.
    QtFlashView(QWidget& form, UpdatePanel& panel, const Dialogs& dialogs,
                const platform::Clock& clock);

    void showText(flash::Place place, std::string_view text) override;
    void setStatusStyle(flash::StatusColour colour, int pointSize) override;
    void processMessages() override;
    flash::Answer confirm(std::string_view caption, std::string_view text) override;
    flash::Answer confirmUpdate(std::string_view caption, std::string_view text,
                                std::string_view subject) override;
    std::optional<std::string> askSavePath(std::string_view filter,
                                           std::string_view defaultExtension) override;
    void setStartCaption(std::string_view caption) override;
    // Shown as the confirmation's detailed text from now on; empty for none.
    void setConfirmDetails(QString details) { confirmDetails_ = std::move(details); }
    void setStartEnabled(bool enabled) override;
    void progress(flash::Phase phase, std::uint64_t done, std::uint64_t total) override;
    void updateEnded(bool succeeded) override;
    void updateStopped() override;
    // Handed to `showNote`, which the window places beside the update panel.
    void showStopNote(std::string_view text) override;
    void setStopNoteHandler(std::function<void(const QString&)> showNote) {
        showStopNote_ = std::move(showNote);
    }
    void operationEnded(flash::Phase phase, bool succeeded) override;
    // The whole update's percent, shown beside the phase's on the bar from the next progress
    // point on (none: the phase's alone, as for a single flash operation).
    void setUpdatePercent(std::optional<int> percent) { updatePercent_ = percent; }
    // Handed what firmware the device holds after an update (Place::firmwareState); the window
    // places it beside the update panel.
    void setFirmwareStateHandler(std::function<void(const QString&)> showNote) {
        showFirmwareState_ = std::move(showNote);
    }

  Q_SIGNALS:
    // After the progress bar took a progress point.
    void progressed(flash::Phase phase, quint64 done, quint64 total);

  private:
    struct ProgressPoint {
        flash::Phase phase;
        std::uint64_t done;
        std::uint64_t total;
    };

    QLabel* label(flash::Place place);
    void drawProgress(flash::Phase phase, std::uint64_t done, std::uint64_t total);
    // Texts and progress that change with every block are drawn at most once per interval
    // of the paint throttle; what is held back is drawn by the throttle when the interval
    // ends, or at once by the next output of another kind.
    void drawPending();
    void drawHeldNow();

    QWidget& form_;
    UpdatePanel& panel_;
    const Dialogs& dialogs_;
    // The labels of the places, looked up once.
    std::array<QLabel*, 4> labels_{};
    QString confirmDetails_;
    std::function<void(const QString&)> showStopNote_;
    std::function<void(const QString&)> showFirmwareState_;
    std::optional<int> updatePercent_;
    // The phase of the last progress point, until the update ends.
    std::optional<flash::Phase> lastPhase_;
    bool barShowsFailure_ = false;  // the progress bar is red
    bool stopped_ = false;          // the ending update was stopped on request
    // The one timekeeper of coalesced drawing: the block's texts and progress here, and
    // the window's repaints during message processing after every block.
    PaintThrottle paintThrottle_;
    std::optional<QString> pendingAddress_;
    std::optional<ProgressPoint> pendingProgress_;
};

}  // namespace norvane::ui
