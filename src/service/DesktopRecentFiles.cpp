/*
 * Adds or refreshes one document's bookmark in an xbel file. add() reads the file and hands it to
 * a Rewriter, which copies the XML token by token into a byte array and changes the bookmark and
 * application elements that match the entry, or writes a new document when there is nothing to
 * keep. The file is replaced after the whole input has parsed, so a problem on the way leaves it
 * alone. The Rewriter's flags and output carry over between tokens, so one object serves a single
 * rewrite() or writeNewDocument().
 */
#include "service/DesktopRecentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace DesktopRecentFiles {

namespace {

const QString kBookmarkNs = QString::fromLatin1(bookmarkNamespace);
const QString kMimeNs = QString::fromLatin1(mimeNamespace);
const QString kMetadataOwner = QStringLiteral("http://freedesktop.org");

QString stamp(const QDateTime &time)
{
    // Noon at UTC+3 is written with the time 09:00:00.000Z.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QXmlStreamAttributes withValues(const QXmlStreamAttributes &attributes, const QList<std::pair<QString, QString>> &values)
{
    QXmlStreamAttributes result;
    // Values still to be placed. A matching attribute is replaced where it stands and struck off;
    // the rest are appended. With href and modified present, setting modified and visited gives
    // href, the new modified, then visited.
    QList<std::pair<QString, QString>> missing = values;
    for (const QXmlStreamAttribute &a : attributes) {
        // Only attributes without a namespace match, so another program's prefixed "modified" is
        // kept.
        auto it = std::find_if(missing.begin(), missing.end(), [&](const auto &v) {
            return a.namespaceUri().isEmpty() && a.name() == v.first;
        });
        if (it == missing.end()) {
            result.append(a);
        } else {
            result.append(it->first, it->second);
            missing.erase(it);
        }
    }
    for (const auto &[name, value] : missing)
        result.append(name, value);
    return result;
}

// Rewrites the bookmark document `in` with `entry` added or refreshed.
class Rewriter
{
public:
    // The command is quoted twice: once as a word of the command line, then the line with its %u
    // as one string. /usr/bin/app becomes '/usr/bin/app' %u and then ''\''/usr/bin/app'\'' %u'.
    Rewriter(const Entry &entry, QByteArray *out)
        : m_entry(entry), m_href(QString::fromLatin1(QUrl::fromLocalFile(entry.path).toEncoded())),
          m_now(stamp(entry.time)), m_exec(shellQuoted(shellQuoted(entry.command) + QStringLiteral(" %u"))),
          m_writer(out)
    {}

    std::optional<QString> rewrite(const QByteArray &in)
    {
        QXmlStreamReader reader(in);
        // 1 inside the root and 2 inside its direct children. Bookmarks are matched at depth 2, so
        // one nested deeper is copied unchanged.
        int depth = 0;
        bool sawRoot = false;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                ++depth;
                if (depth == 1) {
                    if (reader.name() != QLatin1String("xbel") || !reader.namespaceUri().isEmpty())
                        return QStringLiteral("it is not a desktop-bookmark (xbel) document");
                    sawRoot = true;
                    m_writer.writeCurrentToken(reader);
                    // Remembered so that writeBookmark() declares a namespace itself only when the
                    // root does not.
                    for (const QXmlStreamNamespaceDeclaration &d : reader.namespaceDeclarations()) {
                        if (d.namespaceUri() == kBookmarkNs)
                            m_rootDeclaresBookmark = true;
                        if (d.namespaceUri() == kMimeNs)
                            m_rootDeclaresMime = true;
                    }
                } else if (depth == 2 && reader.name() == QLatin1String("bookmark") && isOurs(reader)) {
                    m_inOurs = true;
                    // Reset for every matching bookmark, so duplicates of the document are each
                    // refreshed.
                    m_ourAppSeen = false;
                    m_writer.writeStartElement(QStringLiteral("bookmark"));
                    // writeCurrentToken() would have copied the declarations; a tag built by hand
                    // has to repeat them to keep the document's prefixes. The end tag is still
                    // copied from the reader.
                    writeDeclarations(reader);
                    m_writer.writeAttributes(withValues(
                        reader.attributes(), {{QStringLiteral("modified"), m_now}, {QStringLiteral("visited"), m_now}}));
                } else if (m_inOurs && reader.name() == QLatin1String("application")
                           && reader.namespaceUri() == kBookmarkNs
                           && reader.attributes().value(QLatin1String("name")) == m_entry.applicationName) {
                    m_ourAppSeen = true;
                    // toInt() gives 0 for a missing or unreadable count, and qMax lifts a negative
                    // one to 0: "4" becomes 5, while "" and "-3" become 1.
                    const int count = reader.attributes().value(QLatin1String("count")).toInt();
                    m_writer.writeStartElement(kBookmarkNs, QStringLiteral("application"));
                    writeDeclarations(reader);
                    m_writer.writeAttributes(withValues(reader.attributes(),
                                                        {{QStringLiteral("exec"), m_exec},
                                                         {QStringLiteral("modified"), m_now},
                                                         {QStringLiteral("count"), QString::number(qMax(count, 0) + 1)}}));
                } else {
                    m_writer.writeCurrentToken(reader);
                }
                break;
            case QXmlStreamReader::EndElement:
                if (m_inOurs && !m_ourAppSeen && reader.name() == QLatin1String("applications")
                    && reader.namespaceUri() == kBookmarkNs) {
                    // The list is closing without this program in it. The end tag is written
                    // further down, so the new entry lands inside the list.
                    writeApplication();
                    m_ourAppSeen = true;
                }
                if (depth == 2 && m_inOurs) {
                    // No applications list closed in this bookmark either, so the entry comes with
                    // a whole info block, placed before the bookmark's end tag.
                    if (!m_ourAppSeen)
                        writeInfo();
                    m_inOurs = false;
                    m_wroteOurs = true;
                }
                // The root is closing and no bookmark matched, so a new one becomes its last
                // child.
                if (depth == 1 && !m_wroteOurs) {
                    m_writer.writeCharacters(QStringLiteral("  "));
                    writeBookmark();
                    m_writer.writeCharacters(QStringLiteral("\n"));
                }
                m_writer.writeCurrentToken(reader);
                --depth;
                break;
            case QXmlStreamReader::Invalid:
                // Nothing is written for a parse error; atEnd() is then true, and the error is
                // reported after the loop.
                break;
            default:
                m_writer.writeCurrentToken(reader);
                break;
            }
        }
        // The output already holds part of the document here; add() returns the problem without
        // writing it.
        if (reader.hasError())
            return QStringLiteral("it is not well-formed XML (line %1: %2)")
                .arg(reader.lineNumber())
                .arg(reader.errorString());
        if (!sawRoot)
            return QStringLiteral("it holds no document");
        return std::nullopt;
    }

    void writeNewDocument()
    {
        m_writer.writeStartDocument();
        m_writer.writeCharacters(QStringLiteral("\n"));
        m_writer.writeStartElement(QStringLiteral("xbel"));
        m_writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
        m_writer.writeNamespace(kBookmarkNs, QStringLiteral("bookmark"));
        m_writer.writeNamespace(kMimeNs, QStringLiteral("mime"));
        // Keeps writeBookmark() from declaring the two prefixes a second time.
        m_rootDeclaresBookmark = m_rootDeclaresMime = true;
        m_writer.writeCharacters(QStringLiteral("\n  "));
        writeBookmark();
        m_writer.writeCharacters(QStringLiteral("\n"));
        m_writer.writeEndElement();
        m_writer.writeEndDocument();
    }

private:
    bool isOurs(const QXmlStreamReader &reader) const
    {
        const QString href = reader.attributes().value(QLatin1String("href")).toString();
        if (href == m_href)
            return true;
        // The same path can be encoded in other ways: %7E and ~ are equal once decoded.
        // cleanPath() works on the text alone, so "/a/./b" equals "/a/b" but symbolic links are
        // not followed.
        const QUrl url = QUrl::fromEncoded(href.toUtf8());
        return url.isLocalFile() && QDir::cleanPath(url.toLocalFile()) == QDir::cleanPath(m_entry.path);
    }

    void writeDeclarations(const QXmlStreamReader &reader)
    {
        for (const QXmlStreamNamespaceDeclaration &d : reader.namespaceDeclarations())
            m_writer.writeNamespace(d.namespaceUri().toString(), d.prefix().toString());
    }

    void writeApplication()
    {
        // An empty element takes the attributes that follow and closes itself, so it gets no
        // writeEndElement().
        m_writer.writeEmptyElement(kBookmarkNs, QStringLiteral("application"));
        m_writer.writeAttribute(QStringLiteral("name"), m_entry.applicationName);
        m_writer.writeAttribute(QStringLiteral("exec"), m_exec);
        m_writer.writeAttribute(QStringLiteral("modified"), m_now);
        m_writer.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
    }

    void writeInfo()
    {
        m_writer.writeStartElement(QStringLiteral("info"));
        m_writer.writeStartElement(QStringLiteral("metadata"));
        m_writer.writeAttribute(QStringLiteral("owner"), kMetadataOwner);
        m_writer.writeEmptyElement(kMimeNs, QStringLiteral("mime-type"));
        m_writer.writeAttribute(QStringLiteral("type"), m_entry.mimeType);
        // Starting this element closes the empty mime-type, which makes the two siblings.
        m_writer.writeStartElement(kBookmarkNs, QStringLiteral("applications"));
        writeApplication();
        m_writer.writeEndElement(); // applications
        m_writer.writeEndElement(); // metadata
        m_writer.writeEndElement(); // info
    }

    void writeBookmark()
    {
        m_writer.writeStartElement(QStringLiteral("bookmark"));
        // A root that did not declare the prefixes gets them here, where the
        // new elements use them.
        if (!m_rootDeclaresBookmark)
            m_writer.writeNamespace(kBookmarkNs, QStringLiteral("bookmark"));
        if (!m_rootDeclaresMime)
            m_writer.writeNamespace(kMimeNs, QStringLiteral("mime"));
        m_writer.writeAttribute(QStringLiteral("href"), m_href);
        m_writer.writeAttribute(QStringLiteral("added"), m_now);
        m_writer.writeAttribute(QStringLiteral("modified"), m_now);
        m_writer.writeAttribute(QStringLiteral("visited"), m_now);
        writeInfo();
        m_writer.writeEndElement();
    }

    // Held by reference, so the entry has to outlive the Rewriter.
    const Entry &m_entry;
    const QString m_href;
    const QString m_now;
    const QString m_exec;
    QXmlStreamWriter m_writer;
    bool m_rootDeclaresBookmark = false;
    bool m_rootDeclaresMime = false;
    bool m_inOurs = false;
    // Whether the current matching bookmark already has this program's entry; decides at its end
    // tags if one must be added.
    bool m_ourAppSeen = false;
    bool m_wroteOurs = false;
};

} // namespace

QString defaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/recently-used.xbel");
}

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    // A quote cannot be escaped inside single quotes, so it closes them, adds \' and opens them
    // again: it's becomes 'it'\''s'. Empty text becomes ''.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

std::optional<QString> add(const QString &xbelPath, const Entry &entry)
{
    QByteArray out;
    Rewriter rewriter(entry, &out);
    const QFileInfo info(xbelPath);
    // exists() follows links and is false for a dangling one; isSymLink() brings that here, where
    // isFile() refuses it instead of a new document taking its place.
    if (info.exists() || info.isSymLink()) {
        if (!info.isFile())
            return QStringLiteral("it is not a regular file");
        if (info.size() > sizeLimit)
            return QStringLiteral("it is larger than %1 MB").arg(sizeLimit / (1024 * 1024));
        QFile file(xbelPath);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("it cannot be read: %1").arg(file.errorString());
        // One byte beyond the limit is asked for, so a file that grew after the size check is
        // noticed and not cut short.
        const QByteArray in = file.read(sizeLimit + 1);
        if (file.error() != QFileDevice::NoError || in.size() > sizeLimit)
            return QStringLiteral("it cannot be read: %1").arg(file.errorString());
        // An empty file would fail as XML, so it is treated like a missing one.
        if (in.isEmpty())
            rewriter.writeNewDocument(); // nothing in it to keep
        else if (const std::optional<QString> problem = rewriter.rewrite(in))
            return problem;
    } else {
        if (!QDir().mkpath(info.absolutePath()))
            return QStringLiteral("its folder cannot be made");
        rewriter.writeNewDocument();
    }
    QSaveFile save(xbelPath);
    if (!save.open(QIODevice::WriteOnly))
        return QStringLiteral("it cannot be written: %1").arg(save.errorString());
    // A short write counts as a failure too. Until commit() succeeds the old file stays, and
    // QSaveFile discards its temporary one.
    if (save.write(out) != out.size() || !save.commit())
        return QStringLiteral("it cannot be written: %1").arg(save.errorString());
    return std::nullopt;
}

} // namespace DesktopRecentFiles
