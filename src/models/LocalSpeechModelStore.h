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

// The models folder "Quorbell/Models" under the per-user data folder, and the
// model files in it. Main thread only, except modelsDirectory().
class LocalSpeechModelStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<LocalSpeechModel> models READ models NOTIFY modelsChanged)
public:
    explicit LocalSpeechModelStore(QObject *parent = nullptr);
    static LocalSpeechModelStore &shared();

    // Computed on every read; creates nothing. Any thread.
    static QString modelsDirectory();
    // Replaces the folder (tests, portable setups); empty restores the default.
    static void setModelsDirectory(const QString &path);

    QList<LocalSpeechModel> models() const { return m_models; }
    std::optional<LocalSpeechModel> model(const QString &filename) const;

    void refresh();
    // Copies off the main thread; the callback runs on the main thread (dropped
    // if the store is gone). A failed import leaves no copy in the folder.
    void importModel(const QString &sourcePath, std::function<void(const LocalModelImportResult &)> done);
    std::optional<LocalModelError> remove(const LocalSpeechModel &model);
    void revealInFinder();

    static bool isModelFileName(const QString &name);

signals:
    void modelsChanged();

private:
    void setModels(const QList<LocalSpeechModel> &models);
    QList<LocalSpeechModel> m_models;
};
