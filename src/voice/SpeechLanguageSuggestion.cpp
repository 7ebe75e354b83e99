/*
 * Turns a suggestion's identifiers into readable names with ICU's locale data. The methods without
 * an argument pass the system's display locale to those that take one. These ask one helper for a
 * name and move to a less specific source when it returns an empty string.
 */
#include "voice/SpeechLanguageSuggestion.h"

#include <QLocale>

#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/udisplaycontext.h>

#include <memory>

namespace {

QString systemDisplayLocale()
{
    const QLocale system = QLocale::system();
    // The C locale speaks English.
    return system.language() == QLocale::C ? QStringLiteral("en") : system.bcp47Name();
}

// The display name of a locale or language identifier, or empty when the
// locale data has none (no codes made up as names).
QString displayName(const QString &identifier, const QString &displayLocale)
{
    if (identifier.isEmpty())
        return {};
    QString tag = identifier;
    tag.replace(u'_', u'-');
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(tag.toStdString(), status);
    // "und" parses without an error but leaves the language empty, so both checks are needed.
    if (U_FAILURE(status) || QByteArray(locale.getLanguage()).isEmpty())
        return {};
    status = U_ZERO_ERROR;
    QString displayTag = displayLocale;
    displayTag.replace(u'_', u'-');
    const icu::Locale display = icu::Locale::forLanguageTag(displayTag.toStdString(), status);
    // With this context ICU marks a missing name as bogus instead of returning the code, and the
    // check below turns that into an empty string.
    UDisplayContext contexts[] = {UDISPCTX_NO_SUBSTITUTE};
    // An unreadable display locale gives English names rather than none.
    const std::unique_ptr<icu::LocaleDisplayNames> names(
        icu::LocaleDisplayNames::createInstance(U_FAILURE(status) ? icu::Locale::getEnglish() : display, contexts, 1));
    if (!names)
        return {};
    icu::UnicodeString out;
    names->localeDisplayName(locale, out);
    if (out.isBogus() || out.isEmpty())
        return {};
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

} // namespace

QString SpeechLanguageSuggestion::languageName() const
{
    return languageName(systemDisplayLocale());
}

QString SpeechLanguageSuggestion::localeName() const
{
    return localeName(systemDisplayLocale());
}

// The raw identifier comes last, so a detected language without a known name still shows as its
// code.
QString SpeechLanguageSuggestion::languageName(const QString &displayLocale) const
{
    QString name = displayName(detectedLanguageIdentifier, displayLocale);
    if (name.isEmpty())
        name = displayName(languageCode, displayLocale);
    return name.isEmpty() ? detectedLanguageIdentifier : name;
}

QString SpeechLanguageSuggestion::localeName(const QString &displayLocale) const
{
    const QString name = displayName(localeIdentifier, displayLocale);
    return name.isEmpty() ? languageName(displayLocale) : name;
}
