/*
 * Pulls the speaker notes out of a .pptx file, one string for each notes slide that holds more
 * than a bare number, in the order of the numbers in the slides' names. extractNotes() checks the
 * extension; extractPPTXNotes() opens the ZIP, picks entries by name and declared size, sorts
 * them, then inflates and parses them one at a time under shared caps. Errors travel in the
 * Result. An entry that cannot be inflated fails the whole file, while broken XML costs only the
 * rest of its own slide.
 */
#include "core/PresentationNotesExtractor.h"

#include "platform/SafePath.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

const QString kReadFailed = QStringLiteral("Could not read PPTX file.");
const QString kUnzipFailed = QStringLiteral("Could not unzip PPTX file.");
const QString kNotesFolder = QStringLiteral("ppt/notesSlides/");

using Error = PresentationNotesExtractor::ExtractionError;
using Result = PresentationNotesExtractor::Result;
using Limits = PresentationNotesExtractor::Limits;

Result failure(const Error &error)
{
    return Result{{}, error};
}

// Collects the paragraphs of one notes slide. Element names are matched on
// their qualified form ("p:sp", "a:p"), so a file with odd or missing
// namespace declarations reads the same as a proper one.
class PPTXNoteXMLParser
{
public:
    explicit PPTXNoteXMLParser(const QByteArray &data) : m_data(data) {}

    // Reads up to the end of the document or its first fault. A damaged
    // slide keeps the paragraphs finished before the fault. A DTD is read
    // past, but no entity is ever expanded: a reference to one declared in
    // it (any one that stands for text) or to one that cannot be resolved
    // ends the reading there, like any other fault.
    void parse()
    {
        QXmlStreamReader reader(m_data);
        reader.setNamespaceProcessing(false);
        reader.setEntityExpansionLimit(0);
        // atEnd() also turns true after an error, so malformed XML ends the loop without a check
        // of its own.
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::EntityReference:
                return;
            case QXmlStreamReader::StartElement:
                didStartElement(reader.qualifiedName(), reader.attributes());
                break;
            case QXmlStreamReader::Characters:
                foundCharacters(reader.text());
                break;
            case QXmlStreamReader::EndElement:
                didEndElement(reader.qualifiedName());
                break;
            default:
                break;
            }
        }
    }

    const QStringList &paragraphs() const { return m_paragraphs; }

private:
    static bool matches(QStringView name, QLatin1StringView local)
    {
        if (name == local)
            return true;
        // The character before the match must be the prefix's colon: "t" takes "a:t" but not
        // "a:rt". The size test keeps the index from going below zero.
        return name.size() > local.size() && name.endsWith(local)
            && name.at(name.size() - local.size() - 1) == u':';
    }

    void didStartElement(QStringView name, const QXmlStreamAttributes &attributes)
    {
        // In a shape the placeholder element comes before the text body, so the flag is settled
        // when the first paragraph opens. Clearing it at both ends of the shape keeps it from
        // reaching the next one.
        if (matches(name, QLatin1StringView("sp"))) {
            m_skipPlaceholder = false;
        } else if (matches(name, QLatin1StringView("ph"))) {
            static const QStringList skipped{QStringLiteral("sldNum"), QStringLiteral("sldImg"),
                                             QStringLiteral("dt"), QStringLiteral("hdr"),
                                             QStringLiteral("ftr")};
            if (skipped.contains(attributes.value(QLatin1StringView("type")).toString()))
                m_skipPlaceholder = true;
        } else if (matches(name, QLatin1StringView("txBody"))) {
            m_insideBody = true;
        } else if (matches(name, QLatin1StringView("p"))) {
            if (m_insideBody && !m_skipPlaceholder) {
                m_insideParagraph = true;
                m_currentParagraph.clear();
            }
        } else if (matches(name, QLatin1StringView("t"))) {
            if (m_insideParagraph) {
                m_insideTextRun = true;
                m_currentText.clear();
            }
        } else if (matches(name, QLatin1StringView("br"))) {
            // A run's text joins the paragraph when its element closes, so a break between two
            // runs lands between their texts.
            if (m_insideParagraph)
                m_currentParagraph += u'\n';
        }
    }

    void foundCharacters(QStringView text)
    {
        // The text of one element may come in several pieces, for instance around a comment, hence
        // the append.
        if (m_insideTextRun)
            m_currentText += text;
    }

    void didEndElement(QStringView name)
    {
        if (matches(name, QLatin1StringView("t"))) {
            if (m_insideTextRun) {
                m_insideTextRun = false;
                m_currentParagraph += m_currentText;
            }
        } else if (matches(name, QLatin1StringView("p"))) {
            if (m_insideParagraph) {
                m_insideParagraph = false;
                // Empty paragraphs are kept too; they become the blank lines inside a note, as
                // noteText() trims only its ends.
                m_paragraphs.append(m_currentParagraph);
            }
        } else if (matches(name, QLatin1StringView("txBody"))) {
            m_insideBody = false;
        } else if (matches(name, QLatin1StringView("sp"))) {
            m_skipPlaceholder = false;
        }
    }

    const QByteArray m_data;
    QStringList m_paragraphs;
    QString m_currentParagraph;
    QString m_currentText;
    // These nest: a paragraph opens only inside a body and a text run only inside a paragraph, so
    // characters elsewhere are ignored.
    bool m_insideBody = false;
    bool m_insideTextRun = false;
    bool m_insideParagraph = false;
    bool m_skipPlaceholder = false;
};

// A notes slide: a plain name in the notes folder.
bool isNotesSlideEntry(const QString &name)
{
    if (!name.startsWith(kNotesFolder))
        return false;
    // "ppt/notesSlides/notesSlide3.xml" passes; "ppt/notesSlides/_rels/notesSlide3.xml.rels" does
    // not. The comparison is case-sensitive.
    const QString base = name.mid(kNotesFolder.size());
    return pelquin::isPlainFileName(base) && base.startsWith(QLatin1StringView("notesSlide"))
        && base.endsWith(QLatin1StringView(".xml"));
}

// A note that is only a whole number is a leftover slide number, not text.
bool isBareInteger(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return false;
    // A row of digits too long for 64 bits fails the conversion and so counts as text.
    bool ok = false;
    text.toLongLong(&ok, 10);
    return ok;
}

} // namespace

Error Error::extractionFailed(const QString &message)
{
    return Error(Kind::extractionFailed, message);
}

Error Error::unsupportedFormat()
{
    return Error(Kind::unsupportedFormat, {});
}

Error Error::noNotesFound()
{
    return Error(Kind::noNotesFound, {});
}

Error Error::system(const QString &message)
{
    return Error(Kind::system, message);
}

QString Error::errorDescription() const
{
    switch (m_kind) {
    case Kind::extractionFailed:
        return QStringLiteral("Failed to extract notes: ") + m_message;
    case Kind::unsupportedFormat:
        return QStringLiteral("Unsupported file format. Please drop a .pptx or .key file.");
    case Kind::noNotesFound:
        return QStringLiteral("No presenter notes found in this presentation.");
    case Kind::system:
        return m_message;
    }
    return m_message;
}

Result PresentationNotesExtractor::extractNotes(const QUrl &fileUrl, const Limits &limits)
{
    if (fileUrl.isLocalFile())
        return extractNotes(fileUrl.toLocalFile(), limits);
    // Only files on this machine are read; anything else cannot be copied.
    if (QFileInfo(fileUrl.path()).suffix().toLower() != QLatin1StringView("pptx"))
        return failure(Error::unsupportedFormat());
    return failure(Error::extractionFailed(kReadFailed));
}

Result PresentationNotesExtractor::extractNotes(const QString &filePath, const Limits &limits)
{
    // Judged by the last suffix alone, in either case, and before the file is looked at:
    // "talk.v2.PPTX" goes on, and a missing "talk.pdf" is reported as an unsupported format.
    if (QFileInfo(filePath).suffix().toLower() != QLatin1StringView("pptx"))
        return failure(Error::unsupportedFormat());
    return extractPPTXNotes(filePath, limits);
}

Result PresentationNotesExtractor::extractPPTXNotes(const QString &filePath, const Limits &limits)
{
    if (!QFileInfo(filePath).isFile())
        return failure(Error::extractionFailed(kReadFailed));
    ZipArchive archive(filePath, limits.archive);
    if (!archive.isOpen()) {
        if (archive.failure() == ZipArchive::Failure::unreadable)
            return failure(Error::extractionFailed(kReadFailed));
        return failure(Error::extractionFailed(kUnzipFailed));
    }
    return extractPPTXNotes(archive, limits);
}

Result PresentationNotesExtractor::extractPPTXNotes(ZipArchive &archive, const Limits &limits)
{
    // No value means the limits were exceeded and the file is refused; an empty list means an
    // archive without usable notes slides.
    const std::optional<QStringList> wanted = notesEntries(archive.entries(), limits);
    if (!wanted)
        return failure(Error::extractionFailed(kUnzipFailed));
    if (wanted->isEmpty())
        return failure(Error::noNotesFound());

    struct Slide
    {
        QString name;
        qint64 number;
    };
    QList<Slide> slides;
    for (const QString &name : *wanted)
        slides.append({name, extractNumber(name.mid(kNotesFolder.size())).value_or(0)});
    // Compared as numbers, slide 2 comes before slide 10, which sorting by name would reverse.
    // Slides without a usable number count as 0 and go first; equal numbers keep the archive's
    // order.
    std::stable_sort(slides.begin(), slides.end(),
                     [](const Slide &a, const Slide &b) { return a.number < b.number; });

    QStringList notes;
    qint64 read = 0;
    for (const Slide &slide : std::as_const(slides)) {
        // The directory's sizes were checked; the bytes as they inflate are
        // what counts, against the entry's cap and the total.
        const std::optional<QByteArray> data =
            archive.read(slide.name, std::min(limits.maxEntryBytes, limits.maxTotalBytes - read));
        if (!data)
            return failure(Error::extractionFailed(kUnzipFailed));
        // What was really inflated reduces the next entry's cap: with a total of 100 and 70 read,
        // it gets at most 30.
        read += data->size();
        const QString note = noteText(*data);
        // Skipped slides leave no gap, so a position in the result is not a slide number.
        if (note.isEmpty() || isBareInteger(note))
            continue;
        notes.append(note);
    }
    if (notes.isEmpty())
        return failure(Error::noNotesFound());
    return Result{notes, std::nullopt};
}

std::optional<QStringList> PresentationNotesExtractor::notesEntries(const QList<ZipArchive::Entry> &entries,
                                                                    const Limits &limits)
{
    QStringList wanted;
    qint64 total = 0;
    for (const ZipArchive::Entry &entry : entries) {
        // One oversized entry is merely passed over, unlike an excess in count or sum, which
        // refuses the archive.
        if (!isNotesSlideEntry(entry.name) || entry.symlink || entry.size > limits.maxEntryBytes)
            continue;
        total += entry.size;
        wanted.append(entry.name);
        // Tested as the list grows, so a huge directory is given up at the first excess. Exactly
        // maxEntries slides still pass.
        if (total > limits.maxTotalBytes || wanted.size() > limits.maxEntries)
            return std::nullopt;
    }
    return wanted;
}

QString PresentationNotesExtractor::noteText(const QByteArray &xml)
{
    PPTXNoteXMLParser parser(xml);
    parser.parse();
    return parser.paragraphs().join(u'\n').trimmed();
}

std::optional<qint64> PresentationNotesExtractor::extractNumber(const QString &fileName)
{
    QString digits;
    // Goes by code points, so a numeral outside the basic plane stays whole. All digits of the
    // name run together: "notesSlide12.xml" and "notesSlide1-2.xml" both give 12.
    for (const char32_t codePoint : fileName.toUcs4()) {
        if (QChar::isDigit(codePoint) || QChar::isNumber(codePoint))
            digits += QString::fromUcs4(&codePoint, 1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    // Only ASCII digits read as a number; other numerals give none.
    static const QRegularExpression ascii(QStringLiteral("^[0-9]+$"));
    if (!ascii.match(digits).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok, 10);
    // Digits beyond the range of qint64 give no number, rather than a wrong one that would
    // misplace the slide.
    if (!ok)
        return std::nullopt;
    return number;
}
