#include "account/PelquinDraft.h"

#include "platform/DamagedJson.h"
#include "platform/PreferencesStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace PelquinDraft {

Stored restoreStored(const PreferencesStore &store)
{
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

    // The string at i (its opening quote) when it is whole; end receives
    // the place after it.
    std::optional<QString> readString(qsizetype i, qsizetype &end, bool &replaced) const
    {
        QString text;
        qsizetype run = i + 1;
        auto takeRun = [&](qsizetype to) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            text += decoder(QByteArrayView(m_bytes.constData() + run, to - run));
            if (decoder.hasError())
                replaced = true;
        };
        for (qsizetype j = i + 1; j < m_bytes.size(); ++j) {
            const char c = m_bytes.at(j);
            if (c == '"') {
                takeRun(j);
                end = j + 1;
                return text;
            }
            if (c != '\\')
                continue;
            takeRun(j);
            if (++j >= m_bytes.size())
                return std::nullopt;
            switch (m_bytes.at(j)) {
            case '"':
                text += u'"';
                break;
            case '\\':
                text += u'\\';
                break;
            case '/':
                text += u'/';
                break;
            case 'b':
                text += u'\b';
                break;
            case 'f':
                text += u'\f';
                break;
            case 'n':
                text += u'\n';
                break;
            case 'r':
                text += u'\r';
                break;
            case 't':
                text += u'\t';
                break;
            case 'u': {
                bool ok = false;
                const ushort unit = j + 4 < m_bytes.size() ? m_bytes.mid(j + 1, 4).toUShort(&ok, 16) : 0;
                if (!ok)
                    return std::nullopt;
                text += QChar(unit);
                j += 4;
                break;
            }
            default:
                // The settings file's own reader takes any other escaped
                // byte as that character.
                text += QChar(uchar(m_bytes.at(j)));
                break;
            }
            run = j + 1;
        }
        return std::nullopt; // cut short
    }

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
                } else if (const qsizetype after = DamagedJson::skipString(m_bytes, i); after < m_bytes.size()) {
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
