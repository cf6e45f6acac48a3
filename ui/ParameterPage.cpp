// SPDX-License-Identifier: MIT
#include "ui/ParameterPage.h"

#include <QKeyEvent>
#include <functional>
#include <optional>
#include <string>

#include "ui/Conversion.h"

namespace norvane::ui {

namespace {

using params::kEepromExistsText;
using params::kEepromMissingText;

// The edit's text as 8-bit character codes, or nothing when a character has none.
std::optional<std::string> eightBitText(const QString& text) {
    // Each QChar is one UTF-16 unit, so a character outside the basic plane arrives as two
    // surrogates, both above 0xFF, and is refused like any other wide character. For example,
    // U+00E9 becomes the single byte 0xE9, while U+20AC makes the whole text fail. An empty text
    // gives an empty string, not nothing.
    std::string out;
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) {
            return std::nullopt;
        }
        // Codes 0x80 to 0xFF turn negative where char is signed; the byte's bits stay the same.
        out.push_back(static_cast<char>(c.unicode()));
    }
    return out;
}

}  // namespace

// The link is built on the program's chip and guard, and the editor on the link, so link_ has to
// stay declared before editor_. The widgets are children of the page or of its group boxes, and Qt
// deletes them with their parent. No control acts on anything until bind() has connected it.
ParameterPage::ParameterPage(QWidget* parent, const Scale& s, ProgramObjects& program)
    : QWidget(parent), program_(program), link_(program.chip, program.guard), editor_(link_) {
    setObjectName(QStringLiteral("Parameter"));

    eepromNote = makeLabel(this, s, "lblEepAvail", qs(kEepromExistsText), 8, 10);
    QFont bold(QStringLiteral("Arial"));
    bold.setPixelSize(s(13));
    bold.setBold(true);
    eepromNote->setFont(bold);
    // The bold font changes the room the text needs, so the label is resized after the font is
    // set.
    eepromNote->adjustSize();
    readButton = makeButton(this, s, "btnReadPara", QStringLiteral("Read back"), 404, 8);
    setButton = makeButton(this, s, "btnSetPara", QStringLiteral("Set"), 488, 8);
    generalSettingHeading =
        makeLabel(this, s, "Label8", QStringLiteral("System General Setting"), 8, 42);

    // Radio buttons exclude each other only among siblings of one parent. Each setting therefore
    // gets its own group box as parent; with the page as common parent, choosing an I2S length
    // would clear the DSD choice.
    dsdOutputGroup =
        makeGroup(this, s, "GroupBox2", QStringLiteral("Output when  DSD in"), 8, 60, 132, 66);
    dsdNativeRadio = makeRadio(dsdOutputGroup, s, "rbnDSDOut0", QStringLiteral("DSD"), 10, 20);
    dopRadio = makeRadio(dsdOutputGroup, s, "rbnDSDOut1", QStringLiteral("DoP"), 10, 42);
    // The checks set in this constructor are only a starting picture: they do not touch the
    // record, and showParameters() replaces them with the record's values.
    dsdNativeRadio->setChecked(true);

    i2sLengthGroup =
        makeGroup(this, s, "GroupBox3", QStringLiteral("I2S Output length"), 148, 60, 132, 66);
    i2s32BitRadio = makeRadio(i2sLengthGroup, s, "rbnI2Slen0", QStringLiteral("32 bit"), 10, 20);
    i2s24BitRadio = makeRadio(i2sLengthGroup, s, "rbnI2Slen1", QStringLiteral("24 bit"), 10, 42);
    i2s32BitRadio->setChecked(true);

    spdifLengthGroup =
        makeGroup(this, s, "GroupBox4", QStringLiteral("SPDIF Output length"), 288, 60, 132, 66);
    spdif32BitRadio =
        makeRadio(spdifLengthGroup, s, "rbnSPDIFlen0", QStringLiteral("32 bit"), 10, 20);
    spdif24BitRadio =
        makeRadio(spdifLengthGroup, s, "rbnSPDIFlen1", QStringLiteral("24 bit"), 10, 42);
    spdif24BitRadio->setChecked(true);

    i2sFormatGroup =
        makeGroup(this, s, "GroupBox6", QStringLiteral("I2S Format "), 428, 60, 140, 66);
    i2sStandardRadio =
        makeRadio(i2sFormatGroup, s, "rbnI2SFormat0", QStringLiteral("Standard"), 10, 20);
    i2sLeftJustifiedRadio =
        makeRadio(i2sFormatGroup, s, "rbnI2SFormat1", QStringLiteral("Left Justify"), 10, 42);
    i2sStandardRadio->setChecked(true);

    mclkFrequencyGroup = makeGroup(this, s, "GroupBox5",
                                   QStringLiteral("I2S MCLK Output Frequency"), 8, 134, 272, 50);
    const char* const mclkCaptions[] = {"128 Fs", "256 Fs", "512 Fs", "1024 Fs"};
    for (int n = 0; n < 4; ++n) {
        const std::string name = "rbnMCLKOutFreq" + std::to_string(n);
        // The array index is also the field's value, because buttonsOf() hands these buttons out
        // in the same order. The x positions come out as 10, 74, 138 and 202.
        mclkFrequencyRadios[static_cast<std::size_t>(n)] =
            makeRadio(mclkFrequencyGroup, s, name.c_str(), QString::fromLatin1(mclkCaptions[n]),
                      10 + n * 64, 22);
    }
    mclkFrequencyRadios[0]->setChecked(true);

    i2sSwapBox =
        makeCheck(this, s, "chkI2SLRSwap", QStringLiteral("I2S Output Channel Swap"), 286, 138);
    dsdSwapBox =
        makeCheck(this, s, "chkDSDLRSwap", QStringLiteral("DSD Output Channel Swap"), 286, 160);
    mclkOffBox = makeCheck(this, s, "chkMCLKOutOff", QStringLiteral("MCLK Output Off"), 464, 138);
    i2sOffBox = makeCheck(this, s, "chkI2SOutOff", QStringLiteral("I2S Output Off"), 464, 160);
    spdifOffBox =
        makeCheck(this, s, "chkSPDIFOutOff", QStringLiteral("SPDIF Output Off"), 464, 182);

    vidEdit = new LabeledEdit(this, s, "lbledSysVID", QStringLiteral("VID:"),
                              QStringLiteral("2fc0"), 70, 210, 60);
    pidEdit = new LabeledEdit(this, s, "lbledSysPID", QStringLiteral("PID:"),
                              QStringLiteral("6012"), 180, 210, 60);
    productStringsHeading =
        makeLabel(this, s, "Label2",
                  QStringLiteral("Prodcut Information String (Max. 31 character)"), 8, 246);
    manufacturerEdit = new LabeledEdit(this, s, "lbledSysStr1", QStringLiteral("String 1:"),
                                       QStringLiteral("Norvane-inc"), 70, 266, 250);
    modelNameEdit = new LabeledEdit(this, s, "lbledSysStr2", QStringLiteral("String 2:"),
                                    QStringLiteral("Norvane-inc UAC2 22"), 70, 294, 250);
    serialNumberEdit = new LabeledEdit(this, s, "lbledSysStr3", QStringLiteral("String 3:"),
                                       QStringLiteral("KXUA170203"), 70, 322, 250);
    manufacturerHint = makeLabel(this, s, "Label4", QStringLiteral("(Manufacturer)"), 328, 270);
    modelNameHint = makeLabel(this, s, "Label5", QStringLiteral("(Model Name)"), 328, 298);
    serialNumberHint = makeLabel(this, s, "Label7", QStringLiteral("(Serial Number)"), 328, 326);
    // No length limit on the string edits: an edit that cut a pasted string would send
    // something other than what was typed; Enter refuses a string that is too long instead.
    statusNote = new NoteLabel(this, s, "lblParaStatus", 8, 356, 560);
}

// Fields are matched by the name in the parameter table, and a button's place in the result is the
// value it stands for, not its place on the screen. The callers use the pointers without a null
// test, so a field added or renamed in the table needs its branch here too.
ParameterPage::Buttons ParameterPage::buttonsOf(const params::ParameterField& field) const {
    const std::string_view name = field.name;
    if (name == "i2s-len") {
        // The 24 bit button stands second in its group but shows value 0, so it comes first here.
        return {i2s24BitRadio, i2s32BitRadio};  // 24, 32 bit
    }
    if (name == "spdif-len") {
        return {spdif24BitRadio, spdif32BitRadio};  // 24, 32 bit
    }
    if (name == "i2s-swap") {
        return {i2sSwapBox};
    }
    if (name == "dsd-swap") {
        return {dsdSwapBox};
    }
    if (name == "i2s-format") {
        return {i2sStandardRadio, i2sLeftJustifiedRadio};  // standard, left justified
    }
    if (name == "dsd-out") {
        return {dopRadio, dsdNativeRadio};  // DoP, DSD
    }
    if (name == "mclk") {
        return {mclkFrequencyRadios[0], mclkFrequencyRadios[1], mclkFrequencyRadios[2],
                mclkFrequencyRadios[3]};
    }
    if (name == "mclk-off") {
        return {mclkOffBox};
    }
    if (name == "i2s-off") {
        return {i2sOffBox};
    }
    if (name == "spdif-off") {
        return {spdifOffBox};
    }
    // An unknown name gives four null pointers.
    return {};
}

// To be called once: a second call would connect every control again and run each handler twice
// per click. Only the address of the dialogs is kept, so they must live as long as the page can
// receive events.
void ParameterPage::bind(const Dialogs& dialogs) {
    dialogs_ = &dialogs;
    // The wrapper keeps its own copy of the handler and looks up dialogs_ when the click comes, so
    // an error is reported through the dialogs bound at that time.
    const auto guarded = [this](std::function<void()> handler) {
        return [this, handler] { runHandler(*dialogs_, handler); };
    };
    for (const auto& field : params::parameterFields()) {
        // A check box is one button for two states, whereas radio buttons need one for each value.
        // Buttons has four places, so a radio field can have at most four values.
        const auto count = field.kind == params::ControlKind::Check ? 1u : field.valueCount();
        for (unsigned v = 0; v < count; ++v) {
            // The signal is clicked, not toggled: setChecked() in showParameters() does not emit
            // it, so redrawing never writes back into the record. The lambda holds a reference to
            // the table's entry, which must therefore outlive the connection.
            connect(buttonsOf(field)[v], &QAbstractButton::clicked, this,
                    guarded([this, &field] { fieldClicked(field); }));
        }
    }
    connect(setButton, &QPushButton::clicked, this, guarded([this] { onSetClicked(); }));
    connect(readButton, &QPushButton::clicked, this, guarded([this] { onReadClicked(); }));
    for (QObject* edit :
         {static_cast<QObject*>(vidEdit), static_cast<QObject*>(pidEdit),
          static_cast<QObject*>(manufacturerEdit), static_cast<QObject*>(modelNameEdit),
          static_cast<QObject*>(serialNumberEdit)}) {
        edit->installEventFilter(this);
    }
}

// Sees key presses before the edits do. The installed filter covers both kinds of edit, and the
// sender decides which handler gets the key.
bool ParameterPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && dialogs_ != nullptr) {
        const int key = virtualKey(static_cast<QKeyEvent*>(event)->key());
        if (watched == vidEdit || watched == pidEdit) {
            runHandler(*dialogs_, [&] { onVidPidKeyDown(watched, key); });
        } else if (watched == manufacturerEdit || watched == modelNameEdit ||
                   watched == serialNumberEdit) {
            runHandler(*dialogs_, [&] { onStringKeyDown(watched, key); });
        }
    }
    // The key is not swallowed here: the edit still receives it after the handler has run.
    return QWidget::eventFilter(watched, event);
}

void ParameterPage::showStatus(const std::string& text) {
    statusNote->setNote(qs(text));
}

void ParameterPage::fieldClicked(const params::ParameterField& field) {
    // Stays 0 if no radio button of the field is checked.
    unsigned value = 0;
    if (field.kind == params::ControlKind::Check) {
        value = buttonsOf(field)[0]->isChecked() ? 1 : 0;
    } else {
        // the value of the button that is checked
        const auto buttons = buttonsOf(field);
        // The index of the checked button is the value. With "24 bit" chosen for the I2S length,
        // buttons[0] is checked and the value is 0; with "32 bit" it is 1.
        for (unsigned v = 0; v < field.valueCount(); ++v) {
            if (buttons[v]->isChecked()) {
                value = v;
                break;
            }
        }
    }
    editor_.change(program_.deviceParameters, field, value);
}

void ParameterPage::onSetClicked() {
    // before the record has come from the device, Set reads it first and keeps the bits this
    // page does not show; the controls then show what was written
    const auto result = editor_.set(program_.deviceParameters);
    // Redrawn whatever the result, so the controls match the record even when the exchange failed.
    showParameters();
    showStatus(params::setText(result));
}

void ParameterPage::onReadClicked() {
    // a failed read leaves the record, and so the controls, as they were
    const auto outcome = editor_.readBack(program_.deviceParameters);
    showParameters();
    showStatus(params::exchangeText("Read back", outcome));
}

// Enter sends the one identifier at once, apart from Set and without changing the record here.
// Text goes through two checks first, 8-bit codes and then the wire form, and failing either one
// shows the reason and sends nothing.
void ParameterPage::onVidPidKeyDown(const QObject* sender, int key) {
    if (key != kVkReturn) {
        return;
    }
    const bool vid = sender == vidEdit;
    const char* label = vid ? "VID" : "PID";
    const auto text = eightBitText((vid ? vidEdit : pidEdit)->text());
    if (!text) {
        showStatus(std::string(label) + " " + std::string(params::kNoEightBitCodeText) +
                   "; nothing was sent");
        return;
    }
    const auto wire = params::idWireForm(label, *text);
    if (!wire) {
        showStatus(wire.error);
        return;
    }
    showStatus(params::exchangeText(
        label, vid ? link_.writeVid(*wire.value) : link_.writePid(*wire.value)));
}

// Works like the VID and PID handler, but for the product strings. The number found here serves
// both the status text and the link: Enter in the model name edit gives 2, so "String 2" is
// reported and written. A sender that is neither of the first two edits counts as string 3, which
// holds because eventFilter() passes on only these three.
void ParameterPage::onStringKeyDown(const QObject* sender, int key) {
    if (key != kVkReturn) {
        return;
    }
    const int which = sender == manufacturerEdit ? 1 : sender == modelNameEdit ? 2 : 3;
    const LabeledEdit* edit = which == 1   ? manufacturerEdit
                              : which == 2 ? modelNameEdit
                                           : serialNumberEdit;
    const std::string label = "String " + std::to_string(which);
    const auto text = eightBitText(edit->text());
    if (!text) {
        showStatus(label + " " + std::string(params::kNoEightBitCodeText) + "; nothing was sent");
        return;
    }
    // A string that cannot be packed is refused whole with the packet's error, never shortened.
    const auto packet = params::parameterStringPacket(*text);
    if (!packet) {
        showStatus(packet.error);
        return;
    }
    showStatus(params::exchangeText(label, link_.writeString(which, *packet.value)));
}

void ParameterPage::showParameters() {
    const ParameterRecord& p = program_.deviceParameters;
    setCaption(eepromNote, qs(params::eepromPresent(p) ? kEepromExistsText : kEepromMissingText));
    for (const auto& field : params::parameterFields()) {
        const unsigned value = params::fieldValue(p, field);
        if (field.kind == params::ControlKind::Check) {
            buttonsOf(field)[0]->setChecked(value != 0);
        } else {
            // The value is used directly as an index, so it must be below the field's count of
            // values. An "mclk" value of 2 checks "512 Fs", and the group then clears the button
            // checked before.
            buttonsOf(field)[value]->setChecked(true);
        }
    }
}

}  // namespace norvane::ui
