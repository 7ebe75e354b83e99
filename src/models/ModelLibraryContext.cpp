/*
 * Bundles the process-wide stores, download source, shipped catalog and file chooser into one
 * context for the model library, and forwards the chosen model's file name to the settings object.
 * Each call to shared() returns a new context that points at the same long-lived objects, so
 * whoever receives one must not delete them.
 */
#include "models/ModelLibraryContext.h"

#include "models/LocalSpeechModelStore.h"
#include "models/ModelDownloadSource.h"
#include "models/ModelFileChooser.h"
#include "models/ModelRepositoryStore.h"
#include "models/SpeechModelCatalog.h"

ModelLibraryContext ModelLibraryContext::shared()
{
    // Kept for the life of the process, like the stores behind them.
    static ModelDownloadManagerSource *downloads = new ModelDownloadManagerSource(ModelDownloadManager::shared());
    static DialogModelFileChooser chooser;
    ModelLibraryContext context;
    context.store = &LocalSpeechModelStore::shared();
    context.downloads = downloads;
    context.repositories = &ModelRepositoryStore::shared();
    context.catalog = SpeechModelCatalog::models();
    context.fileChooser = &chooser;
    return context;
}

#include "core/NotchSettings.h"

QString NotchSettingsModelSelection::localModelFilename() const
{
    return m_settings.localModelFilename();
}

void NotchSettingsModelSelection::setLocalModelFilename(const QString &filename)
{
    m_settings.setLocalModelFilename(filename);
}
