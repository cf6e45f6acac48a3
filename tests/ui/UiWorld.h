// SPDX-License-Identifier: MIT
#pragma once

// A fresh window per test, against the simulated chip on a virtual clock. The monitor's
// timer is stopped: tests tick it by calling onMonitorTick. Boxes and file dialogs are
// answered from scripts instead of being shown.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "sim/SimBackend.h"
#include "tests/support/PassThroughIo.h"
#include "ui/MainWindow.h"
#include "ui/ProgramObjects.h"

namespace norvane::test {

// The presence panel's colours as the design gives them, spelled out rather than taken from
// the window's own constants: lime for a loaded image, gray for detection switched off.
inline const QColor kPresentLime(0, 255, 0);
inline const QColor kDetectionOffGray(128, 128, 128);

// Passes everything to the simulated backend and counts what went through.
class CountingIo final : public test::PassThroughIo {
  public:
    using PassThroughIo::PassThroughIo;

    std::optional<std::vector<platform::InterfaceEntry>> enumerate(
        const platform::Guid& interfaceClass) override {
        ++enumerations;
        return PassThroughIo::enumerate(interfaceClass);
    }
    platform::IoResult ioControl(platform::DeviceHandle handle, std::uint32_t code,
                                 std::span<const std::uint8_t> input,
                                 std::span<std::uint8_t> output) override {
        ++ioControls;
        return PassThroughIo::ioControl(handle, code, input, output);
    }

    int enumerations = 0;
    int ioControls = 0;
};

struct Box {
    QString caption;
    QString text;
    QString details;
    QString subject;  // a confirmation's line on what is about to be written
};

class UiWorld {
  public:
    // With `realConfirmBox` the confirmation is the window's own modal box, which a test
    // then has to answer; otherwise `answers` answers it.
    explicit UiWorld(std::optional<int> pixelsPerInch = std::nullopt, bool realConfirmBox = false) {
        program = std::make_unique<ui::ProgramObjects>(io, clock);
        ui::WindowOptions options;
        options.pixelsPerInch = pixelsPerInch;
        options.historyFile = std::nullopt;  // a test that wants a history gives it its own
        options.dialogs.openFile = [this](const ui::FileDialogSetup& setup) {
            openSpecs.push_back(setup.name);
            std::optional<QString> path = nextOpenPath;
            nextOpenPath.reset();
            return path;
        };
        options.dialogs.saveFile = [this](const ui::FileDialogSetup&) {
            std::optional<QString> path = nextSavePath;
            nextSavePath.reset();
            return path;
        };
        if (!realConfirmBox) {
            options.dialogs.confirm = [this](const QString& caption, const QString& text,
                                             const QString& details, const QString& subject) {
                confirms.push_back({caption, text, details, subject});
                if (onConfirm) {
                    onConfirm();
                }
                if (answers.empty()) {
                    return flash::Answer::Cancel;
                }
                const flash::Answer answer = answers.front();
                answers.pop_front();
                return answer;
            };
        }
        options.dialogs.message = [this](const QString& caption, const QString& text) {
            messages.push_back({caption, text, QString(), QString()});
        };
        options.dialogs.showError = [this](const QString& text) { errors.push_back(text); };
        form = std::make_unique<ui::MainWindow>(*program, std::move(options));
        form->monitorTimer->stop();
    }

    ~UiWorld() {
        form.reset();
        program.reset();
    }

    sim::SimDevice& plug(sim::DeviceConfig config) { return backend.plug(config); }

    static sim::DeviceConfig audioDevice(std::uint16_t pid = 0xf080) {
        sim::DeviceConfig config;
        config.vid = 0x2fc6;
        config.pid = pid;
        config.mode = sim::DeviceMode::Audio;
        return config;
    }
    static sim::DeviceConfig bootDevice(std::uint16_t vid) {
        sim::DeviceConfig config;
        config.vid = vid;
        config.pid = 0x6000;
        config.mode = sim::DeviceMode::Boot;
        return config;
    }

    void tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            form->onMonitorTick();
        }
    }

    // Ticks until the channel knows a device; the number of ticks it took, or -1.
    int tickUntilFound(int maxTicks) {
        for (int i = 1; i <= maxTicks; ++i) {
            tick();
            if (program->usb.isFound()) {
                return i;
            }
        }
        return -1;
    }

    // Writes a file into the test's directory and returns its path.
    QString writeFile(const QString& name, const std::vector<std::uint8_t>& bytes) {
        const QString path = dir.filePath(name);
        std::ofstream out(path.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    QString writeText(const QString& name, const std::string& text) {
        return writeFile(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }

    // The File button with the open dialog answering `path`.
    void loadFile(const QString& path) {
        nextOpenPath = path;
        panel().fileButton->click();
    }

    ui::UpdatePanel& panel() { return *form->updatePanel; }
    QString label(const char* name) const {
        auto* l = form->findChild<QLabel*>(QString::fromLatin1(name));
        return l != nullptr ? l->text() : QStringLiteral("<no label %1>").arg(name);
    }
    QPushButton* start() { return panel().startButton; }

    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    CountingIo io{backend};
    std::unique_ptr<ui::ProgramObjects> program;
    std::unique_ptr<ui::MainWindow> form;

    QTemporaryDir dir;
    std::optional<QString> nextOpenPath;
    std::optional<QString> nextSavePath;
    std::vector<const char*> openSpecs;
    std::deque<flash::Answer> answers;
    std::function<void()> onConfirm;
    std::vector<Box> confirms;
    std::vector<Box> messages;
    std::vector<QString> errors;
};

// A firmware image of `size` bytes that no two seeds share.
inline std::vector<std::uint8_t> randomImage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Test set-up shared by every GUI test: a font must be there, or every text would render as
// boxes while all text checks still pass.
inline void requireFont() {
    QVERIFY2(!QFontInfo(QApplication::font()).family().isEmpty(), "no font available");
}

}  // namespace norvane::test
