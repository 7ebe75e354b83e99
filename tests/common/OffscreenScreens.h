#pragma once

// Fixed offscreen screens for a test executable of its own: call from a
// static initialiser, before the test main creates the application.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

// screensJson: the offscreen platform's "screens" array, e.g.
// [{"name": "A", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96}].
inline bool configureOffscreenScreens(const QByteArray &screensJson)
{
    const QString path = QDir::temp().filePath(QStringLiteral("pelquin-screens-%1.json").arg(getpid()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(R"({"screens": )" + screensJson + "}");
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toUtf8());
    return true;
}
