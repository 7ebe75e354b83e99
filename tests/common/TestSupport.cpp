/*
 * File and text helpers for the tests, with fixture and screenshot paths fixed at build time by
 * macros. They keep no state.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pelquin::test {

QString librivoxDir()
{
    return QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");
}

QByteArray fixture(const QString &relativePath)
{
    QFile f(QStringLiteral(PELQUIN_FIXTURES_DIR "/") + relativePath);
    // A missing fixture gives the same empty bytes as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString screenshotPath(const QString &name)
{
    const QString path = QStringLiteral(PELQUIN_BINARY_DIR "/screens/") + name;
    QDir().mkpath(QFileInfo(path).path());
    return path;
}

std::string printable(const QString &text)
{
    if (text.isEmpty())
        return "empty";
    std::string out;
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x21 && c < 0x7F && c != ';' && c != '\\')
            out += char(c);
        else if (c == ' ')
            out += '_';
        else
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QChar('0')).toStdString();
    }
    return out;
}

} // namespace pelquin::test
