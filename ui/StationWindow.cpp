// SPDX-License-Identifier: MIT
#include "ui/StationWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "history/Sha256.h"
#include "image/FirmwareLoader.h"
#include "image/UpdateImage.h"
#include "platform/Echo.h"
#include "ui/PaintThrottle.h"

namespace norvane::ui {
namespace {

// Runs one shift of the station in a window: it checks and loads a firmware file, asks for
// confirmation, then lets a StationRunner work on its own thread. That thread does not touch the
// widgets; it leaves lines in the Listener, its result under resultMutex_ and the ended_ flag. The
// window's timer calls refresh, which collects these, draws the board and joins the thread once
// the run has ended. Closing during a run only asks the runner to stop; refresh closes the window
// afterwards, and closeEvent then shows the summary.
const QString kStationCaption = QStringLiteral("Station");

// The quotes in the format make Qt copy UTC as letters instead of reading them as format codes. MM
// is the month and mm the minute, so their case matters.
QString now() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"));
}

QString utc(std::chrono::system_clock::time_point when) {
    return QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(when), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"));
}

}  // namespace

// What the station's thread and the workers tell the window: lines for the last events and
// the failures to ring for, kept until the window's timer takes them.
class StationWindow::Listener final : public updating::StationListener {
  public:
    // Turns one ended unit into a line with time, place and unit, followed by its result. Failed
    // and SetAside also mark the line as a failure, which is what rings the bell in refresh.
    void unitEnded(const updating::Socket& socket,
                   const updating::UpdateOutcome* outcome) override {
        static_cast<void>(outcome);
        const QString unit = socket.serial ? shownText(*socket.serial) : shownText(socket.unit);
        QString line = now() + QStringLiteral("  ") + shownText(socket.place) +
                       QStringLiteral("  ") + unit + QStringLiteral("  ");
        bool failed = false;
        switch (socket.state) {
            case updating::SocketState::Passed:
                line += QStringLiteral("passed, version ") +
                        QString::fromStdString(socket.versionAfter.value_or("?"));
                break;
            case updating::SocketState::PassedWithWarnings:
                line += QStringLiteral("passed with warnings: ") + shownText(socket.cause);
                break;
            case updating::SocketState::Failed:
                line += QStringLiteral("FAILED: ") + shownText(socket.cause);
                failed = true;
                break;
            case updating::SocketState::SetAside:
                line += QString::fromUtf8(updating::kSetAsideText.data(),
                                          static_cast<qsizetype>(updating::kSetAsideText.size()));
                failed = true;
                break;
            case updating::SocketState::AlreadyUpdated:
                line +=
                    QString::fromUtf8(updating::kAlreadyUpdatedText.data(),
                                      static_cast<qsizetype>(updating::kAlreadyUpdatedText.size()));
                break;
            case updating::SocketState::Waiting:
            case updating::SocketState::Running:
                // These two are not ends of a unit, so the half-built line is dropped.
                return;
        }
        add(line, failed);
    }
    void stopping(const std::string& why) override {
        add(now() + QStringLiteral("  no new units are taken: ") + QString::fromStdString(why),
            false);
    }
    void historyTrouble(const std::string& text) override {
        add(now() + QStringLiteral("  ") + shownText(text), false);
    }
    void waiting(const PresentDevice& unit, const std::string& text) override {
        add(now() + QStringLiteral("  ") + shownText(updating::placeOf(unit)) +
                QStringLiteral("  ") + shownText(text),
            false);
    }

    // The lines since the last take, and whether a failure came among them.
    QStringList take(bool& failed) {
        std::lock_guard lock(mutex_);
        failed = std::exchange(failed_, false);
        return std::exchange(lines_, {});
    }

  private:
    // Called from the station's side while the window's thread may be in take(), hence the lock.
    // The mark is only ever raised here; a passed unit after a failed one must not clear it.
    void add(const QString& line, bool failed) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        failed_ = failed_ || failed;
    }

    std::mutex mutex_;
    QStringList lines_;
    bool failed_ = false;
};

// Prepares the window but starts nothing: the board's view, the runner and the timer's first tick
// all wait for start().
StationWindow::StationWindow(platform::DeviceIo& io, platform::Clock& clock, StationSetup setup)
    : io_(io), clock_(clock), setup_(std::move(setup)) {
    setObjectName(QStringLiteral("StationWindow"));
    setWindowTitle(QStringLiteral("Station - ") +
                   shownText(std::filesystem::path(setup_.file).filename().string()));
    setup_.dialogs.completeWithDefaults(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Polls at the paint throttle's interval; this is also the pace at which the view counts down
    // its flashing tiles.
    refreshTimer_.setInterval(static_cast<int>(PaintThrottle::kInterval.count()));
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
}

StationWindow::~StationWindow() {
    // runner_ is null when start() was refused, cancelled or not called.
    if (runner_) {
        runner_->stop();  // a window torn down while units run still waits for them
    }
}

// Goes through its checks from cheap to costly, and each refusal returns before the view, the
// runner or the thread exists. Only after the person has confirmed are these made, in that order,
// with the timer last.
StationWindow::Start StationWindow::start() {
    const auto refuse = [this](const QString& why) {
        setup_.dialogs.message(kStationCaption, why + QStringLiteral(": nothing is written."));
        return Start::Refused;
    };
    const auto& choices = setup_.choices;
    if (choices.requireHistory && !setup_.historyFile) {
        return refuse(QStringLiteral("--require-history: no history is kept"));
    }
    const bool checked = !choices.allowedSha256.empty();
    const std::string digest = history::fileSha256(setup_.file);
    // An empty digest means the file could not be read. Without a list of allowed digests this is
    // not a refusal yet; a file that cannot be read is then left for the loader to report.
    if (checked && digest.empty()) {
        return refuse(QStringLiteral("Cannot read ") + shownText(setup_.file));
    }
    if (!updating::firmwareAllowed(digest, choices.allowedSha256)) {
        return refuse(QStringLiteral("The SHA-256 of ") + shownText(setup_.file) +
                      QStringLiteral(" is ") + QString::fromStdString(digest) +
                      QStringLiteral(", which is not one of those allowed (--allow-sha256)"));
    }
    FirmwareFiles files;
    const auto loaded = loadFirmwareFile(image_, files, setup_.file);
    if (!loaded.loaded) {
        return refuse(QStringLiteral("Cannot load ") + shownText(setup_.file) +
                      QStringLiteral(": ") + QString::fromStdString(loaded.message));
    }
    if (holdsNoData(image_)) {
        return refuse(shownText(setup_.file) + QStringLiteral(" holds no data"));
    }
    // A person loading one file could weigh a warning, but here the same image goes to every unit,
    // so one warning is enough to refuse. All of them are listed in the message.
    if (!loaded.warnings.empty()) {
        QString text =
            shownText(setup_.file) + QStringLiteral(
                                         " may not be what it means (the station takes only a file "
                                         "that loads without warnings):");
        for (const auto& warning : loaded.warnings) {
            text += QStringLiteral("\n") + QString::fromStdString(warning.text);
        }
        return refuse(text);
    }
    // The digest was taken before loading, and the loader read the file separately. Comparing
    // again afterwards catches a file replaced in between, whose contents would not be the ones
    // the list allows. Without a list the second read is skipped.
    if (checked && history::fileSha256(setup_.file) != digest) {
        return refuse(shownText(setup_.file) + QStringLiteral(" changed while it was read"));
    }
    fileSha256_ = digest;

    ImageOrigin origin;
    origin.source = ImageSource::FirmwareFile;
    origin.path = setup_.file;
    const QString question =
        QStringLiteral("Write this firmware to every unit plugged in") +
        (choices.count > 0 ? QStringLiteral(", %1 units at most").arg(choices.count) : QString()) +
        QStringLiteral("?");
    // Anything but a plain Ok cancels, and nothing has been started by then.
    if (setup_.dialogs.confirm(kStationCaption, question, QString(),
                               QString::fromStdString(updateSubjectText(image_, origin))) !=
        flash::Answer::Ok) {
        return Start::Cancelled;
    }

    BoardHeading heading;
    heading.file = shownText(setup_.file);
    heading.firmware = QStringLiteral("checksum ") + QString::fromStdString(checksumHex(image_)) +
                       QStringLiteral("   SHA-256 ") + QString::fromStdString(fileSha256_);
    if (choices.expectVersion) {
        heading.expected =
            QStringLiteral("expects version ") + QString::fromStdString(*choices.expectVersion);
    }
    // Made only now, so view_ must not be used before a successful start; refresh checks runner_
    // first for this reason.
    view_ = new StationBoardView(std::move(heading), this);
    layout()->addWidget(view_);

    updating::StationRunSettings settings;
    settings.rules.count = choices.count;
    settings.rules.maxAttempts = choices.maxAttempts;
    settings.rules.reflash = choices.reflash;
    settings.requireHistory = choices.requireHistory;
    settings.interval = setup_.interval;
    settings.job.toolVersion = setup_.toolVersion;
    settings.job.firmwareFile = setup_.file;
    settings.job.fileSha256 = fileSha256_;
    settings.job.historyFile = setup_.historyFile;
    settings.job.operatorName = choices.operatorName;
    settings.job.stationId = updating::stationIdOf(choices);
    settings.job.expectVersion = choices.expectVersion;
    // The listener and the runner must exist before the thread starts and stay until it has ended,
    // because the thread uses both through this window.
    listener_ = std::make_unique<Listener>();
    runner_ = std::make_unique<updating::StationRunner>(
        io_, clock_, image_,
        [this] { return std::make_unique<updating::DeviceContext>(io_, clock_); },
        std::move(settings));
    thread_ = std::jthread([this] {
        auto result = runner_->run(*listener_);
        {
            std::lock_guard lock(resultMutex_);
            result_ = std::move(result);
        }
        // Set last, after the result is stored: refresh takes this flag as the promise that
        // result_ is filled.
        ended_ = true;
    });
    placeOnScreen();
    // Events that arrive before the first tick are not lost, as the listener keeps them until they
    // are taken.
    refreshTimer_.start();
    return Start::Running;
}

void StationWindow::placeOnScreen() {
    // room for 16 sockets from the start, so the window need not grow while the shift runs;
    // never more than the screen holds
    const QScreen* screen =
        this->screen() != nullptr ? this->screen() : QApplication::primaryScreen();
    const QRect available =
        screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1366, 768);
    const int unit = fontMetrics().height();
    const QSize wanted(unit * 62, unit * 40);
    // the frame is not known before the first show: room for a title bar and borders
    const QSize frame(unit, unit * 3);
    // Takes the smaller width and the smaller height separately. With a font height of 16 the wish
    // is 992 by 640, and a 1366 by 768 area less the frame leaves 1350 by 720, so the wish stands.
    const QSize size = wanted.boundedTo(available.size() - frame);
    resize(size);
    // Centres window and assumed frame together within the available area, which need not begin at
    // 0, 0. In the same example the offset is (1366 - 992 - 16) / 2 = 179 across and (768 - 640 -
    // 48) / 2 = 40 down.
    move(available.topLeft() + QPoint((available.width() - size.width() - frame.width()) / 2,
                                      (available.height() - size.height() - frame.height()) / 2));
}

// One tick of the window's timer: draws the board, adds the new events and rings for failures. On
// the first tick that finds the run ended it also finishes up, and stops the timer so that this
// happens once.
void StationWindow::refresh() {
    if (!runner_) {
        return;
    }
    // Read before the board and the events are fetched. Read afterwards, it could turn true just
    // after the last take, and the final lines would stay in the listener, since no further tick
    // comes.
    const bool ended = ended_;
    view_->draw(runner_->board());
    bool failed = false;
    view_->addEvents(listener_->take(failed));
    if (failed && !setup_.choices.noBell) {
        QApplication::beep();
    }
    if (!ended) {
        return;
    }
    refreshTimer_.stop();
    // Does not hold up the window for long: the thread sets ended_ as its last step.
    thread_.join();
    {
        std::lock_guard lock(resultMutex_);
        // Draws the board of the final result, so the totals on screen match the summary made from
        // the same result.
        view_->draw(result_->board);
    }
    // The person had asked to close during the run, and closeEvent put it off. This second close()
    // finds the thread joined.
    if (closing_) {
        close();
        return;
    }
    view_->setNotice(QStringLiteral("The shift has ended: close the window for its summary."));
}

void StationWindow::showSummary() {
    // Shows nothing when there is no result, as after a refused start, and shows the summary once
    // even if the window gets another close event.
    if (summaryShown_ || !result_) {
        return;
    }
    summaryShown_ = true;
    summaryText_ = shiftSummaryText(result_->board.summary, result_->historyRecordsMissing);
    setup_.dialogs.message(QStringLiteral("Shift summary"), summaryText_);
}

// While units run the event is ignored and the runner told to stop; the real close comes later
// from refresh. Otherwise the summary is shown first and the window closes after it.
void StationWindow::closeEvent(QCloseEvent* event) {
    if (running()) {
        // never inside an update: no new units, and the window closes once they have ended
        event->ignore();
        // Further attempts to close are still ignored, but do not stop the runner or set the
        // notice again.
        if (!closing_) {
            closing_ = true;
            runner_->stop();
            view_->setNotice(
                QStringLiteral("Closing: no new units are taken; the window closes "
                               "once the units being updated have ended."));
        }
        return;
    }
    showSummary();
    event->accept();
}

void StationWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();  // the window is closed on purpose only
        return;
    }
    QWidget::keyPressEvent(event);
}

// Builds the summary from the values passed in and touches no widget. The yield, duration, list of
// units and history note are each adapted to or left out for a shift that has nothing to show
// there.
QString shiftSummaryText(const updating::ShiftSummary& summary, int historyRecordsMissing) {
    QString text = QStringLiteral(
                       "Units: %1\nPassed first time: %2\nPassed after retry: %3\n"
                       "Passed with warnings: %4\nFailed, not recovered: %5\n"
                       "Attempts: %6\n")
                       .arg(summary.units)
                       .arg(summary.passedFirstTime)
                       .arg(summary.passedAfterRetry)
                       .arg(summary.passedWithWarnings)
                       .arg(summary.notRecovered)
                       .arg(summary.attempts);
    text += summary.units > 0 ? QStringLiteral("First-pass yield: %1 %\n")
                                    .arg(summary.firstPassYield() * 100.0, 0, 'f', 1)
                              : QStringLiteral("First-pass yield: -\n");
    // Both times are needed; a shift in which no unit started or ended gets no duration line.
    if (summary.firstStart && summary.lastEnd) {
        const auto seconds = summary.duration().count();
        // Minutes and seconds are padded to two digits, hours are not: 3725 seconds become
        // 1:02:05.
        text += QStringLiteral("Duration: %1:%2:%3 (%4 to %5)\n")
                    .arg(seconds / 3600)
                    .arg((seconds / 60) % 60, 2, 10, QChar('0'))
                    .arg(seconds % 60, 2, 10, QChar('0'))
                    .arg(utc(*summary.firstStart), utc(*summary.lastEnd));
    }
    if (!summary.notPassed.empty()) {
        text += QStringLiteral("\nNot passed:\n");
        for (const auto& unit : summary.notPassed) {
            text += QStringLiteral("  %1  %2  %3 attempt(s)  %4  %5\n")
                        .arg(shownText(unit.unit), shownText(unit.port))
                        .arg(unit.attempts)
                        .arg(QString::fromStdString(unit.lastResult), shownText(unit.lastCause));
        }
    }
    // Tells the reader that the history is incomplete, so its count can differ from the totals
    // above.
    if (historyRecordsMissing > 0) {
        text += QStringLiteral(
                    "\nThe history lacks %1 record(s) of this shift: they could not "
                    "be written.\n")
                    .arg(historyRecordsMissing);
    }
    return text;
}

}  // namespace norvane::ui
