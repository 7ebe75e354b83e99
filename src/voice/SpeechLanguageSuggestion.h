#pragma once

#include <QString>

// A recognition locale suggested for the language a script is written in.
struct SpeechLanguageSuggestion
{
    QString detectedLanguageIdentifier;  // "de", "zh-Hant"
    QString languageCode;                // "de", "zh"
    QString localeIdentifier;            // the supported locale suggested
    double confidence = 0;               // probability of the language, 0.75 or more

    bool operator==(const SpeechLanguageSuggestion &) const = default;

    // Display names in the user's current locale (the system's, not the
    // application's own language).
    QString languageName() const;
    QString localeName() const;

    // The same in a given display locale ("en", "ru-RU").
    QString languageName(const QString &displayLocale) const;
    QString localeName(const QString &displayLocale) const;
};
