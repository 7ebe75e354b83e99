#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// One model file in the models folder.
struct LocalSpeechModel {
    QString filename;
    QUrl url;
    quint64 sizeMB = 0;

    QString id() const { return filename; }
    QString displayName() const { return displayName(filename); }
    static QString displayName(const QString &filename);
    bool operator==(const LocalSpeechModel &) const = default;
};
size_t qHash(const LocalSpeechModel &m, size_t seed = 0);

// Failures of the store; errorDescription() is what the user sees.
struct LocalModelError {
    enum class Kind { alreadyExists, notFound, unsupportedFileType, file };
    Kind kind = Kind::file;
    QString name;    // alreadyExists, notFound
    QString message; // file: the file system's own message

    QString errorDescription() const;
};

struct LocalModelImportResult {
    std::optional<LocalSpeechModel> model;
    std::optional<LocalModelError> error;
};

// A models folder, by default "Quorbell/Models" under the per-user data
// folder, and the model files in it. Main thread only, except
// defaultModelsDirectory().
class LocalSpeechModelStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<LocalSpeechModel> models READ models NOTIFY modelsChanged)
public:
    // folder empty: defaultModelsDirectory().
    explicit LocalSpeechModelStore(const QString &folder = {}, QObject *parent = nullptr);
    // The store of the default folder.
    static LocalSpeechModelStore &shared();

    // Computed on every read; creates nothing. Any thread.
    static QString defaultModelsDirectory();
    // The folder of this store, absolute and clean.
    const QString &folder() const { return m_folder; }

    QList<LocalSpeechModel> models() const { return m_models; }
    std::optional<LocalSpeechModel> model(const QString &filename) const;

    void refresh();
    // Copies off the main thread; the callback runs on the main thread (dropped
    // if the store is gone). A failed import leaves no copy in the folder.
    void importModel(const QString &sourcePath, std::function<void(const LocalModelImportResult &)> done);
    std::optional<LocalModelError> remove(const LocalSpeechModel &model);
    void revealInFinder();

    static bool isModelFileName(const QString &name);
    // Reads the header of a model file: nothing when it is a model the
    // engine can load, unsupportedFileType when it is no model (or a broken
    // or unknown one), a file error when it cannot be read. Any thread.
    static std::optional<LocalModelError> checkModelFile(const QString &path);

signals:
    void modelsChanged();

private:
    void setModels(const QList<LocalSpeechModel> &models);
    QString m_folder;
    QList<LocalSpeechModel> m_models;
};
