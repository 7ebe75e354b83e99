/*
 * Chooses a recognition locale by reading identifiers with ICU and ranking the supported ones
 * against the wanted language. The short overloads fill in the installed list and the system
 * region, then call the overloads that take both. The identifier overload tries for the same
 * spelling first and otherwise hands its language and a region to the scoring overload.
 * recognitionLocale puts the fallback behind that search. Only the installed list is kept between
 * calls.
 */
#include "voice/SpeechLocaleSupport.h"

#include "platform/PocketSphinxRecognizer.h"
#include "platform/SpeechModelLocales.h"

#include <QLocale>

#include <unicode/locid.h>

#include <algorithm>

namespace SpeechLocaleSupport {
namespace {

// Language code, script and region of an identifier; all empty when it
// cannot be read or names no language ("und").
struct Parts
{
    QString language;
    QString script;
    QString region;
};

// An unreadable tag becomes the root locale, whose language is empty, so callers test for an empty
// language instead of an error.
icu::Locale icuLocale(const QString &identifier)
{
    QString tag = identifier.trimmed();
    tag.replace(u'_', u'-');
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(tag.toStdString(), status);
    return U_FAILURE(status) ? icu::Locale::getRoot() : locale;
}

Parts partsOf(const icu::Locale &locale)
{
    return {QString::fromLatin1(locale.getLanguage()), QString::fromLatin1(locale.getScript()),
            QString::fromLatin1(locale.getCountry())};
}

Parts parse(const QString &identifier)
{
    if (identifier.trimmed().isEmpty())
        return {};
    return partsOf(icuLocale(identifier));
}

// The language with its likely script and region filled in ("de" ->
// de-Latn-DE). Without a language there is nothing to fill in.
Parts maximal(const Parts &p)
{
    // An empty language must stop here, because ICU's likely subtags would turn "und" into a real
    // language.
    if (p.language.isEmpty())
        return p;
    QString tag = p.language;
    if (!p.script.isEmpty())
        tag += u'-' + p.script;
    if (!p.region.isEmpty())
        tag += u'-' + p.region;
    icu::Locale locale = icuLocale(tag);
    UErrorCode status = U_ZERO_ERROR;
    locale.addLikelySubtags(status);
    // If ICU fails, the parts stay as they were and may still lack a script or region.
    return U_FAILURE(status) ? p : partsOf(locale);
}

QString comparisonForm(QString identifier)
{
    identifier.replace(u'_', u'-');
    return identifier.toLower();
}

QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// The script's 200 outweighs both region bonuses together (150), so a candidate in the right
// script beats any in another. For target de-Latn-DE and preferred region AT, "de-AT" scores 200 +
// 100 = 300 and "de-DE" 200 + 50 = 250.
int score(const QString &candidate, const Parts &target, const std::optional<QString> &preferredRegion)
{
    const Parts parts = parse(candidate);
    const Parts max = maximal(parts);
    int s = 0;
    if (max.script == target.script)
        s += 200;
    // Uses the region written in the candidate, not the filled-in one: a plain "de" earns no
    // preference bonus for DE, though it still gets the home region's 50 below.
    if (preferredRegion && !parts.region.isEmpty() && parts.region == preferredRegion->toUpper())
        s += 100;
    if (max.region == target.region)
        s += 50;
    return s;
}

} // namespace

const QStringList &supportedLocales()
{
    // A function-local static is initialised once even when several threads
    // ask at the same time.
    static const QStringList locales = sorted(
        pelquin::installedSpeechModelLocales(pelquin::PocketSphinxRecognizerProvider::defaultModelRoots()));
    return locales;
}

std::optional<QString> currentRegion()
{
    const QLocale system = QLocale::system();
    if (system.territory() == QLocale::AnyTerritory)
        return std::nullopt;
    return QLocale::territoryToCode(system.territory());
}

std::optional<QString> closestSupportedLocale(const QString &identifier)
{
    return closestSupportedLocale(identifier, supportedLocales(), currentRegion());
}

std::optional<QString> closestSupportedLocale(const Language &language, const std::optional<QString> &preferredRegion)
{
    return closestSupportedLocale(language, preferredRegion, supportedLocales());
}

std::optional<QString> closestSupportedLocale(const QString &identifier, const QStringList &supported,
                                              const std::optional<QString> &currentRegion)
{
    const QStringList list = sorted(supported);
    const QString wanted = comparisonForm(identifier);
    // An exact match skips scoring and returns the list's own spelling, so "EN_us" yields "en-US".
    for (const QString &locale : list) {
        if (comparisonForm(locale) == wanted)
            return locale;
    }
    const Parts parts = parse(identifier);
    if (parts.language.isEmpty())
        return std::nullopt;
    // A region named in the identifier overrides the user's: "de_AT" prefers AT even on a system
    // set to DE.
    const std::optional<QString> region = parts.region.isEmpty() ? currentRegion : std::optional<QString>(parts.region);
    return closestSupportedLocale(Language{parts.language}, region, list);
}

std::optional<QString> closestSupportedLocale(const Language &language, const std::optional<QString> &preferredRegion,
                                              const QStringList &supported)
{
    const Parts parts = parse(language.identifier);
    if (parts.language.isEmpty())
        return std::nullopt;
    const Parts target = maximal(parts);
    std::optional<QString> best;
    // Starts below the lowest possible score, 0, so a candidate that shares nothing but the
    // language is still chosen over none.
    int bestScore = -1;
    for (const QString &candidate : sorted(supported)) {
        if (parse(candidate).language != parts.language)
            continue;
        // Ascending order: a later candidate must score higher to win.
        const int s = score(candidate, target, preferredRegion);
        if (s > bestScore) {
            best = candidate;
            bestScore = s;
        }
    }
    return best;
}

std::optional<QString> fallbackLocale()
{
    return fallbackLocale(supportedLocales());
}

std::optional<QString> fallbackLocale(const QStringList &supported)
{
    // Region US whatever the user's region: the program's own fallback is US
    // English, the model Debian ships.
    if (const std::optional<QString> english =
            closestSupportedLocale(QStringLiteral("en-US"), supported, QStringLiteral("US")))
        return english;
    const QStringList list = sorted(supported);
    if (list.isEmpty())
        return std::nullopt;
    return list.first();
}

QString recognitionLocale(const QString &wanted, const QStringList &supported,
                          const std::optional<QString> &currentRegion)
{
    if (supported.isEmpty())
        return wanted;
    // Region and script differences do not lead to the fallback; it is reached only when the
    // wanted language is unreadable or no supported locale shares it.
    if (const std::optional<QString> closest = closestSupportedLocale(wanted, supported, currentRegion))
        return *closest;
    return fallbackLocale(supported).value_or(wanted);
}

bool matches(const Language &language, const QString &localeIdentifier)
{
    const Parts a = parse(language.identifier);
    const Parts b = parse(localeIdentifier);
    if (a.language != b.language)
        return false;
    // Scripts are compared after filling in, so "zh-Hant" matches "zh-TW" (likely script Hant) but
    // not "zh-CN" (Hans). The region itself plays no part.
    const QString scriptA = maximal(a).script;
    const QString scriptB = maximal(b).script;
    if (!scriptA.isEmpty() && !scriptB.isEmpty())
        return scriptA == scriptB;
    return true;
}

} // namespace SpeechLocaleSupport
