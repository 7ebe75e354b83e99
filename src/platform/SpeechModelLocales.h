#pragma once

#include "platform/SpeechModelCheck.h"

#include <QList>
#include <QString>
#include <QStringList>

// The system recogniser's supported locales on Linux are the pocketsphinx
// models installed: one folder per locale under a models folder, named by
// the locale's tag in lower case ("en-us" serves "en-US"). There are two
// models folders: the user's own (models a user installs, no root needed)
// and the system's; a locale in both is served from the user's unless that
// copy is damaged.
namespace pelquin {

// The model folders under models folders: the locales they serve and the
// models that cannot load.
struct SpeechModelListing
{
    // Locale identifiers ("en-US", "zh-Hant-TW") of the whole models, each
    // once, in ascending plain string order.
    QStringList locales;
    // The models that failed checkSpeechModel(), in folder order. Their
    // locales are not listed unless another folder serves them.
    QList<SpeechModelDamage> damaged;
};

// A folder whose name is no locale tag is not a model; a missing folder
// holds none. Each damaged model is also written to the log once per
// process, with what is wrong with it.
SpeechModelListing listSpeechModels(const QStringList &modelsDirectories);

// The locales of listSpeechModels().
QStringList installedSpeechModelLocales(const QString &modelsDirectory);
QStringList installedSpeechModelLocales(const QStringList &modelsDirectories);

// The folder where a user installs models of their own:
// <data home>/Pelquin/pocketsphinx ($XDG_DATA_HOME, ~/.local/share by default).
QString userSpeechModelsDirectory();

// "en-us" -> "en-US": a BCP 47 tag in its usual letter case, or empty when
// name is not one (a language of 2 or 3 letters, then subtags of 1 to 8
// letters or digits).
QString speechLocaleFromFolderName(const QString &name);

} // namespace pelquin
