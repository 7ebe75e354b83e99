#pragma once

#include "voice/SpeechLanguageSuggestion.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Guesses the language of a script and, when the current recognition locale
// does not serve it, suggests a supported locale for it. Any thread.
namespace SpeechLanguageDetector {

inline constexpr int maxExaminedCharacters = 6000;
// A bound on the UTF-16 units read for those characters.
inline constexpr qsizetype maxExaminedUnits = qsizetype(maxExaminedCharacters) * 16;
inline constexpr int minimumLetters = 20;
inline constexpr double minimumConfidence = 0.75;

struct Hypothesis
{
    QString languageIdentifier;  // "de", "zh-Hant"
    double probability = 0;
};

// The language recogniser: the dominant language of text (empty when
// undetermined) and up to maxHypotheses hypotheses, most likely first.
// CLD2 reports the share of the text in each language; that share is the
// probability when CLD2 calls its answer reliable, and 0 otherwise.
struct LanguageGuess
{
    QString dominantLanguage;
    QList<Hypothesis> hypotheses;
};
LanguageGuess recognizeLanguage(const QString &text, int maxHypotheses = 3);

// What of a script the recogniser is given: its cues replaced by blanks,
// then its first maxExaminedCharacters characters (grapheme clusters).
// Reads no further into a long script than that needs.
QString examinedText(const QString &text);

std::optional<SpeechLanguageSuggestion> suggestion(const QString &text, const QString &currentLocaleIdentifier);

// The same over a given list of supported locales and current region.
std::optional<SpeechLanguageSuggestion> suggestion(const QString &text, const QString &currentLocaleIdentifier,
                                                   const QStringList &supported,
                                                   const std::optional<QString> &currentRegion);

} // namespace SpeechLanguageDetector
