/*
 * Downloads one HTTP body into a partial file, hashing it on the way, and reports a single
 * outcome. run() sends the request; the first data or the end of the reply has the response
 * judged, and accept() prepares the file before body bytes are written. File position, digest and
 * received count must advance together. Errors are recorded with fail() and the reply is then
 * aborted, which leads through onFinished() to complete(), where files and timers are released. A
 * writer serves one transfer.
 */
#include "models/PartialFileWriter.h"

#include "platform/Clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

namespace {
constexpr qint64 kPiece = 1 << 20;            // largest read from the reply, and from disk when hashing
constexpr qint64 kReplyBuffer = 4 * kPiece;   // the most the reply may hold before we read it
// Shortest gap between two progress reports, apart from the final one.
constexpr qint64 kReportIntervalMs = 200;
constexpr int kMaxRedirects = 5;

QString refusedRedirectMessage(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Hugging Face redirected the download to an address that is not secure.");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("Hugging Face redirected the download too many times.");
    default:
        return QStringLiteral("Hugging Face redirected the download to an address that cannot be followed.");
    }
}

// An invalid status means that no HTTP response has been seen, which is not a redirect.
bool isRedirect(const QVariant &status)
{
    const int code = status.toInt();
    return status.isValid() && code >= 300 && code < 400;
}
} // namespace

PartialFileWriter::PartialFileWriter(QString partialPath, quint64 resumeFrom, quint64 expectedSize,
                                     Progress onProgress, QObject *parent, pelquin::Clock *clock)
    : QObject(parent)
    , m_partial(std::move(partialPath))
    , m_resumeFrom(resumeFrom)
    , m_expectedSize(expectedSize)
    , m_onProgress(std::move(onProgress))
    , m_file(m_partial)
    , m_clock(clock ? *clock : pelquin::Clock::system())
{
    qRegisterMetaType<TransferOutcome>();
}

PartialFileWriter::~PartialFileWriter()
{
    if (m_reply) {
        // Disconnected first because abort() emits finished() at once, which would call into an
        // object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
    }
}

QNetworkRequest PartialFileWriter::makeRequest(const QUrl &url, quint64 offset)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Bytes must arrive as stored: a compressed body would break offsets and sizes.
    request.setRawHeader("Accept-Encoding", "identity");
    // An offset of 1000 asks for "bytes=1000-", everything from byte 1000 to the end. Without an
    // offset no Range is sent, and the whole file is expected.
    if (offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    return request;
}

void PartialFileWriter::configureManager(QNetworkAccessManager &manager)
{
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // The writer deletes its reply itself; a reply the manager also deleted would leave m_reply
    // dangling.
    manager.setAutoDeleteReplies(false);
}

std::optional<quint64> PartialFileWriter::contentRangeStart(const QByteArray &value)
{
    const QList<QByteArray> pieces = value.trimmed().split(' ');
    QByteArray last;
    for (const QByteArray &p : pieces) {
        if (!p.isEmpty())
            last = p;
    }
    if (last.isEmpty())
        return std::nullopt;
    QByteArray first;
    for (const QByteArray &p : last.split('-')) {
        if (!p.isEmpty()) {
            first = p;
            break;
        }
    }
    if (first.startsWith('+'))
        first.remove(0, 1);
    if (first.isEmpty())
        return std::nullopt;
    for (char c : first) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // The digits are checked by now, so a failure here means the number does not fit in 64 bits.
    bool ok = false;
    const quint64 start = first.toULongLong(&ok);
    return ok ? std::optional<quint64>(start) : std::nullopt;
}

void PartialFileWriter::run(QNetworkAccessManager &manager, const QNetworkRequest &request)
{
    m_start = m_clock.now();
    // A cancel() that came before run() ends the transfer without sending a request.
    if (m_cancelled) {
        complete({TransferOutcome::Kind::cancelled, m_received, QStringLiteral("The download was cancelled."), {}});
        return;
    }
    m_timer = m_clock.makeTimer(
        [this] {
            // The failure is recorded before the abort, so that onFinished() reports a timeout and
            // not a cancellation.
            fail(TransferOutcome::Kind::network, QStringLiteral("The request timed out."));
            stop();
        },
        false);
    m_progressTimer = m_clock.makeTimer(
        [this] {
            if (!m_done)
                reportProgress();
        },
        false);
    m_buffer.resize(kPiece);
    m_reply = manager.get(request);
    // With a bounded buffer Qt stops reading from the socket when the disk is slower than the
    // network, so memory use stays limited.
    m_reply->setReadBufferSize(kReplyBuffer);
    connect(m_reply, &QNetworkReply::readyRead, this, &PartialFileWriter::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &PartialFileWriter::onFinished);
    // Covers the wait for the first data; onReadyRead() then restarts the same timer with the
    // stall limit.
    armTimer(m_timeouts.responseMs);
}

// Records no failure: the aborted reply is recognised in onFinished() by its error code. If the
// expected bytes have all arrived by then, the outcome is still completed.
void PartialFileWriter::cancel()
{
    m_cancelled = true;
    stop();
}

void PartialFileWriter::armTimer(int ms)
{
    if (m_timer && !m_done)
        m_timer->start(std::chrono::milliseconds(ms));
}

void PartialFileWriter::fail(TransferOutcome::Kind kind, const QString &message)
{
    // The first failure is the cause; errors that follow from the abort must not replace it.
    if (!m_failure)
        m_failure = TransferOutcome{kind, m_received, message, {}};
}

void PartialFileWriter::reportProgress()
{
    // This report covers whatever a delayed one was waiting to tell.
    if (m_progressTimer)
        m_progressTimer->stop();
    const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_start).count();
    m_lastReportMs = nowMs;
    const double seconds = std::max(double(nowMs) / 1000.0, 0.001);
    // Counts the bytes of this attempt: resumed at 1000 with 3000 received after 2 s gives 1000
    // bytes per second. If the server starts again from zero, the received count can be below the
    // resume offset; min() then gives a rate of 0 instead of an unsigned wrap-around.
    const double rate = double(m_received - std::min(m_resumeFrom, m_received)) / seconds;
    if (m_onProgress)
        m_onProgress(m_received, m_expectedSize, rate);
}

void PartialFileWriter::stop()
{
    // abort() delivers finished() at once; onFinished() guards against running twice.
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
}

bool PartialFileWriter::handleResponse()
{
    // Set before judging, so that the response is judged once although both onReadyRead() and
    // onFinished() can get here.
    m_responseHandled = true;
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) {
        fail(TransferOutcome::Kind::transport, QStringLiteral("The server sent a response Quorbell cannot read."));
        return false;
    }
    const int status = statusValue.toInt();
    if (status >= 300 && status < 400) {
        // A redirect reaches us only when it was not followed.
        fail(TransferOutcome::Kind::transport, refusedRedirectMessage(m_reply->error()));
        return false;
    }
    switch (status) {
    // The body is the whole file even if a range was asked for, so accept(0) discards the bytes
    // kept earlier.
    case 200:
        return accept(0);
    case 206: {
        // Only a range that says where it starts, and starts where we asked,
        // continues the file; anything else would splice bytes from elsewhere.
        const std::optional<quint64> start = contentRangeStart(m_reply->rawHeader("Content-Range"));
        if (start && *start == m_resumeFrom)
            return accept(m_resumeFrom);
        // Removed so that a retry has no old bytes to resume from.
        QFile::remove(m_partial);
        fail(TransferOutcome::Kind::transport, QStringLiteral("The server resumed at the wrong offset. Retry the download."));
        return false;
    }
    case 416:
        // With an offset, 416 means that the server refused the range, which gets its own kind so
        // the caller can tell it apart; without one it is an ordinary HTTP failure.
        fail(m_resumeFrom > 0 ? TransferOutcome::Kind::rangeRefused : TransferOutcome::Kind::transport,
             QStringLiteral("Hugging Face returned HTTP 416."));
        return false;
    case 401:
    case 403:
        fail(TransferOutcome::Kind::transport, QStringLiteral("Hugging Face refused access to this model file."));
        return false;
    case 404:
        fail(TransferOutcome::Kind::transport, QStringLiteral("This model file is no longer on Hugging Face."));
        return false;
    case 429:
        fail(TransferOutcome::Kind::transport,
             QStringLiteral("Hugging Face is rate limiting downloads. Try again in a few minutes."));
        return false;
    default:
        fail(TransferOutcome::Kind::transport, QStringLiteral("Hugging Face returned HTTP %1.").arg(status));
        return false;
    }
}

// Brings file, digest and count to `start`, from where the body continues. On false a failure has
// been recorded and no body byte may be written.
bool PartialFileWriter::accept(quint64 start)
{
    // ReadWrite does not truncate: the kept bytes are still needed for the digest.
    if (!m_file.open(QIODevice::ReadWrite)) { // creates the file when missing
        fail(TransferOutcome::Kind::network, m_file.errorString());
        return false;
    }
    const qint64 size = m_file.size();
    if (size < qint64(start)) {
        // Resuming past the end would leave a hole of zeros in the model.
        fail(TransferOutcome::Kind::transport,
             QStringLiteral("The partial download changed on disk. Retry the download."));
        return false;
    }
    // Bytes beyond the offset are dropped: 1500 on disk with start 1000 is cut to 1000, and start
    // 0 empties the file.
    if (size > qint64(start) && !m_file.resize(qint64(start))) {
        fail(TransferOutcome::Kind::network, m_file.errorString());
        return false;
    }
    // The bytes kept from earlier attempts go into the digest first, so the
    // finished file needs no second read.
    m_hash.reset();
    if (!m_file.seek(0)) {
        fail(TransferOutcome::Kind::network, m_file.errorString());
        return false;
    }
    quint64 hashed = 0;
    // For 2.5 MiB kept this reads 1, 1 and 0.5 MiB; for start 0 it reads nothing.
    while (hashed < start) {
        const qint64 want = qint64(std::min<quint64>(start - hashed, quint64(kPiece)));
        const qint64 n = m_file.read(m_buffer.data(), want);
        // Zero bytes before `start` is reached means the file became shorter meanwhile; without
        // this check the loop would not end.
        if (n <= 0) {
            fail(TransferOutcome::Kind::network, m_file.errorString());
            return false;
        }
        m_hash.addData(QByteArrayView(m_buffer.constData(), n));
        hashed += quint64(n);
    }
    if (!m_file.seek(qint64(start))) {
        fail(TransferOutcome::Kind::network, m_file.errorString());
        return false;
    }
    m_received = start;
    // Set last, because onFinished() takes it as leave to write buffered body bytes.
    m_accepted = true;
    return true;
}

void PartialFileWriter::onReadyRead()
{
    if (m_done || !m_reply)
        return;
    // A redirect that was not followed is judged when the reply has finished
    // and says why it was not followed.
    if (!m_responseHandled && isRedirect(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)))
        return;
    if (!m_responseHandled && !handleResponse()) {
        stop();
        return;
    }
    // Restarted whenever data arrives, so the limit applies to silence and not to the length of
    // the download.
    armTimer(m_timeouts.stallMs);
    if (!m_accepted || m_failure) {
        stop();
        return;
    }
    // The progress callback may call cancel(), which finishes the transfer and clears m_reply
    // inside this loop, so both are tested on each round.
    while (m_reply && !m_done && m_reply->bytesAvailable() > 0) {
        // Reached when the kept bytes already made up the whole file.
        if (m_received >= m_expectedSize) {
            stop(); // the file is complete: anything more is not ours
            return;
        }
        // Capped by what is still missing, so surplus bytes from the server do not reach the file
        // or the digest.
        const qint64 want = qint64(std::min<quint64>(m_expectedSize - m_received, quint64(kPiece)));
        const qint64 n = m_reply->read(m_buffer.data(), want);
        if (n <= 0)
            break;
        // A short write, for example on a full disk, ends the transfer before the digest and count
        // move past the file.
        if (m_file.write(m_buffer.constData(), n) != n) {
            fail(TransferOutcome::Kind::network, m_file.errorString());
            stop();
            return;
        }
        m_hash.addData(QByteArrayView(m_buffer.constData(), n));
        m_received += quint64(n);
        const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_start).count();
        const bool complete = m_received >= m_expectedSize;
        // Reports at once for the first piece, the last piece, or after more than 200 ms;
        // otherwise a timer delivers it later. With a report at 1000 ms and data at 1150 ms, the
        // timer is set to 200 + 1 - 150 = 51 ms, so progress is shown at 1201 ms even if no more
        // data comes.
        if (m_lastReportMs < 0 || nowMs - m_lastReportMs > kReportIntervalMs || complete) {
            reportProgress();
        } else if (!m_progressTimer->isActive()) {
            m_progressTimer->start(std::chrono::milliseconds(kReportIntervalMs + 1 - (nowMs - m_lastReportMs)));
        }
        if (complete) {
            // Does not wait for the server to close; onFinished() sees the abort with a full count
            // and reports completion.
            stop();
            return;
        }
    }
}

void PartialFileWriter::onFinished()
{
    if (m_done || !m_reply)
        return;
    if (m_timer)
        m_timer->stop();
    const QNetworkReply::NetworkError error = m_reply->error();
    const bool hasStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // The reply can end before it was judged, for instance with an empty body or a redirect that
    // was not followed. An error without any HTTP status is left to the network branch below.
    if (!m_responseHandled && !m_failure && (hasStatus || error == QNetworkReply::NoError))
        handleResponse();
    // Runs before the outcome is chosen, so the last bytes are counted and a disk error among them
    // is still noticed.
    if (m_accepted && !m_failure)
        onReadyRead(); // whatever is still buffered
    if (m_done)
        return;
    // Tested before the reply's own error, which after our abort would just say that the operation
    // was cancelled.
    if (m_failure) {
        complete(*m_failure);
        return;
    }
    if (error == QNetworkReply::OperationCanceledError) {
        // Our own stop at the last byte and a user's cancel look alike here; the count tells them
        // apart.
        if (m_accepted && m_received >= m_expectedSize)
            complete({TransferOutcome::Kind::completed, m_received, {}, {}});
        else
            complete({TransferOutcome::Kind::cancelled, m_received, QStringLiteral("The download was cancelled."), {}});
        return;
    }
    if (error != QNetworkReply::NoError) {
        complete({TransferOutcome::Kind::network, m_received, m_reply->errorString(), {}});
        return;
    }
    complete({TransferOutcome::Kind::completed, m_received, {}, {}});
}

void PartialFileWriter::complete(TransferOutcome outcome)
{
    if (m_done)
        return;
    m_done = true;
    if (m_timer)
        m_timer->stop();
    if (m_progressTimer)
        m_progressTimer->stop();
    // Closed before the outcome is sent, so the receiver can rename or open the file.
    if (m_file.isOpen())
        m_file.close();
    // A recorded failure carries the count from the moment it was recorded; the current one
    // replaces it.
    outcome.received = m_received;
    if (outcome.kind == TransferOutcome::Kind::completed)
        outcome.sha256 = m_hash.hexResult();
    if (m_reply) {
        m_reply->disconnect(this);
        // This may run inside one of the reply's own signals, where deleting it directly would
        // crash.
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // Queued, so a receiver may delete the writer without pulling it from under us.
    QMetaObject::invokeMethod(this, [this, outcome] { emit finished(outcome); }, Qt::QueuedConnection);
}
