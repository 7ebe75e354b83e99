#include "TestSupport.h"

#include <QFile>

namespace pelquin::test {

QString librivoxDir()
{
    return QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");
}

QByteArray fixture(const QString &relativePath)
{
    QFile f(QStringLiteral(PELQUIN_FIXTURES_DIR "/") + relativePath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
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
