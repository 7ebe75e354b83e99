/*
 * Keeps a sorted in-memory list of the model files in one folder and changes that folder by import
 * and removal. refresh() rescans the disk and hands the result to setModels(), which signals only
 * when something differs; a successful import or removal goes through refresh() instead of editing
 * the list. An import checks the name on the caller's thread, reads the header and copies on a
 * pool thread, then posts back to the application object's thread, where the folder is rescanned
 * and the callback runs.
 */
#include "models/LocalSpeechModelStore.h"

#include "ctranscribe/ModelHeader.h"
#include "ctranscribe/ctranscribe.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>

namespace {

struct CopyOutcome {
    bool ok = false;
    QString message;
};

// Copies through a temporary file that only takes the final name when every
// byte is written, so a failed copy leaves nothing under the model's name.
CopyOutcome copyFile(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return {false, source.errorString()};
    QSaveFile target(to);
    // With the fallback on, QSaveFile may write straight into the final file when it cannot create
    // a temporary one, and a failure midway would leave a truncated model there. With it off,
    // open() fails instead.
    target.setDirectWriteFallback(false);
    if (!target.open(QIODevice::WriteOnly))
        return {false, target.errorString()};
    // One buffer serves the whole copy, so memory use does not grow with the model. It can stay
    // uninitialized because only the n bytes just read are written out.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0) {
            target.cancelWriting();
            return {false, source.errorString()};
        }
        if (n == 0)
            break;
        if (target.write(buffer.constData(), n) != n) {
            const QString message = target.errorString();
            target.cancelWriting();
            return {false, message};
        }
    }
    if (!target.commit())
        return {false, target.errorString()};
    return {true, {}};
}

} // namespace

std::optional<LocalModelError> LocalSpeechModelStore::checkModelFile(const QString &path)
{
    // The encoded name is a temporary that lives until the end of this full expression, so the
    // pointer is valid during the call but must not be kept.
    const ctranscribe::HeaderResult header = ctranscribe::readModelFile(QFile::encodeName(path).constData());
    switch (header.status) {
    case TRANSCRIBE_OK:
        return std::nullopt;
    case TRANSCRIBE_ERR_MODEL_FORMAT:
    case TRANSCRIBE_ERR_MODEL_VERSION:
    case TRANSCRIBE_ERR_MODEL_CORRUPT:
        return LocalModelError{LocalModelError::Kind::unsupportedFileType, {}, {}};
    default:
        return LocalModelError{LocalModelError::Kind::file, {}, QString::fromStdString(header.error)};
    }
}

size_t qHash(const LocalSpeechModel &m, size_t seed)
{
    // Hashes the same three fields that the defaulted operator== compares. A field that equality
    // ignores must not be added here, or equal models could hash differently.
    return qHashMulti(seed, m.filename, m.url, m.sizeMB);
}

QString LocalSpeechModel::displayName(const QString &filename)
{
    QString base = filename;
    // Only the last dot counts: "ggml-base.en-q5_1.bin" loses ".bin" and ends up as "Ggml Base.en
    // Q5 1".
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        base.truncate(dot);
    base.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words = base.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // SkipEmptyParts guarantees at least one character per word, which w[0] relies on; "a--b"
    // gives two words, not three.
    for (QString &w : words)
        w[0] = w[0].toUpper();
    return words.join(QLatin1Char(' '));
}

QString LocalModelError::errorDescription() const
{
    switch (kind) {
    case Kind::alreadyExists:
        return QStringLiteral("A model named \"%1\" already exists. Delete it first to replace it.").arg(name);
    case Kind::notFound:
        return QStringLiteral("The model \"%1\" was not found in the models folder.").arg(name);
    case Kind::unsupportedFileType:
        return QStringLiteral("Only Whisper-family .bin and .gguf models can be imported.");
    case Kind::file:
        break;
    }
    return message;
}

// The path is made absolute once, so a later change of working directory does not move the folder.
// The first scan runs before a caller can connect to modelsChanged(), so initial contents have to
// be read from models().
LocalSpeechModelStore::LocalSpeechModelStore(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(QDir::cleanPath(QDir(folder.isEmpty() ? defaultModelsDirectory() : folder).absolutePath()))
{
    refresh();
}

LocalSpeechModelStore &LocalSpeechModelStore::shared()
{
    // Kept for the life of the process.
    static LocalSpeechModelStore *store = new LocalSpeechModelStore;
    return *store;
}

QString LocalSpeechModelStore::defaultModelsDirectory()
{
    const QStringList roots = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    const QString root = roots.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : roots.first();
    return root + QStringLiteral("/Quorbell/Models");
}

bool LocalSpeechModelStore::isModelFileName(const QString &name)
{
    // suffix() is the part after the last dot, so "x.bin.partial" is refused and an unfinished
    // download stays out of the list, while "X.GGUF" passes.
    const QString ext = QFileInfo(name).suffix().toLower();
    return ext == QLatin1String("bin") || ext == QLatin1String("gguf");
}

std::optional<LocalSpeechModel> LocalSpeechModelStore::model(const QString &filename) const
{
    for (const LocalSpeechModel &m : m_models) {
        if (m.filename == filename)
            return m;
    }
    return std::nullopt;
}

void LocalSpeechModelStore::refresh()
{
    const QString folder = m_folder;
    QDir().mkpath(folder); // a folder that cannot be made simply lists nothing
    QList<LocalSpeechModel> found;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (!isModelFileName(entry.fileName()) || !entry.isFile() || entry.isHidden())
            continue;
        const qint64 size = std::max<qint64>(entry.size(), 0);
        // The shift rounds down to whole MiB: 1572864 bytes are listed as 1, and a file below 1
        // MiB as 0.
        found << LocalSpeechModel{entry.fileName(), QUrl::fromLocalFile(entry.absoluteFilePath()),
                                  quint64(size) >> 20};
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(found.begin(), found.end(), [&](const LocalSpeechModel &a, const LocalSpeechModel &b) {
        return collator.compare(a.displayName(), b.displayName()) < 0;
    });
    setModels(found);
}

void LocalSpeechModelStore::setModels(const QList<LocalSpeechModel> &models)
{
    if (models == m_models)
        return;
    // Stored before the signal, so a slot that calls models() sees the new list.
    m_models = models;
    emit modelsChanged();
}

void LocalSpeechModelStore::importModel(const QString &sourcePath,
                                        std::function<void(const LocalModelImportResult &)> done)
{
    // Holds its own copy of the callback, since it outlives this call on the pool thread. An empty
    // callback is allowed.
    auto finish = [done](LocalModelImportResult r) {
        if (done)
            done(r);
    };
    const QString name = QFileInfo(sourcePath).fileName();
    if (!isModelFileName(name)) {
        finish({std::nullopt, LocalModelError{LocalModelError::Kind::unsupportedFileType, {}, {}}});
        return;
    }
    const QString folder = m_folder;
    if (!QDir().mkpath(folder)) {
        finish({std::nullopt, LocalModelError{LocalModelError::Kind::file, {},
                                              QStringLiteral("Could not create the folder %1.").arg(folder)}});
        return;
    }
    const QString destination = folder + QLatin1Char('/') + name;
    // exists() follows links and is false for a dangling one; the second test makes such a name
    // count as taken too.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
        finish({std::nullopt, LocalModelError{LocalModelError::Kind::alreadyExists, name, {}}});
        return;
    }
    // Tested only after the return to the application's thread. The pool thread works on copied
    // values and static functions, so it needs no live store.
    QPointer<LocalSpeechModelStore> self(this);
    QThreadPool::globalInstance()->start([self, sourcePath, destination, name, finish] {
        // Only a file whose header is a model's is taken: a file that is no
        // model would be offered and chosen, and then fail every load.
        const std::optional<LocalModelError> refused = checkModelFile(sourcePath);
        // The empty outcome of a refused file has ok false, but it is not read: refused is tested
        // first below.
        const CopyOutcome outcome = refused ? CopyOutcome{} : copyFile(sourcePath, destination);
        // Posted to the application object and not to the store, which may be destroyed while the
        // copy runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, refused, outcome, destination, name, finish] {
                if (!self) {
                    return;
                }
                if (refused) {
                    finish({std::nullopt, refused});
                    return;
                }
                if (!outcome.ok) {
                    finish({std::nullopt, LocalModelError{LocalModelError::Kind::file, {}, outcome.message}});
                    return;
                }
                // model() searches the cached list, so the new file is found only after a rescan.
                self->refresh();
                if (auto m = self->model(name)) {
                    finish({m, std::nullopt});
                    return;
                }
                // Copied but not a listable model (a hidden name): take the copy back out.
                QFile::remove(destination);
                finish({std::nullopt, LocalModelError{LocalModelError::Kind::notFound, name, {}}});
            },
            Qt::QueuedConnection);
    });
}

std::optional<LocalModelError> LocalSpeechModelStore::remove(const LocalSpeechModel &model)
{
    // Deletes whatever the model's URL points to, without checking that it lies in this folder, so
    // pass an entry obtained from this store. On failure, which includes a file already gone, the
    // list stays as it was.
    QFile file(model.url.toLocalFile());
    if (!file.remove())
        return LocalModelError{LocalModelError::Kind::file, {}, file.errorString()};
    refresh();
    return std::nullopt;
}

void LocalSpeechModelStore::revealInFinder()
{
    const QString folder = m_folder;
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
