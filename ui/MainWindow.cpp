#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QStringList>
#include <functional>
#include <utility>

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
// Below the update panel: one row each for the load notes and the close note, two for the
// stop note (its warning is read while the update goes on); the engineering pages begin under
// them.
constexpr int kNotesTop = 8 + kShippedPanelHeight + 4;
constexpr int kNoteRowHeight = 18;
constexpr int kNoteRows = 4;
constexpr int kPagesTop = kNotesTop + kNoteRows * kNoteRowHeight + 4;

constexpr std::string_view kVidDefault = "2fc6";
constexpr std::string_view kPidDefault = "f800";
constexpr std::string_view kRangeFieldDefault = "64";
constexpr std::string_view kPanelFont = "Microsoft YaHei UI";
constexpr int kPanelFontSize = 10;

const QColor kNoteColour(160, 82, 0);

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

TForm1::TForm1(ProgramObjects& program, FormOptions options)
    : program_(program),
      dialogs_(std::move(options.dialogs)),
      pixelsPerInch_(options.pixelsPerInch) {
    setObjectName(QStringLiteral("Form1"));
    dialogs_.completeWithDefaults(this);
    scale_ = layoutScale(screenPixelsPerInch(), devicePixelRatioF());
    const Scale& s = scale_;

    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(s(11));
    setFont(font);
    setColour(this, buttonFace());

    MainPageControl = new QTabWidget(this);
    MainPageControl->setObjectName(QStringLiteral("MainPageControl"));
    place(MainPageControl, s, 3, 40, 585, 489);
    TabSheet1 = new RegisterPage(MainPageControl, s);
    PageMI2CCtrl = new I2cAccessPage(MainPageControl, s);
    PageISPCtrl = new IspPage(MainPageControl, s, program_);
    Parameter = new ParameterPage(MainPageControl, s, program_);
    Information = new InformationPage(MainPageControl, s);
    BinFile = new BinFilePage(MainPageControl, s, program_);
    MainPageControl->addTab(TabSheet1, QStringLiteral("Register"));
    MainPageControl->addTab(PageMI2CCtrl, QStringLiteral("I2C Access"));
    MainPageControl->addTab(PageISPCtrl, QStringLiteral("ISP"));
    MainPageControl->addTab(Parameter, QStringLiteral("Parameter"));
    MainPageControl->addTab(Information, QStringLiteral("Information"));
    MainPageControl->addTab(BinFile, QStringLiteral("Gen. Bin File"));

    pnlUSB = new UpdatePanel(this, s);

    lblLoadWarnings = new QLabel(this);
    lblLoadWarnings->setObjectName(QStringLiteral("lblLoadWarnings"));
    lblLoadWarnings->setGeometry(s(32), s(kNotesTop), s(513), s(16));
    QFont noteFont = lblLoadWarnings->font();
    noteFont.setPixelSize(s(11));
    lblLoadWarnings->setFont(noteFont);
    QPalette notePalette = lblLoadWarnings->palette();
    notePalette.setColor(QPalette::WindowText, kNoteColour);
    lblLoadWarnings->setPalette(notePalette);
    lblLoadWarnings->hide();

    lblCloseNote = new QLabel(this);
    lblCloseNote->setObjectName(QStringLiteral("lblCloseNote"));
    lblCloseNote->setGeometry(s(32), s(kNotesTop + kNoteRowHeight), s(513), s(16));
    lblCloseNote->setFont(noteFont);
    lblCloseNote->hide();

    lblStopNote = new QLabel(this);
    lblStopNote->setObjectName(QStringLiteral("lblStopNote"));
    lblStopNote->setGeometry(s(32), s(kNotesTop + 2 * kNoteRowHeight), s(513),
                             s(kNoteRowHeight + 16));
    lblStopNote->setFont(noteFont);
    lblStopNote->setWordWrap(true);
    lblStopNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette stopPalette = lblStopNote->palette();
    stopPalette.setColor(QPalette::WindowText, kNoteColour);
    lblStopNote->setPalette(stopPalette);
    lblStopNote->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerStartMs);

    monitor_ = std::make_unique<DeviceMonitor>(program_, *pnlUSB, *Timer1);
    view_ = std::make_unique<QtFlashView>(*this, *pnlUSB, dialogs_);
    view_->setStopNoteHandler([this](const QString& text) { showNote(lblStopNote, text); });
    updateSequence_ = std::make_unique<flash::UpdateSequence>(program_.chip, *view_,
                                                              program_.flashState, program_.flags,
                                                              program_.guard, *program_.flashImage);

    // Every release of the guard ends a device action, whichever handler held it: a close
    // asked for meanwhile is carried out (or, after an update, announced) from here.
    program_.guard.setReleaseListener([this] { deviceActionEnded(); });

    connectHandlers();
    Parameter->bind(dialogs_);
    BinFile->bind(dialogs_, [this] { imageLoadedOnBinFilePage(); });
    PageISPCtrl->bind(dialogs_, *view_,
                      {.reloadFile = [this] { return reloadIspFile(); },
                       .fileReady = [this] { return ispFileReady(); }});
    // A person waits for the device from the moment the window is there: the monitor's first
    // tick runs as soon as the window has been shown, not a whole interval later, and the
    // timer counts its intervals from there. A stopped timer (detection driven by hand) stays
    // stopped.
    installEventFilter(new OnFirstShow(this, [this] {
        if (Timer1->isActive()) {
            Timer1->stop();
            runHandler(dialogs_, [this] { Timer1Timer(); });
            Timer1->start();
        }
    }));
    Timer1->start();
    FormCreate();
}

TForm1::~TForm1() {
    program_.guard.setReleaseListener(nullptr);
}

void TForm1::connectHandlers() {
    const auto handler = [this](void (TForm1::*method)()) {
        return [this, method] { runHandler(dialogs_, [this, method] { (this->*method)(); }); };
    };
    connect(Timer1, &QTimer::timeout, this, handler(&TForm1::Timer1Timer));
    connect(pnlUSB->chkDetectUSB, &QCheckBox::toggled, this, handler(&TForm1::chkDetectUSBClick));
    connect(pnlUSB->USBLoadFileBitBtn, &QPushButton::clicked, this,
            handler(&TForm1::USBLoadFileBitBtnClick));
    connect(pnlUSB->btnSimpleAuto, &QPushButton::clicked, this,
            handler(&TForm1::btnSimpleAutoClick));
    connect(PageISPCtrl->rbnRange0, &QRadioButton::clicked, this, handler(&TForm1::rbnRangeClick));
    connect(PageISPCtrl->rbnRange1, &QRadioButton::clicked, this, handler(&TForm1::rbnRangeClick));
    connect(PageISPCtrl->Button1, &QPushButton::clicked, this, handler(&TForm1::btnSaveBinClick));
    connect(BinFile->btnSaveBin, &QPushButton::clicked, this, handler(&TForm1::btnSaveBinClick));
    pnlUSB->lbledtVID->installEventFilter(this);
    pnlUSB->lbledtPID->installEventFilter(this);

    TabSheet1->bind(program_, dialogs_);
    PageMI2CCtrl->bind(program_, dialogs_);
    Information->bind(program_, dialogs_);
    Information->GroupBox7->bind(program_, dialogs_, PageMI2CCtrl->edtMI2CAddr);
    connect(MainPageControl, &QTabWidget::currentChanged, this,
            handler(&TForm1::MainPageControlChange));
}

void TForm1::MainPageControlChange() {
    // Only a person makes a tab active: start-up's hiding of the tabs moves the current tab
    // through the hidden pages without a device to talk to.
    if (MainPageControl->isVisibleTo(this) && MainPageControl->currentWidget() == PageMI2CCtrl) {
        PageMI2CCtrl->MainPageControlChange();
    }
}

void TForm1::showEngineeringPages() {
    for (int i = 0; i < MainPageControl->count(); ++i) {
        MainPageControl->setTabVisible(i, true);
    }
    MainPageControl->setCurrentWidget(TabSheet1);
    // The shipped start-up hides the flash bench's own controls; whoever asks for the
    // engineering pages wants to use them.
    IspPage& isp = *PageISPCtrl;
    for (QWidget* w : std::initializer_list<QWidget*>{
             isp.gbxISPRange, isp.chkISPMode, isp.chkProtect, isp.chkReadFile, isp.chkErase,
             isp.chkBlank, isp.chkProgram, isp.chkVerify, isp.GroupBox1}) {
        w->show();
    }
    const bool large = screenPixelsPerInch() >= kLargeSetPixelsPerInch;
    resizeInPixels(large ? kLargeWidth : kSmallWidth, large ? kLargeFullHeight : kSmallFullHeight);
    // below the update panel and its notes, so that nothing overlaps
    place(MainPageControl, scale_, 3, kPagesTop, 585, 489);
    MainPageControl->show();
    resize(size().expandedTo(QSize(MainPageControl->geometry().right() + scale_(kPanelMargin),
                                   MainPageControl->geometry().bottom() + scale_(kPanelMargin))));
}

int TForm1::screenPixelsPerInch() const {
    if (pixelsPerInch_) {
        return *pixelsPerInch_;
    }
    return qRound(logicalDpiX() * devicePixelRatioF());
}

int TForm1::toLogical(int pixels) const {
    return qRound(pixels / devicePixelRatioF());
}

void TForm1::resizeInPixels(int width, int height) {
    resize(toLogical(width), toLogical(height));
}

void TForm1::FormCreate() {
    // 1. Window size of the full layout by the screen's density.
    int extra = 0;
    if (screenPixelsPerInch() >= kLargeSetPixelsPerInch) {
        resizeInPixels(kLargeWidth, kLargeFullHeight);
        extra = kLargeExtra;
    } else {
        resizeInPixels(kSmallWidth, kSmallFullHeight);
    }

    // 2.
    setWindowTitle(qs(program_.windowTitle));

    // 3. Engineering defaults.
    IspPage& isp = *PageISPCtrl;
    isp.chkISPMode->setChecked(true);
    isp.chkProtect->setChecked(false);
    for (QCheckBox* box :
         {isp.chkReadFile, isp.chkErase, isp.chkBlank, isp.chkProgram, isp.chkVerify}) {
        box->setChecked(true);
    }
    isp.rbnRange0->setChecked(true);
    rbnRangeClick();
    isp.lbledISPRange->setText(qs(kRangeFieldDefault));
    isp.lbledISPStart->setText(qs(kRangeFieldDefault));
    program_.vidText = kVidDefault;
    program_.pidText = kPidDefault;

    // 4.
    fillGridHeadings(*TabSheet1->RegStringGrid1);
    fillGridHeadings(*PageMI2CCtrl->StringGridMIIC);

    // 5.
    MainPageControl->setCurrentWidget(TabSheet1);

    // 6.
    monitor_->detectionOn = false;
    program_.flags.updateRunning = false;

    // 7.
    pnlUSB->lbledtVID->setText(qs(program_.vidText));
    pnlUSB->lbledtPID->setText(qs(program_.pidText));

    // 8. Checking the box runs its handler, which switches the monitor on.
    pnlUSB->chkDetectUSB->setChecked(true);

    // 9.
    program_.DeviceParameters = kStartParameters;
    Parameter->showParameters();

    // 10.
    pnlUSB->lbledtVID->setText(qs(kVidDefault));
    pnlUSB->lbledtPID->setText(qs(kPidDefault));

    // 11. Shipped configuration: the update panel alone.
    for (QWidget* page : {static_cast<QWidget*>(TabSheet1), static_cast<QWidget*>(PageMI2CCtrl),
                          static_cast<QWidget*>(Parameter), static_cast<QWidget*>(Information),
                          static_cast<QWidget*>(BinFile)}) {
        MainPageControl->setTabVisible(MainPageControl->indexOf(page), false);
    }
    MainPageControl->hide();
    MainPageControl->resize(MainPageControl->width(), toLogical(kShippedPageControlHeight + extra));
    resizeInPixels(kSmallWidth + extra, kShippedHeight + extra);
    growToHoldUpdatePanel();

    // 12.
    for (QWidget* w : std::initializer_list<QWidget*>{
             isp.gbxISPRange, isp.gbxFlashCMD, isp.chkISPMode, isp.chkProtect, isp.chkReadFile,
             isp.chkErase, isp.chkBlank, isp.chkProgram, isp.chkVerify, isp.GroupBox1}) {
        w->hide();
    }
    isp.gbxFlashCMD->show();
    for (QWidget* w : std::initializer_list<QWidget*>{
             pnlUSB->USBLoadFileBitBtn, pnlUSB->cbxReadISPFile, pnlUSB->chkDetectUSB,
             pnlUSB->lbledtVID, pnlUSB->lbledtPID, pnlUSB->lblFWVer}) {
        w->hide();
    }

    // 13.
    const Scale& s = scale_;
    pnlUSB->pnlUSBExist->move(s(20), s(8));
    pnlUSB->resize(pnlUSB->width(), s(120));
    setCaption(pnlUSB->lblISPProcStatus, QString());
    pnlUSB->resize(pnlUSB->width(), s(kShippedPanelHeight));
    pnlUSB->lblISPProcStatus->move(pnlUSB->lblISPProcStatus->x(), s(75));
    pnlUSB->USBLoadFileBitBtn->show();
    pnlUSB->cbxReadISPFile->show();
    pnlUSB->lblFWVer->show();

    // 14. Fonts of the update panel.
    for (QWidget* w : std::initializer_list<QWidget*>{
             pnlUSB->lblUpdaeFileStatus, pnlUSB->lblDetectDevice, pnlUSB->lblISPProcStatus,
             pnlUSB->lblFWVer, pnlUSB->USBLoadFileBitBtn}) {
        QFont f = w->font();
        f.setFamily(qs(kPanelFont));
        f.setPointSize(kPanelFontSize);
        w->setFont(f);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            label->adjustSize();
        }
    }
    QFont comboFont = pnlUSB->cbxReadISPFile->font();
    comboFont.setFamily(qs(kPanelFont));
    pnlUSB->cbxReadISPFile->setFont(comboFont);

    // 15.
    btnSaveBinClick();
}

void TForm1::growToHoldUpdatePanel() {
    // The fixed sizes hold the panel at 96 and 120 pixels per inch; on denser screens the
    // scaled panel would be cut off, Start and the file list first.
    const int margin = scale_(kPanelMargin);
    const QSize needed(pnlUSB->geometry().right() + 1 + margin,
                       pnlUSB->y() + scale_(kShippedPanelHeight) + margin);
    resize(size().expandedTo(needed));
}

void TForm1::FormClose() {
    if (program_.usb.isFound()) {
        program_.usb.closeDevice();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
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
    FormClose();
    event->accept();
}

void TForm1::deviceActionEnded() {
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

void TForm1::showCloseNote(const QString& text) {
    showNote(lblCloseNote, text);
}

void TForm1::showNote(QLabel* note, const QString& text) {
    if (text.isEmpty()) {
        note->clear();
        note->setToolTip(QString());
        note->hide();
        return;
    }
    // a note wraps within its rows, or else is elided; one that does not fit whole has its
    // whole text as its tooltip
    if (note->wordWrap()) {
        note->setText(text);
        note->setToolTip(note->heightForWidth(note->width()) > note->height() ? text : QString());
    } else {
        const QString shown = note->fontMetrics().elidedText(text, Qt::ElideRight, note->width());
        note->setText(shown);
        note->setToolTip(shown == text ? QString() : text);
    }
    note->show();
    // The note lies below the update panel: the window grows to show it.
    const QSize needed(width(), note->geometry().bottom() + 1 + scale_(4));
    resize(size().expandedTo(needed));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        (watched == pnlUSB->lbledtVID || watched == pnlUSB->lbledtPID)) {
        lbledtVIDPIDKeyDown(watched, virtualKey(static_cast<QKeyEvent*>(event)->key()));
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::Timer1Timer() {
    monitor_->tick();
}

void TForm1::GetFWVersion() {
    flash::DeviceGuard::Hold hold(program_.guard);
    if (hold.owns()) {
        monitor_->readFirmwareVersion();
    }
}

void TForm1::chkDetectUSBClick() {
    monitor_->detectionSwitched();
}

void TForm1::lbledtVIDPIDKeyDown(const QObject* sender, int virtualKey) {
    monitor_->vidPidKeyDown(sender, virtualKey);
}

void TForm1::USBLoadFileBitBtnClick() {
    const std::optional<QString> path = dialogs_.openFile(OpenBinFileDialog);
    if (!path) {
        return;
    }
    program_.firmware.firmwarePath = ss(*path);
    const bool loaded = ReadProgramFile();
    startAfresh();
    if (loaded) {
        origin_.loaded(ImageSource::FirmwareFile, program_.firmware.firmwarePath);
        updateSequence_->armForNewUpdate();
        setColour(pnlUSB->pnlUSBExist, kLime);
        showUpdateImage();
        pnlUSB->btnSimpleAuto->setEnabled(true);
    } else {
        // the image holds no file now (or one the panel no longer offers): Start stays off
        origin_ = ImageOrigin{};
        setColour(pnlUSB->pnlUSBExist, buttonFace());
        setCaption(pnlUSB->lblUpdaeFileStatus, qs(kNoUpdatedFile));
        pnlUSB->btnSimpleAuto->setEnabled(false);
    }
}

void TForm1::startAfresh() {
    // the running update owns the status line and the bar
    if (program_.flags.updateRunning) {
        return;
    }
    view_->setStatusStyle(flash::StatusColour::WindowText, flash::kStatusFontSize);
    setCaption(pnlUSB->lblISPProcStatus, QString());
    pnlUSB->prgUpdate->hide();
    showNote(lblStopNote, QString());
}

void TForm1::showUpdateImage() {
    const FlashImage& image = *program_.flashImage;
    setCaption(pnlUSB->lblUpdaeFileStatus, qs(updateFileStatusText(image, origin_)));
    if (origin_.source != ImageSource::None) {
        setCaption(PageISPCtrl->lblUSBChecksum, qs(checksumText(imageChecksum(image))));
    }
}

void TForm1::imageLoadedOnBinFilePage() {
    origin_.loaded(ImageSource::BinFilePage, program_.modifyPath);
    showUpdateImage();
}

bool TForm1::reloadIspFile() {
    const std::string named = ss(pnlUSB->cbxReadISPFile->currentText());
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
    setColour(pnlUSB->pnlUSBExist, kLime);
    showUpdateImage();
    if (updateSequence_->caption() == flash::StartCaption::Start) {
        pnlUSB->btnSimpleAuto->setEnabled(true);
    }
    return true;
}

bool TForm1::ispFileReady() const {
    return program_.firmware.fileLoaded || !pnlUSB->cbxReadISPFile->currentText().isEmpty();
}

bool TForm1::ReadProgramFile() {
    const ProgramFileResult result = readProgramFile(*program_.flashImage, program_.firmware);
    if (result.outcome == LoadOutcome::EmptyPath) {
        dialogs_.message(qs(kDialogCaption), qs(kProgramFileNotReady));
        return false;
    }
    showFileList();
    setCaption(PageISPCtrl->lblUSBChecksum, qs(result.checksumText));
    showLoadNotes(result);
    return result.loaded;
}

void TForm1::showFileList() {
    QComboBox* combo = pnlUSB->cbxReadISPFile;
    const auto& list = program_.firmware.fileList;
    for (auto i = static_cast<std::size_t>(combo->count()); i < list.size(); ++i) {
        combo->addItem(qs(list[i]));
    }
    combo->setEditText(qs(program_.firmware.comboText));
}

void TForm1::showLoadNotes(const ProgramFileResult& result) {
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
        lblLoadWarnings->clear();
        lblLoadWarnings->setToolTip(QString());
        lblLoadWarnings->hide();
        return;
    }
    QString first = notes.constFirst();
    if (notes.size() > 1) {
        first += QStringLiteral("  (+%1 more, see tooltip)").arg(notes.size() - 1);
    }
    lblLoadWarnings->setText(first);
    lblLoadWarnings->setToolTip(notes.join(QLatin1Char('\n')));
    lblLoadWarnings->show();
}

void TForm1::btnSimpleAutoClick() {
    if (!program_.flags.updateRunning) {
        updateSequence_->setSubject(updateSubjectText(*program_.flashImage, origin_));
    }
    const auto result = updateSequence_->onStartClicked();
    // another program holds the device: say which rather than do nothing
    if (result == flash::UpdateSequence::ClickResult::DeviceBusy &&
        !program_.device.claim.refusal().empty()) {
        setCaption(pnlUSB->lblISPProcStatus,
                   QString::fromStdString(program_.device.claim.refusal()));
    }
}

void TForm1::btnSaveBinClick() {
    if (!BinFile->btnSaveBinClick() || origin_.source == ImageSource::None) {
        return;
    }
    // The built-in block is now in what Start writes: the panel says so, with the new
    // checksum.
    origin_.builtInBlock = true;
    showUpdateImage();
}

void TForm1::rbnRangeClick() {
    PageISPCtrl->rbnRangeClick();
}

}  // namespace norvane::ui
