// SPDX-License-Identifier: MIT
// Takes the documentation's pictures of the window: the shipped window through a whole update
// on the simulated chip, and every engineering page. Run it on the offscreen platform:
//
//   QT_QPA_PLATFORM=offscreen norvane-gui-screenshots OUTPUT_DIR

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <fstream>
#include <iostream>
#include <vector>

#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "ui/Conversion.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"
#include "ui/ProgramObjects.h"

namespace {

using namespace norvane;

// Saves pictures of widgets as PNG files in one directory. A failed save is remembered rather than
// thrown, so the remaining pictures are still taken and main turns the failure into its exit code
// at the end.
class Shooter {
  public:
    explicit Shooter(QDir dir) : dir_(std::move(dir)) {}

    // Handles pending events, renders the widget into a pixmap with grab() and saves it under
    // `name` plus ".png". Because events are processed in here, a caller inside a signal handler
    // can be entered again before this returns; such handlers in main set their flag before they
    // call it.
    void shoot(QWidget& widget, const QString& name) {
        // Several passes, because handling one event (a show or a resize) can post further layout
        // and paint events that the picture needs.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
        const QString path = dir_.filePath(name + QStringLiteral(".png"));
        if (!widget.grab().save(path)) {
            std::cerr << "cannot write " << path.toStdString() << "\n";
            // Never reset, so one failed picture is enough to make the whole run fail.
            failed_ = true;
            return;
        }
        std::cout << path.toStdString() << "\n";
    }
    bool failed() const { return failed_; }

  private:
    QDir dir_;
    bool failed_ = false;
};

// Makes the 48 KiB demo image from a linear congruential generator with a fixed seed. The same
// bytes come out on each run, so the checksums and maps in the pictures stay the same.
std::vector<std::uint8_t> demoFirmware() {
    std::vector<std::uint8_t> bytes(48 * 1024);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The first step turns 12345 into
        // 3554416254.
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, as the low bits of such a generator repeat with a short period. For
        // the first state, 3554416254 >> 16 is 0xD3DC, so the first byte is 0xDC.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// The pages as an engineer would see them with every tab and control shown.
void shootPages(ui::MainWindow& form, Shooter& shooter) {
    static_cast<void>(form.registerPage());  // the pages are built when first wanted
    QTabWidget* pages = form.pageTabs;
    // Makes the tabs visible first, so that the picture loop below can select each one in turn.
    // Neither this nor the controls shown next is undone, so main takes its pictures of the normal
    // update before it calls this.
    for (int i = 0; i < pages->count(); ++i) {
        pages->setTabVisible(i, true);
    }
    // The designed controls carry names; the toolkit's own parts do not, or start with "qt_".
    for (int i = 0; i < pages->count(); ++i) {
        for (QWidget* w : pages->widget(i)->findChildren<QWidget*>()) {
            const QString name = w->objectName();
            if (w->isHidden() && !name.isEmpty() && !name.startsWith(QStringLiteral("qt_"))) {
                w->setVisible(true);
            }
        }
    }
    // The tab widget is photographed by itself, not the window around it, so it gets its size
    // here, converted by the form's own scale.
    pages->resize(form.scale()(585), form.scale()(489));
    pages->show();
    pages->raise();
    const char* const names[] = {"page-1-register",  "page-2-i2c-access",  "page-3-isp",
                                 "page-4-parameter", "page-5-information", "page-6-gen-bin-file"};
    // `names` is indexed by tab position: its entries must follow the tab order, and there must be
    // at least as many of them as tabs.
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        shooter.shoot(*pages, QString::fromLatin1(names[i]));
    }
}

// The four engineering pages in use, in the window norvane-gui --engineering shows: a bank
// read with a register selected, an I2C slave read, a special transaction and a status update.
void shootPagesInUse(sim::SimBackend& backend, platform::Clock& clock, Shooter& shooter) {
    // This device joins the one main has already plugged into the same backend. It is unplugged at
    // the end, so that the later windows on this backend do not meet it.
    sim::DeviceConfig device;
    device.pid = 0xf081;
    device.firmwareMajor = 1;
    device.firmwareMinor = 12;
    device.streamStatus = {0x09, 0x00, 0x03};  // DSD 128, playing
    sim::I2cSlaveConfig dac;
    dac.address = 0x20;
    for (int r = 0; r < 256; ++r) {
        // A pattern that makes neighbouring registers differ, cut to eight bits. Register 0x14
        // gets 20 * 37 = 740 = 0x2E4, XOR 0x5A = 0x2BE, stored as 0xBE; that is the register
        // selected in the dump below.
        dac.registers[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>((r * 37) ^ 0x5A);
    }
    device.i2cSlaves = {dac};
    sim::SimDevice& plugged = backend.plug(device);
    for (int r = 0; r < 0x90; ++r) {
        // The first 0x40 registers hold three times their number and those up to 0x8F hold zero.
        // Register 0x3A, selected in the picture, therefore holds 58 * 3 = 174 = 0xAE.
        plugged.chip().pokeRegister(0, static_cast<std::uint8_t>(r),
                                    static_cast<std::uint8_t>(r < 0x40 ? r * 3 : 0));
    }

    ui::ProgramObjects program(backend, clock);
    ui::MainWindow form(program);
    // With the timer stopped, the explicit onMonitorTick() calls alone advance the monitor, so the
    // pictures do not depend on how fast the machine is.
    form.monitorTimer->stop();
    form.showEngineeringPages();
    form.show();
    // Ticks until the device is found, at most 12 times. The limit keeps a device that is never
    // found from hanging the run; the code then carries on regardless.
    for (int i = 0; i < 12 && !program.usb.isFound(); ++i) {
        form.onMonitorTick();
    }

    form.pageTabs->setCurrentWidget(form.registerPage());
    // click() runs directly connected slots before it returns, so the result can be photographed
    // straight away. On a disabled button it does nothing, so the page must be ready for the
    // action by now.
    form.registerPage()->readAllButton->click();
    // Row 0 and column 0 of the grid are not registers: (4 - 1) * 16 + (11 - 1) = 58 = 0x3A. The
    // I2C grid below counts the same way, so (2, 5) is 0x14.
    form.registerPage()->registerGrid->setCurrentCell(4, 11);  // register 0x3A
    shooter.shoot(form, QStringLiteral("eng-1-register-bank-read"));

    form.pageTabs->setCurrentWidget(form.i2cAccessPage());
    form.i2cAccessPage()->readI2cButton->click();
    form.i2cAccessPage()->registerGrid->setCurrentCell(2, 5);  // register 0x14
    shooter.shoot(form, QStringLiteral("eng-2-i2c-dump"));

    form.pageTabs->setCurrentWidget(form.informationPage());
    ui::I2cTransactionGroup& special = *form.informationPage()->specialI2cGroup;
    special.addressEdit->setText(QStringLiteral("20"));
    // Calls the Return key's handler directly, so the address just set is entered without a real
    // key event.
    special.onAddressKeyDown(ui::kVkReturn);
    special.commandLengthBar->setValue(1);
    special.dataLengthBar->setValue(4);
    special.commandEdits[0]->setText(QStringLiteral("10"));
    special.readButton->click();
    shooter.shoot(form, QStringLiteral("eng-3-special-i2c"));

    form.informationPage()->updateStatusButton->click();
    shooter.shoot(form, QStringLiteral("eng-4-status-update"));
    backend.unplug(plugged);
}

// Three pages at work: the record read back, the table marker found, an Auto run ended; and
// the flash map after a verify that found differences.
void shootBenchPagesInUse(ui::MainWindow& form, sim::SimDevice& device, QString& nextOpen,
                          const QDir& files, Shooter& shooter) {
    QTabWidget* pages = form.pageTabs;

    // Works on a copy of the store and puts it back whole, so everything in it but the record
    // keeps its value.
    auto store = device.chip().parameterStore();
    store.record = {0x35, 0x00, 0x00, 0x80};
    device.chip().setParameterStore(store);
    pages->setCurrentWidget(form.parameterPage());
    form.parameterPage()->readButton->click();
    shooter.shoot(*pages, QStringLiteral("page-4-parameter-read-back"));

    const QString tablePath = files.filePath(QStringLiteral("with_table.bin"));
    {
        auto bytes = demoFirmware();
        const std::string marker = "ZAROR_Table01";
        // The marker's 13 bytes fill offsets 33024 to 33036 (0x8100 to 0x810C), well inside the
        // 49152-byte image.
        std::copy(marker.begin(), marker.end(), bytes.begin() + 33024);
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the page opens it.
        std::ofstream(tablePath.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // Refers to main's variable, which the form's openFile callback reads on each call; assigning
    // it chooses the file the next click opens. It still names this file after the removal below,
    // so set it again before opening anything else through this form.
    nextOpen = tablePath;
    pages->setCurrentWidget(form.binFilePage());
    form.binFilePage()->openFileButton->click();
    shooter.shoot(*pages, QStringLiteral("page-6-marker-found"));
    QFile::remove(tablePath);

    pages->setCurrentWidget(form.ispPage);
    form.ispPage->protectBox->setChecked(true);
    form.ispPage->chipIdButton->click();
    form.ispPage->autoButton->click();
    shooter.shoot(*pages, QStringLiteral("page-3-auto-finished"));

    // The flash map after a verify that found a few changed bytes in sector 9 of the image.
    auto contents = device.chip().flash().contents();
    // All three addresses lie in 0x9000 to 0x9FFF, which is sector 9 at 4096 bytes a sector. A
    // complemented byte can never equal the original.
    for (const std::size_t at : {0x9010u, 0x9011u, 0x9200u}) {
        contents[at] = static_cast<std::uint8_t>(~contents[at]);
    }
    // Clicked before the verify and again after the picture; the blank check in main is enclosed
    // by the same pair of clicks.
    form.ispPage->enterIspButton->click();
    form.ispPage->verifyButton->click();
    shooter.shoot(*pages, QStringLiteral("12-flash-map"));
    form.ispPage->enterIspButton->click();
}

}  // namespace

int main(int argc, char* argv[]) {
    // Has to exist before any widget or pixmap. It also removes the options Qt recognises from
    // argc and argv, which is why the arguments are counted after it.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: norvane-gui-screenshots OUTPUT_DIR\n";
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates missing parent directories as well, and succeeds when the directory is already
    // there.
    if (!out.mkpath(QStringLiteral("."))) {
        std::cerr << "cannot create " << argv[1] << "\n";
        return 1;
    }
    Shooter shooter(out);
    // A fixed path, so the pictures do not change from run to run.
    QDir files(QDir::temp().filePath(QStringLiteral("norvane-demo")));
    files.mkpath(QStringLiteral("."));
    const QString firmwarePath = files.filePath(QStringLiteral("firmware_v1.13.bin"));
    {
        const auto bytes = demoFirmware();
        std::ofstream(firmwarePath.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // The backend and the programs on it share this one clock. The clock, the backend and the
    // program are declared before the window, so they are destroyed after it.
    platform::VirtualClock clock;
    sim::SimBackend backend(clock);
    ui::ProgramObjects program(backend, clock);
    ui::WindowOptions options;
    QString nextOpen = firmwarePath;
    // Stands in for the file dialog, which would wait for a person. `nextOpen` is captured by
    // reference, so a later assignment changes the answer.
    options.dialogs.openFile = [&](const ui::FileDialogSetup&) {
        return std::optional<QString>(nextOpen);
    };
    ui::MainWindow* formPtr = nullptr;
    // Called from inside the click on Start. The box is shown without exec(), so nothing blocks;
    // it is photographed, hidden and answered Ok to let the update go on.
    options.dialogs.confirm = [&](const QString& caption, const QString& text,
                                  const QString& details, const QString& subject) {
        const auto box = ui::makeConfirmBox(caption, text, details, subject);
        box->show();
        shooter.shoot(*box, QStringLiteral("04-confirm"));
        box->hide();
        return flash::Answer::Ok;
    };
    ui::MainWindow form(program, std::move(options));
    formPtr = &form;
    form.monitorTimer->stop();
    form.show();

    // Nothing is plugged in yet, so these ticks leave the window searching for the picture.
    form.onMonitorTick();
    form.onMonitorTick();
    shooter.shoot(form, QStringLiteral("01-searching"));

    sim::DeviceConfig device;
    device.firmwareMajor = 1;
    device.firmwareMinor = 12;
    sim::SimDevice& plugged = backend.plug(device);
    for (int i = 0; i < 6 && !program.usb.isFound(); ++i) {
        form.onMonitorTick();
    }
    shooter.shoot(form, QStringLiteral("02-device-found"));

    form.updatePanel->fileButton->click();
    shooter.shoot(form, QStringLiteral("03-file-loaded"));

    // Set when picture 05 is taken. It keeps that picture to a single shot, and the exit code at
    // the end uses it to tell that the update really reached the middle of programming.
    bool running = false;
    QObject::connect(&form.view(), &ui::QtFlashView::progressed, &form,
                     [&](flash::Phase phase, quint64 done, quint64 total) {
                         // Picks the first report at or past the halfway mark: with a total of
                         // 49152, the first one whose `done` is 24576 or more.
                         if (!running && phase == flash::Phase::Program && done * 2 >= total) {
                             // Set before shooting, because shoot() processes events and could
                             // bring another progress report in here.
                             running = true;
                             shooter.shoot(*formPtr, QStringLiteral("05-update-running"));
                         }
                     });
    // Pictures 04 and 05 are taken by the callbacks during this click. Picture 06 relies on the
    // click returning after the update has ended.
    form.updatePanel->startButton->click();
    shooter.shoot(form, QStringLiteral("06-success"));

    // From here on the first form has all its pages and controls showing, so the pictures of the
    // normal window below each build a new one.
    shootPages(form, shooter);
    shootBenchPagesInUse(form, plugged, nextOpen, files, shooter);
    shootPagesInUse(backend, clock, shooter);

    // The shipped window on a 120 pixels-per-inch screen.
    {
        ui::ProgramObjects largeProgram(backend, clock);
        ui::WindowOptions large;
        large.pixelsPerInch = 120;
        ui::MainWindow largeForm(largeProgram, std::move(large));
        largeForm.monitorTimer->stop();
        largeForm.show();
        for (int i = 0; i < 6 && !largeProgram.usb.isFound(); ++i) {
            largeForm.onMonitorTick();
        }
        shooter.shoot(largeForm, QStringLiteral("07-found-120dpi"));
    }
    // A file that loads with a warning: a record whose checksum does not match.
    {
        const QString hexPath = files.filePath(QStringLiteral("patched.hex"));
        // The first record's bytes 04 00 00 00 01 02 03 04 add up to 0x0E, so Intel HEX wants the
        // checksum 0xF2 and F3 is off by one. The second line is the regular end-of-file record.
        std::ofstream(hexPath.toStdString()) << ":0400000001020304F3\n:00000001FF\n";
        ui::ProgramObjects warnProgram(backend, clock);
        ui::WindowOptions warn;
        warn.dialogs.openFile = [&](const ui::FileDialogSetup&) {
            return std::optional<QString>(hexPath);
        };
        // Start then asks with the warnings as the box's details, shown opened.
        warn.dialogs.confirm = [&](const QString& caption, const QString& text,
                                   const QString& details, const QString& subject) {
            const auto box = ui::makeConfirmBox(caption, text, details, subject);
            box->show();
            for (auto* button : box->buttons()) {
                // Qt gives the details button the action role, so it is found without comparing
                // its label, which may be translated.
                if (box->buttonRole(button) == QMessageBox::ActionRole) {
                    button->click();  // "Show Details..."
                }
            }
            shooter.shoot(*box, QStringLiteral("09-confirm-warnings"));
            box->hide();
            // Answering Cancel is enough here, as the picture of the question is all this window
            // is for.
            return flash::Answer::Cancel;
        };
        ui::MainWindow warnForm(warnProgram, std::move(warn));
        warnForm.monitorTimer->stop();
        warnForm.show();
        for (int i = 0; i < 6 && !warnProgram.usb.isFound(); ++i) {
            warnForm.onMonitorTick();
        }
        warnForm.updatePanel->fileButton->click();
        shooter.shoot(warnForm, QStringLiteral("08-file-warning"));
        // Brings up the question, so picture 09 is taken inside this click, after picture 08.
        warnForm.updatePanel->startButton->click();
        QFile::remove(hexPath);
    }
    // A long file name and the highest version: the name wraps, the version is shown whole.
    {
        const QString longPath = files.filePath(
            QStringLiteral("usb-audio-se-firmware-release-candidate-2026-12-17-build-4711.bin"));
        // QFile::copy does not overwrite an existing file; removing the copy at the end of the
        // block keeps the name free for the next run.
        QFile::copy(firmwarePath, longPath);
        // A backend of its own, so that this device is the sole one the window can find and
        // devices().front() below is certain to be it.
        sim::SimBackend longBackend(clock);
        sim::DeviceConfig highest;
        highest.firmwareMajor = 255;
        highest.firmwareMinor = 255;
        longBackend.plug(highest);
        ui::ProgramObjects longProgram(longBackend, clock);
        ui::WindowOptions longOptions;
        longOptions.pixelsPerInch = 96;
        longOptions.dialogs.openFile = [&](const ui::FileDialogSetup&) {
            return std::optional<QString>(longPath);
        };
        longOptions.dialogs.confirm = [](const QString&, const QString&, const QString&,
                                         const QString&) { return flash::Answer::Ok; };
        ui::MainWindow longForm(longProgram, std::move(longOptions));
        longForm.monitorTimer->stop();
        longForm.show();
        for (int i = 0; i < 6 && !longProgram.usb.isFound(); ++i) {
            longForm.onMonitorTick();
        }
        longForm.updatePanel->fileButton->click();
        shooter.shoot(longForm, QStringLiteral("10-long-name-version-255"));

        // The erase never ends: the progress bar stops and says so.
        longBackend.devices().front()->faults().flashStuckBusy = true;
        longForm.updatePanel->startButton->click();
        shooter.shoot(longForm, QStringLiteral("11-erase-failed"));
        QFile::remove(longPath);
    }
    // " Save" changes what Start writes: the panel names it with its checksum; then Stop
    // clicked once during the erase, which only warns, and the window left open by a close.
    {
        platform::VirtualClock stopClock;
        sim::SimBackend stopBackend(stopClock);
        stopBackend.plug(sim::DeviceConfig{});
        ui::ProgramObjects stopProgram(stopBackend, stopClock);
        ui::WindowOptions stopOptions;
        stopOptions.pixelsPerInch = 96;
        stopOptions.dialogs.openFile = [&](const ui::FileDialogSetup&) {
            return std::optional<QString>(firmwarePath);
        };
        stopOptions.dialogs.confirm = [](const QString&, const QString&, const QString&,
                                         const QString&) { return flash::Answer::Ok; };
        ui::MainWindow stopForm(stopProgram, std::move(stopOptions));
        stopForm.monitorTimer->stop();
        stopForm.showEngineeringPages();
        stopForm.show();
        for (int i = 0; i < 6 && !stopProgram.usb.isFound(); ++i) {
            stopForm.onMonitorTick();
        }
        stopForm.updatePanel->fileButton->click();
        stopForm.pageTabs->setCurrentWidget(stopForm.ispPage);
        stopForm.ispPage->ispSaveButton->click();
        shooter.shoot(stopForm, QStringLiteral("13-image-changed-by-save"));

        // Makes the handler act on the first erase report alone. It must be set before the click,
        // the close and the picture, each of which can lead to further reports arriving while the
        // handler is still running.
        bool stopClicked = false;
        QObject::connect(&stopForm.view(), &ui::QtFlashView::progressed, &stopForm,
                         [&](flash::Phase phase, quint64, quint64) {
                             if (!stopClicked && phase == flash::Phase::Erase) {
                                 stopClicked = true;
                                 // The button that started the update serves as Stop while it
                                 // runs. This click happens inside the outer click on the same
                                 // button, which has not returned yet.
                                 stopForm.updatePanel->startButton->click();
                                 stopForm.close();
                                 shooter.shoot(stopForm, QStringLiteral("14-stop-warning"));
                             }
                         });
        stopForm.updatePanel->startButton->click();
        shooter.shoot(stopForm, QStringLiteral("15-after-stop-warning"));
    }
    // The engineering window on a 120 pixels-per-inch screen: it fits 1366x768, the pages
    // scroll; a blank check with no file loaded says that nothing was checked; then the
    // About box.
    {
        sim::SimBackend engBackend(clock);
        engBackend.plug(sim::DeviceConfig{});
        ui::ProgramObjects engProgram(engBackend, clock);
        ui::WindowOptions engOptions;
        engOptions.pixelsPerInch = 120;
        engOptions.toolVersion = NORVANE_VERSION;
        QString aboutText;
        // Keeps the message text instead of opening a box that would wait for a person.
        // showAbout() below fills it, and a box built here displays it for the picture.
        engOptions.dialogs.message = [&](const QString&, const QString& text) { aboutText = text; };
        ui::MainWindow engForm(engProgram, std::move(engOptions));
        engForm.monitorTimer->stop();
        engForm.showEngineeringPages();
        engForm.show();
        for (int i = 0; i < 6 && !engProgram.usb.isFound(); ++i) {
            engForm.onMonitorTick();
        }
        engForm.pageTabs->setCurrentWidget(engForm.ispPage);
        engForm.ispPage->enterIspButton->click();
        // This window has no openFile callback and no file was opened in it, which is the case the
        // picture is about.
        engForm.ispPage->blankCheckButton->click();
        engForm.ispPage->enterIspButton->click();
        shooter.shoot(engForm, QStringLiteral("16-engineering-120dpi-blank-check-no-file"));
        engForm.pageTabs->setCurrentWidget(engForm.registerPage());
        // scrolled to the page's foot: the bit headings over their boxes
        if (auto* scroller =
                engForm.findChild<QScrollArea*>(QStringLiteral("engineeringPagesScroller"))) {
            // maximum() is the lowest position the page can be scrolled to. A scroller that is not
            // found leaves the page where it is, and the picture is taken all the same.
            scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
        }
        shooter.shoot(engForm, QStringLiteral("17-engineering-120dpi-register"));
        engForm.showAbout();
        QMessageBox about(QMessageBox::Information, QStringLiteral("About norvane-gui"), aboutText,
                          QMessageBox::Ok);
        about.show();
        shooter.shoot(about, QStringLiteral("18-about"));
    }
    QFile::remove(firmwarePath);
    // A directory can be removed only when it is empty, so each file made in it has to be deleted
    // first.
    files.rmdir(QStringLiteral("."));
    // Fails if any picture could not be saved, or if the update gave no chance to take picture 05.
    return shooter.failed() || !running ? 1 : 0;
}
