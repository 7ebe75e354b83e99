#pragma once

#include "models/CatalogModel.h"

class LocalSpeechModelStore;
class ModelDownloadSource;
class ModelFileChooser;
class ModelRepositoryStore;

// The stores the model screens work on. The screens hold pointers only;
// the objects outlive every screen that uses them.
struct ModelLibraryContext {
    LocalSpeechModelStore *store = nullptr;
    ModelDownloadSource *downloads = nullptr;
    ModelRepositoryStore *repositories = nullptr;
    QList<CatalogModel> catalog;
    ModelFileChooser *fileChooser = nullptr;

    // The application's shared stores, the shipped catalog and the open dialog.
    static ModelLibraryContext shared();
};

#include "models/ModelSelection.h"

class NotchSettings;

// The settings object behind the download manager's selection, so that a
// finished download can choose its own file when nothing valid is chosen.
class NotchSettingsModelSelection : public ModelSelection {
public:
    explicit NotchSettingsModelSelection(NotchSettings &settings) : m_settings(settings) {}
    QString localModelFilename() const override;
    void setLocalModelFilename(const QString &filename) override;

private:
    NotchSettings &m_settings;
};
