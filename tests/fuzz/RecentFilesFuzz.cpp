// Another program's recently-used.xbel, as the desktop's recent files hand
// it to us. A list that is refused keeps its bytes; one that is taken comes
// out well-formed with our document in it once, and takes it again.
#include "FuzzSupport.h"
#include "service/DesktopRecentFiles.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace {

// Bookmarks of the document at the top level of a well-formed list; -1 for
// a list that does not read.
int bookmarksOf(const QByteArray &list, const QString &href)
{
    QXmlStreamReader reader(list);
    int depth = 0;
    int found = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 2 && reader.name() == QLatin1String("bookmark")
                && reader.attributes().value(QLatin1String("href")) == href)
                ++found;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return reader.hasError() ? -1 : found;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QString path = fuzz::writeInput(input, QStringLiteral("recently-used.xbel"));
    const QString document = QStringLiteral("/home/user/Доклад & план.quorbell");
    const QString href = QString::fromLatin1(QUrl::fromLocalFile(document).toEncoded());
    const DesktopRecentFiles::Entry entry{document, QStringLiteral("application/x-quorbell"), QStringLiteral("Pelquin"),
                                          QStringLiteral("/usr/bin/pelquin"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC)};
    if (const std::optional<QString> problem = DesktopRecentFiles::add(path, entry)) {
        fuzz::check(!problem->isEmpty(), "a refused list has no reason");
        fuzz::check(contents(path) == input, "a refused list was changed");
        return 0;
    }
    fuzz::check(bookmarksOf(contents(path), href) == 1, "a taken list does not hold the document once");
    fuzz::check(!DesktopRecentFiles::add(path, entry).has_value(), "a list we wrote is refused");
    fuzz::check(bookmarksOf(contents(path), href) == 1, "adding again does not keep one bookmark");
    return 0;
}
