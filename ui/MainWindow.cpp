// SPDX-License-Identifier: MIT
#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QStyle>
#include <functional>
#include <utility>

#include "device/KnownDevices.h"
#include "history/Sha256.h"
#include "image/UserTable.h"
#include "ui/Conversion.h"

namespace norvane::ui {

namespace {

// The monitor's first tick runs as soon as the window is shown (OnFirstShow); while it then
// searches, it tries the next driver path and identity every search interval.
constexpr int kTimerStartMs = kSearchIntervalMs;

constexpr int kSmallWidth = 606;
constexpr int kSmallFullHeight = 618;
constexpr int kLargeWidth = 746;
constexpr int kLargeFullHeight = 758;
constexpr int kLargeExtra = 140;
constexpr int kShippedHeight = 200;
constexpr int kShippedPageControlHeight = 100;
constexpr int kShippedPanelHeight = 150;
constexpr int kPanelMargin = 16;
constexpr int kTitleBarPixels = 32;
constexpr int kTitleBar = kTitleBarPixels;
// Below the update panel: the load notes, the close note, the stop note (its warning is read
// while the update goes on), the history's note and what firmware the device holds after an
// update that did not pass, each as tall as its text, then the engineering pages.
constexpr int kNotesTop = 8 + kShippedPanelHeight + 4;
constexpr int kNoteRowHeight = 18;

constexpr std::string_view kVidDefault = "2fc6";
constexpr std::string_view kPidDefault = "f800";
constexpr std::string_view kRangeFieldDefault = "64";
constexpr std::string_view kPanelFont = "Microsoft YaHei UI";
constexpr int kPanelFontSize = 10;

const QColor kNoteColour(160, 82, 0);

// The smallest screen the window is made for, in pixels: it fits 1366x768 with a task bar
// and its own title bar.
constexpr int kFitScreenHeight = 768;
constexpr int kTaskBarAndTitle = 40 + kTitleBarPixels;

// Runs `action` once, when the events of first showing the watched window have been handled.
class OnFirstShow : public QObject {
  public:
    OnFirstShow(QObject* parent, std::function<void()> action)
        : QObject(parent), action_(std::move(action)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && action_) {
            QTimer::singleShot(0, this, std::exchange(action_, nullptr));
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> action_;
};

Scale layoutScale(double pixelsPerInch, double devicePixelRatio) {
    // What the toolkit scales already (its device pixel ratio) is not scaled again.
    return Scale{pixelsPerInch / (96.0 * devicePixelRatio)};
}

}  // namespace

MainWindow::MainWindow(ProgramObjects& program, WindowOptions options)
    : program_(program),
      dialogs_(std::move(options.dialogs)),
      historyFile_(std::move(options.historyFile)),
      toolVersion_(std::move(options.toolVersion)),
      pixelsPerInch_(options.pixelsPerInch) {
    setObjectName(QStringLiteral("Form1"));
    dialogs_.completeWithDefaults(this);
    scale_ = layoutScale(screenPixelsPerInch(), devicePixelRatioF());
    const Scale& s = scale_;

    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(s(11));
    setFont(font);
    setColour(this, buttonFace());

    pageTabs = new QTabWidget(this);
    pageTabs->setObjectName(QStringLiteral("MainPageControl"));
    place(pageTabs, s, 3, 40, 585, 489);
    // The ISP page holds the labels the update writes its steps to and the Auto run's
    // options: it is built now. The other pages are built when first wanted (buildPages).
    ispPage = new IspPage(pageTabs, s, program_);
    pageTabs->addTab(ispPage, QStringLiteral("ISP"));

    updatePanel = new UpdatePanel(this, s);

    loadWarningsNote = new QLabel(this);
    loadWarningsNote->setObjectName(QStringLiteral("lblLoadWarnings"));
    loadWarningsNote->setGeometry(s(32), s(kNotesTop), s(513), s(16));
    QFont noteFont = loadWarningsNote->font();
    noteFont.setPixelSize(s(11));
    loadWarningsNote->setFont(noteFont);
    QPalette notePalette = loadWarningsNote->palette();
    notePalette.setColor(QPalette::WindowText, kNoteColour);
    loadWarningsNote->setPalette(notePalette);
    loadWarningsNote->setWordWrap(true);
    loadWarningsNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    loadWarningsNote->hide();

    closeNote = new QLabel(this);
    closeNote->setObjectName(QStringLiteral("lblCloseNote"));
    closeNote->setGeometry(s(32), s(kNotesTop + kNoteRowHeight), s(513), s(16));
    closeNote->setFont(noteFont);
    closeNote->setWordWrap(true);
    closeNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    closeNote->hide();

    stopNote = new QLabel(this);
    stopNote->setObjectName(QStringLiteral("lblStopNote"));
    stopNote->setGeometry(s(32), s(kNotesTop + 2 * kNoteRowHeight), s(513), s(kNoteRowHeight + 16));
    stopNote->setFont(noteFont);
    stopNote->setWordWrap(true);
    stopNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette stopPalette = stopNote->palette();
    stopPalette.setColor(QPalette::WindowText, kNoteColour);
    stopNote->setPalette(stopPalette);
    stopNote->hide();

    historyNote = new QLabel(this);
    historyNote->setObjectName(QStringLiteral("lblHistoryNote"));
    historyNote->setGeometry(s(32), s(kNotesTop + 4 * kNoteRowHeight), s(513), s(16));
    historyNote->setFont(noteFont);
    historyNote->setPalette(stopPalette);
    historyNote->setWordWrap(true);
    historyNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    historyNote->hide();

    firmwareStateNote = new QLabel(this);
    firmwareStateNote->setObjectName(QStringLiteral("lblFirmwareState"));
    firmwareStateNote->setGeometry(s(32), s(kNotesTop + 5 * kNoteRowHeight), s(513), s(16));
    QFont stateFont = noteFont;
    stateFont.setBold(true);
    firmwareStateNote->setFont(stateFont);
    firmwareStateNote->setPalette(stopPalette);
    firmwareStateNote->setWordWrap(true);
    firmwareStateNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    firmwareStateNote->hide();

    monitorTimer = new QTimer(this);
    monitorTimer->setObjectName(QStringLiteral("Timer1"));
    monitorTimer->setInterval(kTimerStartMs);

    monitor_ = std::make_unique<QtDeviceMonitor>(program_, *updatePanel, *monitorTimer);
    view_ = std::make_unique<QtFlashView>(*this, *updatePanel, dialogs_, program_.clock);
    view_->setStopNoteHandler([this](const QString& text) { showNote(stopNote, text); });
    view_->setFirmwareStateHandler(
        [this](const QString& text) { showNote(firmwareStateNote, text); });
    updateJob_ = std::make_unique<updating::UpdateJob>(program_.device, *view_, program_.clock,
                                                       *program_.flashImage);
    updateJob_->setProgressListener([this](const updating::ProgressPoint& point) {
        view_->setUpdatePercent(point.overallPercent);
    });

    // Every release of the guard ends a device action, whichever handler held it: a close
    // asked for meanwhile is carried out (or, after an update, announced) from here.
    program_.guard.setReleaseListener([this] { deviceActionEnded(); });

    connectHandlers();
    ispPage->bind(dialogs_, *view_,
                  {.reloadFile = [this] { return reloadIspFile(); },
                   .fileReady = [this] { return ispFileReady(); }});
    // A person waits for the device from the moment the window is there: the monitor's first
    // tick runs as soon as the window has been shown, not a whole interval later, and the
    // timer counts its intervals from there. A stopped timer (detection driven by hand) stays
    // stopped.
    installEventFilter(new OnFirstShow(this, [this] {
        if (monitorTimer->isActive()) {
            monitorTimer->stop();
            runHandler(dialogs_, [this] { onMonitorTick(); });
            monitorTimer->start();
        }
    }));
    monitorTimer->start();
    setUpAtStart();
}

MainWindow::~MainWindow() {
    program_.guard.setReleaseListener(nullptr);
}

void MainWindow::connectHandlers() {
    const auto handler = [this](void (MainWindow::*method)()) {
        return [this, method] { runHandler(dialogs_, [this, method] { (this->*method)(); }); };
    };
    connect(monitorTimer, &QTimer::timeout, this, handler(&MainWindow::onMonitorTick));
    connect(updatePanel->detectDeviceBox, &QCheckBox::toggled, this,
            handler(&MainWindow::onDetectDeviceClicked));
    connect(updatePanel->fileButton, &QPushButton::clicked, this,
            handler(&MainWindow::onFileButtonClicked));
    connect(updatePanel->startButton, &QPushButton::clicked, this,
            handler(&MainWindow::onStartClicked));
    connect(updatePanel->aboutButton, &QPushButton::clicked, this, handler(&MainWindow::showAbout));
    connect(ispPage->wholeFlashRadio, &QRadioButton::clicked, this,
            handler(&MainWindow::onRangeClicked));
    connect(ispPage->assignedRangeRadio, &QRadioButton::clicked, this,
            handler(&MainWindow::onRangeClicked));
    connect(ispPage->ispSaveButton, &QPushButton::clicked, this,
            handler(&MainWindow::onSaveImageClicked));
    updatePanel->vidEdit->installEventFilter(this);
    updatePanel->pidEdit->installEventFilter(this);

    connect(pageTabs, &QTabWidget::currentChanged, this, handler(&MainWindow::onPageChanged));
}

void MainWindow::onPageChanged() {
    // Only a person makes a tab active: start-up's hiding of the tabs moves the current tab
    // through the hidden pages without a device to talk to.
    if (pageTabs->isVisibleTo(this) && i2cAccessPage_ != nullptr &&
        pageTabs->currentWidget() == i2cAccessPage_) {
        i2cAccessPage_->onPageChanged();
    }
}

void MainWindow::buildPages() {
    if (registerPage_ != nullptr) {
        return;
    }
    const Scale& s = scale_;
    registerPage_ = new RegisterPage(pageTabs, s);
    i2cAccessPage_ = new I2cAccessPage(pageTabs, s);
    parameterPage_ = new ParameterPage(pageTabs, s, program_);
    informationPage_ = new InformationPage(pageTabs, s);
    binFilePage_ = new BinFilePage(pageTabs, s, program_);
    // the page control's order: Register, I2C Access, ISP, Parameter, Information, Gen. Bin File
    pageTabs->insertTab(0, registerPage_, QStringLiteral("Register"));
    pageTabs->insertTab(1, i2cAccessPage_, QStringLiteral("I2C Access"));
    pageTabs->addTab(parameterPage_, QStringLiteral("Parameter"));
    pageTabs->addTab(informationPage_, QStringLiteral("Information"));
    pageTabs->addTab(binFilePage_, QStringLiteral("Gen. Bin File"));

    const auto handler = [this](void (MainWindow::*method)()) {
        return [this, method] { runHandler(dialogs_, [this, method] { (this->*method)(); }); };
    };
    parameterPage_->bind(dialogs_);
    binFilePage_->bind(dialogs_, [this] { imageLoadedOnBinFilePage(); });
    connect(binFilePage_->saveImageButton, &QPushButton::clicked, this,
            handler(&MainWindow::onSaveImageClicked));
    registerPage_->bind(program_, dialogs_);
    i2cAccessPage_->bind(program_, dialogs_);
    informationPage_->bind(program_, dialogs_);
    informationPage_->specialI2cGroup->bind(program_, dialogs_, i2cAccessPage_->addressEdit);

    // What start-up shows on these pages: the grids' headings and the record it starts with
    // (program_.deviceParameters, set at start-up). Until the engineering pages are shown they
    // stay hidden, as start-up leaves them.
    fillGridHeadings(*registerPage_->registerGrid);
    fillGridHeadings(*i2cAccessPage_->registerGrid);
    parameterPage_->showParameters();
    if (!engineeringShown_) {
        for (QWidget* page :
             {static_cast<QWidget*>(registerPage_), static_cast<QWidget*>(i2cAccessPage_),
              static_cast<QWidget*>(parameterPage_), static_cast<QWidget*>(informationPage_),
              static_cast<QWidget*>(binFilePage_)}) {
            pageTabs->setTabVisible(pageTabs->indexOf(page), false);
        }
    }
}

RegisterPage* MainWindow::registerPage() {
    buildPages();
    return registerPage_;
}

I2cAccessPage* MainWindow::i2cAccessPage() {
    buildPages();
    return i2cAccessPage_;
}

ParameterPage* MainWindow::parameterPage() {
    buildPages();
    return parameterPage_;
}

InformationPage* MainWindow::informationPage() {
    buildPages();
    return informationPage_;
}

BinFilePage* MainWindow::binFilePage() {
    buildPages();
    return binFilePage_;
}

void MainWindow::showEngineeringPages() {
    engineeringShown_ = true;
    buildPages();
    for (int i = 0; i < pageTabs->count(); ++i) {
        pageTabs->setTabVisible(i, true);
    }
    pageTabs->setCurrentWidget(registerPage_);
    // The shipped start-up hides the flash bench's own controls; whoever asks for the
    // engineering pages wants to use them.
    IspPage& isp = *ispPage;
    for (QWidget* w : std::initializer_list<QWidget*>{
             isp.rangeGroup, isp.ispModeBox, isp.protectBox, isp.readFileBox, isp.eraseBox,
             isp.blankCheckBox, isp.programBox, isp.verifyBox, isp.functionTestGroup}) {
        w->show();
    }
    // below the update panel and its notes, so that nothing overlaps; where the screen is too
    // low for the whole page, the page scrolls
    pageTabs->resize(scale_(585), scale_(489));
    if (pageScroller_ == nullptr) {
        pageScroller_ = new QScrollArea(this);
        pageScroller_->setObjectName(QStringLiteral("engineeringPagesScroller"));
        pageScroller_->setFrameShape(QFrame::NoFrame);
        pageScroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        pageScroller_->setWidgetResizable(false);
        pageScroller_->setWidget(pageTabs);
    }
    pageTabs->show();
    pageScroller_->show();
    resize(1, 1);  // grown to what the layout needs below
    layOutBelowPanel();
}

int MainWindow::screenPixelsPerInch() const {
    if (pixelsPerInch_) {
        return *pixelsPerInch_;
    }
    return qRound(logicalDpiX() * devicePixelRatioF());
}

int MainWindow::toLogical(int pixels) const {
    return qRound(pixels / devicePixelRatioF());
}

void MainWindow::resizeInPixels(int width, int height) {
    resize(toLogical(width), toLogical(height));
}

void MainWindow::setUpAtStart() {
    // The order matters: the detection switch reads the VID/PID edits, the page defaults are
    // in place before the pages are hidden, and the built-in block goes in last.
    const int extra = sizeForFullLayout();
    setWindowTitle(qs(program_.windowTitle));
    applyBenchDefaults();
    clearMonitorFlags();
    showSearchedIdentity();
    switchDetectionOn();
    showStartParameters();
    showDefaultIdentity();
    shrinkToUpdatePanel(extra);
    hideEngineeringControls();
    layOutUpdatePanel();
    setUpdatePanelFonts();
    putBuiltInBlockInImages();
    // from here a long text wraps and pushes what is below it down, and the window grows
    updatePanel->followTexts();
    updatePanel->installEventFilter(this);
    layOutBelowPanel();
}

int MainWindow::sizeForFullLayout() {
    // The full layout with the pages, by the screen's density; the shipped window shrinks
    // from it, and a dense screen adds the same extra size to the shipped sizes.
    if (screenPixelsPerInch() >= kLargeSetPixelsPerInch) {
        resizeInPixels(kLargeWidth, kLargeFullHeight);
        return kLargeExtra;
    }
    resizeInPixels(kSmallWidth, kSmallFullHeight);
    return 0;
}

void MainWindow::applyBenchDefaults() {
    // The flash bench's Auto run does everything but protect, over the whole flash, until an
    // engineer says otherwise; the VID/PID the monitor searches by start at their defaults.
    IspPage& isp = *ispPage;
    isp.ispModeBox->setChecked(true);
    isp.protectBox->setChecked(false);
    for (QCheckBox* box :
         {isp.readFileBox, isp.eraseBox, isp.blankCheckBox, isp.programBox, isp.verifyBox}) {
        box->setChecked(true);
    }
    isp.wholeFlashRadio->setChecked(true);
    onRangeClicked();
    isp.rangeSizeEdit->setText(qs(kRangeFieldDefault));
    isp.rangeStartEdit->setText(qs(kRangeFieldDefault));
    program_.vidText = kVidDefault;
    program_.pidText = kPidDefault;
}

void MainWindow::clearMonitorFlags() {
    // The monitor starts switched off and with no update running; the detection switch below
    // turns it on.
    monitor_->detectionOn = false;
    program_.flags.updateRunning = false;
}

void MainWindow::showSearchedIdentity() {
    // Switching detection on takes the identity to search for from the VID/PID edits: they
    // must hold it first.
    updatePanel->vidEdit->setText(qs(program_.vidText));
    updatePanel->pidEdit->setText(qs(program_.pidText));
}

void MainWindow::switchDetectionOn() {
    // Checking the box runs its handler, which switches the monitor on, as a click would.
    updatePanel->detectDeviceBox->setChecked(true);
}

void MainWindow::showStartParameters() {
    // The parameter page shows a record before any has come from the device.
    program_.deviceParameters = kStartParameters;
    if (parameterPage_ != nullptr) {
        parameterPage_->showParameters();
    }  // else shown when the page is built
}

void MainWindow::showDefaultIdentity() {
    // The edits are written a second time, with the defaults themselves rather than the
    // monitor's copy: whatever the detection switch and the parameter page did in between,
    // the (hidden) edits end up showing the default identity.
    updatePanel->vidEdit->setText(qs(kVidDefault));
    updatePanel->pidEdit->setText(qs(kPidDefault));
}

void MainWindow::shrinkToUpdatePanel(int extra) {
    // The shipped window is the update panel alone; the pages other than ISP are built (with
    // their tabs hidden) only when wanted.
    pageTabs->hide();
    pageTabs->resize(pageTabs->width(), toLogical(kShippedPageControlHeight + extra));
    resizeInPixels(kSmallWidth + extra, kShippedHeight + extra);
    growToHoldUpdatePanel();
}

void MainWindow::hideEngineeringControls() {
    // The flash bench keeps only its instruction group; the update panel hides its detection
    // controls and, until it is laid out again below, its file controls.
    IspPage& isp = *ispPage;
    for (QWidget* w : std::initializer_list<QWidget*>{
             isp.rangeGroup, isp.flashCommandGroup, isp.ispModeBox, isp.protectBox, isp.readFileBox,
             isp.eraseBox, isp.blankCheckBox, isp.programBox, isp.verifyBox,
             isp.functionTestGroup}) {
        w->hide();
    }
    isp.flashCommandGroup->show();
    for (QWidget* w : std::initializer_list<QWidget*>{
             updatePanel->fileButton, updatePanel->firmwareFileBox, updatePanel->detectDeviceBox,
             updatePanel->vidEdit, updatePanel->pidEdit, updatePanel->firmwareVersionLabel}) {
        w->hide();
    }
}

void MainWindow::layOutUpdatePanel() {
    // The shipped panel: the presence mark top left, the status line lower, the file
    // controls and the firmware version shown again.
    const Scale& s = scale_;
    updatePanel->presenceIndicator->move(s(20), s(8));
    updatePanel->resize(updatePanel->width(), s(120));
    setCaption(updatePanel->updateStatusLabel, QString());
    updatePanel->resize(updatePanel->width(), s(kShippedPanelHeight));
    updatePanel->updateStatusLabel->move(updatePanel->updateStatusLabel->x(), s(75));
    updatePanel->fileButton->show();
    updatePanel->firmwareFileBox->show();
    updatePanel->firmwareVersionLabel->show();
}

void MainWindow::setUpdatePanelFonts() {
    // The update panel's texts are read by people, not engineers: a larger face than the
    // window's.
    for (QWidget* w : std::initializer_list<QWidget*>{
             updatePanel->updateFileStatus, updatePanel->deviceStatusLabel,
             updatePanel->updateStatusLabel, updatePanel->firmwareVersionLabel,
             updatePanel->fileButton}) {
        QFont f = w->font();
        f.setFamily(qs(kPanelFont));
        f.setPointSize(kPanelFontSize);
        w->setFont(f);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            label->adjustSize();
        }
    }
    QFont comboFont = updatePanel->firmwareFileBox->font();
    comboFont.setFamily(qs(kPanelFont));
    updatePanel->firmwareFileBox->setFont(comboFont);
}

void MainWindow::putBuiltInBlockInImages() {
    // As " Save" does: from here on the first 32 KiB of the firmware image and of the bin-file
    // page's working copy hold the built-in user-parameter block, ready for that page to edit;
    // both lengths are still 0, so no flash operation reaches it before a file is loaded. (No
    // file is loaded yet: the panel has nothing to say of it.)
    copyBuiltInBlock(*program_.flashImage, *program_.modifyImage);
}

void MainWindow::growToHoldUpdatePanel() {
    // The fixed sizes hold the panel at 96 and 120 pixels per inch; on denser screens the
    // scaled panel would be cut off, Start and the file list first.
    const int margin = scale_(kPanelMargin);
    const QSize needed(updatePanel->geometry().right() + 1 + margin,
                       updatePanel->y() + scale_(kShippedPanelHeight) + margin);
    resize(size().expandedTo(needed));
}

void MainWindow::closeDeviceOnExit() {
    if (program_.usb.isFound()) {
        program_.usb.closeDevice();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the channel under a running update would leave the chip in ISP mode with its
    // flash half written and unprotected: the window closes once the update has ended.
    const bool updating = program_.flags.updateRunning;
    if (program_.guard.busy() || updating) {
        closePending_ = true;
        closePendingOnUpdate_ = closePendingOnUpdate_ || updating;
        showCloseNote(updating ? QStringLiteral("The update is still running: the window stays "
                                                "open until it has ended, to show its result.")
                               : QStringLiteral("The window will close when the device is free."));
        event->ignore();
        return;
    }
    closeDeviceOnExit();
    event->accept();
}

void MainWindow::deviceActionEnded() {
    if (!closePending_ || program_.guard.busy() || program_.flags.updateRunning) {
        return;
    }
    closePending_ = false;
    if (closePendingOnUpdate_) {
        // Closing now would take the result away before anyone read it: the window stays,
        // and the next close request closes it.
        closePendingOnUpdate_ = false;
        showCloseNote(QStringLiteral("The update has ended. Close the window again to quit."));
        return;
    }
    close();
}

void MainWindow::showCloseNote(const QString& text) {
    showNote(closeNote, text);
}

void MainWindow::showNote(QLabel* note, const QString& text) {
    // a note wraps and takes the lines its whole text needs: nothing of it lives only in a
    // tooltip
    note->setToolTip(QString());
    if (text.isEmpty()) {
        note->clear();
        note->hide();
    } else {
        note->setText(text);
        note->show();
    }
    layOutBelowPanel();
}

void MainWindow::layOutBelowPanel() {
    // The notes follow the update panel, each as tall as its text, and the engineering pages
    // (when shown) follow the notes' rows; the window grows to show them all and never
    // shrinks below what shows every control.
    const Scale& s = scale_;
    int y = std::max(s(kNotesTop), updatePanel->geometry().bottom() + 1 + s(4));
    for (QLabel* note : {loadWarningsNote, closeNote, stopNote, historyNote, firmwareStateNote}) {
        if (note->isHidden()) {
            continue;
        }
        const int width = s(513);
        note->setGeometry(s(32), y, width, std::max(s(16), note->heightForWidth(width)));
        y = note->geometry().bottom() + 1 + s(2);
    }
    int bottom = std::max(updatePanel->geometry().bottom(), y - s(2));
    if (pageScroller_ != nullptr && !pageScroller_->isHidden()) {
        // below the panel and the notes shown
        const int top = y;
        const QSize pages = pageTabs->size();
        const int frame = 2 * pageScroller_->frameWidth();
        const int bar = pageScroller_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        const int fullHeight = pages.height() + frame;
        // the window fits the screen; the pages scroll in what is left of it
        const int room = std::max(s(120), maxWindowHeight() - top - s(kPanelMargin));
        const int height = std::min(fullHeight, room);
        const int width = pages.width() + frame + (height < fullHeight ? bar : 0);
        pageScroller_->setGeometry(s(3), top, width, height);
        bottom = pageScroller_->geometry().bottom();
    }
    int right = updatePanel->geometry().right();
    if (pageScroller_ != nullptr && !pageScroller_->isHidden()) {
        right = std::max(right, pageScroller_->geometry().right());
    }
    const QSize needed(right + 1 + s(kPanelMargin), bottom + 1 + s(kPanelMargin));
    setMinimumSize(needed);
    resize(size().expandedTo(needed));
}

int MainWindow::maxWindowHeight() const {
    // A 768-pixel-high screen less its task bar and the window's title bar, or the screen the
    // window is on when that is smaller.
    // rounded down: a window a pixel taller than the room would not fit
    int available = static_cast<int>((kFitScreenHeight - kTaskBarAndTitle) / devicePixelRatioF());
    if (const QScreen* shown = screen()) {
        available = std::min(available, shown->availableGeometry().height() - kTitleBar);
    }
    return available;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == updatePanel && event->type() == QEvent::Resize) {
        layOutBelowPanel();
    }
    if (event->type() == QEvent::KeyPress &&
        (watched == updatePanel->vidEdit || watched == updatePanel->pidEdit)) {
        onVidPidKeyDown(watched, virtualKey(static_cast<QKeyEvent*>(event)->key()));
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::onMonitorTick() {
    monitor_->tick();
    noticeInterruptedUpdate();
}

void MainWindow::noticeInterruptedUpdate() {
    const std::string path =
        program_.usb.isFound() ? std::string(program_.usb.devicePath()) : std::string();
    if (path == noticedPath_ || program_.flags.updateRunning) {
        return;
    }
    noticedPath_ = path;
    if (historyNote->text().startsWith(QStringLiteral("The last firmware update"))) {
        showNote(historyNote, QString());  // said of a device that is gone
    }
    if (path.empty() || !historyFile_ || program_.usb.getAccessPath() != AccessPath::IspDriver) {
        return;
    }
    const auto read = history::readHistory(*historyFile_);
    const auto updates = history::pairUpdates(read.records);
    for (const auto& device : presentDevices(program_.device.io)) {
        if (device.path != path) {
            continue;
        }
        if (const auto update = history::interruptedUpdateOf(updates, device.port, device.serial)) {
            showNote(historyNote, QString::fromStdString(history::interruptedNotice(*update)));
        }
    }
}

updating::JobSettings MainWindow::jobSettings() {
    updating::JobSettings settings;
    settings.toolVersion = toolVersion_;
    settings.historyFile = historyFile_;
    settings.firmwareFile = origin_.path;
    if (historyFile_ && !origin_.path.empty()) {
        settings.fileSha256 = history::fileSha256(origin_.path);
    }
    settings.historyWarning = [this](const std::string& text) {
        showNote(historyNote, QString::fromStdString(text));
    };
    return settings;
}

QString MainWindow::aboutText() const {
    const QString version =
        toolVersion_.empty() ? QStringLiteral("(version not known)") : qs(toolVersion_);
    return QStringLiteral(
               "norvane-gui %1\n\nFirmware updates and engineering access for USB "
               "audio devices built on the controller chip.\n\nLicence: MIT. "
               "Copyright (c) 2026 The Norvane tool authors. The program comes "
               "without any warranty; see the licence text that comes with it.")
        .arg(version);
}

void MainWindow::showAbout() {
    dialogs_.message(QStringLiteral("About norvane-gui"), aboutText());
}

void MainWindow::readFirmwareVersion() {
    hold::DeviceGuard::Hold hold(program_.guard);
    if (hold.owns()) {
        monitor_->readFirmwareVersion();
    }
}

void MainWindow::onDetectDeviceClicked() {
    monitor_->detectionSwitched();
}

void MainWindow::onVidPidKeyDown(const QObject* sender, int virtualKey) {
    monitor_->onVidPidKeyDown(sender, virtualKey);
}

void MainWindow::onFileButtonClicked() {
    const std::optional<QString> path = dialogs_.openFile(kOpenFirmwareDialog);
    if (!path) {
        return;
    }
    program_.firmware.firmwarePath = ss(*path);
    const bool loaded = readFirmwareFile();
    startAfresh();
    if (loaded) {
        origin_.loaded(ImageSource::FirmwareFile, program_.firmware.firmwarePath);
        updateJob_->sequence().armForNewUpdate();
        setColour(updatePanel->presenceIndicator, kLime);
        showUpdateImage();
        updatePanel->startButton->setEnabled(true);
    } else {
        // the image holds no file now (or one the panel no longer offers): Start stays off
        origin_ = ImageOrigin{};
        setColour(updatePanel->presenceIndicator, buttonFace());
        setCaption(updatePanel->updateFileStatus, qs(kNoUpdatedFile));
        updatePanel->startButton->setEnabled(false);
    }
}

void MainWindow::startAfresh() {
    // the running update owns the status line and the bar
    if (program_.flags.updateRunning) {
        return;
    }
    view_->setStatusStyle(flash::StatusColour::WindowText, flash::kStatusFontSize);
    setCaption(updatePanel->updateStatusLabel, QString());
    updatePanel->updateProgress->hide();
    showNote(stopNote, QString());
}

void MainWindow::showUpdateImage() {
    const FlashImage& image = *program_.flashImage;
    setCaption(updatePanel->updateFileStatus, qs(updateFileStatusText(image, origin_)));
    if (origin_.source != ImageSource::None) {
        setCaption(ispPage->checksumLabel, qs(checksumText(imageChecksum(image))));
    }
}

void MainWindow::imageLoadedOnBinFilePage() {
    origin_.loaded(ImageSource::BinFilePage, program_.modifyPath);
    showUpdateImage();
}

bool MainWindow::reloadIspFile() {
    const std::string named = ss(updatePanel->firmwareFileBox->currentText());
    // a reload that fails keeps the image, and the name, of the file the panel shows
    const ProgramFileResult result =
        reloadProgramFile(*program_.flashImage, program_.firmware, named);
    if (result.outcome == LoadOutcome::EmptyPath) {
        dialogs_.message(qs(kDialogCaption), qs(kProgramFileNotReady));
        return false;
    }
    showFileList();
    showLoadNotes(result);
    if (!result.loaded) {
        return false;
    }
    origin_.loaded(ImageSource::FirmwareFile, program_.firmware.firmwarePath);
    setColour(updatePanel->presenceIndicator, kLime);
    showUpdateImage();
    if (updateJob_->sequence().caption() == flash::StartCaption::Start) {
        updatePanel->startButton->setEnabled(true);
    }
    return true;
}

bool MainWindow::ispFileReady() const {
    return program_.firmware.fileLoaded || !updatePanel->firmwareFileBox->currentText().isEmpty();
}

bool MainWindow::readFirmwareFile() {
    const ProgramFileResult result = readProgramFile(*program_.flashImage, program_.firmware);
    if (result.outcome == LoadOutcome::EmptyPath) {
        dialogs_.message(qs(kDialogCaption), qs(kProgramFileNotReady));
        return false;
    }
    showFileList();
    setCaption(ispPage->checksumLabel, qs(result.checksumText));
    showLoadNotes(result);
    return result.loaded;
}

void MainWindow::showFileList() {
    QComboBox* combo = updatePanel->firmwareFileBox;
    const auto& list = program_.firmware.fileList;
    for (auto i = static_cast<std::size_t>(combo->count()); i < list.size(); ++i) {
        combo->addItem(qs(list[i]));
    }
    combo->setEditText(qs(program_.firmware.comboText));
}

void MainWindow::showLoadNotes(const ProgramFileResult& result) {
    QStringList notes;
    if (!result.loaded && !result.message.empty()) {
        notes << QStringLiteral("Not loaded: ") + qs(result.message);
    }
    QStringList warnings;
    for (const LoadWarning& warning : result.warnings) {
        warnings << QStringLiteral("Warning: ") + qs(warning.text);
    }
    notes << warnings;
    // Whoever confirms an update of this image sees them again.
    view_->setConfirmDetails(warnings.join(QLatin1Char('\n')));
    if (notes.isEmpty()) {
        showNote(loadWarningsNote, QString());
        return;
    }
    // every note on its own line(s), none only in a tooltip
    showNote(loadWarningsNote, notes.join(QLatin1Char('\n')));
}

void MainWindow::onStartClicked() {
    auto& sequence = updateJob_->sequence();
    if (program_.flags.updateRunning) {
        // a click on "Stop" during the run: the running job goes on and hears of it
        static_cast<void>(sequence.onStartClicked());
        return;
    }
    sequence.setSubject(updateSubjectText(*program_.flashImage, origin_));
    const std::string path(program_.usb.devicePath());
    PresentDevice unit =
        updating::presentDeviceAt(program_.device.io, path).value_or(PresentDevice{});
    if (unit.path.empty()) {
        // not on the bus now: the sequence meets that itself and says so
        unit.path = path;
        unit.identity.path = program_.usb.getAccessPath();
    }
    const auto outcome = updateJob_->run(unit, jobSettings());
    view_->setUpdatePercent(std::nullopt);
    // another program holds the device: say which rather than do nothing
    if (outcome.click == flash::UpdateSequence::ClickResult::DeviceBusy &&
        !program_.device.claim.refusal().empty()) {
        setCaption(updatePanel->updateStatusLabel,
                   QString::fromStdString(program_.device.claim.refusal()));
    }
}

void MainWindow::onSaveImageClicked() {
    if (!binFilePage()->onSaveImageClicked() || origin_.source == ImageSource::None) {
        return;
    }
    // The built-in block is now in what Start writes: the panel says so, with the new
    // checksum.
    origin_.builtInBlock = true;
    showUpdateImage();
}

void MainWindow::onRangeClicked() {
    ispPage->onRangeClicked();
}

}  // namespace norvane::ui
