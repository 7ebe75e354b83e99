/*
 * Declares a dialog that holds the short-lived state of a model list together with the widgets
 * that show it. The state is a handful of fields: the installed-only filter, the quant selection,
 * the repository text, two busy flags and an optional error. The model queries return lists by
 * value and no field caches a model list. The widget accessors hand out the dialog's own pointers,
 * so callers can inspect or drive those widgets but must not delete them.
 */
#pragma once

#include "models/CatalogModel.h"
#include "models/LocalSpeechModelStore.h"
#include "speechsettings/ModelLibraryContext.h"

#include <QDialog>
#include <QPointer>

#include <optional>

// Pointers to and references of these types need no definition here, which keeps their headers out
// of this one. Code that calls a member through an accessor has to include the type's own header.
class CatalogModelRow;
class ImportedModelRow;
class NotchSettings;
class QAction;
class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The model library: the catalog's and the added repositories' models, the
// imported files, adding a repository, importing a file, and the error
// banner of these actions. It keeps nothing once closed.
class ModelManagerSheet : public QDialog {
    Q_OBJECT
public:
    ModelManagerSheet(NotchSettings &settings, const ModelLibraryContext &context, QWidget *parent = nullptr);
    explicit ModelManagerSheet(NotchSettings &settings, QWidget *parent = nullptr);

    // Catalog models, then added ones whose id the catalog does not hold
    // (letter case aside). Models without any file cannot be offered and are left out.
    QList<CatalogModel> allModels() const;
    // The result is a copy, so a list kept by the caller does not follow later changes of the
    // filter.
    QList<CatalogModel> visibleModels() const;
    // Installed files that no listed model names.
    QList<LocalSpeechModel> customModels() const;
    QString quant(const CatalogModel &model) const;
    // An absent result differs from an empty string, so test the optional before using it; quant()
    // has no absent case.
    std::optional<QString> installedQuant(const CatalogModel &model) const;

    bool showInstalledOnly() const { return m_showInstalledOnly; }
    void setShowInstalledOnly(bool installedOnly);
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool isImporting() const { return m_isImporting; }
    bool isResolvingRepo() const { return m_isResolvingRepo; }
    QString repoInput() const { return m_repoInput; }
    // Stores the text as given: it is neither trimmed nor checked here, and no widget is touched.
    void setRepoInput(const QString &text) { m_repoInput = text; }

    void deleteInstalled(const QString &filename);
    void addRepository();
    void importModel();
    // Opens the add-repository alert over the sheet.
    void showAddRepository();

    // The list is a copy but the row pointers are raw, so a pointer kept after its row is deleted
    // dangles.
    QList<CatalogModelRow *> catalogRows() const { return m_catalogRows; }
    QList<ImportedModelRow *> importedRows() const { return m_importedRows; }
    QWidget *emptyState() const { return m_empty; }
    QLabel *emptyTitle() const { return m_emptyTitle; }
    QLabel *emptyDescription() const { return m_emptyDescription; }
    QLabel *importedTitle() const { return m_importedTitle; }
    QWidget *errorBanner() const { return m_banner; }
    QLabel *errorLabel() const { return m_bannerText; }
    QToolButton *dismissErrorButton() const { return m_dismissError; }
    QToolButton *addButton() const { return m_add; }
    QAction *addRepositoryAction() const { return m_addRepositoryAction; }
    QAction *importFileAction() const { return m_importAction; }
    QLabel *busyLabel() const { return m_busyText; }
    QPushButton *doneButton() const { return m_done; }
    QPushButton *installedFilterButton() const { return m_filterInstalled; }
    QPushButton *allFilterButton() const { return m_filterAll; }
    // Null when no alert exists, including after one was destroyed, so check it before use.
    QDialog *addRepositoryAlert() const { return m_alert; }

private:
    QWidget *buildHeader();
    QWidget *buildFooter();
    void rebuildList();
    void setError(const std::optional<QString> &message);
    void setImporting(bool importing);
    void setResolving(bool resolving);
    void updateBusy();
    CatalogModelRow *makeRow(const CatalogModel &model);

    // Held by reference, so the settings object must outlive the dialog.
    NotchSettings &m_settings;
    // A const member of the dialog's own: it is fixed at construction and cannot be swapped
    // afterwards.
    const ModelLibraryContext m_context;
    QHash<QString, QString> m_quantSelection;
    bool m_isImporting = false;
    std::optional<QString> m_errorMessage;
    bool m_showInstalledOnly = false;
    QString m_repoInput;
    // Independent of m_isImporting, so both flags can be true at once although there is a single
    // busy text.
    bool m_isResolvingRepo = false;

    QStackedWidget *m_listStack = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyDescription = nullptr;
    QPushButton *m_emptyAddRepository = nullptr;
    QWidget *m_listContent = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QLabel *m_importedTitle = nullptr;
    QList<CatalogModelRow *> m_catalogRows;
    QList<ImportedModelRow *> m_importedRows;
    QWidget *m_bannerDivider = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QToolButton *m_dismissError = nullptr;
    QPushButton *m_filterAll = nullptr;
    QPushButton *m_filterInstalled = nullptr;
    QToolButton *m_add = nullptr;
    QAction *m_addRepositoryAction = nullptr;
    QAction *m_importAction = nullptr;
    QWidget *m_busy = nullptr;
    QLabel *m_busyText = nullptr;
    QPushButton *m_done = nullptr;
    // A QPointer resets itself when the alert is deleted, which a plain pointer would not do.
    QPointer<QDialog> m_alert;
};
