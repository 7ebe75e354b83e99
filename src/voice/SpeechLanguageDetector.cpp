#include "voice/SpeechLanguageDetector.h"

#include "core/Graphemes.h"
#include "voice/SpeechLocaleSupport.h"

#include <QRegularExpression>

#include <cstdio>  // compact_lang_det.h uses FILE without including it

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <algorithm>

namespace SpeechLanguageDetector {
namespace {

// Canonical identifier of a CLD2 language ("iw" becomes "he"); empty for
// an undetermined one.
QString identifierOf(CLD2::Language language)
{
    if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE)
        return {};
    const char *code = CLD2::LanguageCode(language);
    if (!code || !*code || qstrcmp(code, "un") == 0 || qstrcmp(code, "xxx") == 0)
        return {};
    const icu::Locale canonical = icu::Locale::createCanonical(code);
    if (canonical.isBogus() || !*canonical.getLanguage() || qstrcmp(canonical.getLanguage(), "und") == 0)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const std::string tag = canonical.toLanguageTag<std::string>(status);
    return U_FAILURE(status) ? QString::fromLatin1(code) : QString::fromStdString(tag);
}

QString languageCodeOf(const QString &identifier)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(identifier.toStdString(), status);
    return U_FAILURE(status) ? QString() : QString::fromLatin1(locale.getLanguage());
}

// The first count characters (grapheme clusters) of text, without
// segmenting the rest of a long script.
QString firstCharacters(const QString &text, int count)
{
    qsizetype span = std::min<qsizetype>(text.size(), qsizetype(count) * 2);
    for (;;) {
        const pelquin::Graphemes g(text.left(span));
        // Every boundary before the cut is the one of the whole text.
        if (g.count() > count)
            return text.left(g.toUtf16(count));
        if (span >= text.size())
            return text;
        span = std::min(text.size(), span * 2);
    }
}

bool hasLetters(const QString &text, int wanted)
{
    const pelquin::Graphemes g(text);
    int letters = 0;
    for (int i = 0; i < g.count() && letters < wanted; ++i) {
        if (u_isUAlphabetic(UChar32(g.firstCodePoint(i))))
            ++letters;
    }
    return letters >= wanted;
}

} // namespace

LanguageGuess recognizeLanguage(const QString &text, int maxHypotheses)
{
    LanguageGuess guess;
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return guess;
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language languages[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percents[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int textBytes = 0;
    bool reliable = false;
    int validBytes = 0;
    const CLD2::Language top = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        utf8.constData(), int(utf8.size()), true, &hints, 0, languages, percents, scores, nullptr, &textBytes,
        &reliable, &validBytes);
    guess.dominantLanguage = identifierOf(top);
    for (int i = 0; i < 3 && i < maxHypotheses; ++i) {
        const QString id = identifierOf(languages[i]);
        if (!id.isEmpty())
            guess.hypotheses.append({id, reliable ? std::clamp(percents[i], 0, 100) / 100.0 : 0.0});
    }
    return guess;
}

std::optional<SpeechLanguageSuggestion> suggestion(const QString &text, const QString &currentLocaleIdentifier)
{
    return suggestion(text, currentLocaleIdentifier, SpeechLocaleSupport::supportedLocales(),
                      SpeechLocaleSupport::currentRegion());
}

std::optional<SpeechLanguageSuggestion> suggestion(const QString &text, const QString &currentLocaleIdentifier,
                                                   const QStringList &supported,
                                                   const std::optional<QString> &currentRegion)
{
    // Cues are stage directions, not the language of the script. (One
    // expression per call: callers run this on worker threads too.)
    const QRegularExpression cue(QStringLiteral("\\[[^\\]]*\\]"));
    QString stripped = text;
    stripped.replace(cue, QStringLiteral(" "));
    const QString kept = firstCharacters(stripped, maxExaminedCharacters);
    if (!hasLetters(kept, minimumLetters))
        return std::nullopt;

    const LanguageGuess guess = recognizeLanguage(kept, 3);
    if (guess.dominantLanguage.isEmpty())
        return std::nullopt;
    const auto hypothesis = std::find_if(guess.hypotheses.cbegin(), guess.hypotheses.cend(),
                                         [&](const Hypothesis &h) { return h.languageIdentifier == guess.dominantLanguage; });
    if (hypothesis == guess.hypotheses.cend() || hypothesis->probability < minimumConfidence)
        return std::nullopt;

    const SpeechLocaleSupport::Language language{guess.dominantLanguage};
    if (SpeechLocaleSupport::matches(language, currentLocaleIdentifier))
        return std::nullopt;
    const QString code = languageCodeOf(guess.dominantLanguage);
    if (code.isEmpty())
        return std::nullopt;
    const std::optional<QString> locale = SpeechLocaleSupport::closestSupportedLocale(language, currentRegion, supported);
    if (!locale)
        return std::nullopt;
    return SpeechLanguageSuggestion{guess.dominantLanguage, code, *locale, hypothesis->probability};
}

} // namespace SpeechLanguageDetector
