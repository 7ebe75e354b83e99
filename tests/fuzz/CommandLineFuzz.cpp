// The command line (and the arguments a second process hands over). The
// input is split into arguments at NUL bytes. Every argument that is not an
// option becomes exactly one address, in order: one with a scheme as written,
// anything else the local file it names from the working folder.
#include "FuzzSupport.h"
#include "app/AppLifecycle.h"

#include <algorithm>

#include <QDir>
#include <QList>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList arguments;
    for (const QByteArray &piece : fuzz::bytes(data, size).split('\0'))
        arguments << QString::fromUtf8(piece);
    const QString workingDirectory = QStringLiteral("/home/user/Документы");
    const AppLifecycle::Request request = AppLifecycle::parseArguments(arguments, workingDirectory);
    fuzz::check(request.readClipboard == arguments.contains(QLatin1StringView(AppLifecycle::readClipboardOption)),
                "the clipboard option was misread");
    qsizetype next = 0;
    for (const QString &argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(u'-'))
            continue;
        fuzz::check(next < request.uris.size(), "an argument gave no address");
        const QString &uri = request.uris.at(next++);
        if (uri == argument)
            continue; // taken as an address with a scheme
        const QUrl url(uri, QUrl::StrictMode);
        fuzz::check(url.isLocalFile(), "a path became something other than a local file");
        // Qt's URLs do not carry Unicode noncharacters (U+FFFF and the like)
        // through percent-encoding; a file name with one is out of reach.
        const QList<uint> codePoints = argument.toUcs4();
        if (std::any_of(codePoints.begin(), codePoints.end(), [](uint c) { return QChar::isNonCharacter(c); }))
            continue;
        const QString expected = argument.startsWith(u'/') ? argument : workingDirectory + u'/' + argument;
        fuzz::check(url.toLocalFile() == QDir::cleanPath(expected), "a path names another file");
        (void)AppLifecycle::isDocumentURL(uri);
    }
    fuzz::check(next == request.uris.size(), "more addresses than arguments");
    return 0;
}
