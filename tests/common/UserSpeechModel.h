// A recognition model as a user installs one: the system's English model
// linked into the user's models folder under another locale's folder name,
// with the file names it came with or with names after its folder.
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

// The English model as folderName under modelsDirectory with the names a
// model takes after its folder (ru-ru/ru-ru/, ru-ru.lm.bin,
// cmudict-ru-ru.dict), the acoustic model a folder of its own whose files
// are linked one by one, so that a test can take one away or cut it
// (cutModelFile) without touching the system's files. The folder made, or
// empty on failure.
inline QString installLinkedSpeechModel(const QString &folderName, const QString &modelsDirectory)
{
    const QDir english(systemEnglishModel());
    const QDir model(QDir(modelsDirectory).filePath(folderName));
    if (!QDir().mkpath(model.filePath(folderName)))
        return {};
    const QDir acoustic(english.filePath(QStringLiteral("en-us")));
    for (const QString &file : acoustic.entryList(QDir::Files)) {
        if (!QFile::link(acoustic.filePath(file), model.filePath(folderName + u'/' + file)))
            return {};
    }
    if (!QFile::link(english.filePath(QStringLiteral("en-us.lm.bin")),
                     model.filePath(folderName + QStringLiteral(".lm.bin")))
        || !QFile::link(english.filePath(QStringLiteral("cmudict-en-us.dict")),
                        model.filePath(QStringLiteral("cmudict-") + folderName + QStringLiteral(".dict"))))
        return {};
    return model.path();
}

// Puts the first keep bytes of a model's (linked) file in its place, as a
// copy broken off part way would leave it. False on failure.
inline bool cutModelFile(const QString &path, qint64 keep)
{
    QFile source(QFileInfo(path).canonicalFilePath());
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = source.read(keep);
    source.close();
    if (!QFile::remove(path))
        return false;
    QFile cut(path);
    return cut.open(QIODevice::WriteOnly) && cut.write(head) == head.size();
}

} // namespace pelquin::test
