/*
 * Loads the two HTML pages from the program's resources once and returns a copy with the push port
 * put in place of the first marker.
 */
#include "remote/RemotePages.h"

#include <QFile>
#include <QString>

static QByteArray readPage(const QString &path)
{
    // Registers the resources explicitly, since a linker may drop their automatic registration
    // from a static library.
    Q_INIT_RESOURCE(remote);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray remotePage(RemotePage page, quint16 wsPort)
{
    static const QByteArray browser = readPage(QStringLiteral(":/remote/browser.html"));
    static const QByteArray director = readPage(QStringLiteral(":/remote/director.html"));
    static constexpr QByteArrayView marker = "__WS_PORT__";
    const QByteArray &stored = page == RemotePage::browser ? browser : director;
    const qsizetype at = stored.indexOf(marker);
    if (at < 0)
        return stored;
    return stored.left(at) + QByteArray::number(wsPort) + stored.mid(at + marker.size());
}
