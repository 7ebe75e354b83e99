/*
 * Builds small PPTX archives on disk with the command-line zip tool and checks the notes or the
 * error text that PresentationNotesExtractor::extractNotes returns for them. Test text goes
 * through para and notesXml to become slide XML, then through makeDeck or makeArchive to become an
 * archive, which a test may damage or extend before extraction. The fixture owns one temporary
 * root per test and points TMPDIR at an empty folder inside it, so that its teardown can detect
 * leftovers from any test. Tests that add entries to an archive rely on the staging folder of the
 * latest makeArchive call, so they must build the archive first.
 */
#include "core/PresentationNotesExtractor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <cstring>
#include <thread>

namespace {

using Error = PresentationNotesExtractor::ExtractionError;
using Limits = PresentationNotesExtractor::Limits;

// These texts are compared word for word, so a change of wording in the extractor has to be made
// here too. Content that is no usable archive gives kUnzipFailed, while a path that cannot be read
// at all gives kReadFailed.
const QString kUnzipFailed = QStringLiteral("Failed to extract notes: Could not unzip PPTX file.");
const QString kReadFailed = QStringLiteral("Failed to extract notes: Could not read PPTX file.");
const QString kNoNotes = QStringLiteral("No presenter notes found in this presentation.");

// A notes slide as PowerPoint writes it: the slide image, the notes body
// with the given paragraphs, and a slide-number placeholder.
QByteArray notesXml(const QString &bodyParagraphs, int slideNumber = 1)
{
    // The two arg calls run one after the other, and each fills the lowest-numbered marker still
    // present. A body that itself contained "%1" would therefore receive the slide number, so
    // bodies must not hold percent markers. The slide number sits in its own placeholder and must
    // never show up in an extracted note.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<p:notes xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
               "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
               "<p:cSld><p:spTree>"
               "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Slide Image\"/><p:cNvSpPr/>"
               "<p:nvPr><p:ph type=\"sldImg\"/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>"
               "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Notes\"/><p:cNvSpPr/>"
               "<p:nvPr><p:ph type=\"body\" idx=\"1\"/></p:nvPr></p:nvSpPr><p:spPr/>"
               "<p:txBody><a:bodyPr/><a:lstStyle/>%1</p:txBody></p:sp>"
               "<p:sp><p:nvSpPr><p:cNvPr id=\"4\" name=\"Slide Number\"/><p:cNvSpPr/>"
               "<p:nvPr><p:ph type=\"sldNum\" idx=\"5\"/></p:nvPr></p:nvSpPr><p:spPr/>"
               "<p:txBody><a:bodyPr/><a:p><a:fld id=\"{1}\" type=\"slidenum\"><a:t>%2</a:t></a:fld></a:p>"
               "</p:txBody></p:sp>"
               "</p:spTree></p:cSld></p:notes>")
        .arg(bodyParagraphs)
        .arg(slideNumber)
        .toUtf8();
}

// The text goes in unescaped, so callers write "&amp;" for an ampersand. The entity tests depend
// on this to place a raw reference such as "&b;" in a paragraph.
QString para(const QString &text)
{
    return QStringLiteral("<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>%1</a:t></a:r></a:p>").arg(text);
}

// Slide numbers start at 1 and carry no leading zeros, so sorting the names as text would put
// notesSlide10 before notesSlide2.
QString notesPath(int n)
{
    return QStringLiteral("ppt/notesSlides/notesSlide%1.xml").arg(n);
}

class PresentationNotesExtractorTest : public ::testing::Test
{
protected:
    // m_root was created before TMPDIR changes, so it lies in the regular temporary folder and
    // only later temporary files go to m_tmp. The old value has to be saved before it is
    // overwritten.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // The archive is read in memory: every test checks that nothing
        // lands in a temporary folder of our own.
        m_savedTmp = qgetenv("TMPDIR");
        m_tmp = m_root.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(m_tmp));
        qputenv("TMPDIR", m_tmp.toLocal8Bit());
        // Confirms that Qt follows the new variable. Otherwise the check for leftovers in TearDown
        // would look at a folder nobody uses and pass for no reason.
        ASSERT_EQ(QDir::tempPath(), m_tmp);
    }

    void TearDown() override
    {
        // Hidden and System widen the listing to dot files and to special entries such as broken
        // links, which a plain listing would leave out.
        EXPECT_TRUE(QDir(m_tmp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            << "working folder left behind";
        // A null value means the variable was not set before the test, which differs from being
        // set to an empty string, so it is removed rather than set to nothing.
        if (m_savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTmp);
    }

    // Entry names are stored relative to the folder zip runs in, so that folder decides what the
    // archive contains. If the archive already exists, zip adds to it and replaces entries of the
    // same name, which the link and climbing tests use to extend a finished archive.
    static void runZip(const QString &from, const QStringList &args)
    {
        QProcess zip;
        zip.setWorkingDirectory(from);
        zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y")} + args);
        // Also false when zip could not be started, so these tests need the tool on the search
        // path.
        EXPECT_TRUE(zip.waitForFinished(30000));
        EXPECT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
    }

    // Writes the files into a fresh staging folder and zips them (symbolic
    // links stored as links) into <name>; returns the archive's path.
    QString makeArchive(const QString &name, const QList<QPair<QString, QByteArray>> &files)
    {
        // The counter gives each archive its own folder, so files staged for an earlier archive
        // cannot slip into a later one. EXPECT is used throughout this method because the ASSERT
        // macros only work in functions that return void.
        m_stage = m_root.filePath(QStringLiteral("stage-%1").arg(++m_stageCount));
        EXPECT_TRUE(QDir().mkpath(m_stage));
        for (const auto &[path, content] : files) {
            const QString full = m_stage + u'/' + path;
            EXPECT_TRUE(QDir().mkpath(QFileInfo(full).path()));
            // The file is closed and flushed at the end of each loop pass, before zip reads the
            // folder.
            QFile f(full);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // The archive is written beside the staging folder, not in it, so zip does not find its
        // own output while walking the folder.
        const QString out = m_root.filePath(name);
        runZip(m_stage, {out, QStringLiteral(".")});
        return out;
    }

    // A null string leaves out that slide's notes part but keeps its number: with {"a", null, "b"}
    // the parts are notesSlide1 and notesSlide3. An empty string that is not null would still
    // create a part with an empty body.
    QString makeDeck(const QStringList &notes, const QString &name = QStringLiteral("deck.pptx"))
    {
        QList<QPair<QString, QByteArray>> files{{QStringLiteral("ppt/presentation.xml"), "<p:presentation/>"}};
        for (int i = 0; i < notes.size(); ++i) {
            if (!notes[i].isNull())
                files.append({notesPath(i + 1), notesXml(notes[i], i + 1)});
        }
        return makeArchive(name, files);
    }

    // Gives a null string on success, so comparing it with an expected error text also fails when
    // the extraction unexpectedly worked.
    static QString errorText(const PresentationNotesExtractor::Result &result)
    {
        return result.error ? result.error->errorDescription() : QString();
    }

    // Removes the whole tree when the fixture is destroyed. That happens after TearDown, so m_tmp
    // still exists when it is inspected.
    QTemporaryDir m_root;
    QString m_tmp;
    QByteArray m_savedTmp;
    // Staging folder of the latest makeArchive call; tests place further files here before running
    // zip again.
    QString m_stage;
    int m_stageCount = 0;
};

TEST_F(PresentationNotesExtractorTest, NotesComeOutInSlideNumberOrderAndEmptyOrNumericNotesAreDropped)
{
    QStringList notes;
    // Twelve slides reach two-digit numbers, where ordering by name and ordering by number give
    // different results.
    for (int i = 1; i <= 12; ++i)
        notes.append(para(QStringLiteral("Note %1").arg(i)));
    notes[4] = QString();              // slide 5 has no notes part
    notes[6] = para(QStringLiteral("7"));  // a leftover slide number
    notes[8] = QStringLiteral("<a:p><a:endParaRPr/></a:p>");  // an empty notes body
    const auto result = PresentationNotesExtractor::extractNotes(makeDeck(notes));

    ASSERT_TRUE(result.ok()) << errorText(result).toStdString();
    // Dropped slides leave no gap, so a position in the list is not a slide number: "Note 6"
    // stands at index 4, since slide 5 is absent.
    EXPECT_EQ(result.notes,
              QStringList({"Note 1", "Note 2", "Note 3", "Note 4", "Note 6", "Note 8", "Note 10", "Note 11",
                           "Note 12"}));
}

TEST_F(PresentationNotesExtractorTest, ParagraphsRunsAndPlaceholdersMakeTheNoteText)
{
    struct Case
    {
        const char *what;
        QString body;
        QString expected;  // null: the note is dropped (no notes found)
    };
    const QString runs = QStringLiteral("<a:p><a:r><a:t>Hel</a:t></a:r><a:r><a:t>lo</a:t></a:r></a:p>");
    const QString lineBreak = QStringLiteral("<a:p><a:r><a:t>One</a:t></a:r><a:br/><a:r><a:t>Two</a:t></a:r></a:p>");
    const QString blank = QStringLiteral("<a:p/>");
    // Trimming applies to the whole note, not to each paragraph, which is why "A " keeps its
    // trailing space before the line break. The number check comes after trimming, so " +3 "
    // counts as a number. The twenty nines exceed the largest 64-bit value, about 1.8e19, so they
    // are kept as text.
    const Case cases[] = {
        {"two paragraphs give two lines", para("First") + para("Second"), "First\nSecond"},
        {"runs of a paragraph join", runs, "Hello"},
        {"a line break inside a paragraph", lineBreak, "One\nTwo"},
        {"blank paragraphs between text stay", para("A") + blank + para("B"), "A\n\nB"},
        {"blank edges and spaces are trimmed", blank + para("  A ") + para("B\t") + blank, "A \nB"},
        {"entities are decoded", para("Tom &amp; Jerry &lt;3"), "Tom & Jerry <3"},
        {"Cyrillic text", para(QStringLiteral("Привет, мир")), QStringLiteral("Привет, мир")},
        {"12 is dropped", para("12"), QString()},
        {"+3 is dropped", para(" +3 "), QString()},
        {"-4 is dropped", para("-4"), QString()},
        {"12. stays", para("12."), "12."},
        {"3a stays", para("3a"), "3a"},
        {"a number past 64 bits stays", para("99999999999999999999"), "99999999999999999999"},
        {"only blanks", blank + para("   "), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes to the same deck.pptx, and zip replaces its two entries each time.
        // This works because all cases have exactly one slide; an extra slide from an earlier case
        // would stay in the archive. Decks of different sizes in one test need different names.
        const auto result = PresentationNotesExtractor::extractNotes(makeDeck({c.body}));
        if (c.expected.isNull()) {
            EXPECT_EQ(errorText(result), kNoNotes);
        } else {
            ASSERT_TRUE(result.ok()) << errorText(result).toStdString();
            EXPECT_EQ(result.notes, QStringList{c.expected});
        }
    }
}

TEST_F(PresentationNotesExtractorTest, HeaderFooterDateNumberAndImagePlaceholdersAreNeverNotes)
{
    // Both values are filled in by a single arg call, so percent signs in the text would not be
    // taken for markers.
    auto shape = [](const QString &type, const QString &text) {
        return QStringLiteral("<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"%1\"/></p:nvPr></p:nvSpPr>"
                              "<p:txBody><a:p><a:r><a:t>%2</a:t></a:r></a:p></p:txBody></p:sp>")
            .arg(type, text);
    };
    QByteArray xml = notesXml(para("Body"));
    QString extra = shape("hdr", "Header") + shape("ftr", "Footer") + shape("dt", "1/1/2024")
                  + shape("sldImg", "Image") + shape("sldNum", "9")
                  // A plain text box on the notes page counts.
                  + QStringLiteral("<p:sp><p:txBody><a:p><a:r><a:t>Box</a:t></a:r></a:p></p:txBody></p:sp>");
    // The extra shapes go after the notes body, and text is collected in document order, hence
    // "Body\nBox". The archive holds just this notes part, so extraction also works without
    // ppt/presentation.xml.
    xml.replace("</p:spTree>", extra.toUtf8() + "</p:spTree>");
    const auto result = PresentationNotesExtractor::extractNotes(
        makeArchive(QStringLiteral("placeholders.pptx"), {{notesPath(1), xml}}));

    ASSERT_TRUE(result.ok()) << errorText(result).toStdString();
    EXPECT_EQ(result.notes, QStringList{QStringLiteral("Body\nBox")});
}

TEST_F(PresentationNotesExtractorTest, OnlyPptxInAnyCaseIsAccepted)
{
    const QString deck = makeDeck({para("Hello")});
    const QString upper = m_root.filePath(QStringLiteral("Deck.PPTX"));
    ASSERT_TRUE(QFile::copy(deck, upper));
    // Goes through the URL form of extractNotes, while the names below are passed as plain paths.
    const auto accepted = PresentationNotesExtractor::extractNotes(QUrl::fromLocalFile(upper));
    ASSERT_TRUE(accepted.ok()) << errorText(accepted).toStdString();
    EXPECT_EQ(accepted.notes, QStringList{QStringLiteral("Hello")});

    for (const char *name : {"Talk.key", "old.ppt", "notes.txt", "noextension"}) {
        SCOPED_TRACE(name);
        const QString path = m_root.filePath(QString::fromLatin1(name));
        // Each file is a byte-for-byte copy of a readable deck, so a refusal can only come from
        // the file name.
        ASSERT_TRUE(QFile::copy(deck, path));
        const auto result = PresentationNotesExtractor::extractNotes(path);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error->kind(), Error::Kind::unsupportedFormat);
        EXPECT_EQ(errorText(result), QStringLiteral("Unsupported file format. Please drop a .pptx or .key file."));
    }
}

TEST_F(PresentationNotesExtractorTest, DecksWithoutRealNotesReportNoNotes)
{
    const QString noFolder = makeArchive(QStringLiteral("plain.pptx"),
                                         {{QStringLiteral("ppt/slides/slide1.xml"), "<p:sld/>"}});
    // Slides 1, 2 and 4 hold nothing but numbers and slide 3 has no notes part, so a deck that
    // does have notes parts ends in the same error as one without them.
    const QString numbersOnly = makeDeck({para("1"), para("2"), QString(), para("4")}, QStringLiteral("numbers.pptx"));
    for (const QString &path : {noFolder, numbersOnly}) {
        SCOPED_TRACE(path.toStdString());
        const auto result = PresentationNotesExtractor::extractNotes(path);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error->kind(), Error::Kind::noNotesFound);
        EXPECT_EQ(errorText(result), kNoNotes);
    }
}

TEST_F(PresentationNotesExtractorTest, DamagedArchivesFailWithTheUserTexts)
{
    const QString deck = makeDeck({para("Hello"), para("World")});
    QFile full(deck);
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray bytes = full.readAll();

    const QString notZip = m_root.filePath(QStringLiteral("text.pptx"));
    const QString truncated = m_root.filePath(QStringLiteral("truncated.pptx"));
    // A zip keeps its central directory at the end, so cutting the file in half removes the index
    // of entries while leaving a valid start.
    for (const auto &[path, content] : {std::pair{notZip, QByteArray("just some text, not an archive\n")},
                                        std::pair{truncated, bytes.left(bytes.size() / 2)}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    const struct
    {
        QString path;
        QString expected;
    } cases[] = {
        {notZip, kUnzipFailed},
        {truncated, kUnzipFailed},
        {m_root.filePath(QStringLiteral("missing.pptx")), kReadFailed},
    };
    // A web address is never fetched or mistaken for a local path.
    const QString local = m_root.filePath(QStringLiteral("web.pptx"));
    // The file really exists under the path used in the URL and is not an archive. Had the
    // extractor opened it as a local file, the error would be kUnzipFailed, so kReadFailed shows
    // that it was not touched.
    ASSERT_TRUE(QFile::copy(notZip, local));
    EXPECT_EQ(errorText(PresentationNotesExtractor::extractNotes(QUrl(QStringLiteral("https://example.org") + local))),
              kReadFailed);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto result = PresentationNotesExtractor::extractNotes(c.path);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error->kind(), Error::Kind::extractionFailed);
        EXPECT_EQ(errorText(result), c.expected);
    }
}

// A damaged notes slide costs only what follows its fault: its paragraphs
// finished before the fault are its note, and every other slide imports as
// usual. A DTD is no fault, but an entity is never expanded.
TEST_F(PresentationNotesExtractorTest, ADamagedSlideKeepsItsTextUpToTheFault)
{
    const QByteArray cutOff = notesXml(para("Kept") + para("Cut off here"), 2);
    // The cut falls inside the second paragraph, right after "Cut ". That paragraph is never
    // closed, so its text is lost and only "Kept" remains.
    const QByteArray truncated = cutOff.left(cutOff.indexOf("off here"));
    const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    auto withDoctype = [&header](const QByteArray &xml, const QByteArray &doctype) {
        QByteArray changed = xml;
        // The header has to match the first line of notesXml byte for byte. If the two drifted
        // apart, nothing would be replaced and the slides would be tested without their DTD.
        changed.replace(header, header + doctype);
        return changed;
    };
    // A DTD that declares nothing to expand, as some tools write it.
    const QByteArray plainDtd =
        withDoctype(notesXml(para("With a DTD"), 3), "<!DOCTYPE p:notes [<!ELEMENT p:notes ANY>]>");
    // Entities nested to blow up: reading stops at the first reference.
    const QByteArray expanding =
        withDoctype(notesXml(para("Before the entity") + para("&b;") + para("After the entity"), 4),
                    "<!DOCTYPE p:notes [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>");
    // A reference that the document cannot resolve is no text either.
    const QByteArray unresolved = withDoctype(notesXml(para("Outside &ext; entity") + para("Lost"), 5),
                                              "<!DOCTYPE p:notes SYSTEM \"notes.dtd\">");
    const QString archive = makeArchive(QStringLiteral("damaged.pptx"), {{notesPath(1), notesXml(para("Fine"), 1)},
                                                                         {notesPath(2), truncated},
                                                                         {notesPath(3), plainDtd},
                                                                         {notesPath(4), expanding},
                                                                         {notesPath(5), unresolved},
                                                                         {notesPath(6), "not XML at all"},
                                                                         {notesPath(7), notesXml(para("Last"), 7)}});

    const auto result = PresentationNotesExtractor::extractNotes(archive);

    ASSERT_TRUE(result.ok()) << errorText(result).toStdString();
    // Seven slides give five notes. Slide 5 adds nothing, because its reference stands inside the
    // first paragraph and even "Outside " belongs to an unfinished one; slide 6 has no paragraph
    // at all.
    EXPECT_EQ(result.notes, QStringList({"Fine", "Kept", "With a DTD", "Before the entity", "Last"}));
    // Nothing of an entity's replacement text reaches a page.
    for (const QString &note : result.notes)
        EXPECT_FALSE(note.contains(QStringLiteral("aaaa"))) << note.toStdString();

    // A deck whose only slide is damaged before any paragraph has no notes.
    const QString nothing = makeArchive(QStringLiteral("nothing.pptx"), {{notesPath(1), truncated.left(200)}});
    EXPECT_EQ(errorText(PresentationNotesExtractor::extractNotes(nothing)), kNoNotes);
}

TEST_F(PresentationNotesExtractorTest, EntryClimbingOutOfTheFolderFailsAndWritesNothingOutside)
{
    const QString archive = makeArchive(QStringLiteral("climb.pptx"), {{notesPath(1), notesXml(para("Hello"))}});
    // zip keeps "../../x" as the stored name when run from two levels down.
    const QString down = m_stage + QStringLiteral("/a/b");
    ASSERT_TRUE(QDir().mkpath(down));
    QFile escaped(m_stage + QStringLiteral("/x"));
    ASSERT_TRUE(escaped.open(QIODevice::WriteOnly));
    escaped.write("escaped");
    escaped.close();
    runZip(down, {archive, QStringLiteral("../../x")});
    const auto result = PresentationNotesExtractor::extractNotes(archive);

    // One climbing entry fails the whole import, even though the archive also holds a readable
    // note. Symbolic links are treated more mildly and merely skipped.
    EXPECT_EQ(errorText(result), kUnzipFailed);
    // The working folder lies in <root>/tmp; "../../x" from there is <root>/x.
    EXPECT_FALSE(QFileInfo::exists(m_root.filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFileInfo::exists(m_tmp + QStringLiteral("/x")));
}

TEST_F(PresentationNotesExtractorTest, SymbolicLinkEntriesAreSkipped)
{
    // A link entry that points at a notes file outside the archive must not be read.
    const QString secret = m_root.filePath(QStringLiteral("secret.xml"));
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(notesXml(para("Secret")));
    f.close();
    const QString out = makeArchive(QStringLiteral("links.pptx"), {{notesPath(1), notesXml(para("Visible"))}});
    const QString link = m_stage + u'/' + notesPath(2);
    ASSERT_TRUE(QFile::link(secret, link));
    // The -y option in runZip matters here: without it zip would follow the link and store the
    // secret text as an ordinary file, and the test would no longer cover links.
    runZip(m_stage, {out, notesPath(2)});
    const auto result = PresentationNotesExtractor::extractNotes(out);
    ASSERT_TRUE(result.ok()) << errorText(result).toStdString();
    EXPECT_EQ(result.notes, QStringList{QStringLiteral("Visible")});
}

TEST_F(PresentationNotesExtractorTest, AnEntryNameUsedTwiceFailsTheImport)
{
    // Two entries renamed to one name, as only a crafted archive has them.
    const QString two = makeArchive(QStringLiteral("two.pptx"),
                                    {{notesPath(1), notesXml(para("First"))}, {notesPath(2), notesXml(para("Second"))}});
    QFile in(two);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    in.close();
    // The name occurs once in the local header and once in the central directory. Both names have
    // the same length, so replacing one with the other moves no offsets, and the checksums cover
    // only the contents.
    ASSERT_EQ(bytes.count(notesPath(2).toLatin1()), 2);
    bytes.replace(notesPath(2).toLatin1(), notesPath(1).toLatin1());
    const QString twice = m_root.filePath(QStringLiteral("twice.pptx"));
    QFile out(twice);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    EXPECT_EQ(errorText(PresentationNotesExtractor::extractNotes(twice)), kUnzipFailed);
}

// Rewrites the uncompressed size of one entry in its local header and in
// the central directory, as a hostile archive would.
QByteArray withDeclaredSize(QByteArray zip, const QByteArray &name, quint32 size)
{
    // Zip fields are little-endian, so the lowest byte goes first: 100 is written as 64 00 00 00
    // in hexadecimal. The lambdas work on the by-value parameter, so the caller's bytes stay as
    // they were.
    auto put32 = [&zip](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char((value >> (8 * i)) & 0xff);
    };
    // The casts to uchar keep bytes of 0x80 and above from being sign-extended where char is
    // signed.
    auto get16 = [&zip](qsizetype at) { return quint16(uchar(zip[at]) | (uchar(zip[at + 1]) << 8)); };
    int patched = 0;
    // In a local header the uncompressed size is at offset 22, the name length at 26 and the name
    // at 30. The compressed size is left alone, so the entry's data can still be located.
    for (qsizetype i = 0; (i = zip.indexOf("PK\x03\x04", i)) >= 0; i += 4) {
        if (zip.mid(i + 30, get16(i + 26)) == name) {
            put32(i + 22, size);
            ++patched;
        }
    }
    // The central directory record holds the same fields at offsets 24, 28 and 46.
    for (qsizetype i = 0; (i = zip.indexOf("PK\x01\x02", i)) >= 0; i += 4) {
        if (zip.mid(i + 46, get16(i + 28)) == name) {
            put32(i + 24, size);
            ++patched;
        }
    }
    // One hit in each place. Any other count means the name was not found or the signature search
    // matched unrelated bytes.
    EXPECT_EQ(patched, 2);
    return zip;
}

TEST_F(PresentationNotesExtractorTest, ZipBombsAreStopped)
{
    Limits limits;
    limits.maxEntryBytes = 64 * 1024;
    limits.maxTotalBytes = 160 * 1024;

    // Pads a notes slide with a comment so its size is what we want; zeros
    // compress to almost nothing.
    auto padded = [](const QString &text, qsizetype bytes) {
        // A comment after the root element is still well-formed XML, so only the size can cause a
        // refusal.
        QByteArray xml = notesXml(para(text));
        xml.append("<!--").append(QByteArray(bytes, 'a')).append("-->");
        return xml;
    };

    // One honest oversized entry is skipped; the rest still imports.
    const auto skipped = PresentationNotesExtractor::extractNotes(
        makeArchive(QStringLiteral("big-entry.pptx"),
                    {{notesPath(1), notesXml(para("Small"))}, {notesPath(2), padded("Huge", 200 * 1024)}}),
        limits);
    // The skipped entry alone, at 200 KiB, is larger than the 160 KiB total, so the import
    // succeeds only because skipped entries do not count towards the total.
    ASSERT_TRUE(skipped.ok()) << errorText(skipped).toStdString();
    EXPECT_EQ(skipped.notes, QStringList{QStringLiteral("Small")});

    // Many entries under the per-entry cap that add up past the total.
    QList<QPair<QString, QByteArray>> many;
    for (int i = 1; i <= 4; ++i)
        many.append({notesPath(i), padded(QStringLiteral("N%1").arg(i), 60 * 1024)});
    const auto tooMuch = PresentationNotesExtractor::extractNotes(
        makeArchive(QStringLiteral("many.pptx"), many), limits);
    EXPECT_EQ(errorText(tooMuch), kUnzipFailed);

    // An entry whose headers claim 100 bytes but inflates to 2 MiB.
    const QString honest = makeArchive(QStringLiteral("liar-src.pptx"),
                                       {{notesPath(1), padded("Liar", 2 * 1024 * 1024)}});
    QFile src(honest);
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    const QString liar = m_root.filePath(QStringLiteral("liar.pptx"));
    QFile out(liar);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The claimed 100 bytes fit both limits, so a check of the declared sizes alone would let the
    // entry through. The mismatch must be noticed while inflating, and it fails the archive
    // instead of skipping the entry.
    out.write(withDeclaredSize(src.readAll(), notesPath(1).toLatin1(), 100));
    out.close();
    const auto lied = PresentationNotesExtractor::extractNotes(liar, limits);
    EXPECT_EQ(errorText(lied), kUnzipFailed);
}

// Each entry is read with a buffer the size of the entry, not of the cap: a
// cap far beyond the memory of any machine still reads a deck with as many
// slides as the limits allow, every note in slide order.
TEST_F(PresentationNotesExtractorTest, ThousandsOfSlidesReadWithBuffersSizedToTheirEntries)
{
    Limits limits;
    // The cast comes before the shift because shifting a plain int by 40 would overflow. The caps
    // are 1 TiB per entry and 2 TiB in total.
    limits.maxEntryBytes = qint64(1) << 40;
    limits.maxTotalBytes = qint64(1) << 41;
    QStringList notes;
    // Uses the default maxEntries, which must be at least 2500 for the check at index 2499. The
    // deck also contains ppt/presentation.xml and is still accepted, so that file does not count
    // towards the limit.
    for (int i = 1; i <= limits.maxEntries; ++i)
        notes.append(para(QStringLiteral("Note %1").arg(i)));
    const auto result = PresentationNotesExtractor::extractNotes(makeDeck(notes), limits);
    ASSERT_TRUE(result.ok()) << errorText(result).toStdString();
    ASSERT_EQ(result.notes.size(), limits.maxEntries);
    EXPECT_EQ(result.notes.first(), QStringLiteral("Note 1"));
    EXPECT_EQ(result.notes.at(2499), QStringLiteral("Note 2500"));
    EXPECT_EQ(result.notes.last(), QStringLiteral("Note %1").arg(limits.maxEntries));

    // One entry more than the limit refuses the deck.
    notes.append(para(QStringLiteral("One too many")));
    EXPECT_EQ(errorText(PresentationNotesExtractor::extractNotes(makeDeck(notes, QStringLiteral("more.pptx")), limits)),
              kUnzipFailed);
}

TEST_F(PresentationNotesExtractorTest, RunsOffTheMainThread)
{
    const QString deck = makeDeck({para("Background")});
    PresentationNotesExtractor::Result result;
    // A plain std::thread has no Qt event loop, so extraction must not depend on one. The result
    // is read only after join, which makes the access from this thread well ordered.
    std::thread worker([&] { result = PresentationNotesExtractor::extractNotes(deck); });
    worker.join();
    ASSERT_TRUE(result.ok()) << errorText(result).toStdString();
    EXPECT_EQ(result.notes, QStringList{QStringLiteral("Background")});
}

} // namespace
