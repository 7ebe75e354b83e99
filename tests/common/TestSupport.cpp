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

} // namespace pelquin::test
