// SPDX-License-Identifier: MIT
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <functional>

#include "ui/Dialogs.h"
#include "ui/ProgramObjects.h"
#include "ui/Widgets.h"

namespace norvane::ui {

inline constexpr int kNewStringCount = 5;

// The "Gen. Bin File" tab: a firmware image opened into a working copy, searched for
// the user-parameter table, and the built-in block.
class BinFilePage : public QWidget {
  public:
    BinFilePage(QWidget* parent, const Scale& s, ProgramObjects& program);

    // Connects the page's buttons; " Save" is connected by the window, which shares it.
    // `imageLoaded` is told after "Current File" loaded a file into the firmware image, which
    // is then what Start writes.
    void bind(const Dialogs& dialogs, std::function<void()> imageLoaded);

    // "Current File": asks for a file, loads it into the image and the working copy and
    // searches it. Refused while an update or Auto run holds the device.
    void onOpenFileClicked();
    void readFileToModify();
    bool findTableMarker() const;
    void onCheckClicked();
    // "New File": only shows the chosen path and enables " Save"; no file is written.
    void onNewFileClicked();
    // " Save": copies the built-in block into the first 32 KiB of the working copy and of the
    // firmware image. Lengths, labels and buttons stay as they are; no file is written.
    // Refused while an update or Auto run holds the device. True when the image was changed.
    [[nodiscard]] bool onSaveImageClicked();

    QLabel* title;
    QPushButton* openFileButton;
    QLabel* currentFileLabel;
    QPushButton* checkButton;
    QLabel* statusReportLabel;
    QLabel* saveDoneLabel;
    QGroupBox* newSettingGroup;
    LabeledEdit* newVidEdit;
    LabeledEdit* newPidEdit;
    std::array<QLabel*, kNewStringCount> newStringLabels{};    // captions of the edits below
    std::array<QLineEdit*, kNewStringCount> newStringEdits{};  // edtNewStr0 ... edtNewStr4
    QPushButton* newFileButton;
    QLabel* savedPathLabel;
    QPushButton* saveImageButton;

  private:
    // True (and says so) when a running update or Auto run holds the image.
    bool refusedWhileRunning();

    ProgramObjects& program_;
    const Dialogs* dialogs_ = nullptr;
    std::function<void()> imageLoaded_;
};

}  // namespace norvane::ui
