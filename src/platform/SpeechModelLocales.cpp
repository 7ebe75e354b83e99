#include "platform/SpeechModelLocales.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>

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

QStringList installedSpeechModelLocales(const QString &modelsDirectory)
{
    if (modelsDirectory.isEmpty())
        return {};
    QStringList locales;
    const QStringList folders = QDir(modelsDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &folder : folders) {
        const QString locale = speechLocaleFromFolderName(folder);
        // The recogniser finds a model by the locale in lower case, so only a
        // folder named that way is one it can load.
        if (!locale.isEmpty() && locale.toLower() == folder)
            locales << locale;
    }
    std::sort(locales.begin(), locales.end());
    locales.erase(std::unique(locales.begin(), locales.end()), locales.end());
    return locales;
}

QStringList installedSpeechModelLocales(const QStringList &modelsDirectories)
{
    QStringList locales;
    for (const QString &directory : modelsDirectories)
        locales << installedSpeechModelLocales(directory);
    std::sort(locales.begin(), locales.end());
    locales.erase(std::unique(locales.begin(), locales.end()), locales.end());
    return locales;
}

QString userSpeechModelsDirectory()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Pelquin/pocketsphinx");
}

} // namespace pelquin
