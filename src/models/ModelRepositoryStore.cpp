/*
 * Keeps the user's own model repositories in memory and mirrors them to a JSON file. The
 * constructor loads the list; adding normalises the typed text, checks it against the user's and
 * the shipped entries, and waits for the resolver before the list changes. Additions and removals
 * replace the list through setModels(), which announces the change, and then save it. A flag set
 * while loading makes the first save move an undecodable file away before writing.
 */
#include "models/ModelRepositoryStore.h"

#include "models/LocalSpeechModelStore.h"
#include "models/ModelHub.h"
#include "models/SpeechModelCatalog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

Q_LOGGING_CATEGORY(lcModelRepositories, "dev.hvx.quorbell.models")

ModelRepositoryStore::ModelRepositoryStore(const QString &filePath, const QList<CatalogModel> &shipped,
                                           QString hubBase, int resolveTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
    , m_hubBase(std::move(hubBase))
    , m_shipped(shipped)
    , m_resolveTimeoutMs(resolveTimeoutMs)
{
    QFile file(m_filePath);
    // A missing file is an ordinary first start: the list is empty and there is nothing to set
    // aside.
    if (!file.exists())
        return;
    // A list that exists but cannot be read is kept on disk until the first
    // save sets it aside; the list starts empty.
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadableOnDisk = true;
        return;
    }
    const auto decoded = CatalogJson::decode(file.readAll());
    // readAll() cannot report a failure by itself, so the file's error is checked too; otherwise a
    // list cut short by a read error might pass for a whole one.
    if (!decoded || file.error() != QFileDevice::NoError) {
        m_unreadableOnDisk = true;
        return;
    }
    m_models = *decoded;
}

ModelRepositoryStore &ModelRepositoryStore::shared()
{
    static ModelRepositoryStore *store = new ModelRepositoryStore(defaultFilePath(), SpeechModelCatalog::models());
    return *store;
}

QString ModelRepositoryStore::defaultFilePath()
{
    const QString models = LocalSpeechModelStore::defaultModelsDirectory();
    // absolutePath() of the models directory is its parent, so "/data/Models" gives
    // "/data/CustomRepositories.json".
    return QFileInfo(models).absolutePath() + QStringLiteral("/CustomRepositories.json");
}

// Ids that differ only in case count as the same repository, in the user's list as well as the
// shipped one.
bool ModelRepositoryStore::contains(const QString &repoID) const
{
    for (const CatalogModel &m : m_models) {
        if (m.repoID.compare(repoID, Qt::CaseInsensitive) == 0)
            return true;
    }
    for (const CatalogModel &m : m_shipped) {
        if (m.repoID.compare(repoID, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Prefixes are matched against a lower-cased copy but cut from the original, so the id keeps its
// case. With the built-in hub, "HuggingFace.co/Org/Name/tree/main" loses its host, then everything
// from "/tree/", and gives "Org/Name". Text without a known prefix goes through the same trimming.
QString ModelRepositoryStore::normalizeRepoID(const QString &text, const QString &hubBase)
{
    const QUrl base(hubBase);
    // Host with its port when the configured hub names one.
    const QString host = base.port() == -1 ? base.host().toLower()
                                           : base.host().toLower() + QLatin1Char(':') + QString::number(base.port());
    const QString prefixes[] = {QStringLiteral("https://") + host + QLatin1Char('/'),
                                QStringLiteral("http://") + host + QLatin1Char('/'), host + QLatin1Char('/')};
    QString id = text;
    const QString lower = text.toLower();
    for (const QString &prefix : prefixes) {
        if (!host.isEmpty() && lower.startsWith(prefix)) {
            id = text.mid(prefix.size());
            break;
        }
    }
    qsizetype tail = id.indexOf(QStringLiteral("/tree/"));
    if (tail < 0)
        tail = id.indexOf(QStringLiteral("/blob/"));
    if (tail >= 0)
        id.truncate(tail);
    qsizetype from = 0;
    qsizetype to = id.size();
    auto trimmable = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char(' '); };
    while (from < to && trimmable(id.at(from)))
        ++from;
    while (to > from && trimmable(id.at(to - 1)))
        --to;
    return id.mid(from, to - from);
}

void ModelRepositoryStore::add(const QString &typed, std::function<void(const RepositoryResult &)> done)
{
    using K = ModelRepositoryError::Kind;
    auto reply = [done](const RepositoryResult &r) {
        if (done)
            done(r);
    };
    const QString text = typed.trimmed();
    const QString id = normalizeRepoID(text, m_hubBase);
    // An id needs exactly two pieces, owner and name: "name" and "a/b/c" are both refused. The
    // error carries the text as typed, not the normalised id.
    if (id.isEmpty() || id.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() != 2) {
        reply({std::nullopt, ModelRepositoryError{K::malformedID, text}});
        return;
    }
    if (contains(id)) {
        reply({std::nullopt, ModelRepositoryError{K::alreadyAdded, id}});
        return;
    }
    // The store may be gone when the resolver answers; in that case nothing is changed and `done`
    // is not called.
    QPointer<ModelRepositoryStore> self(this);
    HuggingFaceRepositoryResolver::resolve(
        id,
        [self, reply](const RepositoryResult &result) {
            if (!self)
                return;
            if (result.model) {
                // The list is copied now, not when add() was called, so changes made while
                // resolving are kept. The reply comes last, so `done` already sees the new entry.
                QList<CatalogModel> list = self->m_models;
                list << *result.model;
                self->setModels(list);
                self->save();
            }
            reply(result);
        },
        m_resolveTimeoutMs, m_hubBase);
}

void ModelRepositoryStore::remove(const CatalogModel &model)
{
    QList<CatalogModel> list = m_models;
    // Unlike contains(), this compares ids exactly, case included.
    list.removeIf([&](const CatalogModel &m) { return m.repoID == model.repoID; });
    setModels(list);
    save();
}

void ModelRepositoryStore::setModels(const QList<CatalogModel> &models)
{
    if (models == m_models)
        return;
    // Assigned before the signal, so that slots calling models() read the new list.
    m_models = models;
    emit modelsChanged();
}

bool ModelRepositoryStore::save()
{
    auto logFailure = [](const QString &why) {
        qCWarning(lcModelRepositories).noquote() << "Quorbell: could not save custom model repositories: " + why;
        return false;
    };
    const QFileInfo info(m_filePath);
    if (!QDir().mkpath(info.absolutePath()))
        return logFailure(QStringLiteral("could not create the folder %1").arg(info.absolutePath()));
    if (m_unreadableOnDisk && QFileInfo::exists(m_filePath)) {
        // Never write over a list we could not read: keep it under a new name.
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = info.absolutePath() + QStringLiteral("/CustomRepositories.unreadable-") + stamp
            + QStringLiteral(".json");
        // Two set-asides within the same second would collide, so the later one gets "-2", then
        // "-3" and so on.
        for (int n = 2; QFileInfo::exists(aside); ++n) {
            aside = info.absolutePath() + QStringLiteral("/CustomRepositories.unreadable-") + stamp
                + QLatin1Char('-') + QString::number(n) + QStringLiteral(".json");
        }
        QFile old(m_filePath);
        // Returning here leaves the unreadable flag set: the old file stays in place and the next
        // save tries to move it again.
        if (!old.rename(aside))
            return logFailure(old.errorString());
        m_setAsidePath = aside;
    }
    m_unreadableOnDisk = false;
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves the previous list intact.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return logFailure(file.errorString());
    const QByteArray data = CatalogJson::encode(m_models);
    if (file.write(data) != data.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return logFailure(why);
    }
    if (!file.commit())
        return logFailure(file.errorString());
    return true;
}
