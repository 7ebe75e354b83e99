#pragma once

#include "preferences/PelquinPreferencesNavigation.h"
#include "platform/SpeechModelCheck.h"
#include "preferences/PelquinSettingChoice.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class NotchOverlayController;
class NotchSettings;
enum class OverlayMode;

// What the preferences page needs besides its views: the recognition
// languages with their Russian names, the defaults a section reset writes
// and the placement switch that reaches an open prompter window.
namespace PelquinPreferencesValues {

// The recogniser's locales by their Russian names, sorted by a Russian
// collator (numbers by value, letter case ignored), stably. Computed once,
// from the installed recognition locales.
const QList<PelquinSettingChoice> &languages();
// The same list over the given locale identifiers (in the order given for
// equal names).
QList<PelquinSettingChoice> languages(const QStringList &localeIdentifiers);

// The Russian name of a locale identifier, or the identifier itself when
// there is none. language(id) looks in languages() first.
QString russianName(const QString &identifier);
QString language(const QString &identifier);
QString language(const QString &identifier, const QList<PelquinSettingChoice> &languages);

// What the voice section says under the language select: the language the
// recogniser really listens in for speechLocale and that the script must be
// read in it; first, when speechLocale (or else the desktop's language,
// systemLocale) has no model, that it has none. languages: the recogniser's
// locales with their names, as the select lists them.
QString recognitionNote(const QString &speechLocale, const QList<PelquinSettingChoice> &languages,
                        const QString &systemLocale);

// What the voice section says about the recognition models: the languages
// installed (languages, by their names) and the folder where the user puts
// models of their own, userFolder, a folder per locale.
QString modelsNote(const QList<PelquinSettingChoice> &languages, const QString &userFolder);

// The installed models that cannot load, found once, with the locales
// (those are not among languages()).
const QList<pelquin::SpeechModelDamage> &damagedModels();
// What the voice section says about them: each by its folder name with
// what is wrong and the file, and that they are not used. Empty when none.
QString damagedModelsNote(const QList<pelquin::SpeechModelDamage> &damaged);

// Writes the first-launch defaults of one section into settings. The window
// reset goes through setPresentation() and ends with the controller's
// updateLayout(); controller may be null (no prompter can be open then).
void reset(PelquinPreferencesSection section, NotchSettings &settings, NotchOverlayController *controller);

// An open prompter window moves to mode at once (the controller stores it);
// without one only overlayMode is written.
void setPresentation(OverlayMode mode, NotchSettings &settings, NotchOverlayController *controller);

// A display id from a select's id: decimal with an optional sign, within
// 0...4294967295; nullopt for anything else (the empty text included).
std::optional<quint32> parseScreenID(const QString &id);
// A page-advance delay from a select's id: a signed decimal integer.
std::optional<int> parseDelay(const QString &id);

} // namespace PelquinPreferencesValues
