#pragma once

// Fixed offscreen screens for a test executable of its own: call from a
// static initialiser, before the test main creates the application.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// screensJson: the offscreen platform's "screens" array, e.g.
// [{"name": "A", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96}].
// The platform's configuration file lies in a temporary folder of this
// process's own, removed when the process ends.
inline bool configureOffscreenScreens(const QByteArray &screensJson)
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/pelquin-screens-XXXXXX"));
    if (!folder.isValid())
        return false;
    const QString path = folder.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(R"({"screens": )" + screensJson + "}");
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toUtf8());
    return true;
}
