#include "account/PelquinDraft.h"

#include "core/ScriptLimits.h"
#include "platform/DamagedJson.h"
#include "platform/PreferencesStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace PelquinDraft {

namespace {
std::optional<Stored> restoreUnread(const QByteArray &text);
} // namespace

Stored restoreStored(const PreferencesStore &store)
{
    // A long draft the store has not read is read from its text as it
    // stands: a JSON parse of it and a copy of each page take the window's
    // thread most of a second per ten million characters.
    if (const std::optional<QByteArray> text = store.unreadValue(QString::fromLatin1(key))) {
        if (std::optional<Stored> stored = restoreUnread(*text))
            return *stored;
    }
    const std::optional<QJsonValue> value = store.value(QString::fromLatin1(key));
    if (!value)
        return {};
    if (value->isString())
        return {QStringList{value->toString()}, true};
    if (!value->isArray())
        return {std::nullopt, true};
    Stored stored;
    QStringList pages;
    const QJsonArray array = value->toArray();
    pages.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (item.isString())
            pages.append(item.toString());
        else
            stored.damaged = true;
    }
    if (!pages.isEmpty() || !stored.damaged)
        stored.pages = std::move(pages);
    return stored;
}

namespace {

// Adds the UTF-16 units (and those counted) of the JSON string whose
// opening quote is at i; after it, or -1 when it is not a whole string.
qsizetype measureString(QByteArrayView text, qsizetype i, UnreadSize &size)
{
    for (++i; i < text.size(); ++i) {
        const uchar c = uchar(text[i]);
        if (c == '"')
            return i + 1;
        char16_t unit = 0;
        if (c == '\\') {
            if (++i >= text.size())
                return -1;
            switch (text[i]) {
            case 'n':
                unit = u'\n';
                break;
            case 'r':
                unit = u'\r';
                break;
            case 'u': {
                bool ok = false;
                unit = i + 4 < text.size() ? char16_t(text.sliced(i + 1, 4).toByteArray().toUShort(&ok, 16)) : 0;
                if (!ok)
                    return -1;
                i += 4;
                break;
            }
            default:
                unit = u'x';
                break;
            }
        } else if (c < 0x80) {
            unit = c;
        } else if (c >= 0xF0) {
            size.units += 2; // a code point past the first plane: a surrogate pair
            size.counted += 2;
            continue;
        } else if (c >= 0xC0) {
            // The unit of a two- or three-byte sequence (checked as UTF-8 by the store).
            unit = c >= 0xE0 && i + 2 < text.size()
                       ? char16_t(((c & 0x0F) << 12) | ((uchar(text[i + 1]) & 0x3F) << 6) | (uchar(text[i + 2]) & 0x3F))
                       : u'x';
        } else {
            continue; // a continuation byte
        }
        ++size.units;
        if (!ScriptLimits::isUncounted(unit))
            ++size.counted;
    }
    return -1;
}

} // namespace

std::optional<UnreadSize> unreadSize(const PreferencesStore &store)
{
    const std::optional<QByteArray> value = store.unreadValue(QString::fromLatin1(key));
    if (!value)
        return std::nullopt;
    const QByteArrayView text(*value);
    const auto blanks = [&](qsizetype i) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t'))
            ++i;
        return i;
    };
    UnreadSize size;
    qsizetype i = blanks(0);
    if (i < text.size() && text[i] == '"') {
        // A plain text is one page.
        size.pages = 1;
        i = measureString(text, i, size);
        return i >= 0 && blanks(i) == text.size() ? std::optional(size) : std::nullopt;
    }
    if (i >= text.size() || text[i] != '[')
        return std::nullopt;
    i = blanks(i + 1);
    if (i < text.size() && text[i] == ']')
        return blanks(i + 1) == text.size() ? std::optional(size) : std::nullopt;
    for (;;) {
        if (i >= text.size() || text[i] != '"')
            return std::nullopt; // an item that is not a text: read it as the draft is read
        ++size.pages;
        i = measureString(text, i, size);
        if (i < 0)
            return std::nullopt;
        i = blanks(i);
        if (i < text.size() && text[i] == ']')
            return blanks(i + 1) == text.size() ? std::optional(size) : std::nullopt;
        if (i >= text.size() || text[i] != ',')
            return std::nullopt;
        i = blanks(i + 1);
    }
}

std::optional<QStringList> restore(const PreferencesStore &store)
{
    return restoreStored(store).pages;
}

void save(PreferencesStore &store, const QStringList &pages)
{
    store.setStringList(QString::fromLatin1(key), pages);
}

namespace {

std::optional<Document> documentFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue path = object.value(QLatin1String("path"));
    const QJsonValue digest = object.value(QLatin1String("sha256"));
    if (!path.isString() || path.toString().isEmpty() || !digest.isString())
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(digest.toString().toLatin1());
    if (bytes.toHex() != digest.toString().toLatin1().toLower() || bytes.size() != 32)
        return std::nullopt;
    return Document{path.toString(), bytes, object.value(QLatin1String("change")).toString()};
}

// A lenient reader of the draft in the bytes of a damaged settings file:
// its pages are read one by one as JSON writes strings, and a value among
// them that is not a text (a bad number, say) is passed over.
class DamagedReader
{
public:
    explicit DamagedReader(const QByteArray &bytes) : m_bytes(bytes) {}

    Recovered read()
    {
        Recovered recovered;
        const QString draftKey = QString::fromLatin1(key);
        const QString draftDocumentKey = QString::fromLatin1(documentKey);
        // The last value of a key counts, as for a whole file.
        for (const DamagedJson::Member &member : DamagedJson::read(m_bytes).members) {
            if (member.key == draftKey) {
                recovered.found = true;
                readPages(member.valueStart, recovered);
            } else if (member.key == draftDocumentKey) {
                recovered.document = member.value ? documentFrom(*member.value) : std::nullopt;
            }
        }
        return recovered;
    }

private:
    qsizetype skipBlanks(qsizetype i) const { return DamagedJson::skipBlanks(m_bytes, i); }
    qsizetype skipString(qsizetype i) const { return DamagedJson::skipString(m_bytes, i); }

    // The string at i (its opening quote) when it is whole; end receives
    // the place after it. Its runs between escapes are decoded straight
    // into the page: a page of millions of characters is built once.
    std::optional<QString> readString(qsizetype i, qsizetype &end, bool &replaced) const
    {
        // No byte between the quotes gives more than one UTF-16 unit.
        QString text(skipString(i) - i, Qt::Uninitialized);
        QChar *const begin = text.data();
        QChar *out = begin;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        qsizetype run = i + 1;
        auto takeRun = [&](qsizetype to) {
            out = decoder.appendToBuffer(out, QByteArrayView(m_bytes.constData() + run, to - run));
            if (decoder.hasError())
                replaced = true;
        };
        for (qsizetype j = i + 1; j < m_bytes.size(); ++j) {
            const char c = m_bytes.at(j);
            if (c == '"') {
                takeRun(j);
                end = j + 1;
                text.truncate(out - begin);
                return text;
            }
            if (c != '\\')
                continue;
            takeRun(j);
            if (++j >= m_bytes.size())
                return std::nullopt;
            switch (m_bytes.at(j)) {
            case 'b':
                *out++ = QChar(u'\b');
                break;
            case 'f':
                *out++ = QChar(u'\f');
                break;
            case 'n':
                *out++ = QChar(u'\n');
                break;
            case 'r':
                *out++ = QChar(u'\r');
                break;
            case 't':
                *out++ = QChar(u'\t');
                break;
            case 'u': {
                bool ok = false;
                const ushort unit = j + 4 < m_bytes.size() ? m_bytes.mid(j + 1, 4).toUShort(&ok, 16) : 0;
                if (!ok)
                    return std::nullopt;
                *out++ = QChar(unit);
                j += 4;
                break;
            }
            default:
                // '"', '\\' and '/' stand for themselves, and the settings
                // file's own reader takes any other escaped byte as that
                // character.
                *out++ = QChar(uchar(m_bytes.at(j)));
                break;
            }
            run = j + 1;
        }
        return std::nullopt; // cut short
    }

public:
    void readPages(qsizetype i, Recovered &recovered) const
    {
        recovered.pages.clear();
        recovered.complete = false;
        recovered.replaced = false;
        recovered.skipped = 0;
        qsizetype end = i;
        if (i < m_bytes.size() && m_bytes.at(i) == '"') {
            // A plain text is one page, as when the value is read whole.
            if (std::optional<QString> page = readString(i, end, recovered.replaced)) {
                recovered.pages.append(*page);
                recovered.complete = true;
            }
            return;
        }
        if (i >= m_bytes.size() || m_bytes.at(i) != '[')
            return;
        i = skipBlanks(i + 1);
        if (i < m_bytes.size() && m_bytes.at(i) == ']') {
            recovered.complete = true;
            return;
        }
        while (i < m_bytes.size()) {
            if (m_bytes.at(i) == '"') {
                std::optional<QString> page = readString(i, end, recovered.replaced);
                if (page) {
                    recovered.pages.append(*page);
                    i = skipBlanks(end);
                } else if (const qsizetype after = skipString(i); after < m_bytes.size()) {
                    // A bad escape in a page that ends: the page stays in the file.
                    ++recovered.skipped;
                    i = skipBlanks(after);
                } else {
                    return; // cut in the page
                }
            }
            if (i < m_bytes.size() && m_bytes.at(i) != ',' && m_bytes.at(i) != ']') {
                // Not a text, or bytes after one: passed over to the next item.
                ++recovered.skipped;
                i = DamagedJson::skipValue(m_bytes, i);
            }
            if (i >= m_bytes.size())
                return;
            if (m_bytes.at(i) == ']') {
                recovered.complete = true;
                return;
            }
            if (m_bytes.at(i) != ',')
                return; // a closing brace: the list never ended
            i = skipBlanks(i + 1);
        }
    }

    const QByteArray &m_bytes;
};

// The pages of a stored value's JSON text (checked as JSON by the store):
// a list of texts, or a text (one page, kept aside as another type would
// be). nullopt for anything else, which is read as any value is.
std::optional<Stored> restoreUnread(const QByteArray &text)
{
    const qsizetype start = DamagedJson::skipBlanks(text, 0);
    Recovered read;
    DamagedReader(text).readPages(start, read);
    // Anything but texts in the list is read by the store's parser.
    if (!read.complete || read.replaced || read.skipped > 0)
        return std::nullopt;
    Stored stored;
    stored.pages = std::move(read.pages);
    stored.damaged = start < text.size() && text.at(start) == '"';
    return stored;
}

} // namespace

std::optional<Document> restoreDocument(const PreferencesStore &store)
{
    const std::optional<QJsonValue> value = store.value(QString::fromLatin1(documentKey));
    if (!value)
        return std::nullopt;
    return documentFrom(*value);
}

Recovered recoverFromDamaged(const QByteArray &settingsFile)
{
    return DamagedReader(settingsFile).read();
}

void saveDocument(PreferencesStore &store, const std::optional<Document> &document)
{
    if (!document) {
        if (store.contains(QString::fromLatin1(documentKey)))
            store.remove(QString::fromLatin1(documentKey));
        return;
    }
    QJsonObject object{{QStringLiteral("path"), document->path},
                       {QStringLiteral("sha256"), QString::fromLatin1(document->digest.toHex())}};
    if (!document->change.isEmpty())
        object.insert(QStringLiteral("change"), document->change);
    store.setValue(QString::fromLatin1(documentKey), object);
}

} // namespace PelquinDraft
