#include "account/PelquinActivity.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace {

const QString saveFailedMessage = QStringLiteral("Не удалось сохранить статистику на этом компьютере.");

QString isoDate(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODate); // whole seconds with Z
}

std::optional<QDateTime> parseIsoDate(const QString &text)
{
    // Only the one form is accepted: yyyy-MM-ddTHH:mm:ssZ, and only a date
    // that writes back as the same text (a year outside 0000-9999, say,
    // parses but writes as nothing, and the saved file would not load).
    static const QString format = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
    QDateTime date = QDateTime::fromString(text, format);
    if (!date.isValid())
        return std::nullopt;
    date.setTimeSpec(Qt::UTC);
    if (isoDate(date) != text)
        return std::nullopt;
    return date;
}

// The largest whole number a JSON number holds exactly.
constexpr double maxExactInteger = 9007199254740992.0; // 2^53

} // namespace

PelquinActivity &PelquinActivity::shared()
{
    static PelquinActivity *instance = new PelquinActivity();
    return *instance;
}

QString PelquinActivity::defaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Pelquin/activity.json");
}

PelquinActivity::PelquinActivity(const QString &storageFile, OwnerID ownerID, pelquin::Clock *clock,
                                 QObject *parent)
    : QObject(parent), m_file(storageFile.isEmpty() ? defaultFile() : storageFile),
      m_ownerID(ownerID ? std::move(ownerID) : OwnerID([] { return std::optional<QString>(); })),
      m_clock(clock ? *clock : pelquin::Clock::system())
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    if (auto sessions = decode(bytes)) {
        m_sessions = *sessions;
        return;
    }
    // A file that does not decode is kept under a new name, never written
    // over; when it cannot be moved, this run keeps its statistics in memory.
    const QString aside = m_file + QStringLiteral(".unreadable-")
                          + m_clock.currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFile::rename(m_file, aside))
        m_setAsidePath = aside;
    else
        m_writable = false;
}

void PelquinActivity::begin(const QString &title, const QString &mode)
{
    finish();
    m_current = Run{QUuid::createUuid(), m_ownerID(), m_clock.currentDateTimeUtc(), title, mode};
    m_elapsed = 0;
    m_lastTick = m_clock.seconds();
    m_wasActive = true;
    m_wordsByPage.clear();
}

void PelquinActivity::tick()
{
    const double t = m_clock.seconds();
    if (m_wasActive)
        m_elapsed += std::max(0.0, t - m_lastTick);
    m_lastTick = t;
}

void PelquinActivity::sample(bool active, int page, qint64 words)
{
    if (!m_current)
        return;
    tick();
    m_wasActive = active;
    m_wordsByPage[page] = std::max<qint64>(0, std::max(m_wordsByPage.value(page, 0), words));
}

void PelquinActivity::finish()
{
    if (!m_current)
        return;
    tick();
    const Run run = *m_current;
    m_current.reset();
    m_wasActive = false;
    if (m_elapsed < minimumSeconds)
        return;
    PelquinSession session;
    session.id = run.id;
    session.ownerID = run.owner;
    QDateTime start = run.start.toUTC();
    start.setTime(QTime(start.time().hour(), start.time().minute(), start.time().second()));
    session.startedAt = start;
    session.title = run.title;
    session.mode = run.mode;
    session.durationSeconds = std::min(m_elapsed, maximumSeconds);
    for (qint64 words : std::as_const(m_wordsByPage))
        session.wordCount += words;
    m_sessions.prepend(session);
    emit sessionsChanged();
    persist();
    emit sessionStored(session);
}

void PelquinActivity::persist()
{
    if (!m_writable) {
        setSyncMessage(saveFailedMessage);
        return;
    }
    const QFileInfo info(m_file);
    QSaveFile file(m_file);
    const QByteArray bytes = encode(m_sessions);
    if (!QDir().mkpath(info.absolutePath()) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
        || !file.commit()) {
        setSyncMessage(saveFailedMessage);
    }
}

void PelquinActivity::setSyncMessage(const std::optional<QString> &message)
{
    if (m_syncMessage == message)
        return;
    m_syncMessage = message;
    emit syncMessageChanged();
}

QByteArray PelquinActivity::encode(const QList<PelquinSession> &sessions)
{
    QJsonArray array;
    for (const PelquinSession &s : sessions) {
        QJsonObject object{
            {QStringLiteral("id"), s.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("startedAt"), isoDate(s.startedAt)},
            {QStringLiteral("durationSeconds"), s.durationSeconds},
            {QStringLiteral("wordCount"), s.wordCount},
            {QStringLiteral("mode"), s.mode},
            {QStringLiteral("title"), s.title},
            {QStringLiteral("synced"), s.synced},
        };
        if (s.ownerID)
            object.insert(QStringLiteral("ownerID"), *s.ownerID);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<PelquinSession>> PelquinActivity::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<PelquinSession> sessions;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject o = value.toObject();
        PelquinSession s;
        s.id = QUuid::fromString(o.value(QStringLiteral("id")).toString());
        const auto started = parseIsoDate(o.value(QStringLiteral("startedAt")).toString());
        const QJsonValue duration = o.value(QStringLiteral("durationSeconds"));
        const QJsonValue words = o.value(QStringLiteral("wordCount"));
        const QJsonValue mode = o.value(QStringLiteral("mode"));
        const QJsonValue title = o.value(QStringLiteral("title"));
        const QJsonValue synced = o.value(QStringLiteral("synced"));
        const QJsonValue owner = o.value(QStringLiteral("ownerID"));
        if (s.id.isNull() || !started || !duration.isDouble() || !words.isDouble() || !mode.isString()
            || !title.isString() || !synced.isBool() || !(owner.isUndefined() || owner.isNull() || owner.isString()))
            return std::nullopt;
        // Numbers out of range are refused, never read as something else:
        // a duration is finite and not negative, a word count a whole number
        // from 0 to 2^53.
        const double durationValue = duration.toDouble();
        const double wordValue = words.toDouble();
        if (!std::isfinite(durationValue) || durationValue < 0 || !std::isfinite(wordValue)
            || wordValue != std::floor(wordValue) || wordValue < 0 || wordValue > maxExactInteger)
            return std::nullopt;
        s.startedAt = *started;
        s.durationSeconds = durationValue;
        s.wordCount = qint64(wordValue);
        s.mode = mode.toString();
        s.title = title.toString();
        s.synced = synced.toBool();
        if (owner.isString())
            s.ownerID = owner.toString();
        sessions.append(s);
    }
    return sessions;
}

QList<PelquinSession> PelquinActivity::visibleSessions() const
{
    const std::optional<QString> owner = m_ownerID();
    QList<PelquinSession> visible;
    for (const PelquinSession &session : m_sessions)
        if (session.ownerID == owner)
            visible.append(session);
    std::stable_sort(visible.begin(), visible.end(),
                     [](const PelquinSession &a, const PelquinSession &b) { return a.startedAt > b.startedAt; });
    return visible;
}

double PelquinActivity::totalSeconds() const
{
    double total = 0;
    for (const PelquinSession &session : visibleSessions())
        total += session.durationSeconds;
    return total;
}

qint64 PelquinActivity::totalWords() const
{
    qint64 total = 0;
    for (const PelquinSession &session : visibleSessions())
        total += session.wordCount;
    return total;
}

double PelquinActivity::minutes(const QDate &day) const
{
    double total = 0;
    for (const PelquinSession &session : visibleSessions())
        if (session.startedAt.toLocalTime().date() == day)
            total += session.durationSeconds / 60.0;
    return total;
}

void PelquinActivity::ownerChanged()
{
    emit sessionsChanged();
}

void PelquinActivity::sync()
{
}
