// SPDX-License-Identifier: MIT
#include "ui/BinFilePage.h"

#include <QStyle>
#include <algorithm>
#include <string>

#include "image/UserTable.h"
#include "platform/Echo.h"

namespace norvane::ui {

BinFilePage::BinFilePage(QWidget* parent, const Scale& s, ProgramObjects& program)
    : QWidget(parent), program_(program) {
    setObjectName(QStringLiteral("BinFile"));

    title = makeLabel(this, s, "Label13",
                      QStringLiteral("Modify User parameter and save to new Binary File"), 8, 8);
    QFont heading(QStringLiteral("Arial"));
    heading.setPixelSize(s(16));
    title->setFont(heading);
    title->adjustSize();

    CurrentFileBitBtn =
        makeGlyphButton(this, s, "CurrentFileBitBtn", QStringLiteral("Current File"), 8, 40, 110,
                        25, style()->standardIcon(QStyle::SP_DialogOpenButton));
    lblCurrentFilePath = makeLabel(this, s, "lblCurrentFilePath", QStringLiteral("..."), 126, 46);
    btnCheck = makeButton(this, s, "btnCheck", QStringLiteral("Check"), 8, 72);
    btnCheck->setEnabled(false);
    lblStatusReport = makeLabel(this, s, "lblStatusReport", QString(), 92, 78);
    lblSaveDone = makeLabel(this, s, "lblSaveDone", QString(), 320, 78);

    newSettingGroup = makeGroup(this, s, "GroupBox9",
                                QStringLiteral("User information New Setting "), 8, 106, 560, 206);
    newSettingGroup->setEnabled(false);
    QFont fixed(QStringLiteral("Courier"));
    fixed.setStyleHint(QFont::TypeWriter);
    QFont labels(QStringLiteral("Calibri"));

    labedtNewVID = new LabeledEdit(newSettingGroup, s, "labedtNewVID", QStringLiteral("VID:"),
                                   QStringLiteral("2FC6"), 116, 22, 60);
    labedtNewPID = new LabeledEdit(newSettingGroup, s, "labedtNewPID", QStringLiteral("PID:"),
                                   QStringLiteral("6012"), 230, 22, 60);
    for (LabeledEdit* edit : {labedtNewVID, labedtNewPID}) {
        edit->setFont(fixed);
        edit->EditLabel()->setFont(labels);
    }

    struct NewString {
        const char* label;
        const char* caption;
        const char* text;
        bool hint;
    };
    const NewString strings[kNewStringCount] = {
        {"Label9", "Manufacture:", "Norvane-inc", true},
        {"Label10", "Product Name:", "Norvane-inc UAC22", false},
        {"Label11", "Serial Number:", "KXUA170405", false},
        {"Label12", "Play Port:", "Primary Play Interface", true},
        {"Label14", "Record Port:", "Record Interface", true},
    };
    for (int n = 0; n < kNewStringCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        const int y = 54 + n * 30;
        QLabel* label = makeLabel(newSettingGroup, s, strings[n].label,
                                  QString::fromLatin1(strings[n].caption), 12, y + 3);
        label->setFont(labels);
        label->adjustSize();
        const std::string name = "edtNewStr" + std::to_string(n);
        QLineEdit* edit = makeEdit(newSettingGroup, s, name.c_str(),
                                   QString::fromLatin1(strings[n].text), 116, y, 300);
        edit->setFont(fixed);
        if (strings[n].hint) {
            edit->setToolTip(QStringLiteral("Manu"));
        }
        newStringLabels[i] = label;
        edtNewStr[i] = edit;
    }

    btnSaveBitBin = makeGlyphButton(this, s, "btnSaveBitBin", QStringLiteral("New File"), 8, 322,
                                    110, 25, style()->standardIcon(QStyle::SP_DialogSaveButton));
    btnSaveBitBin->setEnabled(false);
    lblSaveBinPath = makeLabel(this, s, "lblSaveBinPath", QStringLiteral("..."), 126, 328);
    btnSaveBin = makeButton(this, s, "btnSaveBin", QStringLiteral(" Save"), 8, 356);
    btnSaveBin->setEnabled(false);
}

void BinFilePage::bind(const Dialogs& dialogs, std::function<void()> imageLoaded) {
    dialogs_ = &dialogs;
    imageLoaded_ = std::move(imageLoaded);
    const auto guarded = [this](void (BinFilePage::*method)()) {
        return [this, method] { runHandler(*dialogs_, [this, method] { (this->*method)(); }); };
    };
    connect(CurrentFileBitBtn, &QPushButton::clicked, this,
            guarded(&BinFilePage::CurrentFileBitBtnClick));
    connect(btnCheck, &QPushButton::clicked, this, guarded(&BinFilePage::btnCheckClick));
    connect(btnSaveBitBin, &QPushButton::clicked, this, guarded(&BinFilePage::btnSaveBitBinClick));
}

bool BinFilePage::refusedWhileRunning() {
    // A run programs FlashImage; changing it under the run would program a mix of two images.
    if (!program_.flags.updateRunning) {
        return false;
    }
    setCaption(lblStatusReport, QStringLiteral("Busy: wait until the running update has ended"));
    return true;
}

void BinFilePage::CurrentFileBitBtnClick() {
    if (refusedWhileRunning()) {
        return;
    }
    const std::optional<QString> path = dialogs_->openFile(OpenBinFileDialog);
    if (!path) {
        return;
    }
    program_.modifyPath = ss(*path);
    ReadModifyFile();
    // a file of a known type replaced the image Start writes (an unknown type read nothing)
    if (fileTypeOf(program_.modifyPath) != FileType::Unknown && imageLoaded_) {
        imageLoaded_();
    }
    if (findTableMarker()) {
        newSettingGroup->setEnabled(true);
        btnSaveBitBin->setEnabled(true);
        setCaption(lblStatusReport, qs(kLoadReadyText));
    } else {
        setCaption(lblStatusReport, qs(kLoadInvalidText));
    }
}

void BinFilePage::ReadModifyFile() {
    // a path is outside text: shown escaped, as every face shows it
    setCaption(lblCurrentFilePath,
               qs(platform::echo(program_.modifyPath, platform::kEchoFieldCharacters)));
    readModifyFile(*program_.flashImage, *program_.modifyImage, program_.modifyPath);
    btnCheck->setEnabled(true);
}

bool BinFilePage::findTableMarker() const {
    const ModifyImage& modify = *program_.modifyImage;
    return norvane::findTableMarker(modify.bytes, modify.modifyLength).has_value();
}

void BinFilePage::btnCheckClick() {
    setCaption(lblSaveDone, QString());
    if (findTableMarker()) {
        newSettingGroup->setEnabled(true);
    }
}

void BinFilePage::btnSaveBitBinClick() {
    const std::optional<QString> path = dialogs_->saveFile(SaveBinFileDialog);
    if (!path) {
        return;
    }
    program_.savePath = ss(*path);
    setCaption(lblSaveBinPath,
               qs(platform::echo(program_.savePath, platform::kEchoFieldCharacters)));
    btnSaveBin->setEnabled(true);
}

bool BinFilePage::onSaveImageClicked() {
    if (refusedWhileRunning()) {
        return false;
    }
    copyBuiltInBlock(*program_.flashImage, *program_.modifyImage);
    return true;
}

}  // namespace norvane::ui
