#include "platform/PreferencesStore.h"

#include "platform/DamagedJson.h"
#include "platform/Numeric.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUtf8StringView>

#include <cctype>
#include <cmath>
#include <vector>

Q_LOGGING_CATEGORY(lcPreferences, "app.pelquin.preferences")

namespace {

// Byte data has no JSON type of its own; it is kept as {"$base64": "..."}.
const QString kDataKey = QStringLiteral("$base64");

// Leading number of a text, as a settings store reads numeric text:
// leading blanks, then a decimal number; the rest of the text is ignored.
std::optional<double> leadingNumber(const QString &text, bool integerOnly)
{
    static const QRegularExpression realPattern(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*(?:[eE][+-]?\\d+)?|\\.\\d+(?:[eE][+-]?\\d+)?))"));
    static const QRegularExpression integerPattern(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch m = (integerOnly ? integerPattern : realPattern).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = m.captured(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

bool textAsBool(const QString &text)
{
    // "YES", "true", "1", "007" read as true; "no", "0", "" as false.
    QStringView rest = QStringView(text).trimmed();
    if (rest.startsWith(u'+') || rest.startsWith(u'-'))
        rest = rest.mid(1);
    while (rest.startsWith(u'0'))
        rest = rest.mid(1);
    if (rest.isEmpty())
        return false;
    const QChar c = rest.front();
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

qint64 jsonInteger(const QJsonValue &v)
{
    const qint64 exact = v.toInteger(0);
    if (exact != 0)
        return exact;
    return pelquin::checkedInt<qint64>(v.toDouble());
}

QString numberText(const QJsonValue &v)
{
    const double d = v.toDouble();
    const qint64 exact = v.toInteger(0);
    if (exact != 0 || d == 0)
        return QString::number(exact);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// A strict reader of JSON text that finds where a value ends without
// building it. It is never more lenient than Qt's parser: what it takes,
// QJsonDocument reads (the UTF-8 of strings is checked apart).
class JsonScan
{
public:
    explicit JsonScan(QByteArrayView bytes) : m_bytes(bytes) {}

    qsizetype blanks(qsizetype i) const { return DamagedJson::skipBlanks(m_bytes, i); }

    // After the string whose quote is at i; -1 when there is none.
    qsizetype string(qsizetype i) const
    {
        if (i >= m_bytes.size() || m_bytes[i] != '"')
            return -1;
        for (++i; i < m_bytes.size(); ++i) {
            const uchar c = uchar(m_bytes[i]);
            if (c == '"')
                return i + 1;
            if (c < 0x20)
                return -1;
            if (c != '\\')
                continue;
            if (++i >= m_bytes.size())
                return -1;
            if (m_bytes[i] == 'u') {
                for (int k = 0; k < 4; ++k) {
                    if (++i >= m_bytes.size() || !isxdigit(uchar(m_bytes[i])))
                        return -1;
                }
            } else if (uchar(m_bytes[i]) < 0x20 || uchar(m_bytes[i]) > 0x7E) {
                // Qt's reader takes another escaped character as itself.
                return -1;
            }
        }
        return -1;
    }

    // After the value that starts at i; -1 when it is not one.
    qsizetype value(qsizetype i) const
    {
        std::vector<char> open; // the brackets the value is inside
        for (;;) {
            i = blanks(i);
            if (i >= m_bytes.size())
                return -1;
            const char c = m_bytes[i];
            if (c == '{' || c == '[') {
                if (open.size() >= 512)
                    return -1;
                open.push_back(c);
                i = blanks(i + 1);
                if (i < m_bytes.size() && m_bytes[i] == (c == '{' ? '}' : ']')) {
                    open.pop_back();
                    ++i;
                } else {
                    if (c == '{') {
                        i = member(i);
                        if (i < 0)
                            return -1;
                    }
                    continue;
                }
            } else if (c == '"') {
                i = string(i);
            } else {
                i = scalar(i);
            }
            // After a value: the end, or the next item of what holds it.
            for (;;) {
                if (i < 0)
                    return -1;
                if (open.empty())
                    return i;
                i = blanks(i);
                if (i >= m_bytes.size())
                    return -1;
                const char closing = open.back() == '{' ? '}' : ']';
                if (m_bytes[i] == closing) {
                    open.pop_back();
                    ++i;
                    continue;
                }
                if (m_bytes[i] != ',')
                    return -1;
                ++i;
                if (open.back() == '{')
                    i = member(blanks(i));
                break;
            }
            if (i < 0)
                return -1;
        }
    }

    // After the name and colon of an object's member at i; -1 when none.
    qsizetype member(qsizetype i) const
    {
        i = string(i);
        if (i < 0)
            return -1;
        i = blanks(i);
        return i < m_bytes.size() && m_bytes[i] == ':' ? i + 1 : -1;
    }

private:
    qsizetype scalar(qsizetype i) const
    {
        for (const char *word : {"true", "false", "null"}) {
            const QByteArrayView w(word);
            if (m_bytes.sliced(i).startsWith(w))
                return i + w.size();
        }
        // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
        const auto digits = [&](qsizetype at) {
            qsizetype end = at;
            while (end < m_bytes.size() && m_bytes[end] >= '0' && m_bytes[end] <= '9')
                ++end;
            return end;
        };
        if (i < m_bytes.size() && m_bytes[i] == '-')
            ++i;
        qsizetype end = digits(i);
        if (end == i || (m_bytes[i] == '0' && end > i + 1))
            return -1;
        if (end < m_bytes.size() && m_bytes[end] == '.') {
            const qsizetype fraction = digits(end + 1);
            if (fraction == end + 1)
                return -1;
            end = fraction;
        }
        if (end < m_bytes.size() && (m_bytes[end] == 'e' || m_bytes[end] == 'E')) {
            qsizetype exponent = end + 1;
            if (exponent < m_bytes.size() && (m_bytes[exponent] == '+' || m_bytes[exponent] == '-'))
                ++exponent;
            const qsizetype after = digits(exponent);
            if (after == exponent)
                return -1;
            end = after;
        }
        return end;
    }

    QByteArrayView m_bytes;
};

// A key as JSON writes it, quotes included.
QByteArray jsonKey(const QString &key)
{
    const QByteArray list = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
    return list.mid(1, list.size() - 2);
}

} // namespace

// ---- PreferencesStore -----------------------------------------------------

std::optional<QJsonValue> PreferencesStore::value(const QString &key) const
{
    return readValue(key);
}

QStringList PreferencesStore::keys() const
{
    return readKeys();
}

bool PreferencesStore::boolean(const QString &key) const
{
    const auto v = readValue(key);
    if (!v)
        return false;
    if (v->isBool())
        return v->toBool();
    if (v->isDouble())
        return v->toDouble() != 0;
    if (v->isString())
        return textAsBool(v->toString());
    return false;
}

qint64 PreferencesStore::integer(const QString &key) const
{
    const auto v = readValue(key);
    if (!v)
        return 0;
    if (v->isDouble())
        return jsonInteger(*v);
    if (v->isBool())
        return v->toBool() ? 1 : 0;
    if (v->isString())
        return pelquin::checkedInt<qint64>(leadingNumber(v->toString(), true).value_or(0));
    return 0;
}

double PreferencesStore::real(const QString &key) const
{
    const auto v = readValue(key);
    if (!v)
        return 0;
    if (v->isDouble())
        return v->toDouble();
    if (v->isBool())
        return v->toBool() ? 1 : 0;
    if (v->isString())
        return leadingNumber(v->toString(), false).value_or(0);
    return 0;
}

std::optional<QString> PreferencesStore::string(const QString &key) const
{
    const auto v = readValue(key);
    if (!v)
        return std::nullopt;
    if (v->isString())
        return v->toString();
    if (v->isDouble())
        return numberText(*v);
    if (v->isBool())
        return v->toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return std::nullopt;
}

std::optional<QStringList> PreferencesStore::stringList(const QString &key) const
{
    const auto v = readValue(key);
    if (!v || !v->isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : v->toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

std::optional<QByteArray> PreferencesStore::data(const QString &key) const
{
    const auto v = readValue(key);
    if (!v || !v->isObject())
        return std::nullopt;
    const QJsonObject o = v->toObject();
    if (o.size() != 1 || !o.value(kDataKey).isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(o.value(kDataKey).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<bool> PreferencesStore::flag(const QString &key) const
{
    const auto v = readValue(key);
    if (!v)
        return std::nullopt;
    if (v->isBool())
        return v->toBool();
    if (v->isDouble()) {
        const double d = v->toDouble();
        if (d == 0 || d == 1)
            return d == 1;
    }
    return std::nullopt;
}

std::optional<double> PreferencesStore::number(const QString &key) const
{
    const auto v = readValue(key);
    if (!v || !v->isDouble())
        return std::nullopt;
    return v->toDouble();
}

void PreferencesStore::setBool(const QString &key, bool value)
{
    writeValue(key, QJsonValue(value));
}

void PreferencesStore::setInteger(const QString &key, qint64 value)
{
    writeValue(key, QJsonValue(value));
}

void PreferencesStore::setDouble(const QString &key, double value)
{
    writeValue(key, std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null));
}

void PreferencesStore::setString(const QString &key, const QString &value)
{
    writeValue(key, QJsonValue(value));
}

void PreferencesStore::setStringList(const QString &key, const QStringList &value)
{
    writeValue(key, QJsonValue(QJsonArray::fromStringList(value)));
}

void PreferencesStore::setData(const QString &key, const QByteArray &value)
{
    writeValue(key, QJsonValue(QJsonObject{{kDataKey, QString::fromLatin1(value.toBase64())}}));
}

void PreferencesStore::setValue(const QString &key, const QJsonValue &value)
{
    writeValue(key, value);
}

void PreferencesStore::remove(const QString &key)
{
    writeValue(key, std::nullopt);
}

std::optional<QString> PreferencesStore::keepAside(const QString &)
{
    return std::nullopt;
}

std::optional<QByteArray> PreferencesStore::unreadValue(const QString &) const
{
    return std::nullopt;
}

// ---- JsonPreferencesStore -------------------------------------------------

QString JsonPreferencesStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.json");
}

JsonPreferencesStore::JsonPreferencesStore(const QString &path)
    : m_path(path)
{
    load();
}

QString JsonPreferencesStore::setAsidePath() const
{
    std::unique_lock lock(m_mutex);
    return m_setAsidePath;
}

PreferencesStore::Recovery JsonPreferencesStore::recovery() const
{
    std::unique_lock lock(m_mutex);
    return m_recovery;
}

QString JsonPreferencesStore::lastError() const
{
    std::unique_lock lock(m_mutex);
    return m_lastError;
}

std::optional<pelquin::WriteFailure> JsonPreferencesStore::writeFailure() const
{
    std::unique_lock lock(m_mutex);
    return m_writeFailure;
}

std::optional<QString> JsonPreferencesStore::keepAside(const QString &key)
{
    const std::optional<QByteArray> text = unreadValue(key);
    const std::optional<QJsonValue> value = text ? std::nullopt : readValue(key);
    // The key names the file: it stays in the settings folder.
    if ((!text && !value) || key.contains(u'/') || key.startsWith(u'.'))
        return std::nullopt;
    // The value under its key, so that the file says what it was; one not
    // read yet as it stands in the settings file.
    const QByteArray bytes = text ? "{\n    " + jsonKey(key) + ": " + *text + "\n}\n"
                                  : QJsonDocument(QJsonObject{{key, *value}}).toJson(QJsonDocument::Indented);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = QStringLiteral("%1.%2.broken-%3").arg(m_path, key, stamp);
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = QStringLiteral("%1-%2").arg(base).arg(n);
    if (const std::optional<pelquin::WriteFailure> failure = pelquin::writeFileReplacing(target, bytes)) {
        std::unique_lock lock(m_mutex);
        m_lastError = QStringLiteral("Cannot keep the value of %1 aside in %2: %3")
                          .arg(key, failure->path, failure->systemMessage);
        qCWarning(lcPreferences).noquote() << m_lastError;
        return std::nullopt;
    }
    qCWarning(lcPreferences).noquote() << "The value of" << key << "could not be used; kept as" << target;
    return target;
}

std::optional<pelquin::WriteFailure> JsonPreferencesStore::foreseenWriteFailure() const
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_writable)
            return pelquin::WriteFailure{pelquin::WriteFailure::Reason::unreadableKept, m_path, {}};
    }
    // The new file is written beside the old one before it replaces it.
    return pelquin::foreseeWriteFailure(m_path, QFileInfo(m_path).size());
}

bool JsonPreferencesStore::isWritable() const
{
    std::unique_lock lock(m_mutex);
    return m_writable;
}

void JsonPreferencesStore::load()
{
    // What a write killed halfway left beside the file: the file's own and
    // those of the values kept aside beside it.
    const QFileInfo info(m_path);
    const QString names =
        QRegularExpression::escape(info.fileName()) + QStringLiteral("(?:\\.[^/]+\\.broken-[0-9-]+)?");
    for (const QString &leftover : pelquin::removeAbandonedTemporaries(info.absolutePath(), names))
        qCInfo(lcPreferences).noquote() << "Removed an unfinished settings write:" << leftover;
    QFile file(m_path);
    if (!file.exists())
        return;

    QString problem;
    QByteArray bytes;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot be read: %1").arg(file.errorString());
    } else {
        bytes = file.readAll();
        const bool readFailed = file.error() != QFileDevice::NoError;
        file.close();
        if (!readFailed && bytes.size() > largeValueBytes && loadKeepingLongValues(bytes))
            return;
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
        if (readFailed)
            problem = QStringLiteral("cannot be read: %1").arg(file.errorString());
        else if (parseError.error != QJsonParseError::NoError)
            problem = QStringLiteral("is not valid JSON: %1 at offset %2")
                          .arg(parseError.errorString())
                          .arg(parseError.offset);
        else if (!doc.isObject())
            problem = QStringLiteral("does not hold a JSON object");
        else
            m_values = doc.object();
    }
    if (problem.isEmpty())
        return;

    // Keep the user's file: move it aside under a name that is not taken.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = QStringLiteral("%1.broken-%2").arg(m_path, stamp);
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = QStringLiteral("%1.broken-%2-%3").arg(m_path, stamp).arg(n);
    if (QFile::rename(m_path, target)) {
        m_setAsidePath = target;
        m_lastError = QStringLiteral("Settings file %1 %2; moved to %3").arg(m_path, problem, target);
    } else {
        m_writable = false;
        m_lastError = QStringLiteral("Settings file %1 %2 and could not be moved aside; changes are not saved")
                          .arg(m_path, problem);
    }
    qCWarning(lcPreferences).noquote() << m_lastError;

    // Every setting that is whole in the bytes is the user's still: the
    // sign-in passed, the look, the ports, the recent documents.
    const DamagedJson::Object salvaged = DamagedJson::read(bytes);
    m_values = salvaged.wholeValues();
    m_recovery = {m_values.size(), salvaged.damagedMembers(), salvaged.closed};
    if (!m_values.isEmpty()) {
        qCWarning(lcPreferences).noquote() << "Took back" << m_values.size() << "settings from"
                                           << (m_setAsidePath.isEmpty() ? m_path : m_setAsidePath);
        // In a file of their own at once: a start that changes nothing
        // must not leave the next one with none.
        ++m_change;
        if (m_writable) {
            std::unique_lock lock(m_mutex);
            requestWrite();
        }
    }
}

bool JsonPreferencesStore::loadKeepingLongValues(const QByteArray &bytes)
{
    const JsonScan scan(bytes);
    qsizetype i = scan.blanks(0);
    if (i >= bytes.size() || bytes[i] != '{')
        return false;
    struct Long
    {
        qsizetype key, keyEnd, value, valueEnd;
    };
    std::vector<Long> longValues;
    qsizetype members = 0;
    i = scan.blanks(i + 1);
    for (bool more = i < bytes.size() && bytes[i] != '}'; more;) {
        const qsizetype key = i;
        const qsizetype keyEnd = scan.string(key);
        const qsizetype value = keyEnd < 0 ? -1 : scan.member(key);
        if (value < 0)
            return false;
        const qsizetype start = scan.blanks(value);
        const qsizetype end = scan.value(start);
        if (end < 0)
            return false;
        ++members;
        if (end - start > largeValueBytes)
            longValues.push_back({key, keyEnd, start, end});
        i = scan.blanks(end);
        if (i >= bytes.size())
            return false;
        more = bytes[i] == ',';
        if (!more && bytes[i] != '}')
            return false;
        if (more)
            i = scan.blanks(i + 1);
    }
    if (longValues.empty() || i >= bytes.size() || scan.blanks(i + 1) != bytes.size())
        return false;
    // The rest parsed with null in place of each long value.
    QByteArray rest;
    rest.reserve(bytes.size() - longValues.front().value);
    qsizetype at = 0;
    for (const Long &l : longValues) {
        // Only ASCII lies outside strings: the UTF-8 of the whole value is that of its strings.
        if (!QUtf8StringView(bytes.constData() + l.value, l.valueEnd - l.value).isValidUtf8())
            return false;
        rest.append(bytes.constData() + at, l.value - at);
        rest.append("null");
        at = l.valueEnd;
    }
    rest.append(bytes.constData() + at, bytes.size() - at);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(rest, &error);
    // A key given twice: the file is read whole, as ever.
    if (error.error != QJsonParseError::NoError || !document.isObject() || document.object().size() != members)
        return false;
    m_values = document.object();
    for (const Long &l : longValues) {
        const QJsonDocument name = QJsonDocument::fromJson("[" + bytes.mid(l.key, l.keyEnd - l.key) + "]");
        const QString key = name.array().at(0).toString();
        m_values.remove(key);
        m_unread.insert(key, bytes.mid(l.value, l.valueEnd - l.value));
    }
    return true;
}

std::optional<QByteArray> JsonPreferencesStore::unreadValue(const QString &key) const
{
    std::unique_lock lock(m_mutex);
    const auto it = m_unread.constFind(key);
    if (it == m_unread.constEnd())
        return std::nullopt;
    return *it;
}

JsonPreferencesStore::~JsonPreferencesStore()
{
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    // A write still due is done first: nothing changed is lost.
    if (m_writer.joinable())
        m_writer.join();
}

void JsonPreferencesStore::requestWrite()
{
    ++m_request;
    if (!m_writer.joinable())
        m_writer = std::thread([this] { writeLoop(); });
    m_wake.notify_all();
}

std::optional<pelquin::WriteFailure> JsonPreferencesStore::flush()
{
    std::unique_lock lock(m_mutex);
    if (!m_writable || (m_writtenChange == m_change && !m_writeFailure))
        return m_writeFailure;
    requestWrite();
    const quint64 request = m_request;
    while (m_servedRequest < request)
        m_written.wait(lock);
    return m_writeFailure;
}

void JsonPreferencesStore::writeLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_servedRequest == m_request && !m_stopping)
            m_wake.wait(lock);
        if (m_servedRequest == m_request)
            return; // stopping, with everything written
        const quint64 request = m_request;
        if (m_writtenChange != m_change || m_writeFailure) {
            // The newest values, shared with the store (the copy is a
            // reference): written with the lock released, so changes go on.
            const quint64 change = m_change;
            QJsonObject values = m_values;
            QMap<QString, QByteArray> unread = m_unread;
            lock.unlock();
            const std::optional<pelquin::WriteFailure> failure = writeFile(values, unread);
            // The copies are let go under the lock: the store's own maps
            // may be detaching from the same data on the other thread.
            lock.lock();
            values = QJsonObject();
            unread.clear();
            m_writeFailure = failure;
            if (failure) {
                // Not marked as written: the next change or flush tries again.
                m_lastError =
                    QStringLiteral("Cannot write the settings file %1: %2").arg(failure->path, failure->systemMessage);
                qCWarning(lcPreferences).noquote() << m_lastError;
            } else {
                m_writtenChange = change;
            }
        }
        m_servedRequest = request;
        m_written.notify_all();
    }
}

std::optional<pelquin::WriteFailure> JsonPreferencesStore::writeFile(const QJsonObject &values,
                                                                     const QMap<QString, QByteArray> &unread) const
{
    // Written beside the file and renamed over it, so that no reader, no
    // crash and no power loss ever finds half a file. This runs on the
    // store's own thread, and changes made while it forces the file to the
    // disk go into one later write.
    QByteArray json = QJsonDocument(values).toJson(QJsonDocument::Indented);
    if (!unread.isEmpty()) {
        // The values not read go in as they were read from the file.
        json.truncate(json.lastIndexOf('}'));
        while (!json.isEmpty() && std::isspace(uchar(json.back())))
            json.chop(1);
        bool first = values.isEmpty();
        for (auto it = unread.constBegin(); it != unread.constEnd(); ++it) {
            json += first ? "\n    " : ",\n    ";
            json += jsonKey(it.key()) + ": " + it.value();
            first = false;
        }
        json += "\n}\n";
    }
    return pelquin::writeFileReplacing(m_path, json);
}

std::optional<QJsonValue> JsonPreferencesStore::readValue(const QString &key) const
{
    std::unique_lock lock(m_mutex);
    const auto it = m_values.constFind(key);
    if (it != m_values.constEnd())
        return *it;
    const auto unread = m_unread.constFind(key);
    if (unread == m_unread.constEnd())
        return std::nullopt;
    // Read when first asked for; the text stays what is written back.
    auto read = m_readFromUnread.constFind(key);
    if (read == m_readFromUnread.constEnd()) {
        QJsonParseError error;
        const QJsonDocument list = QJsonDocument::fromJson("[" + *unread + "]", &error);
        const QJsonValue value = error.error == QJsonParseError::NoError && list.array().size() == 1
                                     ? list.array().at(0)
                                     : QJsonValue(QJsonValue::Null);
        read = m_readFromUnread.insert(key, value);
    }
    return *read;
}

QStringList JsonPreferencesStore::readKeys() const
{
    std::unique_lock lock(m_mutex);
    return m_values.keys() + m_unread.keys();
}

void JsonPreferencesStore::writeValue(const QString &key, const std::optional<QJsonValue> &value)
{
    std::unique_lock lock(m_mutex);
    m_unread.remove(key);
    m_readFromUnread.remove(key);
    if (value)
        m_values.insert(key, *value);
    else
        m_values.remove(key);
    ++m_change;
    if (!m_writable) {
        m_writeFailure = pelquin::WriteFailure{pelquin::WriteFailure::Reason::unreadableKept, m_path, {}};
        return;
    }
    requestWrite();
}

PreferencesStore &userPreferences()
{
    static JsonPreferencesStore store;
    return store;
}
