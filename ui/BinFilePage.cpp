// SPDX-License-Identifier: MIT
#include "ui/BinFilePage.h"

#include <QStyle>
#include <algorithm>
#include <string>

#include "image/UserTable.h"
#include "platform/Echo.h"

namespace norvane::ui {

// Creates the widgets with the page or the settings group as parent and fixes the locked start
// state. Check, the settings group, New File and " Save" begin disabled; readFileToModify, a
// successful marker search and onNewFileClicked unlock them step by step.
BinFilePage::BinFilePage(QWidget* parent, const Scale& s, ProgramObjects& program)
    : QWidget(parent), program_(program) {
    setObjectName(QStringLiteral("BinFile"));

    title = makeLabel(this, s, "Label13",
                      QStringLiteral("Modify User parameter and save to new Binary File"), 8, 8);
    QFont heading(QStringLiteral("Arial"));
    heading.setPixelSize(s(16));
    title->setFont(heading);
    // A label outside a layout keeps its old size when its font changes, so without this the
    // larger heading could be cut off.
    title->adjustSize();

    openFileButton =
        makeGlyphButton(this, s, "CurrentFileBitBtn", QStringLiteral("Current File"), 8, 40, 110,
                        25, style()->standardIcon(QStyle::SP_DialogOpenButton));
    currentFileLabel = makeLabel(this, s, "lblCurrentFilePath", QStringLiteral("..."), 126, 46);
    checkButton = makeButton(this, s, "btnCheck", QStringLiteral("Check"), 8, 72);
    checkButton->setEnabled(false);
    statusReportLabel = makeLabel(this, s, "lblStatusReport", QString(), 92, 78);
    saveDoneLabel = makeLabel(this, s, "lblSaveDone", QString(), 320, 78);

    newSettingGroup = makeGroup(this, s, "GroupBox9",
                                QStringLiteral("User information New Setting "), 8, 106, 560, 206);
    // Disabling the group also disables its children, so the VID, PID and string edits unlock
    // together with one call once the table marker is found.
    newSettingGroup->setEnabled(false);
    QFont fixed(QStringLiteral("Courier"));
    // The hint makes Qt fall back to another typewriter face where Courier is not installed.
    fixed.setStyleHint(QFont::TypeWriter);
    QFont labels(QStringLiteral("Calibri"));

    newVidEdit = new LabeledEdit(newSettingGroup, s, "labedtNewVID", QStringLiteral("VID:"),
                                 QStringLiteral("2FC6"), 116, 22, 60);
    newPidEdit = new LabeledEdit(newSettingGroup, s, "labedtNewPID", QStringLiteral("PID:"),
                                 QStringLiteral("6012"), 230, 22, 60);
    for (LabeledEdit* edit : {newVidEdit, newPidEdit}) {
        edit->setFont(fixed);
        edit->editLabel()->setFont(labels);
    }

    struct NewString {
        const char* label;
        const char* caption;
        const char* text;
        bool hint;
    };
    // The array size is tied to kNewStringCount: a surplus row does not compile, while a missing
    // row would leave null pointers for the loop below.
    const NewString strings[kNewStringCount] = {
        {"Label9", "Manufacture:", "Norvane-inc", true},
        {"Label10", "Product Name:", "Norvane-inc UAC22", false},
        {"Label11", "Serial Number:", "KXUA170405", false},
        {"Label12", "Play Port:", "Primary Play Interface", true},
        {"Label14", "Record Port:", "Record Interface", true},
    };
    for (int n = 0; n < kNewStringCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        // Rows are 30 design units apart: n = 0 gives y = 54 and n = 4 gives 174. The caption sits
        // 3 units lower than its edit.
        const int y = 54 + n * 30;
        QLabel* label = makeLabel(newSettingGroup, s, strings[n].label,
                                  QString::fromLatin1(strings[n].caption), 12, y + 3);
        label->setFont(labels);
        label->adjustSize();
        // Gives the object names edtNewStr0 to edtNewStr4. The string lives until the end of the
        // iteration, so c_str() stays valid during the makeEdit call.
        const std::string name = "edtNewStr" + std::to_string(n);
        QLineEdit* edit = makeEdit(newSettingGroup, s, name.c_str(),
                                   QString::fromLatin1(strings[n].text), 116, y, 300);
        edit->setFont(fixed);
        if (strings[n].hint) {
            edit->setToolTip(QStringLiteral("Manu"));
        }
        // Both arrays use the row number, so newStringLabels[2] is the caption of
        // newStringEdits[2].
        newStringLabels[i] = label;
        newStringEdits[i] = edit;
    }

    newFileButton = makeGlyphButton(this, s, "btnSaveBitBin", QStringLiteral("New File"), 8, 322,
                                    110, 25, style()->standardIcon(QStyle::SP_DialogSaveButton));
    newFileButton->setEnabled(false);
    savedPathLabel = makeLabel(this, s, "lblSaveBinPath", QStringLiteral("..."), 126, 328);
    saveImageButton = makeButton(this, s, "btnSaveBin", QStringLiteral(" Save"), 8, 356);
    saveImageButton->setEnabled(false);
}

// Must run before any handler, because the handlers use dialogs_, which is null until then. Only
// the address of `dialogs` is kept, so that object has to outlive the page's use of it. A second
// call would connect the buttons again and run each handler twice per click.
void BinFilePage::bind(const Dialogs& dialogs, std::function<void()> imageLoaded) {
    dialogs_ = &dialogs;
    imageLoaded_ = std::move(imageLoaded);
    // Turns a member function into a slot that goes through runHandler, so a standard exception
    // ends in the error display instead of escaping into Qt's event loop.
    const auto guarded = [this](void (BinFilePage::*method)()) {
        return [this, method] { runHandler(*dialogs_, [this, method] { (this->*method)(); }); };
    };
    connect(openFileButton, &QPushButton::clicked, this, guarded(&BinFilePage::onOpenFileClicked));
    connect(checkButton, &QPushButton::clicked, this, guarded(&BinFilePage::onCheckClicked));
    connect(newFileButton, &QPushButton::clicked, this, guarded(&BinFilePage::onNewFileClicked));
}

bool BinFilePage::refusedWhileRunning() {
    // A run programs FlashImage; changing it under the run would program a mix of two images.
    if (!program_.flags.updateRunning) {
        return false;
    }
    setCaption(statusReportLabel, QStringLiteral("Busy: wait until the running update has ended"));
    return true;
}

// The busy test comes before the dialog, so a refused click asks for nothing. Cancelling the
// dialog leaves the path, the images and the labels as they were.
void BinFilePage::onOpenFileClicked() {
    if (refusedWhileRunning()) {
        return;
    }
    const std::optional<QString> path = dialogs_->openFile(kOpenFirmwareDialog);
    if (!path) {
        return;
    }
    // Stored before the read, because readFileToModify takes its path from program_ and not from
    // an argument.
    program_.modifyPath = ss(*path);
    readFileToModify();
    // a file of a known type replaced the image Start writes (an unknown type read nothing)
    if (fileTypeOf(program_.modifyPath) != FileType::Unknown && imageLoaded_) {
        // The condition also covers an unset callback, since calling an empty std::function throws
        // std::bad_function_call.
        imageLoaded_();
    }
    // Searches the working copy that was just read. If the read throws, neither this search nor
    // the callback above is reached.
    if (findTableMarker()) {
        newSettingGroup->setEnabled(true);
        newFileButton->setEnabled(true);
        setCaption(statusReportLabel, qs(kLoadReadyText));
    } else {
        setCaption(statusReportLabel, qs(kLoadInvalidText));
    }
}

void BinFilePage::readFileToModify() {
    // a path is outside text: shown escaped, as every face shows it
    setCaption(currentFileLabel,
               qs(platform::echo(program_.modifyPath, platform::kEchoFieldCharacters)));
    // Passes both the firmware image and the working copy. Check is enabled only after this
    // returns, so an exception here leaves the button as it was.
    readModifyFile(*program_.flashImage, *program_.modifyImage, program_.modifyPath);
    checkButton->setEnabled(true);
}

bool BinFilePage::findTableMarker() const {
    const ModifyImage& modify = *program_.modifyImage;
    // The norvane:: qualifier selects the free function; the bare name would find this member
    // instead. The position found is dropped, as callers only need to know whether there is one.
    return norvane::findTableMarker(modify.bytes, modify.modifyLength).has_value();
}

// Repeats the search on the working copy already in memory, without reading the file again. New
// File and the status text are left alone here.
void BinFilePage::onCheckClicked() {
    setCaption(saveDoneLabel, QString());
    if (findTableMarker()) {
        newSettingGroup->setEnabled(true);
    }
}

void BinFilePage::onNewFileClicked() {
    const std::optional<QString> path = dialogs_->saveFile(kSaveBinaryDialog);
    if (!path) {
        return;
    }
    // Keeps the full path as chosen; the label below receives only the escaped form made by
    // platform::echo.
    program_.savePath = ss(*path);
    setCaption(savedPathLabel,
               qs(platform::echo(program_.savePath, platform::kEchoFieldCharacters)));
    saveImageButton->setEnabled(true);
}

// The result lets the caller tell a refusal, where both images are untouched, from a completed
// copy.
bool BinFilePage::onSaveImageClicked() {
    if (refusedWhileRunning()) {
        return false;
    }
    copyBuiltInBlock(*program_.flashImage, *program_.modifyImage);
    return true;
}

}  // namespace norvane::ui
