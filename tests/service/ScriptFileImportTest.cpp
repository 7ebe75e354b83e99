#include "common/ServiceHarness.h"

#include "core/LongParagraphs.h"
#include "core/ScriptDocument.h"
#include "core/ScriptLimits.h"
#include "service/DocumentDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "common/TestSupport.h"

namespace {

const QString kFixtures = QStringLiteral(PELQUIN_FIXTURES_DIR "/documents/");

// A fixture copied into the harness's own folder, under another name when
// given.
QString copyFixture(ServiceHarness &h, const QString &name, const QString &as = {})
{
    const QString path = h.path(as.isEmpty() ? name : as);
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(kFixtures + name, path)) << name.toStdString();
    return path;
}

bool waitForPages(ServiceHarness &h, const QStringList &before)
{
    return QTest::qWaitFor([&] { return h.service->pages() != before || !h.dialogs->alerts.empty(); },
                           pelquin::test::deadlineMs);
}

// Each kind of file opened through the open panel becomes a script that
// counts as unchanged and has no document of its own: the header says where
// it came from (and its charset when that was not UTF-8), it is the first
// of the recent documents, and Save As proposes its name as a document in
// its folder.
TEST(ScriptFileImport, EachKindOpensThroughThePanelAsAnUnchangedScript)
{
    const struct
    {
        const char *file;
        int pages;
        const char *charset;
    } cases[] = {
        {"script-cp1251.txt", 2, "Windows-1251"},
        {"script-koi8r.txt", 2, "KOI8-R"},
        {"script-cp866.txt", 2, "CP866"},
        {"script-utf8.txt", 2, ""},
        {"script.md", 3, ""},
        {"script.docx", 3, ""},
        {"script.odt", 3, ""},
        {"script.pdf", 3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ServiceHarness h;
        const QString path = copyFixture(h, QLatin1String(c.file));
        h.dialogs->openAnswers.push_back(path);
        h.service->openFile();
        // Read on a worker; meanwhile the file being read is known.
        EXPECT_EQ(h.service->documents().readingFrom(), path);
        ASSERT_TRUE(waitForPages(h, {QString()}));
        ASSERT_TRUE(h.dialogs->alerts.empty()) << h.dialogs->alerts[0].informativeText.toStdString();
        EXPECT_TRUE(h.service->documents().readingFrom().isEmpty());
        EXPECT_EQ(h.service->pages().size(), c.pages);
        EXPECT_TRUE(h.service->pages().first().startsWith(QStringLiteral("Добрый вечер"))
                    || h.service->pages().first().startsWith(QStringLiteral("Доклад")));
        EXPECT_FALSE(h.service->hasUnsavedChanges());
        EXPECT_TRUE(h.service->currentFileURL().isEmpty());
        EXPECT_EQ(h.service->documents().importedFrom(), path);
        EXPECT_EQ(h.service->documents().importedCharset(), QLatin1String(c.charset));
        EXPECT_EQ(h.service->documents().recentDocuments().value(0), path);
        // Nothing to lose: opening another file asks nothing.
        EXPECT_TRUE(h.service->confirmDiscardIfNeeded());
        EXPECT_EQ(h.dialogs->unsavedQuestions, 0);

        const QString saved = h.path(QStringLiteral("script.quorbell"));
        h.dialogs->saveAnswers.push_back(saved);
        ASSERT_TRUE(h.service->saveFile());
        EXPECT_EQ(h.dialogs->lastSaveFolder, QDir(h.dir.path()).absolutePath());
        EXPECT_EQ(h.dialogs->lastProposedName, QFileInfo(path).completeBaseName() + QStringLiteral(".quorbell"));
        EXPECT_EQ(ScriptDocument::read(saved).pages, h.service->pages());
        // Saved, it is a document of its own.
        EXPECT_TRUE(h.service->documents().importedFrom().isEmpty());
        EXPECT_EQ(h.service->currentFileURL(), QUrl::fromLocalFile(saved));
    }
}

// The desktop's hand-over (a second process, "Open with") and the recent
// documents open a Word file as the panel does; the recent list reopens it
// from the file, so a changed file gives its new text.
TEST(ScriptFileImport, TheDesktopAndTheRecentDocumentsOpenAWordFile)
{
    ServiceHarness h;
    const QString docx = copyFixture(h, QStringLiteral("script.docx"), QStringLiteral("Доклад.DOCX"));
    ASSERT_TRUE(h.service->openDocumentFromDesktop(QUrl::fromLocalFile(docx)));
    ASSERT_TRUE(waitForPages(h, {QString()}));
    EXPECT_EQ(h.service->pages().size(), 3);
    EXPECT_FALSE(h.service->hasUnsavedChanges());

    const QString md = h.path(QStringLiteral("notes.md"));
    ASSERT_TRUE(pelquin::test::writeFile(md, "# Заметки\n\nТекст заметок.\n"));
    const QStringList fromWord = h.service->pages();
    ASSERT_TRUE(h.service->documents().openRecentDocument(md));
    ASSERT_TRUE(waitForPages(h, fromWord));
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Заметки\nТекст заметок.")});
    EXPECT_EQ(h.service->documents().recentDocuments().mid(0, 2), QStringList({md, docx}));

    const QStringList fromNotes = h.service->pages();
    ASSERT_TRUE(h.service->documents().openRecentDocument(docx));
    ASSERT_TRUE(waitForPages(h, fromNotes));
    EXPECT_EQ(h.service->pages(), fromWord);
    EXPECT_EQ(h.service->documents().recentDocuments().mid(0, 2), QStringList({docx, md}));
}

// A file that cannot be read, or whose text is over the script's limits,
// leaves the script as it was and says why, naming the file.
TEST(ScriptFileImport, AFileThatCannotBeTakenLeavesTheScriptAndSaysWhy)
{
    ServiceHarness h;
    h.service->setPages({QStringLiteral("Текущий сценарий")});
    h.dialogs->unsavedAnswers.assign(4, DocumentDialogs::UnsavedChoice::discard);
    const QString cut = h.path(QStringLiteral("Сломанный.docx"));
    ASSERT_TRUE(
        pelquin::test::writeFile(cut, pelquin::test::readFile(kFixtures + QStringLiteral("script.docx")).left(3000)));
    QByteArray pages;
    for (int i = 0; i < 1001; ++i)
        pages += "Страница\f";
    const QString many = h.path(QStringLiteral("many.txt"));
    ASSERT_TRUE(pelquin::test::writeFile(many, pages));
    const QString locked = copyFixture(h, QStringLiteral("locked.pdf"));

    const struct
    {
        QString path;
        QString title;
        QString says;
    } cases[] = {
        {cut, QStringLiteral("Не удалось открыть файл"), QStringLiteral("«Сломанный.docx» повреждён")},
        {locked, QStringLiteral("Не удалось открыть файл"), QStringLiteral("«locked.pdf» защищён паролем")},
        {many, QStringLiteral("Документ слишком большой"), ScriptLimits::groupedNumber(ScriptLimits::maxPages)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        h.dialogs->alerts.clear();
        h.dialogs->openAnswers.push_back(c.path);
        h.service->openFile();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.dialogs->alerts.empty(); }, pelquin::test::deadlineMs));
        EXPECT_EQ(h.dialogs->alerts[0].message, c.title);
        EXPECT_TRUE(h.dialogs->alerts[0].informativeText.contains(c.says))
            << h.dialogs->alerts[0].informativeText.toStdString();
        EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Текущий сценарий")});
        EXPECT_TRUE(h.service->documents().importedFrom().isEmpty());
        EXPECT_FALSE(h.service->documents().recentDocuments().contains(c.path));
    }
}

// Opening is not editing: a document or an imported file whose long
// paragraphs were broken as they came in is not marked unsaved, so nothing
// asks to save what the user never changed; the document on disk keeps its
// bytes until the user saves, also after the program starts again.
TEST(ScriptFileImport, BrokenLongParagraphsOfAnOpenedFileAreNotUnsavedChanges)
{
    const QString paragraph = QStringLiteral("Длинный абзац без конца и края, слово за словом. ").repeated(400);
    ASSERT_TRUE(LongParagraphs::hasLongParagraph(paragraph));
    ServiceHarness h;
    const QString document = h.path(QStringLiteral("longpara.quorbell"));
    ASSERT_FALSE(ScriptDocument::write(document, {paragraph, QStringLiteral("Вторая")}));
    const QByteArray bytes = pelquin::test::readFile(document);
    const QString text = h.path(QStringLiteral("longpara.txt"));
    ASSERT_TRUE(pelquin::test::writeFile(text, paragraph.toUtf8() + "\f" + QByteArray("Вторая")));

    for (const QString &path : {document, text}) {
        SCOPED_TRACE(path.toStdString());
        const QStringList before = h.service->pages();
        h.dialogs->openAnswers.push_back(path);
        h.service->openFile();
        ASSERT_TRUE(waitForPages(h, before));
        EXPECT_FALSE(LongParagraphs::hasLongParagraph(h.service->pages().first()));
        EXPECT_FALSE(h.service->hasUnsavedChanges());
        EXPECT_TRUE(h.service->confirmDiscardIfNeeded());
        EXPECT_EQ(h.dialogs->unsavedQuestions, 0);
    }
    EXPECT_EQ(pelquin::test::readFile(document), bytes);

    // The document again, then a start over the draft kept at the quit.
    h.dialogs->openAnswers.push_back(document);
    h.service->openFile();
    ASSERT_EQ(h.service->currentFileURL(), QUrl::fromLocalFile(document));
    h.restart();
    EXPECT_EQ(h.service->currentFileURL(), QUrl::fromLocalFile(document));
    EXPECT_FALSE(LongParagraphs::hasLongParagraph(h.service->pages().first()));
    EXPECT_FALSE(h.service->hasUnsavedChanges());
    EXPECT_EQ(h.service->scriptPages().untoldParagraphBreaks(), 0);
    EXPECT_EQ(pelquin::test::readFile(document), bytes);

    // Saving writes the pages as they are now.
    ASSERT_TRUE(h.service->saveFile());
    EXPECT_EQ(ScriptDocument::read(document).pages, h.service->pages());
}

// An import the user did not change is still unchanged after the program
// starts again over its draft (nothing asks to save it at the next quit),
// and still names the file it came from; once changed, it is an unsaved
// script like any other.
TEST(ScriptFileImport, AnUnchangedImportStaysUnchangedAfterARestart)
{
    ServiceHarness h;
    const QString path = copyFixture(h, QStringLiteral("script-cp1251.txt"));
    h.dialogs->openAnswers.push_back(path);
    h.service->openFile();
    ASSERT_TRUE(waitForPages(h, {QString()}));
    ASSERT_TRUE(h.dialogs->alerts.empty());
    const QStringList imported = h.service->pages();

    h.restart();
    EXPECT_EQ(h.service->pages(), imported);
    EXPECT_FALSE(h.service->hasUnsavedChanges());
    EXPECT_TRUE(h.service->currentFileURL().isEmpty());
    EXPECT_EQ(h.service->documents().importedFrom(), path);
    EXPECT_EQ(h.service->documents().importedCharset(), QStringLiteral("Windows-1251"));
    EXPECT_TRUE(h.service->confirmDiscardIfNeeded(DocumentController::DiscardFor::closing));
    EXPECT_EQ(h.dialogs->unsavedQuestions, 0);

    // And again: the record is kept from start to start.
    h.restart();
    EXPECT_FALSE(h.service->hasUnsavedChanges());

    h.service->setPages({imported.first() + QStringLiteral(" Дописано."), imported.at(1)});
    h.restart();
    EXPECT_TRUE(h.service->hasUnsavedChanges());
    EXPECT_TRUE(h.service->documents().importedFrom().isEmpty());
}

// Save As proposes the document's own name in its folder; for a new script,
// the default name in the folder last used.
TEST(ScriptFileImport, SaveAsProposesTheDocumentsOwnNameInItsFolder)
{
    ServiceHarness h;
    ASSERT_TRUE(QDir().mkpath(h.path(QStringLiteral("talks"))));
    const QString document = h.path(QStringLiteral("talks/Второй доклад.quorbell"));
    ASSERT_FALSE(ScriptDocument::write(document, {QStringLiteral("Текст")}));
    h.service->documents().openFileAtURL(QUrl::fromLocalFile(document));
    h.service->saveFileAs();
    EXPECT_EQ(h.dialogs->lastSaveFolder, QDir(h.path(QStringLiteral("talks"))).absolutePath());
    EXPECT_EQ(h.dialogs->lastProposedName, QStringLiteral("Второй доклад.quorbell"));

    // A new script: the folder last used, the default name.
    ServiceHarness fresh;
    fresh.store.setString(QStringLiteral("lastDocumentURL"), document);
    fresh.service->setPages({QStringLiteral("Новый сценарий")});
    fresh.service->saveFileAs();
    EXPECT_EQ(fresh.dialogs->lastSaveFolder, QDir(h.path(QStringLiteral("talks"))).absolutePath());
    EXPECT_EQ(fresh.dialogs->lastProposedName, QStringLiteral("Untitled.quorbell"));
}

// The real save panel starts in the document's folder with its name
// filled in; without a folder to start in, in the user's documents (or
// home), never in the folder the program was started from.
TEST(ScriptFileImport, TheSavePanelShowsTheProposedNameInItsFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString start = QDir(QDir(documents).exists() ? documents : QDir::homePath()).absolutePath();
    ASSERT_NE(QDir::currentPath(), start);
    const struct
    {
        QString folder;
        QString shows;
    } cases[] = {{dir.path(), QDir(dir.path()).absolutePath()}, {QString(), start}};
    WidgetDocumentDialogs dialogs;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        QString shownFolder;
        QString shownName;
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(QTest::qWaitFor(
                [] { return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()) != nullptr; },
                pelquin::test::deadlineMs));
            auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            shownFolder = panel->directory().absolutePath();
            if (auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                shownName = name->text();
            panel->reject();
        });
        EXPECT_FALSE(dialogs.chooseFileToSave(c.folder, QStringLiteral("Второй доклад.quorbell")));
        EXPECT_EQ(shownFolder, c.shows);
        EXPECT_EQ(shownName, QStringLiteral("Второй доклад.quorbell"));
    }
}

} // namespace
