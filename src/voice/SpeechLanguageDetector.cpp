#include "voice/SpeechLanguageDetector.h"

#include "core/Graphemes.h"
#include "voice/SpeechLocaleSupport.h"

#include <cstdio>  // compact_lang_det.h uses FILE without including it

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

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

// The text with every cue replaced by one blank, written out only as far as
// it is asked for: the detector reads the start of a script, and a long
// script is neither copied nor searched as a whole for it. The result is the
// one of replacing the expression \[[^\]]*\] over the whole text: a cue ends
// at the first "]" after its "[", however far that is, and a "[" with no "]"
// after it is kept as it is.
class CueStripper
{
public:
    explicit CueStripper(QStringView text) : m_text(text) {}

    const QString &written() const { return m_out; }
    bool isComplete() const { return m_at >= m_text.size(); }

    // Writes on until at least units UTF-16 units are written or the text
    // is used up.
    void writeTo(qsizetype units)
    {
        while (m_out.size() < units && !isComplete()) {
            const QStringView ahead = m_text.sliced(m_at, std::min(m_text.size() - m_at, units - m_out.size()));
            const qsizetype open = m_noCloseAfter <= m_at ? -1 : ahead.indexOf(u'[');
            if (open < 0) {
                m_out += ahead;
                m_at += ahead.size();
                continue;
            }
            m_out += ahead.first(open);
            const qsizetype start = m_at + open;
            // The next "]" is searched once, and again only past it.
            if (m_close <= start)
                m_close = m_text.indexOf(u']', start + 1);
            if (m_close < 0) {
                // No cue ends anywhere after this: the rest is plain text.
                m_noCloseAfter = start;
                m_out += u'[';
                m_at = start + 1;
                continue;
            }
            m_out += u' ';
            m_at = m_close + 1;
        }
    }

private:
    QStringView m_text;
    QString m_out;
    qsizetype m_at = 0;
    qsizetype m_close = 0;
    qsizetype m_noCloseAfter = std::numeric_limits<qsizetype>::max();
};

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

QString examinedText(const QString &text)
{
    // Cues are stage directions, not the language of the script. Only the
    // start of the script is read, however long it is, so a detection costs
    // the same on a page of 10 MB as on one of 10 kB; a page whose first
    // characters are in one language and the rest in another is judged by
    // its start.
    CueStripper stripper(text);
    for (qsizetype units = qsizetype(maxExaminedCharacters) * 2;; units *= 2) {
        units = std::min(units, maxExaminedUnits);
        stripper.writeTo(units);
        const QString &written = stripper.written();
        const QStringView kept = pelquin::leadingGraphemes(written, maxExaminedCharacters);
        // A cluster may go on past what is written so far; a boundary
        // before its end is final.
        if (kept.size() < written.size() || stripper.isComplete())
            return kept.toString();
        // Characters of many code units each (a letter under dozens of
        // marks) end the reading early rather than late.
        if (written.size() >= maxExaminedUnits)
            return written.left(maxExaminedUnits);
    }
}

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
    const QString kept = examinedText(text);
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
