/*
 * Finds the speech models in a set of directories and lists them by locale. Each subfolder name
 * goes through speechLocaleFromFolderName(), and those that pass go on to checkSpeechModel(),
 * which parts them into usable locales and damaged models. warnOnce() remembers under a lock what
 * it has logged, so repeated listings report the same damage without filling the log.
 */
#include "platform/SpeechModelLocales.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>

Q_LOGGING_CATEGORY(lcSpeechModels, "pelquin.voice.models", QtWarningMsg)

namespace pelquin {
namespace {

bool isAsciiAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiAlnum(QChar c)
{
    return isAsciiAlpha(c) || (c >= u'0' && c <= u'9');
}

bool allOf(const QString &s, bool (*test)(QChar))
{
    return std::all_of(s.cbegin(), s.cend(), test);
}

} // namespace

// Returns the name in the usual letter case of a language tag, or an empty string when a part does
// not fit. zh-hant-tw gives zh-Hant-TW, and es-419 stays as it is, since digits fail the letter
// tests. An empty name splits into one empty part and fails the length test.
QString speechLocaleFromFolderName(const QString &name)
{
    const QStringList parts = name.split(u'-');
    const QString &language = parts.first();
    if (language.size() < 2 || language.size() > 3 || !allOf(language, isAsciiAlpha))
        return {};
    QStringList out{language.toLower()};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (part.isEmpty() || part.size() > 8 || !allOf(part, isAsciiAlnum))
            return {};
        if (part.size() == 4 && allOf(part, isAsciiAlpha)) // script: Hant
            out << part.left(1).toUpper() + part.mid(1).toLower();
        else if (part.size() == 2 && allOf(part, isAsciiAlpha)) // region: US
            out << part.toUpper();
        else
            out << part.toLower();
    }
    return out.join(u'-');
}

namespace {

// Listing runs at every capture start: each damage is told once.
void warnOnce(const SpeechModelDamage &damage)
{
    static std::mutex mutex;
    static QSet<QString> told;
    // The description is part of the key, so a folder that breaks in another way is told again.
    const QString key = damage.folder + u'\n' + damage.describe();
    {
        std::lock_guard lock(mutex);
        if (told.contains(key))
            return;
        told.insert(key);
    }
    qCWarning(lcSpeechModels).noquote() << "The speech model" << damage.folder
                                        << "is damaged and not used:" << damage.describe();
}

} // namespace

SpeechModelListing listSpeechModels(const QStringList &modelsDirectories)
{
    SpeechModelListing listing;
    for (const QString &directory : modelsDirectories) {
        if (directory.isEmpty())
            continue;
        const QStringList folders = QDir(directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &folder : folders) {
            const QString locale = speechLocaleFromFolderName(folder);
            // The recogniser finds a model by the locale in lower case, so only a
            // folder named that way is one it can load.
            if (locale.isEmpty() || locale.toLower() != folder)
                continue;
            if (std::optional<SpeechModelDamage> damage = checkSpeechModel(QDir(directory).filePath(folder))) {
                // The warning has to come first, as the next line moves the damage away.
                warnOnce(*damage);
                listing.damaged.append(std::move(*damage));
                continue;
            }
            listing.locales << locale;
        }
    }
    // A locale found in several directories is listed once; unique() drops only equal neighbours,
    // hence the sort. A locale can stand here while a damaged copy from another directory is in
    // listing.damaged.
    std::sort(listing.locales.begin(), listing.locales.end());
    listing.locales.erase(std::unique(listing.locales.begin(), listing.locales.end()), listing.locales.end());
    return listing;
}

QStringList installedSpeechModelLocales(const QString &modelsDirectory)
{
    return listSpeechModels({modelsDirectory}).locales;
}

QStringList installedSpeechModelLocales(const QStringList &modelsDirectories)
{
    return listSpeechModels(modelsDirectories).locales;
}

QString userSpeechModelsDirectory()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Pelquin/pocketsphinx");
}

} // namespace pelquin
