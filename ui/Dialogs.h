// SPDX-License-Identifier: MIT
#pragma once

// The window's modal boxes and file dialogs, behind functions a test can replace.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "flash/FlashView.h"
#include "image/FirmwareLoader.h"

class QMessageBox;
class QWidget;

namespace norvane::ui {

// A file dialog's design values: filter in "Description|*.a;*.b|..." form and default
// extension in "*.ext" form.
struct FileDialogSetup {
    const char* name;
    std::string_view filter;
    std::string_view defaultExtension;
};

// The open dialog shared by the File button and "Current File", and the save dialog.
inline constexpr FileDialogSetup kOpenFirmwareDialog{"OpenBinFileDialog", kFirmwareFileFilter,
                                                     kFirmwareFileDefaultExt};
inline constexpr FileDialogSetup kSaveBinaryDialog{"SaveBinFIleDialog", "Binary File|*.bin",
                                                   "*.bin"};

// "Hex File|*.hex;*.h00|Binary File|*.bin" -> "Hex File (*.hex *.h00);;Binary File (*.bin)".
QString toQtFilter(std::string_view filter);
// "*.hex" -> "hex".
QString toDefaultSuffix(std::string_view extension);

struct Dialogs {
    // The chosen path, or nothing when the user cancels.
    std::function<std::optional<QString>(const FileDialogSetup&)> openFile;
    std::function<std::optional<QString>(const FileDialogSetup&)> saveFile;
    // A box with the warning icon and OK and Cancel, without an owner window; `details`, when
    // not empty, is its detailed text (the loader's warnings about the image), and `subject`,
    // when not empty, is shown under the text (what is about to be written).
    std::function<flash::Answer(const QString& caption, const QString& text, const QString& details,
                                const QString& subject)>
        confirm;
    // A box with an OK button, without an owner window.
    std::function<void(const QString& caption, const QString& text)> message;
    // The application's default display of an error that ended a handler.
    std::function<void(const QString& text)> showError;

    // Fills every empty member with the real dialog; file dialogs belong to `owner`.
    void completeWithDefaults(QWidget* owner);
};

// The confirmation box as the default confirm shows it.
std::unique_ptr<QMessageBox> makeConfirmBox(const QString& caption, const QString& text,
                                            const QString& details = QString(),
                                            const QString& subject = QString());

// The error display's text: the message with a full stop added unless it ends with one.
QString errorDisplayText(const QString& message);

// Runs a handler; an error that escapes it ends the handler and is shown by the error display.
void runHandler(const Dialogs& dialogs, const std::function<void()>& handler);

}  // namespace norvane::ui
