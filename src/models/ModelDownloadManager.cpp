/*
 * Runs downloads as numbered tasks and publishes one state per file name. download() registers a
 * task, startAttempt() gives it an attempt on the worker thread, and the attempt's signals come
 * back queued to update the state and finally reach taskEnded(). m_tasks names the current task of
 * a file, m_retiring a cancelled one still winding down, and m_all holds both until they end. A
 * new download of a file waits for its retiring task through that task's onEnd list, so two
 * attempts do not write the same partial file.
 */
#include "models/ModelDownloadManager.h"

#include "models/LocalSpeechModelStore.h"
#include "models/ModelDownloadAttempt.h"
#include "models/ModelSelection.h"
#include "models/Sha256.h"
#include "platform/Numeric.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>
#include <QThread>

QString ModelDownloadState::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::downloading:
        return QStringLiteral("downloading");
    case Kind::failed:
        return QStringLiteral("failed");
    case Kind::queued:
        return QStringLiteral("queued");
    case Kind::verifying:
        return QStringLiteral("verifying");
    }
    return {};
}

double ModelDownloadState::percentage() const
{
    if (kind != Kind::downloading || total == 0)
        return 0;
    // 2500 of 10000 bytes gives 25; the cap holds the value at 100 should more arrive than
    // announced.
    return std::min(double(received) / double(total) * 100.0, 100.0);
}

QString ModelDownloadError::errorDescription() const
{
    switch (kind) {
    case Kind::alreadyInstalled:
        return QStringLiteral("\"%1\" is already installed.").arg(fileName);
    case Kind::checksumMismatch:
        return QStringLiteral("\"%1\" arrived corrupt and was deleted. Retry the download.").arg(fileName);
    case Kind::sizeMismatch:
        return QStringLiteral("The download stopped early: got %1 of %2 bytes. Retry to resume.").arg(actual).arg(expected);
    case Kind::insufficientSpace:
        // Both byte counts are shifted to whole MiB, rounding down, so a shortfall of less than 1
        // MiB can show two equal numbers.
        return QStringLiteral("Not enough disk space: %1 MB needed, %2 MB free.").arg(expected >> 20).arg(actual >> 20);
    case Kind::transport:
        return message;
    case Kind::unsafeFileName:
        return QStringLiteral("\"%1\" is not a plain file name, so it was not downloaded.").arg(fileName);
    }
    return message;
}

ModelDownloadManager::ModelDownloadManager(LocalSpeechModelStore &store, ModelDownloadOptions options,
                                           QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_hubBase(std::move(options.hubBase))
    , m_timeouts(options.timeouts)
    , m_freeSpace(options.freeSpace ? std::move(options.freeSpace) : FreeSpaceProbe(&ModelDownloadManager::volumeFreeSpace))
    , m_worker(new QThread)
{
    m_worker->setObjectName(QStringLiteral("model-downloads"));
    m_worker->start();
}

ModelDownloadManager::~ModelDownloadManager()
{
    // Attempts are collected before the thread stops because they have no parent and m_all is
    // their only record. Cancelling first matters: wait() blocks until the worker's current step
    // returns, and hashing a large file would hold it up.
    QList<ModelDownloadAttempt *> live;
    for (const Task &t : std::as_const(m_all)) {
        if (t.attempt) {
            t.attempt->requestCancel();
            live << t.attempt;
        }
    }
    m_worker->quit();
    m_worker->wait();
    qDeleteAll(live); // the worker has stopped: nothing else touches them now
    delete m_worker;
}

ModelDownloadManager &ModelDownloadManager::shared()
{
    static ModelDownloadManager *manager = new ModelDownloadManager(LocalSpeechModelStore::shared());
    return *manager;
}

std::optional<ModelDownloadState> ModelDownloadManager::state(const QString &fileName) const
{
    const auto it = m_states.constFind(fileName);
    if (it == m_states.constEnd())
        return std::nullopt;
    return *it;
}

bool ModelDownloadManager::hasActiveDownload() const
{
    for (const ModelDownloadState &s : m_states) {
        if (s.isActive())
            return true;
    }
    return false;
}

double ModelDownloadManager::overallProgress(const QMap<QString, ModelDownloadState> &states)
{
    // Weighted by bytes, not averaged per file: 50 of 100 and 0 of 300 give 50 / 400 = 0.125.
    // Queued and verifying files are left out, so the value can drop when another file starts
    // downloading.
    double received = 0;
    double total = 0;
    for (const ModelDownloadState &s : states) {
        if (s.kind == ModelDownloadState::Kind::downloading) {
            received += double(s.received);
            total += double(s.total);
        }
    }
    return total > 0 ? std::min(received / total, 1.0) : 0.0;
}

QString ModelDownloadManager::byteRate(double bytesPerSecond)
{
    const qint64 bytes = pelquin::checkedInt<qint64>(bytesPerSecond, 0);
    // SI units count in thousands, so 1500000 bytes a second reads "1.5 MB/s" in any system
    // language.
    return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat) + QStringLiteral("/s");
}

QString ModelDownloadManager::partialPath(const QString &fileName) const
{
    // Has to yield the same path that ModelDownloadAttempt::start() builds, or resume sizes and
    // discardPartial() would concern a different file.
    return m_store.folder() + QLatin1Char('/') + fileName + QStringLiteral(".partial");
}

quint64 ModelDownloadManager::partialSize(const QString &fileName) const
{
    const QFileInfo info(partialPath(fileName));
    if (!info.isFile())
        return 0;
    return quint64(std::max<qint64>(info.size(), 0));
}

std::optional<qint64> ModelDownloadManager::volumeFreeSpace(const QString &folder)
{
    // As the default probe this is called by the attempt on the worker thread; a replacement
    // passed in the options is called there too and must not rely on the main thread.
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    return storage.bytesAvailable();
}

std::optional<QByteArray> ModelDownloadManager::sha256(const QString &path, QString *error,
                                                       const std::atomic<bool> *cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    Sha256 hash;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        // Checked once per piece, so a cancel takes effect within 1 MiB of reading. It returns
        // nothing and leaves *error untouched, which is how a caller can tell it from an I/O
        // failure.
        if (cancel && cancel->load())
            return std::nullopt;
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) {
            if (error)
                *error = file.errorString();
            return std::nullopt;
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    return hash.hexResult();
}

void ModelDownloadManager::setState(const QString &fileName, const std::optional<ModelDownloadState> &state)
{
    if (state) {
        const auto it = m_states.constFind(fileName);
        // Setting an equal state, or removing an absent one below, emits nothing.
        if (it != m_states.constEnd() && *it == *state)
            return;
        m_states.insert(fileName, *state);
    } else if (!m_states.remove(fileName)) {
        return;
    }
    emit statesChanged();
}

void ModelDownloadManager::download(const CatalogModel &model, const CatalogQuantFile &file)
{
    const QString name = file.filename;
    // A file that is queued, downloading or verifying is left alone; a failed or cancelled one is
    // no longer in m_tasks and may start again.
    if (m_tasks.contains(name))
        return;
    setState(name, ModelDownloadState::queued());
    Task task;
    task.id = m_nextId++;
    task.fileName = name;
    task.model = model;
    task.file = file;
    // Ids begin at 1, so 0 means there is nothing to wait for.
    task.waitsFor = m_retiring.value(name, 0);
    m_tasks.insert(name, task.id);
    m_retiring.remove(name);
    const quint64 id = task.id;
    const quint64 waitsFor = task.waitsFor;
    m_all.insert(id, task);
    // One writer per partial file: wait for a cancelled download of it to end.
    if (waitsFor && m_all.contains(waitsFor)) {
        cancelTask(waitsFor);
        // Waits can chain. If task 1 is winding down, task 2 waits for it; cancel 2 and download
        // again, and task 3 waits for 2. When 1 ends, 2 is started, found cancelled and ended at
        // once, which starts 3.
        m_all[waitsFor].onEnd.append([this, id] { startAttempt(id); });
        return;
    }
    startAttempt(id);
}

void ModelDownloadManager::startAttempt(quint64 id)
{
    auto it = m_all.find(id);
    if (it == m_all.end())
        return;
    // Cancelled while waiting: no attempt exists to report back, so the task is ended here and its
    // own onEnd list still runs.
    if (it->cancelled) {
        taskEnded(id, false, false, {});
        return;
    }
    ModelDownloadAttempt::Plan plan;
    plan.taskId = id;
    plan.folder = m_store.folder();
    plan.fileName = it->fileName;
    plan.url = it->model.downloadURL(it->file, m_hubBase);
    plan.size = it->file.sizeBytes;
    plan.sha256 = it->file.sha256;
    plan.timeouts = m_timeouts;
    plan.freeSpace = m_freeSpace;
    // Created without a parent, because an object with one cannot be moved to another thread.
    auto *attempt = new ModelDownloadAttempt(plan);
    attempt->moveToThread(m_worker);
    it->attempt = attempt;
    connect(attempt, &ModelDownloadAttempt::progress, this,
            [this](quint64 taskId, quint64 received, quint64 total, double rate) {
                // Signals already queued when a task was cancelled or replaced still arrive. Only
                // the file's current task may change its state, or a cancelled download would
                // reappear.
                const auto t = m_all.constFind(taskId);
                if (t != m_all.constEnd() && m_tasks.value(t->fileName) == taskId)
                    setState(t->fileName, ModelDownloadState::downloading(received, total, rate));
            });
    connect(attempt, &ModelDownloadAttempt::verifying, this, [this](quint64 taskId) {
        const auto t = m_all.constFind(taskId);
        if (t != m_all.constEnd() && m_tasks.value(t->fileName) == taskId)
            setState(t->fileName, ModelDownloadState::verifying());
    });
    connect(attempt, &ModelDownloadAttempt::ended, this,
            [this](quint64 taskId, ModelDownloadAttempt::Outcome outcome, const QString &message) {
                taskEnded(taskId, outcome == ModelDownloadAttempt::Outcome::installed,
                          outcome == ModelDownloadAttempt::Outcome::failed, message);
            });
    // Queued, so that start() runs on the worker and only after the connections above exist.
    QMetaObject::invokeMethod(attempt, "start", Qt::QueuedConnection);
}

void ModelDownloadManager::cancelTask(quint64 id)
{
    auto it = m_all.find(id);
    if (it == m_all.end())
        return;
    it->cancelled = true;
    if (it->attempt)
        it->attempt->requestCancel();
}

void ModelDownloadManager::cancel(const QString &fileName)
{
    const auto it = m_tasks.constFind(fileName);
    if (it == m_tasks.constEnd())
        return;
    const quint64 id = *it;
    m_tasks.erase(it);
    cancelTask(id);
    // The screen is cleared at once although the worker may still be writing; this entry is what
    // makes the next download of the file wait.
    m_retiring.insert(fileName, id);
    setState(fileName, std::nullopt);
}

void ModelDownloadManager::discardPartial(const QString &fileName)
{
    // Read before cancel(), which moves the id from m_tasks to m_retiring. The second lookup
    // covers a file cancelled earlier whose attempt is still running.
    const quint64 previous = m_tasks.value(fileName, m_retiring.value(fileName, 0));
    cancel(fileName);
    // The path is captured by value because the removal may run later, from the task's onEnd list.
    auto removePartial = [path = partialPath(fileName)] { QFile::remove(path); };
    if (previous && m_all.contains(previous)) {
        // Before any download that waits for the same task starts writing.
        m_all[previous].onEnd.prepend(removePartial);
        return;
    }
    removePartial();
}

void ModelDownloadManager::clearError(const QString &fileName)
{
    const auto s = state(fileName);
    if (s && s->kind == ModelDownloadState::Kind::failed)
        setState(fileName, std::nullopt);
}

void ModelDownloadManager::taskEnded(quint64 id, bool installed, bool failed, const QString &message)
{
    auto it = m_all.find(id);
    if (it == m_all.end())
        return;
    // A copy, because the entry is erased next and the callbacks at the end may add to or change
    // m_all.
    const Task task = *it;
    m_all.erase(it);
    if (task.attempt)
        task.attempt->deleteLater(); // runs on the worker thread
    const QString &name = task.fileName;
    // An absent name yields 0, which matches no task id.
    const bool current = m_tasks.value(name) == id;
    if (current)
        m_tasks.remove(name);
    if (m_retiring.value(name) == id)
        m_retiring.remove(name);
    // A task that a newer download of the same file replaced leaves that
    // download's entries and state alone.
    if (!m_tasks.contains(name))
        setState(name, failed ? std::optional(ModelDownloadState::failed(message)) : std::nullopt);
    if (installed) {
        // Rescanned first, since applySelection() looks the selected file up in the store's list.
        m_store.refresh();
        applySelection(name);
    }
    emit downloadEnded(name, installed);
    // Run last, when this task's entries are gone. Slots of downloadEnded() therefore run before a
    // discarded partial file is removed and before a waiting download starts.
    for (const std::function<void()> &f : task.onEnd)
        f();
}

void ModelDownloadManager::applySelection(const QString &fileName)
{
    if (!m_selection)
        return;
    const QString current = m_selection->localModelFilename();
    // A choice that still exists in the folder is kept. The new file is selected only when nothing
    // was chosen or the chosen file is no longer listed.
    if (current.isEmpty() || !m_store.model(current))
        m_selection->setLocalModelFilename(fileName);
}
