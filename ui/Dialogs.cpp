// SPDX-License-Identifier: MIT
#include "ui/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <exception>

#include "ui/Widgets.h"

namespace norvane::ui {

QString toQtFilter(std::string_view filter) {
    // Descriptions and patterns alternate in `parts`, hence the step of 2 below; a last
    // description without patterns is left out.
    const QStringList parts = qs(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns =
            parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        entries << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

// Takes what follows the last dot; text without a dot is returned whole.
QString toDefaultSuffix(std::string_view extension) {
    QString suffix = qs(extension);
    const qsizetype dot = suffix.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? suffix.mid(dot + 1) : suffix;
}

namespace {

// Runs the dialog modally and returns the first selected path, or nothing on cancel or an empty
// selection.
std::optional<QString> runFileDialog(QWidget* owner, const FileDialogSetup& setup,
                                     QFileDialog::AcceptMode mode) {
    QFileDialog dialog(owner);
    dialog.setObjectName(QString::fromLatin1(setup.name));
    dialog.setAcceptMode(mode);
    // Opening requires a file that exists, while saving has to accept a name that does not exist
    // yet.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilters(toQtFilter(setup.filter).split(QStringLiteral(";;")));
    // Qt appends this suffix when the typed name has none.
    dialog.setDefaultSuffix(toDefaultSuffix(setup.defaultExtension));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace

// The caller owns the box, which has no parent. Empty `details` or `subject` are not set.
std::unique_ptr<QMessageBox> makeConfirmBox(const QString& caption, const QString& text,
                                            const QString& details, const QString& subject) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, caption, text,
                                             QMessageBox::Ok | QMessageBox::Cancel);
    // Makes Escape count as Cancel, so dismissing the box does not confirm the action.
    box->setEscapeButton(QMessageBox::Cancel);
    if (!details.isEmpty()) {
        box->setDetailedText(details);
    }
    if (!subject.isEmpty()) {
        box->setInformativeText(subject);
    }
    return box;
}

QString errorDisplayText(const QString& message) {
    if (message.isEmpty() || message.endsWith(QLatin1Char('.'))) {
        return message;
    }
    return message + QLatin1Char('.');
}

// Fills only members that are empty, so replacements have to be set before this call to stay in
// effect.
void Dialogs::completeWithDefaults(QWidget* owner) {
    // The lambdas hold a guarded pointer. If the owner is destroyed first it turns null, and a
    // later file dialog opens without a parent instead of using a dangling one.
    QPointer<QWidget> parent(owner);
    if (!openFile) {
        openFile = [parent](const FileDialogSetup& setup) {
            return runFileDialog(parent, setup, QFileDialog::AcceptOpen);
        };
    }
    if (!saveFile) {
        saveFile = [parent](const FileDialogSetup& setup) {
            return runFileDialog(parent, setup, QFileDialog::AcceptSave);
        };
    }
    if (!confirm) {
        confirm = [](const QString& caption, const QString& text, const QString& details,
                     const QString& subject) {
            const auto box = makeConfirmBox(caption, text, details, subject);
            // Any result other than OK is taken as Cancel.
            return box->exec() == QMessageBox::Ok ? flash::Answer::Ok : flash::Answer::Cancel;
        };
    }
    if (!message) {
        message = [](const QString& caption, const QString& text) {
            QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
            box.exec();
        };
    }
    if (!showError) {
        showError = [](const QString& text) {
            QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                            errorDisplayText(text), QMessageBox::Ok);
            box.exec();
        };
    }
}

// Catches types derived from std::exception; others pass through. The showError member must be
// filled, which completeWithDefaults does. Whatever the handler changed before the error stays
// changed.
void runHandler(const Dialogs& dialogs, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        dialogs.showError(qs(e.what()));
    }
}

}  // namespace norvane::ui
