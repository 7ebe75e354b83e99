#pragma once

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
    // `shipped` is the catalog that counts as already known.
    explicit ModelRepositoryStore(const QString &filePath, const QList<CatalogModel> &shipped,
                                  QObject *parent = nullptr);
    static ModelRepositoryStore &shared();
    static QString defaultFilePath();

    QList<CatalogModel> models() const { return m_models; }
    bool contains(const QString &repoID) const;
    static QString normalizeRepoID(const QString &text);

    // Trims and normalises the typed text, refuses known ids, resolves the
    // repository on the hub, appends and saves. `done` runs on this thread.
    void add(const QString &typed, std::function<void(const RepositoryResult &)> done);
    void remove(const CatalogModel &model);

    void setResolveTimeout(int ms) { m_resolveTimeoutMs = ms; }
    // Where an unreadable list was set aside, once that has happened.
    QString setAsidePath() const { return m_setAsidePath; }

signals:
    void modelsChanged();

private:
    void setModels(const QList<CatalogModel> &models);
    bool save();

    const QString m_filePath;
    const QList<CatalogModel> m_shipped;
    QList<CatalogModel> m_models;
    bool m_unreadableOnDisk = false;
    QString m_setAsidePath;
    int m_resolveTimeoutMs = 20000;
};
