// A recognition model as a user installs one: the system's English model
// linked into the user's models folder under another locale's folder name,
// with the file names it came with.
#pragma once

#include "platform/PocketSphinxRecognizer.h"
#include "platform/SpeechModelLocales.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace pelquin::test {

// The folder of the English model the system installs.
inline QString systemEnglishModel()
{
    return QDir(PocketSphinxRecognizerProvider::defaultModelRoot()).filePath(QStringLiteral("en-us"));
}

// Installs the English model as folderName ("ru-ru") in the user's models
// folder (this process's, or modelsDirectory); the folder it made, or empty
// on failure. Called again, it finds the model in place.
inline QString installUserSpeechModel(const QString &folderName,
                                      const QString &modelsDirectory = userSpeechModelsDirectory())
{
    const QDir model(QDir(modelsDirectory).filePath(folderName));
    if (!QDir().mkpath(model.path()))
        return {};
    const QDir english(systemEnglishModel());
    for (const QString &part :
         {QStringLiteral("en-us"), QStringLiteral("en-us.lm.bin"), QStringLiteral("cmudict-en-us.dict")}) {
        const QString link = model.filePath(part);
        if (!QFileInfo(link).exists() && !QFile::link(english.filePath(part), link))
            return {};
    }
    return model.path();
}

} // namespace pelquin::test
