#pragma once

#include <QString>

#include <optional>

class QWidget;

// The alerts and file panels of document handling. The product shows
// QMessageBox and QFileDialog; tests answer them from a script.
class DocumentDialogs
{
public:
    enum class AlertStyle { warning, informational };
    enum class UnsavedChoice { save, discard, cancel };
    enum class ChangedFileChoice { overwrite, saveAs, cancel };

    virtual ~DocumentDialogs() = default;

    // A modal alert with one "OK" button.
    virtual void showAlert(AlertStyle style, const QString &message, const QString &informativeText) = 0;
    // The unsaved-changes question with "Save", "Discard", "Cancel"; closing
    // the alert any other way answers cancel.
    virtual UnsavedChoice askToSaveChanges(const QString &message, const QString &informativeText) = 0;
    // The document changed on disk since it was opened or saved: write over
    // it, save under another name, or cancel (also any other way out).
    virtual ChangedFileChoice askToOverwriteChangedFile(const QString &message, const QString &informativeText) = 0;
    // Open panel for documents and the files a script is imported from;
    // startFolder empty starts in the user's documents. nullopt when
    // cancelled.
    virtual std::optional<QString> chooseFileToOpen(const QString &startFolder) = 0;
    // Save panel for documents; proposedName inside startFolder (empty: the
    // user's documents).
    virtual std::optional<QString> chooseFileToSave(const QString &startFolder, const QString &proposedName) = 0;
};

// QMessageBox and QFileDialog over the application's active window.
class WidgetDocumentDialogs : public DocumentDialogs
{
public:
    void showAlert(AlertStyle style, const QString &message, const QString &informativeText) override;
    UnsavedChoice askToSaveChanges(const QString &message, const QString &informativeText) override;
    ChangedFileChoice askToOverwriteChangedFile(const QString &message, const QString &informativeText) override;
    std::optional<QString> chooseFileToOpen(const QString &startFolder) override;
    std::optional<QString> chooseFileToSave(const QString &startFolder, const QString &proposedName) override;
};
