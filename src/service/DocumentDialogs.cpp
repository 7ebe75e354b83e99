#include "service/DocumentDialogs.h"

#include "core/ScriptFileReader.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <algorithm>
#include <array>

namespace {

QWidget *dialogParent()
{
    return QApplication::activeWindow();
}

// Without a folder of the user's documents to start in, the panels start
// in the documents folder (or home), never in the folder the program was
// started from.
QString folderOrDefault(const QString &folder)
{
    if (!folder.isEmpty())
        return folder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).exists() ? documents : QDir::homePath();
}

struct Button
{
    QString text;
    QMessageBox::ButtonRole role;
};

// A warning with three buttons, the last of them the way out: the index of
// the button chosen, the last one however else the alert is closed.
int askWarning(const QString &message, const QString &informativeText, const std::array<Button, 3> &buttons,
               int defaultButton)
{
    QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, dialogParent());
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informativeText);
    std::array<QPushButton *, 3> added{};
    for (std::size_t i = 0; i < buttons.size(); ++i)
        added[i] = box.addButton(buttons[i].text, buttons[i].role);
    box.setDefaultButton(added[std::size_t(defaultButton)]);
    box.setEscapeButton(added.back());
    box.exec();
    const auto chosen = std::find(added.begin(), added.end(), box.clickedButton());
    return chosen == added.end() ? int(added.size()) - 1 : int(chosen - added.begin());
}

} // namespace

void WidgetDocumentDialogs::showAlert(AlertStyle style, const QString &message, const QString &informativeText)
{
    QMessageBox box(style == AlertStyle::warning ? QMessageBox::Warning : QMessageBox::Information, QString(), message,
                    QMessageBox::Ok, dialogParent());
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informativeText);
    box.exec();
}

DocumentDialogs::UnsavedChoice WidgetDocumentDialogs::askToSaveChanges(const QString &message,
                                                                       const QString &informativeText)
{
    // Shown as "Save", "Discard", "Cancel"; the ampersands only give Alt+S,
    // Alt+D and Alt+C.
    switch (askWarning(message, informativeText,
                       {{{QStringLiteral("&Save"), QMessageBox::AcceptRole},
                         {QStringLiteral("&Discard"), QMessageBox::DestructiveRole},
                         {QStringLiteral("&Cancel"), QMessageBox::RejectRole}}},
                       0)) {
    case 0:
        return UnsavedChoice::save;
    case 1:
        return UnsavedChoice::discard;
    default:
        return UnsavedChoice::cancel;
    }
}

DocumentDialogs::ChangedFileChoice WidgetDocumentDialogs::askToOverwriteChangedFile(const QString &message,
                                                                                    const QString &informativeText)
{
    // Nothing is written over by Enter alone: "Сохранить как…" is the default.
    switch (askWarning(message, informativeText,
                       {{{QStringLiteral("Сохранить поверх"), QMessageBox::DestructiveRole},
                         {QStringLiteral("Сохранить как…"), QMessageBox::AcceptRole},
                         {QStringLiteral("Отмена"), QMessageBox::RejectRole}}},
                       1)) {
    case 0:
        return ChangedFileChoice::overwrite;
    case 1:
        return ChangedFileChoice::saveAs;
    default:
        return ChangedFileChoice::cancel;
    }
}

std::optional<QString> WidgetDocumentDialogs::chooseFileToOpen(const QString &startFolder)
{
    const QString path = QFileDialog::getOpenFileName(dialogParent(), QString(), folderOrDefault(startFolder),
                                                      ScriptFileReader::openFilters().join(QStringLiteral(";;")));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> WidgetDocumentDialogs::chooseFileToSave(const QString &startFolder, const QString &proposedName)
{
    QFileDialog dialog(dialogParent());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Сценарии Pelquin (*.quorbell)"));
    dialog.setDefaultSuffix(QStringLiteral("quorbell"));
    // The name with its folder: a bare name would leave the panel in the
    // folder it last showed.
    const QString folder = folderOrDefault(startFolder);
    dialog.setDirectory(folder);
    dialog.selectFile(QDir(folder).filePath(proposedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
