/*
 * Looks up a repository on the model hub and builds a user-added catalog entry from the weight
 * files that start with a known signature. resolve() creates a job that deletes itself and runs on
 * the event loop: one request for the repository information, then one small probe for each usable
 * candidate file, strictly one after another. The information and probe steps share one reply
 * pointer, one body buffer and one timer, which get() resets for each request. Each path ends in
 * finish(), which hands the caller either a model or an error.
 */
#include "models/HuggingFaceRepositoryResolver.h"

#include "models/ModelHub.h"
#include "platform/Clock.h"
#include "platform/Numeric.h"
#include "platform/SafePath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kMaxInfoBytes = 32 << 20; // a model-information answer is far smaller
// Must match the "bytes=0-3" range sent by probeNext() and the length of both signatures below.
constexpr qint64 kProbeBytes = 4;
constexpr qint64 kProbeBuffer = 4096;       // the most a probe reads, whatever the server sends
constexpr int kMaxRedirects = 5;

// Neither array has a terminating zero, so comparisons have to pass the length 4 explicitly.
const char kGgufMagic[4] = {0x47, 0x47, 0x55, 0x46};
const char kGgmlMagic[4] = {0x6C, 0x6D, 0x67, 0x67};

// Reads optional JSON fields with one sticky flag. A missing or null field gives nullopt and
// leaves ok alone; a field of the wrong type gives nullopt and clears ok for good. This lets
// decode() read many fields in a row and test ok once at the end.
struct Decoder {
    bool ok = true;

    std::optional<QString> optText(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString()) {
            ok = false;
            return std::nullopt;
        }
        return v.toString();
    }
    std::optional<bool> optBool(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isBool()) {
            ok = false;
            return std::nullopt;
        }
        return v.toBool();
    }
    // Accepts whole numbers from 0 up to, but not including, 2^64; 1.5 and -1 clear ok. The range
    // test works on a double, which cannot hold every large integer, so the value is then read
    // again as an integer: 9007199254740993 stays exact where the double would give
    // 9007199254740992. Only when it does not fit qint64 is the double converted instead.
    std::optional<quint64> optSize(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        const double d = v.toDouble(-1);
        if (!v.isDouble() || !std::isfinite(d) || d < 0 || std::floor(d) != d || d >= 18446744073709551616.0) {
            ok = false;
            return std::nullopt;
        }
        const qint64 exact = v.toInteger(-1);
        return exact >= 0 ? quint64(exact) : pelquin::checkedInt<quint64>(d);
    }
    std::optional<QJsonObject> optObject(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isObject()) {
            ok = false;
            return std::nullopt;
        }
        return v.toObject();
    }
};

QString unreadableAnswer()
{
    return QStringLiteral("The data couldn't be read because it isn't in the correct format.");
}

} // namespace

// What text holds depends on the kind: the first six cases put it into a sentence, while
// lookupFailed and other already carry a complete message that is returned unchanged.
QString ModelRepositoryError::errorDescription() const
{
    switch (kind) {
    case Kind::malformedID:
        return QStringLiteral("\"%1\" is not a repo id. Use owner/name, for example vastrelio/whisper-tiny-gguf.").arg(text);
    case Kind::alreadyAdded:
        return text + QStringLiteral(" is already in the list.");
    case Kind::notFound:
        return text + QStringLiteral(" does not exist on Hugging Face.");
    case Kind::notPublic:
        return text + QStringLiteral(" is private or gated, so Quorbell cannot download from it.");
    case Kind::notReachable:
        return text
            + QStringLiteral(" could not be read. Check the spelling, and note that private and gated repos are not supported.");
    case Kind::noUsableFiles:
        return text + QStringLiteral(" has no GGUF model files Quorbell can run.");
    case Kind::lookupFailed:
    case Kind::other:
        break;
    }
    return text;
}

// Strict about types, lenient about absence: only id is required, but one field of the wrong type
// rejects the whole answer. infoFinished() decides later whether what is missing, such as the
// commit, matters.
std::optional<HuggingFaceRepositoryResolver::APIResponse> HuggingFaceRepositoryResolver::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    Decoder d;
    APIResponse r;
    const QJsonValue id = root.value(QLatin1String("id"));
    if (!id.isString())
        return std::nullopt;
    r.id = id.toString();
    r.sha = d.optText(root, "sha");
    // The field can be a boolean or a string. False leaves r.gated unset and true stores a fixed
    // word; a string is stored as it is. Callers test only whether the optional is set, so the
    // text itself does not matter to them.
    const QJsonValue gated = root.value(QLatin1String("gated"));
    if (gated.isBool()) {
        if (gated.toBool())
            r.gated = QStringLiteral("gated");
    } else if (gated.isString()) {
        r.gated = gated.toString();
    } else if (!gated.isUndefined() && !gated.isNull()) {
        return std::nullopt;
    }
    r.isPrivate = d.optBool(root, "private");
    const QJsonValue siblings = root.value(QLatin1String("siblings"));
    // A missing or null list leaves siblings empty, which ends later as noUsableFiles and not as
    // an unreadable answer.
    if (siblings.isArray()) {
        for (const QJsonValue &v : siblings.toArray()) {
            if (!v.isObject())
                return std::nullopt;
            const QJsonObject o = v.toObject();
            Sibling s;
            const QJsonValue name = o.value(QLatin1String("rfilename"));
            if (!name.isString())
                return std::nullopt;
            s.rfilename = name.toString();
            s.size = d.optSize(o, "size");
            if (const auto lfs = d.optObject(o, "lfs")) {
                s.hasLfs = true;
                s.lfsSha256 = d.optText(*lfs, "sha256");
                s.lfsSize = d.optSize(*lfs, "size");
            }
            r.siblings << s;
        }
    } else if (!siblings.isUndefined() && !siblings.isNull()) {
        return std::nullopt;
    }
    if (const auto card = d.optObject(root, "cardData")) {
        r.license = d.optText(*card, "license");
        // May be one string or a list of them. From a list the first entry is kept, yet all
        // entries must be strings; an empty list leaves the base model unset.
        const QJsonValue base = card->value(QLatin1String("base_model"));
        if (base.isString()) {
            r.baseModel = base.toString();
        } else if (base.isArray()) {
            const QJsonArray list = base.toArray();
            for (const QJsonValue &b : list) {
                if (!b.isString())
                    return std::nullopt;
            }
            if (!list.isEmpty())
                r.baseModel = list.first().toString();
        } else if (!base.isUndefined() && !base.isNull()) {
            return std::nullopt;
        }
    }
    if (const auto gguf = d.optObject(root, "gguf"))
        r.architecture = d.optText(*gguf, "architecture");
    if (!d.ok)
        return std::nullopt;
    return r;
}

// Compares only the first four bytes, so longer input is fine; fewer than four bytes count as no
// match.
bool HuggingFaceRepositoryResolver::hasEngineMagic(const QByteArray &firstBytes)
{
    if (firstBytes.size() < kProbeBytes)
        return false;
    const QByteArrayView head(firstBytes.constData(), kProbeBytes);
    return head == QByteArrayView(kGgufMagic, 4) || head == QByteArrayView(kGgmlMagic, 4);
}

// Derives a short label for each file from the text after the last dash, if that is at most 8
// characters and starts with Q or F in either case: "tiny-q5_1.gguf" gives "Q5_1". The labels are
// used for all files or for none. If one file has no label, or two share one, as "a-q4.gguf" and
// "b-q4.gguf" do, each file gets its name without the extension instead.
QList<CatalogQuantFile> HuggingFaceRepositoryResolver::labelled(QList<CatalogQuantFile> files)
{
    QStringList bases;
    QStringList labels;
    bool allLabelled = true;
    for (const CatalogQuantFile &f : files) {
        QString base = f.filename;
        const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            base.truncate(dot);
        bases << base;
        QString label;
        const qsizetype dash = base.lastIndexOf(QLatin1Char('-'));
        if (dash >= 0) {
            const QString part = base.mid(dash + 1);
            if (!part.isEmpty() && part.size() <= 8
                && QStringLiteral("QqFf").contains(part.at(0)))
                label = part.toUpper();
        }
        if (label.isEmpty())
            allLabelled = false;
        labels << label;
    }
    const bool distinct = QSet<QString>(labels.begin(), labels.end()).size() == labels.size();
    for (qsizetype i = 0; i < files.size(); ++i)
        files[i].quant = allLabelled && distinct ? labels[i] : bases[i];
    return files;
}

// Turns "whisper-tiny-gguf" into "Whisper Tiny". The "-gguf" part has to go before dashes become
// spaces, or it would no longer be found. Skipping empty parts guarantees that each word has a
// first character to capitalise.
QString HuggingFaceRepositoryResolver::displayName(const QString &repoName)
{
    QString text = repoName;
    text.remove(QStringLiteral("-gguf"));
    text.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &w : words)
        w[0] = w[0].toUpper();
    return words.join(QLatin1Char(' '));
}

void HuggingFaceRepositoryResolver::resolve(const QString &repoID, Done done, int timeoutMs, const QString &hubBase,
                                            pelquin::Clock *clock)
{
    // The job has no parent and belongs to nobody; finish() schedules its deletion. The queued
    // start is what keeps done from running inside this call, even for a malformed id, and it
    // needs an event loop on the calling thread.
    auto *job = new HuggingFaceRepositoryResolver(repoID, std::move(done), timeoutMs, hubBase,
                                                  clock ? *clock : pelquin::Clock::system());
    QMetaObject::invokeMethod(job, [job] { job->start(); }, Qt::QueuedConnection);
}

HuggingFaceRepositoryResolver::HuggingFaceRepositoryResolver(QString repoID, Done done, int timeoutMs,
                                                             QString hubBase, pelquin::Clock &clock)
    : m_repoID(std::move(repoID))
    , m_hubBase(std::move(hubBase))
    , m_done(std::move(done))
    , m_timeoutMs(timeoutMs)
{
    m_network = new QNetworkAccessManager(this);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Replies are released by hand with deleteLater() in each handler, so a handler can still read
    // status and data after the reply has finished.
    m_network->setAutoDeleteReplies(false);
    // The flag is set before the abort because abort() can emit finished() straight away, and the
    // finished handlers read the flag to tell a timeout from other failures.
    m_timer = clock.makeTimer(
        [this] {
            m_timedOut = true;
            if (m_reply)
                m_reply->abort();
        },
        false);
}

// Starts the single request in flight. The time limit applies to each request, not to the whole
// resolution: with the default 20000 ms and three probed files, four requests may take up to 80
// seconds. The previous body is dropped here, so it must have been used by then.
QNetworkReply *HuggingFaceRepositoryResolver::get(const QUrl &url, const QByteArray &rangeHeader)
{
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Asks for the bytes as stored; with compression, the first bytes of a probe would not be the
    // first bytes of the file.
    request.setRawHeader("Accept-Encoding", "identity");
    if (rangeHeader.isEmpty())
        request.setRawHeader("Accept", "application/json");
    else
        request.setRawHeader("Range", rangeHeader);
    m_timedOut = false;
    m_body.clear();
    m_reply = m_network->get(request);
    m_timer->start(std::chrono::milliseconds(m_timeoutMs));
    return m_reply;
}

void HuggingFaceRepositoryResolver::start()
{
    using K = ModelRepositoryError::Kind;
    const QUrl url = ModelHub::urlFor(m_hubBase, QStringList{QStringLiteral("api"), QStringLiteral("models")}
                                          + ModelHub::repoSegments(m_repoID),
                                      QStringLiteral("blobs=true"));
    // The segments are checked too, because without them the address would consist of the fixed
    // "api/models" part alone and could still be valid.
    if (!url.isValid() || ModelHub::repoSegments(m_repoID).isEmpty()) {
        finish({std::nullopt, ModelRepositoryError{K::malformedID, m_repoID}});
        return;
    }
    QNetworkReply *reply = get(url, {});
    // Limits what Qt holds internally to 1 MiB; the handler below moves data to m_body and aborts
    // once the total passes kMaxInfoBytes. The abort leads to infoFinished(), which tests the size
    // first.
    reply->setReadBufferSize(1 << 20);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        m_body += reply->readAll();
        if (m_body.size() > kMaxInfoBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &HuggingFaceRepositoryResolver::infoFinished);
}

// The order of the checks matters. An oversized or timed-out answer was aborted by this class,
// possibly after a 200 status had arrived, so both cases are sorted out before the status and the
// reply's own error are looked at.
void HuggingFaceRepositoryResolver::infoFinished()
{
    using K = ModelRepositoryError::Kind;
    m_timer->stop();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    m_body += reply->readAll();
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (m_body.size() > kMaxInfoBytes) {
        finish({std::nullopt, ModelRepositoryError{K::lookupFailed,
                                                   QStringLiteral("The Hugging Face API sent an unreadable response.")}});
        return;
    }
    if (m_timedOut) {
        finish({std::nullopt, ModelRepositoryError{K::other, QStringLiteral("The request timed out.")}});
        return;
    }
    // No status means that no HTTP answer arrived, for example because the host could not be
    // reached; Qt's own error text is then shown.
    if (!statusValue.isValid()) {
        if (reply->error() != QNetworkReply::NoError) {
            finish({std::nullopt, ModelRepositoryError{K::other, reply->errorString()}});
            return;
        }
        finish({std::nullopt, ModelRepositoryError{K::lookupFailed,
                                                   QStringLiteral("The Hugging Face API sent an unreadable response.")}});
        return;
    }
    const int status = statusValue.toInt();
    // These statuses do not tell a misspelt name from a private repository, so the error text
    // covers both.
    if (status == 401 || status == 403) {
        finish({std::nullopt, ModelRepositoryError{K::notReachable, m_repoID}});
        return;
    }
    if (status == 404) {
        finish({std::nullopt, ModelRepositoryError{K::notFound, m_repoID}});
        return;
    }
    if (status == 429) {
        finish({std::nullopt,
                ModelRepositoryError{K::lookupFailed,
                                     QStringLiteral("Hugging Face is rate limiting requests. Try again in a few minutes.")}});
        return;
    }
    if (status != 200) {
        finish({std::nullopt, ModelRepositoryError{K::lookupFailed,
                                                   QStringLiteral("Hugging Face returned HTTP %1.").arg(status)}});
        return;
    }
    if (reply->error() != QNetworkReply::NoError) { // the body broke off
        finish({std::nullopt, ModelRepositoryError{K::other, reply->errorString()}});
        return;
    }
    const std::optional<APIResponse> info = decode(m_body);
    m_body.clear();
    if (!info) {
        finish({std::nullopt, ModelRepositoryError{K::other, unreadableAnswer()}});
        return;
    }
    m_info = *info;
    if (m_info.gated || m_info.isPrivate.value_or(false)) {
        finish({std::nullopt, ModelRepositoryError{K::notPublic, m_repoID}});
        return;
    }
    // The commit is needed twice: probes fetch files at exactly this revision, and the finished
    // entry is pinned to it.
    if (!m_info.sha || m_info.sha->isEmpty()) {
        finish({std::nullopt, ModelRepositoryError{K::lookupFailed,
                                                   QStringLiteral("Hugging Face did not report a commit for %1.").arg(m_repoID)}});
        return;
    }
    for (const Sibling &s : std::as_const(m_info.siblings)) {
        const QString lower = s.rfilename.toLower();
        if (lower.endsWith(QLatin1String(".gguf")) || lower.endsWith(QLatin1String(".bin")))
            m_candidates << s;
    }
    if (m_candidates.isEmpty()) {
        finish({std::nullopt, ModelRepositoryError{K::noUsableFiles, m_repoID}});
        return;
    }
    probeNext();
}

// Skips unsuitable candidates without a request, starts a probe for the first suitable one and
// returns. probeFinished() advances m_next and queues the next call, until the list is used up and
// the model is built.
void HuggingFaceRepositoryResolver::probeNext()
{
    while (m_next < m_candidates.size()) {
        const Sibling &s = m_candidates[m_next];
        // The name becomes a file in the models folder: plain names only.
        const quint64 size = s.lfsSize.value_or(s.size.value_or(0));
        // The hash and a non-zero size go into the catalog entry, so a file lacking either is
        // passed over. probeFinished() relies on this when it dereferences lfsSha256.
        if (!s.hasLfs || !s.lfsSha256 || size == 0 || !pelquin::isPlainFileName(s.rfilename)) {
            ++m_next;
            continue;
        }
        const QUrl url = ModelHub::urlFor(m_hubBase, ModelHub::repoSegments(m_repoID)
                                          + QStringList{QStringLiteral("resolve"), *m_info.sha, s.rfilename});
        if (!url.isValid()) {
            ++m_next;
            continue;
        }
        QNetworkReply *reply = get(url, QByteArrayLiteral("bytes=0-3"));
        // However much a server sends (a Range it ignores), read a few KB at most.
        reply->setReadBufferSize(kProbeBuffer);
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
            if (m_reply != reply)
                return;
            // The data may come in pieces: after 2 bytes the handler waits, and at 4 or more it
            // decides. The subtraction keeps the total within kProbeBuffer.
            m_body += reply->read(kProbeBuffer - m_body.size());
            if (m_body.size() >= kProbeBytes) {
                // Clearing m_reply and disconnecting must come before abort(), whose finished()
                // signal would otherwise report the same probe again and move m_next past an
                // untested file.
                m_reply = nullptr;
                m_timer->stop();
                reply->disconnect(this);
                reply->abort();
                reply->deleteLater();
                probeFinished(hasEngineMagic(m_body));
            }
        });
        // Reached when the reply ends before four bytes were seen, or on a timeout or error. Such
        // a probe drops only this file; the resolution goes on.
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            if (m_reply != reply)
                return;
            m_reply = nullptr;
            m_timer->stop();
            reply->deleteLater();
            // An error that has an HTTP status, such as 404, does not count as failed here; its
            // body is simply tested for the signature like any other.
            const bool failed = m_timedOut || (reply->error() != QNetworkReply::NoError
                                               && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
            if (!failed)
                m_body += reply->read(kProbeBuffer - m_body.size());
            probeFinished(!failed && hasEngineMagic(m_body));
        });
        return;
    }
    finishWithModel();
}

// Must run exactly once per probe, since it moves m_next on. The label stays empty until
// labelled() fills it in.
void HuggingFaceRepositoryResolver::probeFinished(bool readable)
{
    const Sibling &s = m_candidates[m_next];
    if (readable) {
        m_kept << CatalogQuantFile{s.rfilename, QString(), s.lfsSize.value_or(s.size.value_or(0)), *s.lfsSha256};
    }
    ++m_next;
    // Next request from the event loop, not from inside this reply's signal.
    QMetaObject::invokeMethod(this, [this] { probeNext(); }, Qt::QueuedConnection);
}

void HuggingFaceRepositoryResolver::finishWithModel()
{
    using K = ModelRepositoryError::Kind;
    if (m_kept.isEmpty()) {
        finish({std::nullopt, ModelRepositoryError{K::noUsableFiles, m_repoID}});
        return;
    }
    // Smallest first, with equal sizes kept in the hub's order. As the default is taken from the
    // first file, sizes of 75, 31 and 142 MB make the 31 MB file the default.
    std::stable_sort(m_kept.begin(), m_kept.end(),
                     [](const CatalogQuantFile &a, const CatalogQuantFile &b) { return a.sizeBytes < b.sizeBytes; });
    const QList<CatalogQuantFile> files = labelled(m_kept);
    const QStringList pieces = ModelHub::repoSegments(m_repoID);
    CatalogModel model;
    // The id comes from the hub's answer, while the display name below is built from the id the
    // caller passed in.
    model.repoID = m_info.id;
    model.revision = *m_info.sha;
    model.name = displayName(pieces.isEmpty() ? m_repoID : pieces.last());
    model.description = QStringLiteral("Added from Hugging Face.");
    model.architecture = m_info.architecture;
    model.baseModel = m_info.baseModel;
    model.license = m_info.license;
    model.defaultQuant = files.first().quant;
    model.files = files;
    model.recommended = false;
    model.userAdded = true;
    finish({model, std::nullopt});
}

// Deletion is deferred because callers, including reply signal handlers, are still on the stack.
// The flag keeps done from being called twice.
void HuggingFaceRepositoryResolver::finish(RepositoryResult result)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_done)
        m_done(result);
    deleteLater();
}
