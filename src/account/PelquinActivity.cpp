#include "account/PelquinActivity.h"

#include "account/AccountTexts.h"
#include "account/PelquinAccount.h"
#include "platform/Clock.h"
#include "platform/FileWrite.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

QString isoDate(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    // Years Qt would write otherwise (or not at all) go through Qt.
    if (!utc.isValid() || day.year() < 1 || day.year() > 9999)
        return utc.toString(Qt::ISODate);
    char text[21];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(), time.hour(),
                  time.minute(), time.second());
    return QString::fromLatin1(text, 20); // whole seconds with Z
}

// A JSON string as Qt's writer escapes it: the quote, the backslash and
// the control characters; everything else as UTF-8.
void appendJsonString(QByteArray &out, const QString &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        switch (u) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::optional<QDateTime> parseIsoDate(const QString &text)
{
    // Only the one form is accepted: yyyy-MM-ddTHH:mm:ssZ, with ASCII digits,
    // and only a date that writes back as the same text (year 0001 to 9999).
    // Read by hand: the file holds one per run, and Qt's own reading goes
    // through the local time zone.
    static constexpr char form[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != qsizetype(sizeof form - 1))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (form[i] == 'd' ? (c < u'0' || c > u'9') : c != char16_t(form[i]))
            return std::nullopt;
    }
    const auto number = [&text](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i)
            value = value * 10 + (text[i].unicode() - u'0');
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (date.year() < 1 || !date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

// The largest whole number a JSON number holds exactly.
constexpr double maxExactInteger = 9007199254740992.0; // 2^53

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace

PelquinActivity &PelquinActivity::shared()
{
    static PelquinActivity *instance = [] {
        Options options;
        options.account = &PelquinAccount::shared();
        return new PelquinActivity(std::move(options));
    }();
    return *instance;
}

QString PelquinActivity::defaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Pelquin/activity.json");
}

PelquinActivity::PelquinActivity(const QString &storageFile, OwnerID ownerID, pelquin::Clock *clock, QObject *parent)
    : PelquinActivity(Options{storageFile, std::move(ownerID), clock, nullptr, true}, parent)
{}

PelquinActivity::PelquinActivity(Options options, QObject *parent)
    : QObject(parent), m_file(options.storageFile.isEmpty() ? defaultFile() : options.storageFile),
      m_ownerID(std::move(options.ownerID)), m_clock(options.clock ? *options.clock : pelquin::Clock::system()),
      m_account(options.account), m_synchronize(options.synchronize)
{
    if (!m_ownerID) {
        m_ownerID = [this] { return signedInUser(); };
    }
    if (m_account)
        connect(m_account, &PelquinAccount::userChanged, this, &PelquinActivity::ownerChanged);
    load();
}

void PelquinActivity::load()
{
    // What a write killed halfway left beside the file (no other instance's
    // write going on).
    pelquin::removeStaleTemporaries(m_file);
    QFile file(m_file);
    if (!file.exists())
        return;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        const bool read = file.error() == QFileDevice::NoError;
        file.close();
        if (std::optional<QList<PelquinSession>> sessions = read ? decode(bytes) : std::nullopt) {
            m_sessions.reserve(sessions->size());
            m_lookup.reserve(sessions->size());
            for (const PelquinSession &session : std::as_const(*sessions))
                appendSession(session);
            return;
        }
    }
    // A file that cannot be read (its permissions, a failing disk) or does
    // not decode is kept under a new name, never written over; when it
    // cannot be moved, this run keeps its statistics in memory.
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
    // The file holds word counts up to 2^53: a larger sum is stored as that.
    for (qint64 words : std::as_const(m_wordsByPage))
        session.wordCount = std::min(saturatingAdd(session.wordCount, words), qint64(maxExactInteger));
    prependSession(session);
    sessionsEdited();
    persist();
    // The synchronisation runs after the work at hand; finish() does not wait.
    QMetaObject::invokeMethod(this, &PelquinActivity::sync, Qt::QueuedConnection);
}

void PelquinActivity::prependSession(const PelquinSession &session)
{
    m_sessions.prepend(session);
    --m_frontSerial;
    m_lookup.insert(Key{session.ownerID, session.id}, m_frontSerial);
}

void PelquinActivity::appendSession(const PelquinSession &session)
{
    const qint64 serial = m_frontSerial + m_sessions.size();
    m_sessions.append(session);
    const Key key{session.ownerID, session.id};
    if (!m_lookup.contains(key))
        m_lookup.insert(key, serial);
}

std::optional<qsizetype> PelquinActivity::find(const Key &key) const
{
    const auto it = m_lookup.constFind(key);
    if (it == m_lookup.cend())
        return std::nullopt;
    return qsizetype(*it - m_frontSerial);
}

void PelquinActivity::markSynced(const Key &key)
{
    const std::optional<qsizetype> at = find(key);
    if (!at || m_sessions[*at].synced)
        return;
    PelquinSession &session = m_sessions[*at];
    session.synced = true;
    m_unsaved = true;
    // The mark changes neither the visible list's members nor its order:
    // it is copied into the list in place.
    if (m_visible.valid && m_visible.owner == key.owner) {
        QList<PelquinSession> &list = m_visible.sessions;
        const qint64 start = session.startedAt.toMSecsSinceEpoch();
        auto it = std::partition_point(list.begin(), list.end(), [start](const PelquinSession &s) {
            return s.startedAt.toMSecsSinceEpoch() > start;
        });
        for (; it != list.end() && it->startedAt.toMSecsSinceEpoch() == start; ++it) {
            if (it->id == key.id) {
                it->synced = true;
                break;
            }
        }
    }
    emit sessionsChanged();
}

void PelquinActivity::sessionsEdited()
{
    m_visible.valid = false;
    emit sessionsChanged();
}

void PelquinActivity::persist()
{
    if (!m_writable) {
        setSyncMessage(QString::fromUtf8(AccountTexts::activitySaveFailed));
        return;
    }
    // Beside the file and renamed over it, forced to the disk first: a kill
    // or a power loss leaves the old runs or the new ones.
    if (pelquin::writeFileReplacing(m_file, encode(m_sessions))) {
        m_unsaved = true;
        setSyncMessage(QString::fromUtf8(AccountTexts::activitySaveFailed));
        return;
    }
    m_unsaved = false;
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
    // Written by hand, in the form Qt's compact JSON writer gives (keys in
    // order, numbers in their shortest form): building the document first
    // costs several times more with years of runs, and the file is written
    // again after every run.
    QByteArray out;
    out.reserve(sessions.size() * 220 + 2);
    out += '[';
    for (const PelquinSession &s : sessions) {
        if (out.size() > 1)
            out += ',';
        out += "{\"durationSeconds\":";
        out += std::isfinite(s.durationSeconds)
                   ? QByteArray::number(s.durationSeconds, 'g', QLocale::FloatingPointShortest)
                   : QByteArrayLiteral("null");
        out += ",\"id\":\"";
        out += s.id.toByteArray(QUuid::WithoutBraces).toUpper();
        out += "\",\"mode\":";
        appendJsonString(out, s.mode);
        if (s.ownerID) {
            out += ",\"ownerID\":";
            appendJsonString(out, *s.ownerID);
        }
        out += ",\"startedAt\":";
        appendJsonString(out, isoDate(s.startedAt));
        out += s.synced ? ",\"synced\":true,\"title\":" : ",\"synced\":false,\"title\":";
        appendJsonString(out, s.title);
        out += ",\"wordCount\":";
        out += QByteArray::number(s.wordCount);
        out += '}';
    }
    out += ']';
    return out;
}

std::optional<QList<PelquinSession>> PelquinActivity::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<PelquinSession> sessions;
    sessions.reserve(array.size());
    for (const QJsonValue &value : array) {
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

namespace {

// A run the file can hold: what it writes reads back as the same run.
bool storable(const PelquinSession &session)
{
    return !session.id.isNull() && parseIsoDate(isoDate(session.startedAt)) == session.startedAt
           && std::isfinite(session.durationSeconds) && session.durationSeconds >= 0 && session.wordCount >= 0
           && double(session.wordCount) <= maxExactInteger;
}

// The standard 36-character hyphenated form, either letter case.
std::optional<QUuid> parseUuid(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\\z"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

} // namespace

std::optional<QDateTime> PelquinActivity::parseInternetDate(const QString &text)
{
    // Checked here in full before any date is made: Qt's own ISO reading
    // also takes a bare date, a missing zone or a comma for the fraction.
    static const QRegularExpression form(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]"
                                                        "{2})(?:\\.[0-9]+)?(?:(Z)|([+-])([0-9]{2}):([0-9]{2}))\\z"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&m](int group) { return m.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (m.capturedView(7).isEmpty()) {
        const int hours = number(9);
        const int minutes = number(10);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 60 + minutes) * 60 * (m.capturedView(8) == QLatin1String("-") ? -1 : 1);
    }
    // The fraction is dropped, and the offset moves the time to UTC.
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offset);
    if (!utc.isValid())
        return std::nullopt;
    return utc;
}

std::optional<QByteArray> PelquinActivity::encodeUpload(const PelquinSession &session)
{
    if (session.id.isNull() || !std::isfinite(session.durationSeconds))
        return std::nullopt;
    const QString started = isoDate(session.startedAt);
    if (started.isEmpty())
        return std::nullopt;
    const QJsonObject object{
        {QStringLiteral("id"), session.id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("startedAt"), started},
        {QStringLiteral("durationSeconds"), session.durationSeconds},
        {QStringLiteral("wordCount"), session.wordCount},
        {QStringLiteral("mode"), session.mode},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QList<PelquinSession>> PelquinActivity::decodeHistory(const QByteArray &json, const QString &owner)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue activity = document.object().value(QStringLiteral("activity"));
    if (!activity.isArray())
        return std::nullopt;
    QList<PelquinSession> runs;
    for (const QJsonValue &value : activity.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject o = value.toObject();
        const std::optional<QUuid> id = parseUuid(o.value(QStringLiteral("id")));
        const QJsonValue started = o.value(QStringLiteral("startedAt"));
        const QJsonValue duration = o.value(QStringLiteral("durationSeconds"));
        const QJsonValue words = o.value(QStringLiteral("wordCount"));
        const QJsonValue mode = o.value(QStringLiteral("mode"));
        // Every key is required with its type, and the word count is a
        // whole number; anything else makes the whole answer malformed.
        if (!id || !started.isString() || !duration.isDouble() || !words.isDouble() || !mode.isString()
            || words.toDouble() != std::floor(words.toDouble()))
            return std::nullopt;

        const std::optional<QDateTime> start = parseInternetDate(started.toString());
        const double seconds = duration.toDouble();
        if (!start || !std::isfinite(seconds) || seconds < 0 || seconds > maximumSeconds)
            continue;
        PelquinSession run;
        run.id = *id;
        run.ownerID = owner;
        run.startedAt = *start;
        run.durationSeconds = seconds;
        run.wordCount = qint64(std::clamp(words.toDouble(), 0.0, maxExactInteger));
        run.mode = mode.toString();
        run.title = QStringLiteral("Выступление");
        run.synced = true;
        if (storable(run))
            runs.append(run);
    }
    return runs;
}

const PelquinActivity::Visible &PelquinActivity::visible() const
{
    const std::optional<QString> owner = m_ownerID();
    if (m_visible.valid && m_visible.owner == owner)
        return m_visible;
    Visible made;
    made.valid = true;
    made.owner = owner;
    for (const PelquinSession &session : m_sessions) {
        if (session.ownerID != owner)
            continue;
        made.sessions.append(session);
        made.seconds += session.durationSeconds;
        made.words = saturatingAdd(made.words, session.wordCount);
    }
    std::stable_sort(made.sessions.begin(), made.sessions.end(), [](const PelquinSession &a, const PelquinSession &b) {
        return a.startedAt.toMSecsSinceEpoch() > b.startedAt.toMSecsSinceEpoch();
    });
    if (!std::isfinite(made.seconds))
        made.seconds = std::numeric_limits<double>::max();
    m_visible = std::move(made);
    return m_visible;
}

QList<PelquinSession> PelquinActivity::visibleSessions() const
{
    return visible().sessions;
}

double PelquinActivity::totalSeconds() const
{
    return visible().seconds;
}

qint64 PelquinActivity::totalWords() const
{
    return visible().words;
}

double PelquinActivity::minutes(const QDate &day) const
{
    if (!day.isValid())
        return 0;
    // The visible list is sorted by start, later first: the day's runs are
    // one stretch of it, from its end (exclusive) back to its start.
    const qint64 from = day.startOfDay().toMSecsSinceEpoch();
    const qint64 to = day.addDays(1).startOfDay().toMSecsSinceEpoch();
    const QList<PelquinSession> &list = visible().sessions;
    auto first = std::partition_point(list.begin(), list.end(),
                                      [to](const PelquinSession &s) { return s.startedAt.toMSecsSinceEpoch() >= to; });
    double total = 0;
    for (auto it = first; it != list.end() && it->startedAt.toMSecsSinceEpoch() >= from; ++it)
        total += it->durationSeconds / 60.0;
    return std::isfinite(total) ? total : std::numeric_limits<double>::max();
}

void PelquinActivity::ownerChanged()
{
    sessionsEdited();
}
