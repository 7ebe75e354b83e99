#include "core/ScriptFileReader.h"

#include "core/OpenDocumentText.h"
#include "core/ScriptLimits.h"
#include "core/ScriptText.h"
#include "core/TextFileDecoder.h"
#include "core/WordDocumentText.h"
#include "core/ZipArchive.h"

#include <gtest/gtest.h>

#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

const QString kFixtures = QStringLiteral(PELQUIN_FIXTURES_DIR "/documents/");

QString fixture(const char *name)
{
    return kFixtures + QLatin1String(name);
}

// The two pages of the text fixtures, as every charset must give them.
const QStringList kTextPages{
    QStringLiteral("Добрый вечер, коллеги! Сегодня я расскажу о весеннем запуске и о том, что мы узнали за эти три "
                   "месяца.\nМы начали с малого: съездили к заказчикам, выслушали их жалобы и записали всё, что мешало "
                   "работе.\nЁлка в офисе простояла до марта, и это стало нашей маленькой традицией."),
    QStringLiteral("Вторая страница: цифры и итоги. Продажи выросли вдвое, а число обращений в поддержку упало на "
                   "треть.\nСпасибо всем, кто был с нами. Вопросы - в конце выступления."),
};

// The last page of the word processor's document: a justified paragraph
// with soft hyphens in its long words.
const QString kClosing = QStringLiteral(
    "Заключительная часть выступления посвящена благодарностям. Спасибо всем, кто участвовал в подготовке, "
    "тестировании и запуске: достопримечательность нашей работы — в её последовательности, самоотверженности и "
    "высокой ответственности каждого участника. Без вашей помощи ничего бы не получилось, и я благодарю вас от всего "
    "сердца за терпение, внимательность и неутомимую изобретательность.\nДо новых встреч!");

// Zips the files (name, bytes) into archive with the zip tool; extra
// options ahead of the names (-P for a password).
void zipFiles(const QString &archive, const QList<QPair<QString, QByteArray>> &files, const QStringList &options = {})
{
    QTemporaryDir stage;
    ASSERT_TRUE(stage.isValid());
    QStringList names;
    for (const auto &[name, bytes] : files) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(stage.filePath(name)).path()));
        ASSERT_TRUE(pelquin::test::writeFile(stage.filePath(name), bytes));
        names << name;
    }
    QProcess zip;
    zip.setWorkingDirectory(stage.path());
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q")} + options + QStringList{archive} + names);
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
}

TEST(ScriptFileReader, TextInEveryCharsetGivesTheSamePagesAndSaysWhichCharsetItWas)
{
    const struct
    {
        const char *file;
        const char *charset; // empty: UTF-8, not named
    } cases[] = {
        {"script-utf8.txt", ""},
        {"script-utf8-bom.txt", ""},
        {"script-utf16le-bom.txt", "UTF-16LE"},
        {"script-utf16be-bom.txt", "UTF-16BE"},
        {"script-utf32le-bom.txt", "UTF-32LE"},
        {"script-utf32be-bom.txt", "UTF-32BE"},
        {"script-cp1251.txt", "windows-1251"},
        {"script-koi8r.txt", "KOI8-R"},
        {"script-cp866.txt", "IBM866"},
        {"script-iso88595.txt", "ISO-8859-5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const ScriptFileReader::Result read = ScriptFileReader::read(fixture(c.file));
        ASSERT_TRUE(read.ok()) << read.error.toStdString();
        EXPECT_EQ(read.pages, kTextPages);
        EXPECT_EQ(read.charset, QLatin1String(c.charset));
    }
}

TEST(ScriptFileReader, MarkdownLosesItsMarkupAndARuleStartsAPage)
{
    const ScriptFileReader::Result read = ScriptFileReader::read(fixture("script.md"));
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.pages,
              QStringList({QStringLiteral("Доклад о весеннем запуске\nДобрый вечер, коллеги! Сегодня я расскажу, как "
                                          "прошёл весенний запуск. Эта строка продолжает тот же абзац.\nПлан\n"
                                          "Подготовка\nЗапуск с командой\nИтоги\nПервый шаг\nВторой шаг"),
                           QStringLiteral("Цифры\nПродажи выросли вдвое.\nПосле жёсткого переноса строки.\nЦитата тоже "
                                          "читается."),
                           QStringLiteral("Спасибо! До новых встреч.")}));
    EXPECT_TRUE(read.charset.isEmpty());
}

// The same document as a word processor writes it in each format. Word and
// OpenDocument keep table cells as lines and leave out the comment, the
// footnote, the deleted words and the page number field; a PDF shows what
// was printed, its table rows as lines, its bullets gone.
TEST(ScriptFileReader, AWordProcessorsDocumentKeepsItsPagesInEveryFormat)
{
    const QString firstPage = QStringLiteral(
        "Доклад о весеннем запуске\nДобрый вечер, коллеги! Сегодня я расскажу, как прошёл запуск 2024\u00A0года.\n"
        "Время:\tдвадцать минут\nПервая строка\nвторая строка того же абзаца\nПодготовка\nЗапуск\nИтоги\n");
    const QStringList written{firstPage + QStringLiteral("Первый шаг\nВторой шаг"),
                              QStringLiteral("Цифры\nМесяц\nПродажи\nМарт\nсто\nАпрель\nдвести\nПродажи выросли "
                                             "вдвое.\nСтраница  и ничего лишнего."),
                              kClosing};
    for (const char *file : {"script.docx", "script.odt"}) {
        SCOPED_TRACE(file);
        const ScriptFileReader::Result read = ScriptFileReader::read(fixture(file));
        ASSERT_TRUE(read.ok()) << read.error.toStdString();
        EXPECT_EQ(read.pages, written);
    }

    const ScriptFileReader::Result printed = ScriptFileReader::read(fixture("script.pdf"));
    ASSERT_TRUE(printed.ok()) << printed.error.toStdString();
    ASSERT_EQ(printed.pages.size(), 3);
    // The no-break space of the text prints as a space.
    EXPECT_EQ(printed.pages.at(0),
              QString(firstPage).replace(QChar(0x00A0), u' ') + QStringLiteral("1. Первый шаг\n2. Второй шаг"));
    EXPECT_EQ(printed.pages.at(1), QStringLiteral("Цифры\nМесяц\tПродажи\nМарт\tсто\nАпрель\tдвести\nПродажи выросли "
                                                  "вдвое.\nСтраница 2 и ничего лишнего."));
    // The words the layout hyphenated at line ends are whole again.
    EXPECT_EQ(printed.pages.at(2), kClosing);
}

TEST(ScriptFileReader, DamagedLockedAndEmptyFilesAreRefusedNamingTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray docx = pelquin::test::readFile(fixture("script.docx"));
    const QByteArray pdf = pelquin::test::readFile(fixture("script.pdf"));
    ASSERT_TRUE(pelquin::test::writeFile(dir.filePath(QStringLiteral("empty.txt")), QByteArray()));
    ASSERT_TRUE(pelquin::test::writeFile(dir.filePath(QStringLiteral("binary.txt")),
                                         QByteArray("PK\x03\x04\0\0\0\x14 not text", 18)));
    ASSERT_TRUE(pelquin::test::writeFile(dir.filePath(QStringLiteral("blank.md")), "\n\n---\n\n"));
    ASSERT_TRUE(pelquin::test::writeFile(dir.filePath(QStringLiteral("cut.docx")), docx.left(docx.size() / 2)));
    ASSERT_TRUE(pelquin::test::writeFile(dir.filePath(QStringLiteral("cut.pdf")), pdf.left(pdf.size() / 3)));
    ASSERT_TRUE(pelquin::test::writeFile(dir.filePath(QStringLiteral("text.odt")), "Это не архив, а просто текст."));
    // Word writes a document with a password as an OLE container.
    ASSERT_TRUE(pelquin::test::writeFile(dir.filePath(QStringLiteral("protected.docx")),
                                         QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(4096, '\0')));
    zipFiles(dir.filePath(QStringLiteral("zip-password.docx")),
             {{QStringLiteral("word/document.xml"), QByteArray("<w:document/>")}},
             {QStringLiteral("-P"), QStringLiteral("secret")});
    zipFiles(dir.filePath(QStringLiteral("enciphered.odt")),
             {{QStringLiteral("content.xml"), QByteArray("\x8f\x13 enciphered")},
              {QStringLiteral("META-INF/manifest.xml"),
               QByteArray("<manifest:manifest><manifest:file-entry manifest:full-path=\"content.xml\">"
                          "<manifest:encryption-data/></manifest:file-entry></manifest:manifest>")}});
    zipFiles(dir.filePath(QStringLiteral("no-body.docx")), {{QStringLiteral("word/other.xml"), QByteArray("<a/>")}});
    zipFiles(dir.filePath(QStringLiteral("not-xml.docx")),
             {{QStringLiteral("word/document.xml"), QByteArray("<w:document><w:body><w:p>")}});

    const struct
    {
        QString path;
        QString says;
    } cases[] = {
        {dir.filePath(QStringLiteral("empty.txt")), QStringLiteral("пуст")},
        {dir.filePath(QStringLiteral("binary.txt")), QStringLiteral("не похож на текст")},
        {dir.filePath(QStringLiteral("blank.md")), QStringLiteral("нет текста")},
        {dir.filePath(QStringLiteral("cut.docx")), QStringLiteral("повреждён или это не документ Word")},
        {dir.filePath(QStringLiteral("cut.pdf")), QStringLiteral("повреждён или это не PDF")},
        {dir.filePath(QStringLiteral("text.odt")), QStringLiteral("повреждён или это не текстовый документ")},
        {dir.filePath(QStringLiteral("protected.docx")), QStringLiteral("защищён паролем")},
        {dir.filePath(QStringLiteral("zip-password.docx")), QStringLiteral("защищён паролем")},
        {dir.filePath(QStringLiteral("enciphered.odt")), QStringLiteral("защищён паролем")},
        {dir.filePath(QStringLiteral("no-body.docx")), QStringLiteral("повреждён или это не документ Word")},
        {dir.filePath(QStringLiteral("not-xml.docx")), QStringLiteral("повреждён или это не документ Word")},
        {fixture("locked.pdf"), QStringLiteral("защищён паролем")},
        {fixture("blank.pdf"), QStringLiteral("нет текста")},
        {dir.filePath(QStringLiteral("gone.docx")), QStringLiteral("нет в папке")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ScriptFileReader::Result read = ScriptFileReader::read(c.path);
        ASSERT_FALSE(read.ok());
        EXPECT_TRUE(read.pages.isEmpty());
        EXPECT_TRUE(read.error.contains(QStringLiteral("\u00AB%1\u00BB").arg(QFileInfo(c.path).fileName())))
            << read.error.toStdString();
        EXPECT_TRUE(read.error.contains(c.says)) << read.error.toStdString();
    }
}

// A file with more text than a script may hold is refused as soon as that
// is known, saying the limit; a ZIP entry that inflates a hundred times
// past a megabyte is refused before it is read.
TEST(ScriptFileReader, MoreTextThanAScriptHoldsAndZipBombsAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Words of random letters: they compress as text does, not as a bomb.
    QRandomGenerator random(59);
    QByteArray body;
    for (int i = 0; i < 17; ++i) {
        QByteArray words(1'000'000, ' ');
        for (char &c : words)
            c = random.bounded(6) == 0 ? ' ' : char('a' + random.bounded(26));
        body += "<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>";
    }
    const QByteArray document = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                                "main\"><w:body>"
                                + body + "</w:body></w:document>";
    zipFiles(dir.filePath(QStringLiteral("long.docx")), {{QStringLiteral("word/document.xml"), document}});
    // A text file too large to hold a script is not read at all.
    QFile huge(dir.filePath(QStringLiteral("huge.txt")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(ScriptFileReader::maxTextFileBytes() + 1));
    huge.close();
    for (const char *name : {"long.docx", "huge.txt"}) {
        SCOPED_TRACE(name);
        const ScriptFileReader::Result read = ScriptFileReader::read(dir.filePath(QLatin1String(name)));
        EXPECT_EQ(read.error, ScriptText::overLimitMessage(QLatin1String(name)));
    }

    // 20 MB of spaces deflate to some 20 kB: no document part does that.
    zipFiles(dir.filePath(QStringLiteral("bomb.docx")),
             {{QStringLiteral("word/document.xml"), QByteArray(20'000'000, ' ')}});
    ZipArchive archive(dir.filePath(QStringLiteral("bomb.docx")));
    ASSERT_TRUE(archive.isOpen());
    ASSERT_GT(archive.entries().at(0).size / archive.entries().at(0).compressedSize, ZipLimits().maxRatio);
    const ScriptFileReader::Result bomb = ScriptFileReader::read(dir.filePath(QStringLiteral("bomb.docx")));
    EXPECT_TRUE(bomb.error.contains(QStringLiteral("похож на вредоносный архив"))) << bomb.error.toStdString();

    // An archive of more names than a document has is refused as it opens.
    ZipLimits few;
    few.maxEntries = 2;
    ZipArchive many(fixture("script.docx"), few);
    EXPECT_FALSE(many.isOpen());
    EXPECT_EQ(many.failure(), ZipArchive::Failure::overLimit);
}

// Page breaks of a Word document: a break in a run, a paragraph set to
// start a page and a section that starts on a new page; a continuous
// section adds none. Fields but a link's text, hidden and deleted text,
// moved-away text and the older form of alternate content are left out.
TEST(ScriptFileReader, WordPageBreaksSectionsAndWhatIsLeftOut)
{
    const QByteArray xml = R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"
        xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><w:body>
        <w:p><w:r><w:t xml:space="preserve">До </w:t></w:r>
          <w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> HYPERLINK "https://example.org" </w:instrText></w:r>
          <w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>ссылки</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>
          <w:fldSimple w:instr=" DATE "><w:r><w:t>1.1.2024</w:t></w:r></w:fldSimple>
          <w:del><w:r><w:delText>стёрто</w:delText></w:r></w:del><w:moveFrom><w:r><w:t>ушло</w:t></w:r></w:moveFrom>
          <w:r><w:rPr><w:vanish/></w:rPr><w:t>скрыто</w:t></w:r>
          <w:r><w:t>.</w:t><w:br w:type="page"/><w:t>После разрыва</w:t></w:r></w:p>
        <w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:r><w:t>С новой страницы</w:t></w:r></w:p>
        <w:p><w:pPr><w:sectPr><w:type w:val="nextPage"/></w:sectPr></w:pPr><w:r><w:t>Конец раздела</w:t></w:r></w:p>
        <mc:AlternateContent><mc:Choice Requires="wps"><w:p><w:r><w:t>Надпись</w:t></w:r></w:p></mc:Choice>
          <mc:Fallback><w:p><w:r><w:t>Надпись</w:t></w:r></w:p></mc:Fallback></mc:AlternateContent>
        <w:p><w:pPr><w:sectPr><w:type w:val="continuous"/></w:sectPr></w:pPr><w:r><w:t>Второй раздел</w:t></w:r></w:p>
        <w:p><w:r><w:t>Третий раздел</w:t></w:r></w:p>
        <w:sectPr><w:type w:val="nextPage"/></w:sectPr></w:body></w:document>)";
    const ScriptTextResult read = WordDocumentText::read(piecesOf(xml, 64));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.pages, QStringList({QStringLiteral("До ссылки."), QStringLiteral("После разрыва"),
                                       QStringLiteral("С новой страницы\nКонец раздела\nНадпись\nВторой раздел"),
                                       QStringLiteral("Третий раздел")}));
}

// A document ends with its root element, however its bytes come in: the
// markup that follows is never read. A zero byte before that end is a
// fault, and so are bytes that are not UTF-8 in the block the reader is
// handed, before that end or close after it, however the bytes are cut; a
// text file that decodes to zero characters is no text.
TEST(ScriptFileReader, XmlReadsTheSameWholeOrInPiecesUpToItsRootsEnd)
{
    const QByteArray body = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                            "<w:body><w:p><w:r><w:t>Текст</w:t></w:r></w:p></w:body></w:document>";
    const struct
    {
        QByteArray xml;
        ScriptTextResult::Fault fault;
    } cases[] = {
        {body, ScriptTextResult::Fault::none},
        {body + "</w:r>junk<", ScriptTextResult::Fault::none},
        {body + QByteArray("\0\0junk", 6), ScriptTextResult::Fault::none},
        {QByteArray(body).insert(body.indexOf("<w:p>"), QByteArray("\0", 1)), ScriptTextResult::Fault::damaged},
        {body.left(body.size() - 3), ScriptTextResult::Fault::damaged},
        {body + "<w:p>\xC3(junk", ScriptTextResult::Fault::damaged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xml.toStdString());
        for (const qsizetype piece : {qsizetype(-1), qsizetype(1), qsizetype(7)}) {
            const ScriptTextResult read = WordDocumentText::read(piecesOf(c.xml, piece));
            EXPECT_EQ(read.fault, c.fault) << piece;
            EXPECT_EQ(read.pages,
                      c.fault == ScriptTextResult::Fault::none ? QStringList{QStringLiteral("Текст")} : QStringList())
                << piece;
        }
    }
    const QByteArray zeros = QByteArray("\xFF\xFE", 2) + QByteArray("T\0e\0\0\0x\0t\0", 10);
    EXPECT_FALSE(TextFileDecoder::decode(zeros).ok());
}

// Page breaks of an OpenDocument text come from paragraph and table styles,
// named (styles.xml) or automatic, inherited from their parents; white
// space collapses as the format says; notes, numbers and fields are left
// out.
TEST(ScriptFileReader, OpenDocumentStylesBreakPagesAndWhiteSpaceCollapses)
{
    const QByteArray styles = R"(<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
        xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
        xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"><office:styles>
        <style:style style:name="Chapter" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
        </office:styles></office:document-styles>)";
    const QByteArray content =
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
        xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
        xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
        xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"><office:automatic-styles>
        <style:style style:name="P1" style:family="paragraph" style:parent-style-name="Chapter"/>
        <style:style style:name="After" style:family="paragraph"><style:paragraph-properties fo:break-after="page"/></style:style>
        <style:style style:name="T1" style:family="table"><style:table-properties fo:break-before="page"/></style:style>
        </office:automatic-styles><office:body><office:text>
        <text:p>  Первый
            абзац<text:s text:c="2"/>и<text:tab/>табуляция<text:line-break/>строка<text:note><text:note-body><text:p>сноска</text:p></text:note-body></text:note></text:p>
        <text:h text:style-name="P1">Глава <text:page-number>7</text:page-number></text:h>
        <text:list><text:list-item><text:number>1.</text:number><text:p text:style-name="After">пункт</text:p></text:list-item></text:list>
        <text:p>После разрыва</text:p>
        <table:table table:style-name="T1"><table:table-row><table:table-cell><text:p>ячейка</text:p></table:table-cell></table:table-row></table:table>
        </office:text></office:body></office:document-content>)";
    const ScriptTextResult read = OpenDocumentText::read(piecesOf(content, 50), piecesOf(styles, 50));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.pages,
              QStringList({QStringLiteral("Первый абзац  и\tтабуляция\nстрока"), QStringLiteral("Глава\nпункт"),
                           QStringLiteral("После разрыва"), QStringLiteral("ячейка")}));
}

} // namespace
