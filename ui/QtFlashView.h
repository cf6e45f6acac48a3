#pragma once

#include <QObject>
#include <array>
#include <optional>

#include "flash/FlashView.h"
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
    QtFlashView(QWidget& form, UpdatePanel& panel, const Dialogs& dialogs);

    void showText(flash::Place place, std::string_view text) override;
    void setStatusStyle(flash::StatusColour colour, int pointSize) override;
    void processMessages() override;
    flash::Answer confirm(std::string_view caption, std::string_view text) override;
    std::optional<std::string> askSavePath(std::string_view filter,
                                           std::string_view defaultExtension) override;
    void setStartCaption(std::string_view caption) override;
    // Shown as the confirmation's detailed text from now on; empty for none.
    void setConfirmDetails(QString details) { confirmDetails_ = std::move(details); }
    void setStartEnabled(bool enabled) override;
    void progress(flash::Phase phase, std::uint64_t done, std::uint64_t total) override;
    void updateEnded(bool succeeded) override;

  Q_SIGNALS:
    // After the progress bar took a progress point.
    void progressed(flash::Phase phase, quint64 done, quint64 total);

  private:
    QLabel* label(flash::Place place);

    QWidget& form_;
    UpdatePanel& panel_;
    const Dialogs& dialogs_;
    // The labels of the places, looked up once.
    std::array<QLabel*, 4> labels_{};
    QString confirmDetails_;
    // The phase of the last progress point, until the update ends.
    std::optional<flash::Phase> lastPhase_;
    // Message processing after every block paints at most once per interval.
    PaintThrottle paintThrottle_;
};

}  // namespace norvane::ui
