// The draft read back from a settings file that does not parse (cut short,
// bad bytes anywhere): the input is the whole file. Whatever it holds:
// - a file that does parse, with its draft's key once and its value a list
//   of texts, gives exactly that list, whole;
// - a cut of the file gives the first pages of what the whole file gives,
//   never a page the file does not hold.
#include "FuzzSupport.h"
#include "account/PelquinDraft.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file = fuzz::bytes(data, size);
    const PelquinDraft::Recovered whole = PelquinDraft::recoverFromDamaged(file);
    fuzz::check(whole.found || whole.pages.isEmpty(), "pages read without the draft's key");
    const QByteArray keyToken = QByteArray("\"") + PelquinDraft::key + "\"";
    if (file.count(keyToken) != 1)
        return 0;

    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(file, &error);
    if (error.error == QJsonParseError::NoError && parsed.isObject()) {
        const QJsonValue stored = parsed.object().value(QLatin1String(PelquinDraft::key));
        bool texts = stored.isArray();
        QStringList pages;
        for (const QJsonValue &item : stored.toArray()) {
            texts = texts && item.isString();
            pages.append(item.toString());
        }
        if (texts) {
            fuzz::check(whole.complete && !whole.replaced, "a whole list read as damaged");
            fuzz::check(whole.pages == pages, "a whole list read as other pages");
        }
    }

    for (const qsizetype cut : {file.size() / 2, file.size() - 1}) {
        if (cut <= 0)
            continue;
        const PelquinDraft::Recovered part = PelquinDraft::recoverFromDamaged(file.left(cut));
        if (!part.found)
            continue;
        fuzz::check(part.pages.size() <= whole.pages.size() && part.pages == whole.pages.mid(0, part.pages.size()),
                    "a cut file gave pages the whole file does not hold");
    }
    return 0;
}
