#pragma once

#include "models/ModelHub.h"

#include "models/CatalogModel.h"
#include "models/HuggingFaceRepositoryResolver.h"

#include <QObject>

#include <functional>

// The user-added hub repositories, kept in "CustomRepositories.json" beside
// the models folder. Main thread.
class ModelRepositoryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<CatalogModel> models READ models NOTIFY modelsChanged)
public:
    // `shipped` is the catalog that counts as already known; repositories are
    // resolved on the hub at hubBase (a checked base address), each within
    // resolveTimeoutMs.
    explicit ModelRepositoryStore(const QString &filePath, const QList<CatalogModel> &shipped,
                                  QString hubBase = ModelHub::defaultBaseAddress(), int resolveTimeoutMs = 20000,
                                  QObject *parent = nullptr);
    static ModelRepositoryStore &shared();
    static QString defaultFilePath();

    QList<CatalogModel> models() const { return m_models; }
    bool contains(const QString &repoID) const;
    // Page addresses of the hub at hubBase become their repository id.
    static QString normalizeRepoID(const QString &text, const QString &hubBase = ModelHub::defaultBaseAddress());

    // Trims and normalises the typed text, refuses known ids, resolves the
    // repository on the hub, appends and saves. `done` runs on this thread.
    void add(const QString &typed, std::function<void(const RepositoryResult &)> done);
    void remove(const CatalogModel &model);

    // Where an unreadable list was set aside, once that has happened.
    QString setAsidePath() const { return m_setAsidePath; }

signals:
    void modelsChanged();

private:
    void setModels(const QList<CatalogModel> &models);
    bool save();

    const QString m_filePath;
    const QString m_hubBase;
    const QList<CatalogModel> m_shipped;
    QList<CatalogModel> m_models;
    bool m_unreadableOnDisk = false;
    QString m_setAsidePath;
    const int m_resolveTimeoutMs;
};
