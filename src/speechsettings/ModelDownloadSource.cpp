/*
 * Passes the download manager's change signal on as the source's own signal.
 */
#include "speechsettings/ModelDownloadSource.h"

ModelDownloadManagerSource::ModelDownloadManagerSource(ModelDownloadManager &manager, QObject *parent)
    : ModelDownloadSource(parent)
    , m_manager(manager)
{
    connect(&m_manager, &ModelDownloadManager::statesChanged, this, &ModelDownloadSource::statesChanged);
}
