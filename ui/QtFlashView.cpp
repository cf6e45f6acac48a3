// SPDX-License-Identifier: MIT
#include "ui/QtFlashView.h"

#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <algorithm>

#include "flash/FlashOperations.h"
#include "ui/UpdatePanel.h"
#include "ui/Widgets.h"

namespace norvane::ui {

namespace {

// The window's label for each place the core writes to.
QString labelName(flash::Place place) {
    switch (place) {
        case flash::Place::stepText:
            return QStringLiteral("lblUSBProcessInfo");
        case flash::Place::addressProgress:
            return QStringLiteral("lblUSBISPProcess");
        case flash::Place::statusRegister:
            return QStringLiteral("lblUSBISPStatusReg");
        case flash::Place::statusLine:
            return QStringLiteral("lblISPProcStatus");
        case flash::Place::firmwareState:
            return QStringLiteral("lblFirmwareState");
    }
    return QString();
}

}  // namespace

QtFlashView::QtFlashView(QWidget& form, UpdatePanel& panel, const Dialogs& dialogs,
                         const platform::Clock& clock)
    : form_(form), panel_(panel), dialogs_(dialogs), paintThrottle_(clock) {
    paintThrottle_.setDrawHeld([this] { drawPending(); });
}

void QtFlashView::drawHeldNow() {
    paintThrottle_.drawHeldNow();
    drawPending();
}

void QtFlashView::drawPending() {
    if (pendingAddress_) {
        const QString text = std::move(*pendingAddress_);
        pendingAddress_.reset();
        if (QLabel* l = label(flash::Place::addressProgress)) {
            setCaption(l, text);
        }
    }
    if (pendingProgress_) {
        const ProgressPoint point = *pendingProgress_;
        pendingProgress_.reset();
        drawProgress(point.phase, point.done, point.total);
    }
}

QLabel* QtFlashView::label(flash::Place place) {
    const auto i = static_cast<std::size_t>(place);
    if (i >= labels_.size()) {
        return form_.findChild<QLabel*>(labelName(place));
    }
    if (labels_[i] == nullptr) {
        labels_[i] = form_.findChild<QLabel*>(labelName(place));
    }
    return labels_[i];
}

void QtFlashView::showText(flash::Place place, std::string_view text) {
    // The address of the block at work changes with every block: its label is laid out and
    // drawn at most once per interval, with the latest address.
    if (place == flash::Place::addressProgress) {
        if (!paintThrottle_.drawNow()) {
            pendingAddress_ = qs(text);
            return;
        }
        drawPending();
    } else {
        drawHeldNow();
    }
    if (place == flash::Place::firmwareState && showFirmwareState_) {
        showFirmwareState_(qs(text));
        return;
    }
    if (QLabel* l = label(place)) {
        setCaption(l, qs(text));
    }
}

void QtFlashView::setStatusStyle(flash::StatusColour colour, int pointSize) {
    drawHeldNow();
    QLabel* label = panel_.updateStatusLabel;
    QPalette palette = label->palette();
    switch (colour) {
        case flash::StatusColour::WindowText:
            palette.setColor(QPalette::WindowText, form_.palette().color(QPalette::WindowText));
            break;
        case flash::StatusColour::Red:
            palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
            break;
        case flash::StatusColour::Blue:
            palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
            break;
    }
    label->setPalette(palette);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    label->adjustSize();
}

void QtFlashView::processMessages() {
    paintThrottle_.processMessages();
}

flash::Answer QtFlashView::confirm(std::string_view caption, std::string_view text) {
    drawHeldNow();
    return dialogs_.confirm(qs(caption), qs(text), confirmDetails_, QString());
}

flash::Answer QtFlashView::confirmUpdate(std::string_view caption, std::string_view text,
                                         std::string_view subject) {
    drawHeldNow();
    return dialogs_.confirm(qs(caption), qs(text), confirmDetails_, qs(subject));
}

void QtFlashView::showStopNote(std::string_view text) {
    drawHeldNow();
    if (showStopNote_) {
        showStopNote_(qs(text));
    }
}

std::optional<std::string> QtFlashView::askSavePath(std::string_view filter,
                                                    std::string_view defaultExtension) {
    const FileDialogSetup setup{"SaveBinFIleDialog", filter, defaultExtension};
    const auto path = dialogs_.saveFile(setup);
    if (!path) {
        return std::nullopt;
    }
    return ss(*path);
}

void QtFlashView::setStartCaption(std::string_view caption) {
    drawHeldNow();
    panel_.startButton->setText(qs(caption));
}

void QtFlashView::setStartEnabled(bool enabled) {
    drawHeldNow();
    panel_.startButton->setEnabled(enabled);
}

void QtFlashView::progress(flash::Phase phase, std::uint64_t done, std::uint64_t total) {
    // A progress point within a phase is drawn at most once per interval (the bar repaints
    // itself at once on a new value); a new phase, a busy bar and the end of a phase at once.
    const bool samePhase = lastPhase_ == phase;
    lastPhase_ = phase;
    const bool withinPhase = samePhase && total != 0 && done < total;
    if (withinPhase && !paintThrottle_.drawNow()) {
        pendingProgress_ = ProgressPoint{phase, done, total};
    } else {
        pendingProgress_.reset();
        if (withinPhase) {
            drawPending();
        } else {
            drawHeldNow();
        }
        // the end of a phase (its maximum) repaints the bar, and with it the last address
        // drawn just before, at once: it reaches the screen before the next phase begins
        drawProgress(phase, done, total);
    }
    Q_EMIT progressed(phase, done, total);
}

void QtFlashView::drawProgress(flash::Phase phase, std::uint64_t done, std::uint64_t total) {
    QProgressBar* bar = panel_.updateProgress;
    if (barShowsFailure_) {
        // A palette change restyles the bar: done once, not on every progress point.
        bar->setPalette(QPalette());
        barShowsFailure_ = false;
    }
    const QString name = qs(flash::phaseName(phase));
    if (total == 0) {
        // An erase of the whole chip: its end is not known in advance.
        bar->setRange(0, 0);
        bar->setFormat(name);
    } else {
        // Byte counts fit the bar's int range once scaled to per mille.
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total));
        bar->setFormat(
            name + QStringLiteral(" %p%") +
            (updatePercent_ ? QStringLiteral("  (update %1%)").arg(*updatePercent_) : QString()));
    }
    bar->show();
}

void QtFlashView::updateEnded(bool succeeded) {
    drawHeldNow();
    // A bar left in its busy state (an erase that never ended) would look as if work went
    // on: it stops at the point the update reached, and says how it ended.
    QProgressBar* bar = panel_.updateProgress;
    const bool wasBusy = bar->maximum() == 0;
    bar->setRange(0, 1000);
    if (succeeded) {
        bar->setValue(1000);
        bar->setFormat(QStringLiteral("Finished"));
    } else {
        if (wasBusy || !lastPhase_) {
            bar->setValue(0);
        }
        const QString phase =
            lastPhase_ ? qs(flash::phaseName(*lastPhase_)) : QStringLiteral("update");
        // a stop is not a step that failed: the bar says what the status line says
        const QString how = stopped_ ? QStringLiteral("Stopped after") : QStringLiteral("Failed:");
        bar->setFormat(wasBusy || !lastPhase_ ? QStringLiteral("%1 %2").arg(how, phase)
                                              : QStringLiteral("%1 %2 at %p%").arg(how, phase));
        QPalette failed = bar->palette();
        failed.setColor(QPalette::Highlight, QColor(255, 0, 0));
        bar->setPalette(failed);
        barShowsFailure_ = true;
    }
    bar->show();
    lastPhase_.reset();
    stopped_ = false;
}

void QtFlashView::updateStopped() {
    stopped_ = true;
}

void QtFlashView::operationEnded(flash::Phase phase, bool succeeded) {
    drawHeldNow();
    if (!lastPhase_) {
        // no progress point came (refused, or failed before its first block): the bar keeps
        // nothing of an earlier operation
        panel_.updateProgress->setRange(0, 1000);
        panel_.updateProgress->setValue(0);
        lastPhase_ = phase;
    }
    updateEnded(succeeded);
}

}  // namespace norvane::ui
