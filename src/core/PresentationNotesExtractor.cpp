#include "core/PresentationNotesExtractor.h"

#include "platform/SafePath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <sys/resource.h>

#include <algorithm>

namespace {

const QString kReadFailed = QStringLiteral("Could not read PPTX file.");
const QString kUnzipFailed = QStringLiteral("Could not unzip PPTX file.");
const QString kNotesFolder = QStringLiteral("ppt/notesSlides/");

using Error = PresentationNotesExtractor::ExtractionError;
using Result = PresentationNotesExtractor::Result;
using Limits = PresentationNotesExtractor::Limits;
using ArchiveEntry = PresentationNotesExtractor::ArchiveEntry;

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
        return name.size() > local.size() && name.endsWith(local)
            && name.at(name.size() - local.size() - 1) == u':';
    }

    void didStartElement(QStringView name, const QXmlStreamAttributes &attributes)
    {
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
            if (m_insideParagraph)
                m_currentParagraph += u'\n';
        }
    }

    void foundCharacters(QStringView text)
    {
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
    bool m_insideBody = false;
    bool m_insideTextRun = false;
    bool m_insideParagraph = false;
    bool m_skipPlaceholder = false;
};

struct ToolRun
{
    QString launchError;  // set when the tool could not be started
    bool succeeded = false;
    QByteArray output;
};

// Runs the unzip tool with an argument list (never a shell). Each file it
// writes is capped by RLIMIT_FSIZE, so an entry whose header understates its
// size cannot fill the disk: unzip fails instead. Output beyond maxOutput
// (when captured) or a run past the time-out counts as a failure.
ToolRun runUnzip(const QStringList &arguments, qint64 fileSizeLimit, qint64 maxOutput, int timeoutMs)
{
    ToolRun run;
    QProcess process;
    process.setProgram(QString::fromLatin1(PresentationNotesExtractor::unzipProgram));
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    // unzip asks on stdin after a write error; it must read end-of-file.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const bool capture = maxOutput >= 0;
    if (!capture)
        process.setStandardOutputFile(QProcess::nullDevice());
    const rlim_t sizeLimit = rlim_t(std::max<qint64>(fileSizeLimit, 0));
    process.setChildProcessModifier([sizeLimit] {
        struct rlimit fileSize{sizeLimit, sizeLimit};
        setrlimit(RLIMIT_FSIZE, &fileSize);
        struct rlimit core{0, 0};
        setrlimit(RLIMIT_CORE, &core);
    });
    process.start();
    if (!process.waitForStarted()) {
        run.launchError = process.errorString();
        return run;
    }

    QElapsedTimer clock;
    clock.start();
    bool failed = false;
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            failed = true;
            break;
        }
        const int slice = int(std::min<qint64>(left, 100));
        if (capture) {
            if (!process.waitForReadyRead(slice))
                process.waitForFinished(slice);
            run.output += process.readAllStandardOutput();
            if (run.output.size() > maxOutput) {
                failed = true;
                break;
            }
        } else {
            process.waitForFinished(slice);
        }
    }
    if (failed) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    if (capture) {
        run.output += process.readAllStandardOutput();
        if (run.output.size() > maxOutput)
            return run;
    }
    run.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

// An absolute name or a ".." step has no place in a presentation package.
bool isHostileName(const QString &name)
{
    if (name.startsWith(u'/') || name.startsWith(u'\\'))
        return true;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = name.split(separators);
    return parts.contains(QStringLiteral(".."));
}

// A notes slide entry we are willing to hand to unzip by name. Wildcard
// characters are refused because unzip treats its name arguments as patterns.
bool isNotesSlideEntry(const QString &name)
{
    if (!name.startsWith(kNotesFolder))
        return false;
    const QString base = name.mid(kNotesFolder.size());
    if (!pelquin::isPlainFileName(base) || !base.startsWith(QLatin1StringView("notesSlide"))
        || !base.endsWith(QLatin1StringView(".xml")))
        return false;
    for (const QChar c : base) {
        if (c == u'*' || c == u'?' || c == u'[' || c == u']')
            return false;
    }
    return true;
}

// A note that is only a whole number is a leftover slide number, not text.
bool isBareInteger(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return false;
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
    if (QFileInfo(filePath).suffix().toLower() != QLatin1StringView("pptx"))
        return failure(Error::unsupportedFormat());
    return extractPPTXNotes(filePath, limits);
}

Result PresentationNotesExtractor::extractPPTXNotes(const QString &filePath, const Limits &limits)
{
    // Removed with everything in it on every way out.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/pelquin-pptx-XXXXXX"));
    if (!work.isValid())
        return failure(Error::system(work.errorString()));

    // Work on a private copy so the archive cannot change between the
    // listing and the extraction.
    const QString copy = work.filePath(QStringLiteral("presentation.pptx"));
    if (!QFile::copy(filePath, copy))
        return failure(Error::extractionFailed(kReadFailed));

    const ToolRun listing = runUnzip({QStringLiteral("-Zl"), copy}, 0, 16 * 1024 * 1024, limits.timeoutMs);
    if (!listing.launchError.isEmpty())
        return failure(Error::system(listing.launchError));
    if (!listing.succeeded)
        return failure(Error::extractionFailed(kUnzipFailed));
    const std::optional<QList<ArchiveEntry>> entries = parseListing(listing.output);
    if (!entries)
        return failure(Error::extractionFailed(kUnzipFailed));

    const std::optional<QStringList> wanted = notesEntries(*entries, limits);
    if (!wanted)
        return failure(Error::extractionFailed(kUnzipFailed));
    if (wanted->isEmpty())
        return failure(Error::noNotesFound());

    QStringList arguments{QStringLiteral("-o"), QStringLiteral("-q"), copy};
    arguments += *wanted;
    arguments += {QStringLiteral("-d"), work.path()};
    const ToolRun extraction = runUnzip(arguments, limits.maxEntryBytes, -1, limits.timeoutMs);
    if (!extraction.launchError.isEmpty())
        return failure(Error::system(extraction.launchError));
    if (!extraction.succeeded)
        return failure(Error::extractionFailed(kUnzipFailed));

    struct Slide
    {
        QString path;
        qint64 number;
    };
    QList<Slide> slides;
    for (const QString &name : *wanted) {
        const QString path = work.filePath(name);
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile())
            continue;
        slides.append({path, extractNumber(info.fileName()).value_or(0)});
    }
    std::stable_sort(slides.begin(), slides.end(),
                     [](const Slide &a, const Slide &b) { return a.number < b.number; });

    QStringList notes;
    qint64 read = 0;
    for (const Slide &slide : std::as_const(slides)) {
        QFile file(slide.path);
        if (!file.open(QIODevice::ReadOnly))
            return failure(Error::system(file.errorString()));
        // The listing's sizes were checked, but the file on disk is what
        // counts. The buffer is sized to the entry, never to the cap: a deck
        // of thousands of slides reads thousands of small entries.
        const qint64 onDisk = std::clamp<qint64>(file.size(), 0, limits.maxEntryBytes);
        QByteArray data = file.read(onDisk + 1);
        if (data.size() <= limits.maxEntryBytes && !file.atEnd())
            data += file.read(limits.maxEntryBytes + 1 - data.size());
        read += data.size();
        if (data.size() > limits.maxEntryBytes || read > limits.maxTotalBytes)
            return failure(Error::extractionFailed(kUnzipFailed));
        if (file.error() != QFileDevice::NoError)
            return failure(Error::system(file.errorString()));

        const QString note = noteText(data);
        if (note.isEmpty() || isBareInteger(note))
            continue;
        notes.append(note);
    }
    if (notes.isEmpty())
        return failure(Error::noNotesFound());
    return Result{notes, std::nullopt};
}

// The long listing of `unzip -Zl`: mode, version, host, size, type,
// compressed size, method, date, time, then the name. The entry count of the
// header must match the lines read, so no entry escapes the name checks.
std::optional<QList<PresentationNotesExtractor::ArchiveEntry>> PresentationNotesExtractor::parseListing(const QByteArray &output)
{
    static const QRegularExpression header(QStringLiteral("number of entries: (\\d+)"));
    static const QRegularExpression line(QStringLiteral(
        "^(\\S+)\\s+\\S+\\s+\\S+\\s+(\\d+)\\s+\\S+\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\S+ (.+)$"));
    QList<ArchiveEntry> entries;
    qint64 expected = -1;
    const QStringList lines = QString::fromUtf8(output).split(u'\n');
    for (const QString &text : lines) {
        if (expected < 0) {
            const QRegularExpressionMatch m = header.match(text);
            if (m.hasMatch())
                expected = m.captured(1).toLongLong();
            continue;
        }
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        bool sizeOk = false;
        ArchiveEntry entry;
        entry.size = m.captured(2).toLongLong(&sizeOk);
        if (!sizeOk)
            return std::nullopt;
        entry.symlink = m.captured(1).startsWith(u'l');
        entry.name = m.captured(3);
        entries.append(entry);
    }
    if (expected < 0 || expected != entries.size())
        return std::nullopt;
    return entries;
}

std::optional<QStringList> PresentationNotesExtractor::notesEntries(const QList<ArchiveEntry> &entries,
                                                                    const Limits &limits)
{
    // unzip extracts every entry that matches a name it is given, so a name
    // that also belongs to a link, or appears twice, is never handed over.
    QHash<QString, int> notesNames;
    QSet<QString> linkNames;
    for (const ArchiveEntry &entry : entries) {
        if (isHostileName(entry.name))
            return std::nullopt;
        if (!isNotesSlideEntry(entry.name))
            continue;
        if (++notesNames[entry.name] > 1)
            return std::nullopt;
        if (entry.symlink)
            linkNames.insert(entry.name);
    }
    // All the names go to unzip in one call; their total length is bounded
    // well below what one command line may carry.
    constexpr qint64 maxArgumentBytes = 512 * 1024;
    QStringList wanted;
    qint64 total = 0;
    qint64 argumentBytes = 0;
    for (const ArchiveEntry &entry : entries) {
        if (!notesNames.contains(entry.name) || linkNames.contains(entry.name) || entry.size > limits.maxEntryBytes)
            continue;
        total += entry.size;
        argumentBytes += entry.name.toUtf8().size() + 1;
        wanted.append(entry.name);
        if (total > limits.maxTotalBytes || wanted.size() > limits.maxEntries || argumentBytes > maxArgumentBytes)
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
    if (!ok)
        return std::nullopt;
    return number;
}
