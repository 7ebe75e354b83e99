/*
 * Builds the JSON pushed to the two pages and converts director commands to and from JSON. Both
 * states go through openState(), which copies in the array EncodedWords has already made and
 * leaves the object open; each toJson() then appends its own keys and the closing brace. The
 * append helpers write straight into one growing buffer, so keys come out in the order of the
 * calls. Incoming commands are parsed with Qt's JSON classes and refused whole if a known key has
 * the wrong type.
 */
#include "remote/RemoteStates.h"

#include "core/Graphemes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace remotejson {

// Works on UTF-8 bytes: every byte of a multi-byte character is 0x80 or above, so such characters
// pass through unescaped.
void appendString(QByteArray &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and be
        // taken for a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.append('\\');
            out.append(c);
        } else if (byte < 0x20) {
            switch (c) {
            case '\n': out.append("\\n", 2); break;
            case '\r': out.append("\\r", 2); break;
            case '\t': out.append("\\t", 2); break;
            default:
                out.append("\\u00", 4);
                out.append(hex[byte >> 4]);
                out.append(hex[byte & 0xf]);
            }
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

} // namespace remotejson

namespace {

// The key is written without escaping, so it must be plain text. Only the first key of an object
// goes without a comma.
void appendKey(QByteArray &out, const char *key, bool first = false)
{
    if (!first)
        out.append(',');
    out.append('"');
    out.append(key);
    out.append("\":", 2);
}

void appendBool(QByteArray &out, const char *key, bool value)
{
    appendKey(out, key);
    out.append(value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
}

void appendInt(QByteArray &out, const char *key, qint64 value)
{
    appendKey(out, key);
    out.append(QByteArray::number(value));
}

void appendText(QByteArray &out, const char *key, const QString &value)
{
    appendKey(out, key);
    remotejson::appendString(out, value);
}

// On false the buffer is left with a half-written array, so the caller must discard it.
bool appendLevels(QByteArray &out, const char *key, const QList<double> &levels)
{
    appendKey(out, key);
    out.append('[');
    for (qsizetype i = 0; i < levels.size(); ++i) {
        if (!std::isfinite(levels[i]))
            return false;
        if (i > 0)
            out.append(',');
        // Six significant digits: 0.123456789 is sent as 0.123457.
        out.append(QByteArray::number(levels[i], 'g', 6));
    }
    out.append(']');
    return true;
}

// The keys both states begin with: words, highlightedCharCount, totalCharCount.
QByteArray openState(const EncodedWords *words, qint64 highlighted, qint64 total, const QString &spoken)
{
    static const QByteArray empty = QByteArrayLiteral("[]");
    const QByteArray &list = words ? words->json() : empty;
    QByteArray out;
    // The spoken text is used only for this estimate: a UTF-16 unit takes at most three bytes in
    // UTF-8. Escapes may need more, and the buffer then grows.
    out.reserve(list.size() + 512 + spoken.size() * 3);
    appendKey(out.append('{'), "words", true);
    out.append(list);
    appendInt(out, "highlightedCharCount", highlighted);
    appendInt(out, "totalCharCount", total);
    return out;
}

} // namespace

EncodedWords::EncodedWords(const QStringList &words) : m_words(words)
{
    m_lengths.reserve(words.size());
    // The member starts as "[]", which must go before the array is built.
    m_json.clear();
    m_json.append('[');
    for (qsizetype i = 0; i < words.size(); ++i) {
        // One length per word, so both lists share their indexes.
        m_lengths.append(pelquin::graphemeCount(words[i]));
        if (i > 0)
            m_json.append(',');
        remotejson::appendString(m_json, words[i]);
    }
    m_json.append(']');
}

// The words pointer is read during the call, so its target must still be alive.
std::optional<QByteArray> BrowserState::toJson() const
{
    QByteArray out = openState(words, highlightedCharCount, totalCharCount, lastSpokenText);
    if (!appendLevels(out, "audioLevels", audioLevels))
        return std::nullopt;
    appendBool(out, "isListening", isListening);
    appendBool(out, "isDone", isDone);
    appendText(out, "fontColor", fontColor);
    appendText(out, "cueColor", cueColor);
    appendBool(out, "hasNextPage", hasNextPage);
    appendBool(out, "isActive", isActive);
    appendBool(out, "highlightWords", highlightWords);
    appendText(out, "lastSpokenText", lastSpokenText);
    out.append('}');
    return out;
}

std::optional<QByteArray> DirectorState::toJson() const
{
    QByteArray out = openState(words, highlightedCharCount, totalCharCount, lastSpokenText);
    appendBool(out, "isActive", isActive);
    appendBool(out, "isDone", isDone);
    appendBool(out, "isListening", isListening);
    appendText(out, "fontColor", fontColor);
    appendText(out, "cueColor", cueColor);
    appendText(out, "lastSpokenText", lastSpokenText);
    if (!appendLevels(out, "audioLevels", audioLevels))
        return std::nullopt;
    out.append('}');
    return out;
}

std::optional<DirectorCommand> DirectorCommand::decode(const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!type.isString())
        return std::nullopt;
    DirectorCommand command;
    command.type = type.toString();

    const QJsonValue text = object.value(QLatin1String("text"));
    // A missing or null text leaves the field unset; any other type refuses the whole command.
    if (text.isString())
        command.text = text.toString();
    else if (!text.isUndefined() && !text.isNull())
        return std::nullopt;

    const QJsonValue count = object.value(QLatin1String("readCharCount"));
    if (count.isDouble()) {
        // Whole numbers only, and only those a double holds exactly.
        constexpr double exactLimit = 9007199254740992.0; // 2^53
        const double value = count.toDouble();
        // 12 and -3 pass, 12.5 does not. The range check must come before the cast below, because
        // converting a double that qint64 cannot hold is undefined.
        if (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) > exactLimit)
            return std::nullopt;
        command.readCharCount = qint64(value);
    } else if (!count.isUndefined() && !count.isNull()) {
        return std::nullopt;
    }
    return command;
}

// Unset fields are left out, which decode() reads back as unset; a text that is set but empty is
// still written.
QByteArray DirectorCommand::toJson() const
{
    QByteArray out = QByteArrayLiteral("{\"type\":");
    remotejson::appendString(out, type);
    if (text) {
        out.append(",\"text\":");
        remotejson::appendString(out, *text);
    }
    if (readCharCount)
        out.append(",\"readCharCount\":").append(QByteArray::number(*readCharCount));
    out.append('}');
    return out;
}
