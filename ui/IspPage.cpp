// SPDX-License-Identifier: MIT
#include "ui/IspPage.h"

#include <QKeyEvent>
#include <stdexcept>
#include <vector>

#include "device/ChannelLease.h"
#include "flash/FlashOperations.h"
#include "ui/Conversion.h"

namespace norvane::ui {

namespace {

using flash::kAllRangeSize;
using flash::kAllRangeStart;

using flash::kDeviceBusyText;
// Step texts of the ISP toggle when the chip did not take it.
constexpr std::string_view kEnterIspFailText = "Enter ISP Fail";
constexpr std::string_view kExitIspFailText = "Exit ISP Fail";

}  // namespace

// Builds the controls as child widgets at fixed design positions, which the helpers are given
// together with the scale. Nothing is connected here and auto_, view_ and dialogs_ stay null, so
// bind must run before a handler or autoSequence() is used. The page keeps a reference to the
// program objects, so they must outlive it.
IspPage::IspPage(QWidget* parent, const Scale& s, ProgramObjects& program)
    : QWidget(parent), program_(program) {
    setObjectName(QStringLiteral("PageISPCtrl"));

    autoButton = makeButton(this, s, "btnUSBISPAuto", QStringLiteral("Auto"), 8, 8);
    processStatusLabel = makeLabel(this, s, "lblUSBProcessInfo", QStringLiteral("Status:"), 96, 6);
    processAddressLabel =
        makeLabel(this, s, "lblUSBISPProcess", QStringLiteral("Process Addr: 0x000000"), 96, 24);
    checksumLabel = makeLabel(this, s, "lblUSBChecksum", QStringLiteral("Checksum :"), 96, 42);
    statusRegisterLabel =
        makeLabel(this, s, "lblUSBISPStatusReg", QStringLiteral("Status Register: 0x00"), 300, 42);

    ispModeBox = makeCheck(this, s, "chkISPMode", QStringLiteral("ISP Mode"), 8, 66);
    readFileBox = makeCheck(this, s, "chkReadFile", QStringLiteral("Reload File"), 96, 66);
    eraseBox = makeCheck(this, s, "chkErase", QStringLiteral("Erase"), 196, 66);
    blankCheckBox = makeCheck(this, s, "chkBlank", QStringLiteral("Blank"), 266, 66);
    programBox = makeCheck(this, s, "chkProgram", QStringLiteral("Program"), 336, 66);
    verifyBox = makeCheck(this, s, "chkVerify", QStringLiteral("Verify"), 416, 66);
    protectBox = makeCheck(this, s, "chkProtect", QStringLiteral("Flash Protect"), 486, 66);
    for (QCheckBox* box :
         {ispModeBox, readFileBox, eraseBox, blankCheckBox, programBox, verifyBox, protectBox}) {
        // Every Auto step starts ticked, Flash Protect included; MainWindow::applyBenchDefaults
        // later unticks that one.
        box->setChecked(true);
    }

    functionTestGroup =
        makeGroup(this, s, "GroupBox1", QStringLiteral("Function Test"), 8, 92, 370, 186);
    chipIdButton =
        makeButton(functionTestGroup, s, "btnUSBChipID", QStringLiteral("Chip ID"), 10, 20);
    chipIdLabel = makeLabel(functionTestGroup, s, "lblUSBChipID", QStringLiteral("0x00"), 92, 25);
    enterIspButton =
        makeButton(functionTestGroup, s, "btnEnterISP", QStringLiteral("Enter ISP"), 10, 50);
    readStatusButton =
        makeButton(functionTestGroup, s, "btnUSBReadStatus", QStringLiteral("Read Status"), 10, 80);
    flashStatusLabel =
        makeLabel(functionTestGroup, s, "lblUSBStatus", QStringLiteral("0x00"), 92, 85);
    // The label already carries the 0x, so the field takes bare hex digits, which
    // onWriteStatusKeyDown converts to a byte.
    writeStatusEdit = new LabeledEdit(functionTestGroup, s, "lbledtUSBWriteStatus",
                                      QStringLiteral("Write Status : 0x"), QString(), 280, 82, 30);
    writeEnableButton = makeButton(functionTestGroup, s, "btnUSBWriteEnable",
                                   QStringLiteral("Write Enable"), 10, 110, 85);
    writeDisableButton = makeButton(functionTestGroup, s, "btnUSBWriteDisable",
                                    QStringLiteral("Write Disable"), 100, 110, 85);
    eraseButton =
        makeButton(functionTestGroup, s, "btnUSBErase", QStringLiteral("Erase"), 10, 145, 60);
    blankCheckButton =
        makeButton(functionTestGroup, s, "btnUSBBlank", QStringLiteral("Blank Check"), 74, 145, 76);
    programButton =
        makeButton(functionTestGroup, s, "btnUSBProgram", QStringLiteral("Program"), 154, 145, 66);
    verifyButton =
        makeButton(functionTestGroup, s, "btnUSBVerify", QStringLiteral("Verify"), 224, 145, 66);
    readBackButton =
        makeButton(functionTestGroup, s, "btnReadBack", QStringLiteral("Read Flash"), 294, 145, 66);
    ispSaveButton =
        makeButton(functionTestGroup, s, "Button1", QStringLiteral(" Save"), 294, 110, 66);

    rangeGroup =
        makeGroup(this, s, "gbxISPRange", QStringLiteral("Flash Access Range"), 386, 92, 184, 112);
    wholeFlashRadio = makeRadio(rangeGroup, s, "rbnRange0", QStringLiteral("All"), 10, 20);
    assignedRangeRadio =
        makeRadio(rangeGroup, s, "rbnRange1", QStringLiteral("Assign Range"), 70, 20);
    // A programmatic setChecked emits toggled but not clicked, so this does not run
    // onRangeClicked. The window calls that handler itself at start to disable the range fields
    // and set the stored range.
    wholeFlashRadio->setChecked(true);
    rangeStartEdit = new LabeledEdit(rangeGroup, s, "lbledISPStart", QStringLiteral("Start Addr:"),
                                     QStringLiteral("32"), 80, 48, 60);
    rangeSizeEdit = new LabeledEdit(rangeGroup, s, "lbledISPRange", QStringLiteral("Size: "),
                                    QStringLiteral("32"), 80, 78, 60);
    startUnit = makeLabel(rangeGroup, s, "Label20", QStringLiteral("KB"), 146, 52);
    sizeUnit = makeLabel(rangeGroup, s, "Label21", QStringLiteral("KB"), 146, 82);

    flashCommandGroup =
        makeGroup(this, s, "gbxFlashCMD", QStringLiteral("Flash Instruction"), 8, 286, 562, 84);
    // Places one instruction field in a grid of four columns and two rows. Column 3 in row 1, for
    // example, lands at x = 100 + 3 * 140 = 520 and y = 22 + 1 * 28 = 50 before scaling.
    const auto command = [&](const char* name, const char* label, const char* text, int column,
                             int row) {
        return new LabeledEdit(flashCommandGroup, s, name, QString::fromLatin1(label),
                               QString::fromLatin1(text), 100 + column * 140, 22 + row * 28, 30);
    };
    readIdCommandEdit = command("lbledIspCmdRDID", "Chip ID:", "9F", 0, 0);
    writeEnableCommandEdit = command("lbledIspCmdWREN", "Write Enable:", "06", 1, 0);
    writeDisableCommandEdit = command("lbledIspCmdWRDS", "Write Disable:", "04", 2, 0);
    eraseAllCommandEdit = command("lbledIspCmdERAL", "Erase All:", "C7", 3, 0);
    readStatusCommandEdit = command("lbledIspCmdRDSD", "Read Status:", "05", 0, 1);
    writeStatusCommandEdit = command("lbledIspCmdWRSD", "Write Status: ", "01", 1, 1);
    pageProgramCommandEdit = command("lbledIspCmdPP", "Page Program: ", "02", 2, 1);
    readCommandEdit = command("lbledIspCmdRead", "Read:", "03", 3, 1);

    // below every designed control, in the room the page leaves there
    flashMapGroup = makeGroup(this, s, "gbxFlashMap", QStringLiteral("Flash Map"), 8, 376, 562, 84);
    flashMapView = new FlashMapWidget(flashMapGroup);
    flashMapView->setObjectName(QStringLiteral("pnlFlashMap"));
    place(flashMapView, s, 10, 20, 542, 58);
    // The page owns the map and the widget is handed a bare pointer to it, so whoever replaces
    // flashMap_ must tell the widget too, as startMap does.
    flashMap_ = std::make_unique<flash::FlashMap>(static_cast<std::uint32_t>(kFlashImageSize));
    flashMapView->setMap(flashMap_.get());  // nothing read yet
}

IspPage::~IspPage() = default;

// Must run once before the page is used, because the handlers dereference dialogs_, view_ and
// auto_ without checking them. Only the addresses of the dialogs and the view are kept, so both
// must stay alive as long as the page can handle events.
void IspPage::bind(const Dialogs& dialogs, flash::FlashView& view, WindowHooks hooks) {
    dialogs_ = &dialogs;
    view_ = &view;
    // The callbacks let the Auto run reach the page and the window without knowing either. Those
    // that capture this look up the page's members when they are called, not when they are
    // created.
    flash::AutoHooks autoHooks{
        .deviceFound = [this] { return program_.usb.isFound(); },
        .fileReady = hooks.fileReady,
        .reloadFile = hooks.reloadFile,
        .message = [this](std::string_view caption,
                          std::string_view text) { dialogs_->message(qs(caption), qs(text)); },
        .setCaption = [this](std::string_view caption) { autoButton->setText(qs(caption)); },
    };
    auto_ = std::make_unique<flash::AutoSequence>(
        program_.chip, view, program_.flashState, program_.flags, program_.guard,
        *program_.flashImage, program_.flashRange, std::move(autoHooks));
    // Set once for all Auto runs. This works although startMap replaces the map for each run,
    // because the recorder looks up flashMap_ anew for every block.
    auto_->setBlockObserver(mapRecorder());

    // Turns a handler into a slot that runs through runHandler. Several handlers end a click by
    // throwing, on a bad field or a refused range, and those exceptions must not travel straight
    // into Qt's signal dispatch.
    const auto guarded = [this](void (IspPage::*method)()) {
        return [this, method] { runHandler(*dialogs_, [this, method] { (this->*method)(); }); };
    };
    // The table takes only handlers without arguments. Write Status needs the key that was
    // pressed, so it goes through the event filter instead.
    const std::vector<std::pair<QPushButton*, void (IspPage::*)()>> buttons = {
        {enterIspButton, &IspPage::onEnterIspClicked},
        {chipIdButton, &IspPage::onChipIdClicked},
        {readStatusButton, &IspPage::onReadStatusClicked},
        {writeEnableButton, &IspPage::onWriteEnableClicked},
        {writeDisableButton, &IspPage::onWriteDisableClicked},
        {eraseButton, &IspPage::onEraseClicked},
        {blankCheckButton, &IspPage::onBlankCheckClicked},
        {programButton, &IspPage::onProgramClicked},
        {verifyButton, &IspPage::onVerifyClicked},
        {readBackButton, &IspPage::onReadBackClicked},
        {autoButton, &IspPage::onAutoClicked},
    };
    for (const auto& [button, method] : buttons) {
        connect(button, &QPushButton::clicked, this, guarded(method));
    }
    writeStatusEdit->installEventFilter(this);
}

// Sees a key press in the Write Status field before the field does. The event is passed on
// whatever the handler did, so typing and editing work as usual.
bool IspPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == writeStatusEdit && event->type() == QEvent::KeyPress && dialogs_ != nullptr) {
        const int key = virtualKey(static_cast<QKeyEvent*>(event)->key());
        runHandler(*dialogs_, [&] { onWriteStatusKeyDown(key); });
    }
    return QWidget::eventFilter(watched, event);
}

// Reads both fields, in kilobytes, and turns a refused range into an exception carrying the
// reason. It changes nothing itself: clickRange stores the result as the access range, while
// onAutoClicked puts it into the run's options.
flash::AccessRange IspPage::typedRange() const {
    const std::int32_t startKb = strToInt(rangeStartEdit->text());
    const std::int32_t sizeKb = strToInt(rangeSizeEdit->text());
    const auto check = flash::rangeFromKilobytes(startKb, sizeKb);
    if (!check.range) {
        throw std::runtime_error(check.error);
    }
    return *check.range;
}

void IspPage::onRangeClicked() {
    // Only the choice between the whole flash and a range: every operation reads, converts
    // and checks the fields at its own click, so what it acts on is what they show then.
    const bool assigned = !wholeFlashRadio->isChecked();
    // The casts give the braced list a single element type; with a mix of edit and label pointers
    // the loop would not compile.
    for (QWidget* field :
         {static_cast<QWidget*>(rangeStartEdit), static_cast<QWidget*>(rangeSizeEdit),
          static_cast<QWidget*>(startUnit), static_cast<QWidget*>(sizeUnit)}) {
        field->setEnabled(assigned);
    }
    // Restoring the range here is needed because clickRange returns the stored range untouched
    // when "Assign Range" is off. Without it, "All" would go on acting on the last range that was
    // typed.
    if (!assigned) {
        program_.flashRange = {kAllRangeStart, kAllRangeSize};
    }
}

flash::AccessRange IspPage::clickRange() {
    if (!assignedRangeRadio->isChecked()) {
        return program_.flashRange;
    }
    // When typedRange throws, the assignment does not happen and the stored range keeps its
    // previous value.
    program_.flashRange = typedRange();  // a bad field ends the click before anything is sent
    return program_.flashRange;
}

// Runs the command synchronously, before returning, so callers may capture their locals by
// reference. The result true means only that the command was run; whether the chip accepted it is
// for the command itself to show.
bool IspPage::withDevice(const std::function<void()>& command) {
    hold::DeviceGuard::Hold hold(program_.guard);
    if (!hold.owns()) {
        view_->showText(flash::Place::stepText, kDeviceBusyText);
        return false;
    }
    // Declared after the hold so that it is destroyed first, also when the command throws.
    // Releasing the guard calls MainWindow::deviceActionEnded, which may close the window and the
    // device, and the lease has to be gone by then.
    const ChannelLease channel(program_.usb);
    command();
    return true;
}

// One button both enters and leaves ISP mode. The flag it keeps, ispModeOn_, is handed to the
// other bench commands, so it must match what the chip last accepted. Without a device the click
// does nothing and shows no text.
void IspPage::onEnterIspClicked() {
    if (!program_.usb.isFound()) {
        return;
    }
    withDevice([this] {
        // the toggle follows what the chip took: a click that failed can be repeated
        if (ispModeOn_) {
            // The flag and the caption change together and only after success. If leaving fails,
            // ispModeOn_ stays true and the button still reads "Exit ISP", so the next click tries
            // to leave again.
            if (!program_.chip.setIspMode(false)) {
                view_->showText(flash::Place::stepText, kExitIspFailText);
                return;
            }
            ispModeOn_ = false;
            enterIspButton->setText(QStringLiteral("Enter ISP"));
        } else {
            if (!flash::enterBenchIspMode(program_.chip)) {
                view_->showText(flash::Place::stepText, kEnterIspFailText);
                return;
            }
            ispModeOn_ = true;
            enterIspButton->setText(QStringLiteral("Exit ISP"));
        }
    });
}

void IspPage::onChipIdClicked() {
    withDevice([this] {
        const auto result = flash::benchReadChipId(program_.chip, ispModeOn_);
        if (!result.ok) {
            // the label keeps the last ID read, not one that was never read
            view_->showText(flash::Place::stepText, result.text);
            return;
        }
        // The result carries only success and a text; the ID itself is taken from the chip object,
        // so it is read after the command succeeded and while the device is still held.
        setCaption(chipIdLabel, qs(flash::chipIdText(program_.chip.jedecId())));
    });
}

void IspPage::onReadStatusClicked() {
    withDevice([this] {
        std::uint8_t status = 0;
        // The status comes back through the last argument and counts only when the result is ok;
        // the zero it starts with is never shown as a reading.
        const auto result = flash::benchReadStatus(program_.chip, ispModeOn_, status);
        if (!result.ok) {
            // a status that was not read is not shown as one
            view_->showText(flash::Place::stepText, result.text);
            return;
        }
        setCaption(flashStatusLabel, QStringLiteral("0x") + qs(flash::hex2(status)));
    });
}

// Called for each key pressed in the field, but only Return writes the register, so a half-typed
// value is not sent.
void IspPage::onWriteStatusKeyDown(int key) {
    if (key != kVkReturn) {
        return;
    }
    // Converted before the device is taken, so text that is not a valid byte ends the key press
    // with no guard held and nothing sent.
    const std::uint8_t value = hexTextToByte(writeStatusEdit->text());  // may throw
    withDevice([&] {
        flash::FlashOperations ops(program_.chip, *view_, program_.flashState);
        std::uint8_t readBack = 0;
        // Asks for the write without a Write Enable before it; on this bench that command is a
        // step of its own, with its own button.
        const auto result =
            flash::benchWriteStatus(program_.chip, ops, value,
                                    /*writeEnableFirst=*/false, ispModeOn_, readBack);
        // After a failure the step text gives the reason and the status label keeps its earlier
        // value.
        showIfFailed(result);
        if (result.ok) {
            // what the register holds now, as Read Status would show it
            setCaption(flashStatusLabel, QStringLiteral("0x") + qs(flash::hex2(readBack)));
        }
    });
}

// Enable and disable are the same bench call with the flag reversed; success leaves the page as it
// was and only a failure shows a text.
void IspPage::onWriteEnableClicked() {
    withDevice([this] { showIfFailed(flash::benchWriteEnable(program_.chip, true, ispModeOn_)); });
}

void IspPage::onWriteDisableClicked() {
    withDevice([this] { showIfFailed(flash::benchWriteEnable(program_.chip, false, ispModeOn_)); });
}

void IspPage::onEraseClicked() {
    const bool assigned = assignedRangeRadio->isChecked();
    // Runs before the guard is requested, so a typed range is stored as the access range even when
    // the device then turns out to be busy.
    const flash::AccessRange range = clickRange();  // may throw: nothing is sent then
    hold::DeviceGuard::Hold hold(program_.guard);
    if (!hold.owns()) {
        view_->showText(flash::Place::stepText, kDeviceBusyText);
        return;
    }
    // No block observer is attached, so an erase leaves the flash map showing what an earlier
    // operation read.
    flash::FlashOperations ops(program_.chip, *view_, program_.flashState);
    // the erase shows its outcome itself: its success, why it failed, or why the range was
    // refused
    (void)flash::runBenchErase(program_.chip, ops, *view_, program_.flags, assigned, range,
                               ispModeOn_);
}

// Common path of Blank Check, Program, Verify and Read Flash. The range and the image are checked
// first, and only then is the device taken, a map started for the operations that read, and the
// operation run.
void IspPage::runSingle(flash::BenchOperation operation) {
    const FlashImage& image = *program_.flashImage;
    // Read Flash always reads the first 32 KiB: its range fields are not read
    const bool assigned =
        assignedRangeRadio->isChecked() && operation != flash::BenchOperation::ReadBack;
    // Read Flash and "All" take the stored range as it is, so bad text in the fields cannot stop
    // them.
    const flash::AccessRange range = assigned ? clickRange() : program_.flashRange;
    const auto prepared = flash::prepareBenchOperation(image, image.imageLength, assigned, range);
    // A refusal is thrown before the device is taken and before startMap, so the map of the
    // previous operation stays on the page.
    if (!prepared.refusal.empty()) {
        throw std::runtime_error(prepared.refusal);
    }
    // These refer into prepared, which must live until the operation is over; it does, because
    // withDevice returns only after the command has run.
    const auto& span = prepared.span;
    const auto& bytes = prepared.image;
    withDevice([&] {
        flash::FlashOperations ops(program_.chip, *view_, program_.flashState);
        // Program keeps the previous map. For the others the map must exist and the observer must
        // be set before the operation starts, or the first blocks would go unrecorded.
        if (operation != flash::BenchOperation::Program) {
            mapBlocksOf(
                ops, operation == flash::BenchOperation::ReadBack ? flash::kReadFlashEnd : span.to);
        }
        // shown on the page: the success text, the operation's failure text or the refusal
        (void)flash::runBenchOperation(operation, ops, *view_, bytes, span, ispModeOn_,
                                       prepared.emptySpanNote);
        // a failure that names the status it read finds the same status beside it
        if (const auto status = ops.lastStatusRead()) {
            // Reached only when the operation read a status; otherwise the label keeps the last
            // one shown.
            setCaption(flashStatusLabel, QStringLiteral("0x") + qs(flash::hex2(*status)));
        }
    });
}

void IspPage::mapBlocksOf(flash::FlashOperations& ops, std::uint32_t end) {
    startMap(end);
    ops.setBlockObserver(mapRecorder());
}

void IspPage::startMap(std::uint32_t end) {
    // the first 256 KiB at least, so that the picture keeps its size from run to run
    const std::uint32_t size = std::max(static_cast<std::uint32_t>(kFlashImageSize), end);
    // The next assignment destroys the old map, so the widget has to let go of its pointer first,
    // or it could paint from freed memory.
    flashMapView->setMap(nullptr);
    flashMap_ = std::make_unique<flash::FlashMap>(size);
    flashMapView->setMap(flashMap_.get());
}

// The returned function captures the page, not a map, so it must not be called after the page is
// gone.
flash::BlockObserver IspPage::mapRecorder() {
    return [this](std::uint32_t address, std::span<const std::uint8_t> bytes,
                  std::span<const std::uint8_t> expected) {
        flashMap_->record(address, bytes, expected);
        flashMapView->refresh();  // painted when the operation next lets the window work
    };
}

void IspPage::onBlankCheckClicked() {
    runSingle(flash::BenchOperation::BlankCheck);
}

void IspPage::onProgramClicked() {
    runSingle(flash::BenchOperation::Program);
}

void IspPage::onVerifyClicked() {
    runSingle(flash::BenchOperation::Verify);
}

void IspPage::onReadBackClicked() {
    runSingle(flash::BenchOperation::ReadBack);
}

// Serves both a click that starts a run and one that arrives during it. For a start, the map's end
// is the range start plus the image length: 0x8000 + 0x10000 gives 0x18000. The sum is made in 64
// bits so that a large start cannot wrap around before it is capped at the flash address space.
void IspPage::onAutoClicked() {
    flash::AutoOptions options;
    // During a run the boxes are not read and the options stay at their defaults. Calling startMap
    // then would throw away the blocks the run has already recorded.
    if (!auto_->running()) {
        options.ispMode = ispModeBox->isChecked();
        options.reloadFile = readFileBox->isChecked();
        options.erase = eraseBox->isChecked();
        options.blank = blankCheckBox->isChecked();
        options.program = programBox->isChecked();
        options.verify = verifyBox->isChecked();
        options.protect = protectBox->isChecked();
        options.assignRange = assignedRangeRadio->isChecked();
        if (options.assignRange) {
            // The range travels in the options; unlike clickRange, this does not store it as the
            // access range.
            options.range = typedRange();  // a bad field ends the click before any change
        }
        // the run's blank check and verify draw a fresh map
        startMap(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{options.assignRange ? options.range.start : 0} +
                                        program_.flashImage->imageLength,
                                    flash::kFlashAddressSpace)));
    }
    // the page shows the outcome: the step texts, a refusal's box, the failure texts
    (void)auto_->onAutoClicked(options);
}

// Success shows nothing, so an earlier step text, even that of a failure, stays until something
// else replaces it.
void IspPage::showIfFailed(const flash::BenchCommandResult& result) {
    if (!result.ok) {
        view_->showText(flash::Place::stepText, result.text);
    }
}

}  // namespace norvane::ui
