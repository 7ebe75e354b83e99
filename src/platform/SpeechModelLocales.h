#pragma once

#include <QString>
#include <QStringList>

// The system recogniser's supported locales on Linux are the pocketsphinx
// models installed: one folder per locale under the models folder, named by
// the locale's tag in lower case ("en-us" serves "en-US").
namespace pelquin {

// Locale identifiers ("en-US", "zh-Hant-TW") of the model folders under
// modelsDirectory, in ascending plain string order. A folder whose name is
// no locale tag is not a model. A missing folder gives an empty list.
QStringList installedSpeechModelLocales(const QString &modelsDirectory);

// "en-us" -> "en-US": a BCP 47 tag in its usual letter case, or empty when
// name is not one (a language of 2 or 3 letters, then subtags of 1 to 8
// letters or digits).
QString speechLocaleFromFolderName(const QString &name);

} // namespace pelquin
