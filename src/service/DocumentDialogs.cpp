#include "service/DocumentDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

QWidget *dialogParent()
{
    return QApplication::activeWindow();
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
    QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, dialogParent());
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informativeText);
    // Shown as "Save", "Discard", "Cancel"; the ampersands only give Alt+S,
    // Alt+D and Alt+C.
    QPushButton *save = box.addButton(QStringLiteral("&Save"), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save)
        return UnsavedChoice::save;
    if (box.clickedButton() == discard)
        return UnsavedChoice::discard;
    return UnsavedChoice::cancel;
}

DocumentDialogs::ChangedFileChoice WidgetDocumentDialogs::askToOverwriteChangedFile(const QString &message,
                                                                                    const QString &informativeText)
{
    QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, dialogParent());
    box.setObjectName(QStringLiteral("changedFileQuestion"));
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informativeText);
    QPushButton *overwrite = box.addButton(QStringLiteral("Сохранить поверх"), QMessageBox::DestructiveRole);
    QPushButton *saveAs = box.addButton(QStringLiteral("Сохранить как…"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    // Nothing is written over by Enter alone.
    box.setDefaultButton(saveAs);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == overwrite)
        return ChangedFileChoice::overwrite;
    if (box.clickedButton() == saveAs)
        return ChangedFileChoice::saveAs;
    return ChangedFileChoice::cancel;
}

std::optional<QString> WidgetDocumentDialogs::chooseFileToOpen(const QString &startFolder)
{
    const QString path = QFileDialog::getOpenFileName(
        dialogParent(), QString(), startFolder,
        QStringLiteral("Сценарии и презентации (*.quorbell *.pptx *.key);;Сценарии Pelquin (*.quorbell);;"
                       "PowerPoint (*.pptx);;Keynote (*.key)"));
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
    if (!startFolder.isEmpty())
        dialog.setDirectory(startFolder);
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
