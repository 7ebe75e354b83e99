// The settings and the draft read back from a settings file that does not
// parse (cut short, bad bytes anywhere, wrapped in something else): the
// input is the whole file. Whatever it holds:
// - a file that does parse as an object gives every setting as the file
//   holds it, and its draft's texts, whole and in order, past any value
//   among them that is not a text;
// - a cut of the file gives only settings the whole file holds, with the
//   same values, and the first pages of what the whole file gives, never a
//   page the file does not hold.
#include "FuzzSupport.h"
#include "account/PelquinDraft.h"
#include "platform/DamagedJson.h"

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
    const DamagedJson::Object salvaged = DamagedJson::read(file);
    const QJsonObject kept = salvaged.wholeValues();

    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(file, &error);
    const bool wholeObject = error.error == QJsonParseError::NoError && parsed.isObject();
    // Written once each, the keys are the file's (a key written twice keeps
    // its last value in a whole file, and its last whole one here).
    const bool keysOnce = wholeObject && salvaged.members.size() == parsed.object().size();
    if (keysOnce) {
        fuzz::check(salvaged.closed && salvaged.damagedMembers() == 0, "a whole object read as damaged");
        fuzz::check(kept == parsed.object(), "a whole object read as other settings");
    }

    const QByteArray keyToken = QByteArray("\"") + PelquinDraft::key + "\"";
    const bool draftOnce = file.count(keyToken) == 1;
    if (draftOnce && wholeObject) {
        const QJsonValue stored = parsed.object().value(QLatin1String(PelquinDraft::key));
        if (stored.isArray()) {
            QStringList texts;
            bool onlyTexts = true;
            for (const QJsonValue &item : stored.toArray()) {
                onlyTexts = onlyTexts && item.isString();
                if (item.isString())
                    texts.append(item.toString());
            }
            fuzz::check(whole.complete && !whole.replaced, "a whole list read as damaged");
            fuzz::check(whole.pages == texts, "a whole list read as other pages");
            fuzz::check(onlyTexts == (whole.skipped == 0), "values passed over in a list of texts, or none in another");
        }
    }

    for (const qsizetype cut : {file.size() / 2, file.size() - 1}) {
        if (cut <= 0)
            continue;
        const QByteArray part = file.left(cut);
        if (keysOnce) {
            const QJsonObject partKept = DamagedJson::read(part).wholeValues();
            for (auto it = partKept.constBegin(); it != partKept.constEnd(); ++it)
                fuzz::check(parsed.object().value(it.key()) == it.value(),
                            "a cut file gave a setting the file does not hold");
        }
        if (!draftOnce)
            continue;
        const PelquinDraft::Recovered partDraft = PelquinDraft::recoverFromDamaged(part);
        if (!partDraft.found)
            continue;
        fuzz::check(partDraft.pages.size() <= whole.pages.size()
                        && partDraft.pages == whole.pages.mid(0, partDraft.pages.size()),
                    "a cut file gave pages the whole file does not hold");
    }
    return 0;
}
