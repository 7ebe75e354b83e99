/*
 * Reads a script from a text, Markdown, Word, OpenDocument or PDF file into pages, or gives a
 * message in Russian for the user. read() takes the format from the file extension, refuses
 * missing and empty files, and passes the rest to the reader of that format. Word and OpenDocument
 * share a path: the archive is opened, its main part is streamed to the parser, and
 * fromXmlResult() combines the parser's verdict with the archive's. Results are built by failed()
 * or withPages(), so pages and an error do not occur together.
 */
#include "core/ScriptFileReader.h"

#include "core/MarkdownScript.h"
#include "core/OpenDocumentText.h"
#include "core/PdfText.h"
#include "core/ScriptLimits.h"
#include "core/ScriptText.h"
#include "core/TextFileDecoder.h"
#include "core/WordDocumentText.h"
#include "core/ZipArchive.h"

#include <QFile>
#include <QFileInfo>

namespace ScriptFileReader {

namespace {

// The main XML part of a Word or OpenDocument file: far more than the
// markup of the longest script a user may open.
constexpr qint64 maxMainPartBytes = 512 * 1024 * 1024;
// Cap for the side parts of an OpenDocument file: its manifest and its styles.
constexpr qint64 maxSmallPartBytes = 64 * 1024 * 1024;

QString quoted(const QString &path)
{
    return QStringLiteral("\u00AB%1\u00BB").arg(QFileInfo(path).fileName());
}

Result failed(const QString &message)
{
    return Result{{}, QString(), message};
}

Result noText(const QString &path)
{
    return failed(QStringLiteral("В файле %1 нет текста.").arg(quoted(path)));
}

// Last step of a successful read. An empty page list becomes an error here, so a result without an
// error has at least one page.
Result withPages(const QString &path, QStringList pages, const QString &charset = QString())
{
    if (pages.isEmpty())
        return noText(path);
    return Result{std::move(pages), charset, QString()};
}

std::optional<QByteArray> readWhole(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Не удалось прочитать файл %1: %2.").arg(quoted(path), file.errorString());
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Не удалось прочитать файл %1: %2.").arg(quoted(path), file.errorString());
        return std::nullopt;
    }
    return bytes;
}

Result readText(const QString &path, Kind kind)
{
    QString error;
    const std::optional<QByteArray> bytes = readWhole(path, &error);
    if (!bytes)
        return failed(error);
    // read() has already refused a size of 0, but the file is opened separately here and may have
    // been emptied in between.
    if (bytes->isEmpty())
        return failed(QStringLiteral("Файл %1 пуст.").arg(quoted(path)));
    const TextFileDecoder::Decoded decoded = TextFileDecoder::decode(*bytes);
    if (!decoded.ok())
        return failed(QStringLiteral("Файл %1 не похож на текст: в нём есть данные, которые не читаются как буквы.")
                          .arg(quoted(path)));
    // UTF-8 is reported as an empty charset, so a non-empty one names some other encoding.
    const QString charset = decoded.charset == QLatin1String("UTF-8") ? QString() : decoded.charset;
    if (kind == Kind::markdown) {
        const ScriptTextResult read = MarkdownScript::pages(decoded.text);
        if (read.fault == ScriptTextResult::Fault::overLimit)
            return failed(ScriptText::overLimitMessage(QFileInfo(path).fileName()));
        return withPages(path, read.pages, charset);
    }
    return withPages(path, ScriptText::pagesOfPlainText(decoded.text), charset);
}

// Judges the archive by its state at the time of the call, so it has to be called after the step
// that failed and with the same archive object. The argument what names the expected format in the
// default message.
QString archiveFailure(const QString &path, const ZipArchive &archive, const QString &what)
{
    switch (archive.failure()) {
    case ZipArchive::Failure::unreadable:
        return QStringLiteral("Не удалось прочитать файл %1: %2.").arg(quoted(path), archive.errorString());
    case ZipArchive::Failure::encrypted:
        return QStringLiteral("Файл %1 защищён паролем. Снимите пароль в программе, где он создан, и откройте файл "
                              "снова.")
            .arg(quoted(path));
    case ZipArchive::Failure::overLimit:
        return QStringLiteral("Файл %1 не открыт: он распаковывается в намного больший объём, чем бывает у "
                              "документа, и похож на вредоносный архив.")
            .arg(quoted(path));
    default:
        return QStringLiteral("Файл %1 повреждён или это не %2.").arg(quoted(path), what);
    }
}

// A password-protected Office file is not a ZIP archive at all but an OLE
// container around the encrypted package, as the old .doc format is.
bool isOleContainer(const QString &path)
{
    // A file that cannot be opened, or is shorter than 8 bytes, counts as not OLE; readWord() then
    // goes on to open it as an archive and reports the failure from there.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(8) == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

// Wraps an archive entry as a source the parser pulls from, one piece per call. The lambda owns a
// share of the reader, which keeps it alive after this function returns, and copies of the lambda
// share one reading position. When the entry cannot be streamed, the source ends at its first
// call.
ScriptPieces piecesOfEntry(ZipArchive &archive, const QString &name, qint64 maxBytes)
{
    std::shared_ptr<ZipEntryReader> reader = archive.stream(name, maxBytes);
    if (!reader)
        return [] { return std::optional<QByteArray>(); };
    return [reader] { return reader->next(); };
}

Result fromXmlResult(const QString &path, const ScriptTextResult &read, const ZipArchive &archive, const QString &what)
{
    if (read.fault == ScriptTextResult::Fault::overLimit)
        return failed(ScriptText::overLimitMessage(QFileInfo(path).fileName()));
    // A part that stopped inside the archive says why; anything else is
    // XML that is not the format's.
    if (read.fault == ScriptTextResult::Fault::damaged) {
        // This is the archive the parser has just read from through piecesOfEntry(), so its
        // failure state already covers the unpacking.
        if (archive.failure() != ZipArchive::Failure::none)
            return failed(archiveFailure(path, archive, what));
        return failed(QStringLiteral("Файл %1 повреждён или это не %2.").arg(quoted(path), what));
    }
    return withPages(path, read.pages);
}

Result readWord(const QString &path)
{
    const QString what = QStringLiteral("документ Word (.docx)");
    // Checked before the archive is opened: an OLE file is not a ZIP archive, and a failure from
    // there would not tell the user about the password or the old format.
    if (isOleContainer(path))
        return failed(QStringLiteral("Файл %1 защищён паролем или сохранён в старом формате Word (.doc). Снимите "
                                     "пароль или сохраните его как .docx и откройте снова.")
                          .arg(quoted(path)));
    ZipArchive archive(path);
    if (!archive.isOpen())
        return failed(archiveFailure(path, archive, what));
    const QString part = QString::fromLatin1(WordDocumentText::documentPart);
    // Any ZIP archive renamed to .docx gets this far; without the main part it is not a Word
    // document.
    if (!archive.entry(part))
        return failed(QStringLiteral("Файл %1 повреждён или это не %2.").arg(quoted(path), what));
    return fromXmlResult(path, WordDocumentText::read(piecesOfEntry(archive, part, maxMainPartBytes)), archive, what);
}

Result readOpenDocument(const QString &path)
{
    const QString what = QStringLiteral("текстовый документ OpenDocument (.odt)");
    ZipArchive archive(path);
    if (!archive.isOpen())
        return failed(archiveFailure(path, archive, what));
    const QString content = QString::fromLatin1(OpenDocumentText::contentPart);
    if (!archive.entry(content))
        return failed(QStringLiteral("Файл %1 повреждён или это не %2.").arg(quoted(path), what));
    // An encrypted document keeps its parts enciphered inside an ordinary
    // archive; its manifest says so.
    const std::optional<QByteArray> manifest = archive.read(QStringLiteral("META-INF/manifest.xml"), maxSmallPartBytes);
    // A plain byte search finds the element name whatever its namespace prefix. It has to come
    // before the parse, where enciphered content would only look like broken XML. A missing
    // manifest does not stop the reading.
    if (manifest && manifest->contains("encryption-data"))
        return failed(QStringLiteral("Файл %1 защищён паролем. Снимите пароль в программе, где он создан, и откройте "
                                     "файл снова.")
                          .arg(quoted(path)));
    const QString styles = QString::fromLatin1(OpenDocumentText::stylesPart);
    // Styles are optional: a document without them passes an empty ScriptPieces, not a source that
    // ends at once.
    const ScriptPieces stylePieces =
        archive.entry(styles) ? piecesOfEntry(archive, styles, maxSmallPartBytes) : ScriptPieces();
    const ScriptTextResult read =
        OpenDocumentText::read(piecesOfEntry(archive, content, maxMainPartBytes), stylePieces);
    return fromXmlResult(path, read, archive, what);
}

Result readPdf(const QString &path)
{
    const PdfText::Result read = PdfText::read(path);
    switch (read.failure) {
    case PdfText::Failure::none:
        return withPages(path, read.pages);
    case PdfText::Failure::damaged:
        return failed(QStringLiteral("Файл %1 повреждён или это не PDF.").arg(quoted(path)));
    case PdfText::Failure::encrypted:
        return failed(QStringLiteral("PDF %1 защищён паролем. Снимите пароль в программе, где он создан, и откройте "
                                     "файл снова.")
                          .arg(quoted(path)));
    case PdfText::Failure::overLimit:
        return failed(ScriptText::overLimitMessage(QFileInfo(path).fileName()));
    case PdfText::Failure::noText:
        return failed(QStringLiteral("В PDF %1 нет текста, который можно прочитать: возможно, его страницы — "
                                     "отсканированные изображения.")
                          .arg(quoted(path)));
    }
    return noText(path);
}

} // namespace

// Goes by the last extension alone, in either letter case, without looking at the content:
// "talk.final.DOCX" is word, and a name without a dot is other.
Kind kindOf(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("quorbell"))
        return Kind::document;
    if (extension == QLatin1String("pptx"))
        return Kind::presentation;
    if (extension == QLatin1String("key"))
        return Kind::keynote;
    if (extension == QLatin1String("txt"))
        return Kind::plainText;
    if (extension == QLatin1String("md") || extension == QLatin1String("markdown"))
        return Kind::markdown;
    if (extension == QLatin1String("docx"))
        return Kind::word;
    if (extension == QLatin1String("odt"))
        return Kind::openDocument;
    if (extension == QLatin1String("pdf"))
        return Kind::pdf;
    return Kind::other;
}

// Must list the same kinds as the switch in read(). document, presentation and keynote pass
// canOpen() but not this test, and read() answers them with an error, so callers have to route
// them elsewhere.
bool isReadHere(Kind kind)
{
    return kind == Kind::plainText || kind == Kind::markdown || kind == Kind::word || kind == Kind::openDocument
           || kind == Kind::pdf;
}

bool canOpen(const QString &path)
{
    return kindOf(path) != Kind::other;
}

QString mimeType(Kind kind)
{
    switch (kind) {
    case Kind::document:
        return QStringLiteral("application/x-quorbell");
    case Kind::presentation:
        return QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation");
    case Kind::keynote:
        return QStringLiteral("application/x-iwork-keynote-sffkey");
    case Kind::plainText:
        return QStringLiteral("text/plain");
    case Kind::markdown:
        return QStringLiteral("text/markdown");
    case Kind::word:
        return QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    case Kind::openDocument:
        return QStringLiteral("application/vnd.oasis.opendocument.text");
    case Kind::pdf:
        return QStringLiteral("application/pdf");
    case Kind::other:
        break;
    }
    return QStringLiteral("application/octet-stream");
}

// The extensions repeat those in kindOf(). A new format has to be added there, in the joint first
// filter and as a filter of its own.
QStringList openFilters()
{
    return {
        QStringLiteral(
            "Сценарии, тексты и презентации (*.quorbell *.txt *.md *.markdown *.docx *.odt *.pdf *.pptx *.key)"),
        QStringLiteral("Сценарии Pelquin (*.quorbell)"),
        QStringLiteral("Текст (*.txt)"),
        QStringLiteral("Markdown (*.md *.markdown)"),
        QStringLiteral("Word (*.docx)"),
        QStringLiteral("OpenDocument (*.odt)"),
        QStringLiteral("PDF (*.pdf)"),
        QStringLiteral("PowerPoint (*.pptx)"),
        QStringLiteral("Keynote (*.key)"),
    };
}

// Lets read() refuse a file by its size, before loading it. The cast comes before the
// multiplication, so the product is computed in 64 bits. A limit of 1000 characters would give 8 *
// 1000 + 4 = 8004 bytes.
qint64 maxTextFileBytes()
{
    // Eight bytes are the most one character of a script takes in a text
    // file: a line end as CR LF in UTF-32.
    return 8 * qint64(ScriptLimits::maxCharacters) + 4;
}

Result read(const QString &path)
{
    const Kind kind = kindOf(path);
    const QFileInfo info(path);
    // These checks precede the choice by kind, so a missing or empty file is reported as such even
    // when its kind is not read here. exists() follows links, so a dangling link counts as
    // missing.
    if (!info.exists())
        return failed(QStringLiteral("Файла %1 нет в папке %2.").arg(quoted(path), info.absolutePath()));
    if (!info.isFile())
        return failed(QStringLiteral("%1 — не файл.").arg(quoted(path)));
    if (info.size() == 0)
        return failed(QStringLiteral("Файл %1 пуст.").arg(quoted(path)));
    switch (kind) {
    case Kind::plainText:
    case Kind::markdown:
        // The size on disk bounds only raw text. Word and OpenDocument files are compressed, so
        // their caps apply to the unpacked parts instead, and PdfText reports its own limit.
        if (info.size() > maxTextFileBytes())
            return failed(ScriptText::overLimitMessage(info.fileName()));
        return readText(path, kind);
    case Kind::word:
        return readWord(path);
    case Kind::openDocument:
        return readOpenDocument(path);
    case Kind::pdf:
        return readPdf(path);
    default:
        return failed(QStringLiteral("Pelquin не читает файлы вида %1.").arg(quoted(path)));
    }
}

} // namespace ScriptFileReader
