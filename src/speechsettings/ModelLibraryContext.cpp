/*
 * Assembles the application-wide set of stores for the model screens and lets the download manager
 * read and write the chosen model through the settings. The static objects are set up on the first
 * call to shared and reused by later ones, while the context itself is returned by value.
 */
#include "speechsettings/ModelLibraryContext.h"

#include "core/NotchSettings.h"
#include "models/LocalSpeechModelStore.h"
#include "speechsettings/ModelDownloadSource.h"
#include "speechsettings/ModelFileChooser.h"
#include "models/ModelRepositoryStore.h"
#include "models/SpeechModelCatalog.h"

ModelLibraryContext ModelLibraryContext::shared()
{
    // Kept for the life of the process, like the stores behind them.
    static ModelDownloadManagerSource *downloads = new ModelDownloadManagerSource(ModelDownloadManager::shared());
    static DialogModelFileChooser chooser;
    // A finished download chooses its own file when nothing valid is chosen.
    static NotchSettingsModelSelection *selection = [] {
        // Runs once, when the static is initialised, so the manager is given a single selection
        // object however many contexts are made.
        auto *s = new NotchSettingsModelSelection(NotchSettings::shared());
        ModelDownloadManager::shared().setSelection(s);
        return s;
    }();
    Q_UNUSED(selection);
    ModelLibraryContext context;
    context.store = &LocalSpeechModelStore::shared();
    context.downloads = downloads;
    context.repositories = &ModelRepositoryStore::shared();
    context.catalog = SpeechModelCatalog::models();
    context.fileChooser = &chooser;
    return context;
}

QString NotchSettingsModelSelection::localModelFilename() const
{
    return m_settings.localModelFilename();
}

void NotchSettingsModelSelection::setLocalModelFilename(const QString &filename)
{
    m_settings.setLocalModelFilename(filename);
}
