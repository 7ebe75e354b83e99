/*
 * Takes one download from its checks to the installed file, on the thread the attempt lives on.
 * start() checks the name, target and disk space, then looks at the partial file: a complete one
 * goes straight to verify(), otherwise startTransfer() fetches the rest and transferDone() decides
 * between ending, one restart and verify(). Only a partial file whose digest matches gets the
 * final name. The outcomes all pass through end(), and the shared cancel flag is tested between
 * the steps.
 */
#include "models/ModelDownloadAttempt.h"

#include "models/ModelDownloadManager.h"
#include "platform/SafePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <algorithm>
#include <limits>

namespace {
constexpr quint64 kSpaceMargin = 268435456; // 256 MiB beyond the file itself

QString describe(const ModelDownloadError &e)
{
    return e.errorDescription();
}
} // namespace

ModelDownloadAttempt::ModelDownloadAttempt(Plan plan)
    : m_plan(std::move(plan))
{
    // ended() carries an Outcome to a receiver on another thread, and a queued connection needs
    // the type known at run time.
    qRegisterMetaType<ModelDownloadAttempt::Outcome>();
}

void ModelDownloadAttempt::requestCancel()
{
    // Both halves are needed. The flag reaches a hash loop that keeps the worker too busy to
    // handle queued calls; the queued call lets the writer be cancelled on its own thread.
    m_cancel->store(true);
    QMetaObject::invokeMethod(this, "cancelTransfer", Qt::QueuedConnection);
}

void ModelDownloadAttempt::cancelTransfer()
{
    if (m_writer)
        m_writer->cancel();
}

void ModelDownloadAttempt::end(Outcome outcome, const QString &message)
{
    // Guarantees a single ended() per attempt, which the receiver takes as leave to delete it.
    if (m_ended)
        return;
    m_ended = true;
    // The manager deletes the attempt once it has seen this, so it can still
    // call requestCancel() safely until then.
    emit ended(m_plan.taskId, outcome, message);
}

void ModelDownloadAttempt::start()
{
    using E = ModelDownloadError;
    const QString &name = m_plan.fileName;
    if (m_cancel->load()) {
        end(Outcome::cancelled);
        return;
    }
    if (!QDir().mkpath(m_plan.folder)) {
        end(Outcome::failed, QStringLiteral("Could not create the folder %1.").arg(m_plan.folder));
        return;
    }
    // Names come from a catalog or the hub: only plain names, inside the folder.
    m_finalPath = pelquin::joinPlainName(m_plan.folder, name);
    m_partialPath = pelquin::joinPlainName(m_plan.folder, name + QStringLiteral(".partial"));
    if (m_finalPath.isEmpty() || m_partialPath.isEmpty()) {
        end(Outcome::failed, describe(E{E::Kind::unsafeFileName, name, 0, 0, {}}));
        return;
    }
    if (QFileInfo::exists(m_finalPath) || QFileInfo(m_finalPath).isSymLink()) {
        end(Outcome::failed, describe(E{E::Kind::alreadyInstalled, name, 0, 0, {}}));
        return;
    }
    if (m_plan.freeSpace) {
        if (const std::optional<qint64> available = m_plan.freeSpace(m_plan.folder)) {
            constexpr quint64 maxSigned = quint64(std::numeric_limits<qint64>::max());
            // A size whose sum with the margin overflows can never fit.
            const bool overflow = m_plan.size > maxSigned - kSpaceMargin;
            // For a 1 GiB model this is 1073741824 + 268435456 = 1342177280 bytes, shown to the
            // user as 1280 MB. On overflow the largest signed value stands in for the sum.
            const quint64 needed = overflow ? maxSigned : m_plan.size + kSpaceMargin;
            const quint64 free = *available < 0 ? 0 : quint64(*available);
            if (overflow || free < needed) {
                end(Outcome::failed, describe(E{E::Kind::insufficientSpace, name, needed, free, {}}));
                return;
            }
        }
    }
    const QFileInfo partial(m_partialPath);
    // With a size of 1000, a partial file of 400 bytes resumes at 400, one of 1000 is verified
    // without any network access, and one of 1200 is deleted and fetched from 0.
    quint64 offset = partial.isFile() ? quint64(std::max<qint64>(partial.size(), 0)) : 0;
    if (m_plan.size < offset) {
        QFile::remove(m_partialPath);
        offset = 0;
    }
    if (offset >= m_plan.size) {
        verify(std::nullopt);
        return;
    }
    if (!m_plan.url.isValid()) {
        end(Outcome::failed, QStringLiteral("The download address of \"%1\" is not valid.").arg(name));
        return;
    }
    startTransfer(offset);
}

void ModelDownloadAttempt::startTransfer(quint64 offset)
{
    // Created on first use so that it belongs to the worker thread, and kept for a possible second
    // transfer.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        PartialFileWriter::configureManager(*m_network);
    }
    const quint64 taskId = m_plan.taskId;
    m_writer = new PartialFileWriter(m_partialPath, offset, m_plan.size,
                                     [this, taskId](quint64 received, quint64 total, double rate) {
                                         emit progress(taskId, received, total, rate);
                                     },
                                     this);
    m_writer->setTimeouts(m_plan.timeouts);
    connect(m_writer, &PartialFileWriter::finished, this, &ModelDownloadAttempt::transferDone);
    m_writer->run(*m_network, PartialFileWriter::makeRequest(m_plan.url, offset));
}

void ModelDownloadAttempt::transferDone(const TransferOutcome &outcome)
{
    using E = ModelDownloadError;
    // Deleted later because this slot runs inside the writer's own signal. A restart below may
    // point m_writer at a new writer before the old one is gone.
    if (m_writer)
        m_writer->deleteLater();
    switch (outcome.kind) {
    case TransferOutcome::Kind::cancelled:
        end(Outcome::cancelled);
        return;
    case TransferOutcome::Kind::rangeRefused:
        // The server's file ends before the bytes we kept: they cannot be
        // part of it. Start once more from the first byte; what arrives then
        // is checked against the catalog's size as usual.
        if (!m_restartedFromZero && !m_cancel->load()) {
            // Set before restarting, so a second refusal ends the attempt instead of looping.
            m_restartedFromZero = true;
            QFile::remove(m_partialPath);
            startTransfer(0);
            return;
        }
        end(Outcome::failed, outcome.message);
        return;
    case TransferOutcome::Kind::transport:
    case TransferOutcome::Kind::network:
        end(Outcome::failed, outcome.message);
        return;
    case TransferOutcome::Kind::completed:
        break;
    }
    // The partial file is kept here: a retry resumes from its length, or deletes it if it is too
    // long.
    if (outcome.received != m_plan.size) {
        end(Outcome::failed, describe(E{E::Kind::sizeMismatch, m_plan.fileName, m_plan.size, outcome.received, {}}));
        return;
    }
    verify(outcome.sha256);
}

void ModelDownloadAttempt::verify(std::optional<QByteArray> digest)
{
    using E = ModelDownloadError;
    emit verifying(m_plan.taskId);
    // No digest means no transfer ran, because the partial file was already full size; it is then
    // hashed from disk.
    if (!digest) {
        QString error;
        digest = ModelDownloadManager::sha256(m_partialPath, &error, m_cancel.get());
        // Tested before the digest, since a cancelled hash also returns nothing and leaves the
        // error text empty.
        if (m_cancel->load()) {
            end(Outcome::cancelled);
            return;
        }
        if (!digest) {
            end(Outcome::failed, error);
            return;
        }
    }
    // The comparison is case-sensitive, so the plan must carry lower-case hex. On a mismatch the
    // file has to go, or the next attempt would find it complete and fail the same way.
    if (QString::fromLatin1(*digest) != m_plan.sha256) {
        QFile::remove(m_partialPath);
        end(Outcome::failed, describe(E{E::Kind::checksumMismatch, m_plan.fileName, 0, 0, {}}));
        return;
    }
    if (m_cancel->load()) {
        end(Outcome::cancelled);
        return;
    }
    // From here a cancel no longer has an effect. QFile::rename() does not overwrite, so a file
    // that took the final name during the transfer is kept and the attempt fails.
    QFile partial(m_partialPath);
    if (!partial.rename(m_finalPath)) {
        end(Outcome::failed, partial.errorString());
        return;
    }
    end(Outcome::installed);
}
