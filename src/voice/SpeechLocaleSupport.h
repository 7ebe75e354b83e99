#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Recognition locales: the locales the speech recogniser serves (the
// installed pocketsphinx models) and the best of them for a wanted locale or
// language. Pure functions over that list and the locale data; any thread.
namespace SpeechLocaleSupport {

// A language by identifier: "de", "zh-Hant", "pt-BR".
struct Language
{
    QString identifier;
};

// The supported locales ("en-US"), sorted by identifier; read from the
// installed models once, on first use, and kept for the process.
const QStringList &supportedLocales();

// The user's current region ("DE"), when the system locale names one.
std::optional<QString> currentRegion();

// The best supported locale for an identifier ("de_DE", "EN-us", "zh-Hant-TW"),
// or none.
std::optional<QString> closestSupportedLocale(const QString &identifier);

// The best supported locale of a language: same script first, then the
// preferred region, then the language's home region; ties go to the
// identifier that sorts first.
std::optional<QString> closestSupportedLocale(const Language &language,
                                              const std::optional<QString> &preferredRegion = currentRegion());

// The locale recognition falls back to when a wanted one has no model: US
// English, or the English locale closest to it, or else the first supported
// locale; none when nothing is installed.
std::optional<QString> fallbackLocale();
std::optional<QString> fallbackLocale(const QStringList &supported);

// The locale the recogniser really listens in for a wanted one: the closest
// supported locale, else the fallback. An empty list of supported locales
// (nothing known) keeps the wanted one.
QString recognitionLocale(const QString &wanted, const QStringList &supported,
                          const std::optional<QString> &currentRegion = SpeechLocaleSupport::currentRegion());

// Whether a recognition locale already serves a language: same language
// code, and the same script where both have one.
bool matches(const Language &language, const QString &localeIdentifier);

// The same lookups over a given list of supported locales and a given
// current region instead of the installed ones.
std::optional<QString> closestSupportedLocale(const QString &identifier, const QStringList &supported,
                                              const std::optional<QString> &currentRegion);
std::optional<QString> closestSupportedLocale(const Language &language, const std::optional<QString> &preferredRegion,
                                              const QStringList &supported);

} // namespace SpeechLocaleSupport
