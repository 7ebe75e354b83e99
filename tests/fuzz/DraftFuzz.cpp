// The workspace draft as the settings file holds it: the input is the JSON
// value stored under the draft's key. Whatever the value:
// - a restored draft keeps every text page of a stored list, in order (an
//   item of another type never costs the user the pages beside it);
// - the pages restored are written back through a real settings file and
//   restore as the same pages;
// - a long draft measured in the settings file's text before it is read
//   measures as the pages it restores as, and one read from that text
//   restores as the pages a JSON parse gives.
#include "FuzzSupport.h"
#include "account/PelquinDraft.h"
#include "core/ScriptLimits.h"
#include "platform/PreferencesStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

namespace {

// Whether every item of part is found in whole, in the same order.
bool keptInOrder(const QStringList &part, const QStringList &whole)
{
    qsizetype at = 0;
    for (const QString &page : part) {
        while (at < whole.size() && whole.at(at) != page)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString key = QString::fromLatin1(PelquinDraft::key);
    // The value as it stands in the settings file, beside its key. One
    // that starts with a blank and a list is made long with blanks inside
    // the list, which leave it the same value: the store keeps it unread
    // and the draft is measured and read from its text.
    QByteArray value = fuzz::bytes(data, size);
    if (value.startsWith(' ')) {
        const qsizetype open = value.indexOf('[');
        if (open >= 0 && value.left(open).trimmed().isEmpty())
            value.insert(open + 1, QByteArray(JsonPreferencesStore::largeValueBytes + 1, ' '));
    }
    const QByteArray file = "{\"" + key.toLatin1() + "\": " + value + "\n}";
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(file, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        return 0;
    const QJsonValue stored = parsed.object().value(key);

    const QString path = fuzz::writeInput(file, QStringLiteral("preferences.json"));
    std::optional<QStringList> restored;
    {
        JsonPreferencesStore store(path);
        if (!store.setAsidePath().isEmpty()) // the store's own rules, not the draft's
            return 0;
        const std::optional<PelquinDraft::UnreadSize> size = PelquinDraft::unreadSize(store);
        restored = PelquinDraft::restore(store);
        if (size) {
            fuzz::check(restored.has_value() && size->pages == restored->size(), "an unread draft measures other pages");
            qsizetype counted = 0;
            for (const QString &page : *restored)
                counted += ScriptLimits::countedCharacters(page);
            fuzz::check(size->units == ScriptLimits::characterCount(*restored) && size->counted == counted,
                        "an unread draft measures other characters");
        }
    }
    if (stored.isArray()) {
        QStringList texts;
        bool allTexts = true;
        for (const QJsonValue &item : stored.toArray()) {
            if (item.isString())
                texts.append(item.toString());
            else
                allTexts = false;
        }
        fuzz::check(restored.has_value() || texts.isEmpty(), "a draft with text pages restored as nothing");
        if (restored)
            fuzz::check(keptInOrder(texts, *restored), "a text page of the draft was lost or moved");
        // However it was read (a long one from its text), a list of texts
        // comes back as those texts.
        if (allTexts)
            fuzz::check(restored == texts, "a draft of texts restored as other texts");
    } else if (stored.isString()) {
        fuzz::check(restored == QStringList{stored.toString()}, "a draft of one text restored as another");
    }
    if (!restored)
        return 0;

    // Written back through the settings file, it restores the same.
    QFile::remove(path);
    {
        JsonPreferencesStore store(path);
        PelquinDraft::save(store, *restored);
        fuzz::check(!store.flush().has_value(), "a restored draft cannot be stored");
    }
    JsonPreferencesStore again(path);
    fuzz::check(again.setAsidePath().isEmpty(), "a stored draft's settings file does not load");
    fuzz::check(PelquinDraft::restore(again) == restored, "a stored draft restores as other pages");
    return 0;
}
