#pragma once

#include "common/MemoryPreferencesStore.h"
#include "common/ModelTestSupport.h"
#include "core/NotchSettings.h"
#include "ctranscribe/GgufBuilder.h"
#include "models/CatalogModel.h"
#include "speechsettings/ModelDownloadSource.h"
#include "speechsettings/ModelFileChooser.h"
#include "platform/PreferencesStore.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace models_ui_test {

// Download states set by the test; the actions are recorded, not carried out.
class FakeDownloads : public ModelDownloadSource {
    Q_OBJECT
public:
    using ModelDownloadSource::ModelDownloadSource;

    QMap<QString, ModelDownloadState> states() const override { return m_states; }
    std::optional<ModelDownloadState> state(const QString &fileName) const override
    {
        const auto it = m_states.constFind(fileName);
        return it == m_states.constEnd() ? std::nullopt : std::optional(*it);
    }
    // Received over total of the downloading states, as the download manager reports it.
    double overallProgress() const override { return ModelDownloadManager::overallProgress(m_states); }
    quint64 partialSize(const QString &fileName) const override { return partials.value(fileName, 0); }

    void download(const CatalogModel &model, const CatalogQuantFile &file) override
    {
        calls << QStringLiteral("download ") + model.repoID + QLatin1Char(' ') + file.filename;
    }
    void cancel(const QString &fileName) override { calls << QStringLiteral("cancel ") + fileName; }
    void discardPartial(const QString &fileName) override { calls << QStringLiteral("discardPartial ") + fileName; }
    void clearError(const QString &fileName) override { calls << QStringLiteral("clearError ") + fileName; }

    void set(const QString &fileName, const std::optional<ModelDownloadState> &state)
    {
        if (state)
            m_states.insert(fileName, *state);
        else
            m_states.remove(fileName);
        emit statesChanged();
    }

    QHash<QString, quint64> partials;
    QStringList calls;

private:
    QMap<QString, ModelDownloadState> m_states;
};

// Answers the import question with a path given by the test (empty: cancelled).
class ScriptedFileChooser : public ModelFileChooser {
public:
    void chooseModelFile(QWidget *, std::function<void(const QString &)> done) override
    {
        ++asked;
        const QString answer = path;
        QMetaObject::invokeMethod(qApp, [done, answer] { done(answer); }, Qt::QueuedConnection);
    }
    QString path;
    int asked = 0;
};

inline CatalogQuantFile quantFile(const QString &filename, const QString &quant, quint64 bytes)
{
    return CatalogQuantFile{filename, quant, bytes, QString(64, QLatin1Char('0'))};
}

inline CatalogModel catalogModel(const QString &repoID, const QString &name, QList<CatalogQuantFile> files)
{
    CatalogModel m;
    m.repoID = repoID;
    m.revision = QStringLiteral("main");
    m.name = name;
    m.description = QStringLiteral("A test model.");
    m.files = std::move(files);
    return m;
}

// A model file of the given size: a legacy ggml header, then zeros (the
// header alone when bytes is smaller).
inline bool installFile(const QString &modelsDir, const QString &name, qint64 bytes = 1)
{
    QFile f(modelsDir + QLatin1Char('/') + name);
    const QByteArray header = QByteArray::fromStdString(gguf::ggmlHeader(51865, 6));
    return f.open(QIODevice::WriteOnly) && f.write(header) == header.size()
           && f.resize(std::max<qint64>(bytes, header.size()));
}

} // namespace models_ui_test

#include "models/LocalSpeechModelStore.h"
#include "speechsettings/ModelLibraryContext.h"
#include "models/ModelRepositoryStore.h"

#include <QDir>
#include <QLabel>
#include <QPixmap>

#include <memory>

namespace models_ui_test {

// A models folder, a hub stand-in, settings in memory, the real model and
// repository stores, and the test's own downloads and file chooser.
class ScreensFixture : public models_test::HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(modelsDir));
        settings = std::make_unique<NotchSettings>(&preferences);
        store = std::make_unique<LocalSpeechModelStore>(modelsDir);
        makeRepositories();
    }
    void TearDown() override
    {
        repositories.reset();
        store.reset();
        settings.reset();
        HubFixture::TearDown();
    }

    void makeRepositories()
    {
        repositories = std::make_unique<ModelRepositoryStore>(
            tmp.path() + QStringLiteral("/Quorbell/CustomRepositories.json"), catalog, hubBase, 5000);
    }

    ModelLibraryContext context()
    {
        ModelLibraryContext c;
        c.store = store.get();
        c.downloads = &downloads;
        c.repositories = repositories.get();
        c.catalog = catalog;
        c.fileChooser = &chooser;
        return c;
    }

    void install(const QString &name, qint64 bytes = 1)
    {
        ASSERT_TRUE(installFile(modelsDir, name, bytes));
        store->refresh();
    }

    // Saved for a look by eye; the folder is kept between runs.
    static void saveGrab(QWidget *w, const QString &name)
    {
        const QString dir = QStringLiteral(PELQUIN_BINARY_DIR) + QStringLiteral("/screens");
        QDir().mkpath(dir);
        QTest::qWait(30); // let layouts and deferred shows settle, as the event loop would
        w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    MemoryPreferencesStore preferences;
    std::unique_ptr<NotchSettings> settings;
    std::unique_ptr<LocalSpeechModelStore> store;
    std::unique_ptr<ModelRepositoryStore> repositories;
    QList<CatalogModel> catalog;
    FakeDownloads downloads;
    ScriptedFileChooser chooser;
};

} // namespace models_ui_test
