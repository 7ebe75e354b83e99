#pragma once

#include "models/ModelDownloadManager.h"

#include <QMap>
#include <QObject>

#include <optional>

// What the model screens read from and ask of the downloads: per-file
// states, overall progress, partial data, and the four actions. The
// application passes the shared download manager behind it.
class ModelDownloadSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QMap<QString, ModelDownloadState> states() const = 0;
    virtual std::optional<ModelDownloadState> state(const QString &fileName) const = 0;
    virtual double overallProgress() const = 0;
    // Bytes of a download in progress kept for resuming, 0 when there are none.
    virtual quint64 partialSize(const QString &fileName) const = 0;

    virtual void download(const CatalogModel &model, const CatalogQuantFile &file) = 0;
    virtual void cancel(const QString &fileName) = 0;
    virtual void discardPartial(const QString &fileName) = 0;
    virtual void clearError(const QString &fileName) = 0;

signals:
    void statesChanged();
};

class ModelDownloadManagerSource : public ModelDownloadSource {
    Q_OBJECT
public:
    explicit ModelDownloadManagerSource(ModelDownloadManager &manager, QObject *parent = nullptr);

    QMap<QString, ModelDownloadState> states() const override { return m_manager.states(); }
    std::optional<ModelDownloadState> state(const QString &fileName) const override { return m_manager.state(fileName); }
    double overallProgress() const override { return m_manager.overallProgress(); }
    quint64 partialSize(const QString &fileName) const override { return m_manager.partialSize(fileName); }

    void download(const CatalogModel &model, const CatalogQuantFile &file) override { m_manager.download(model, file); }
    void cancel(const QString &fileName) override { m_manager.cancel(fileName); }
    void discardPartial(const QString &fileName) override { m_manager.discardPartial(fileName); }
    void clearError(const QString &fileName) override { m_manager.clearError(fileName); }

private:
    ModelDownloadManager &m_manager;
};
