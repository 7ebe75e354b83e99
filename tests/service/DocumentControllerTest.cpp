/*
 * Drives the document service through scripted dialogs and real files, checking what open, save
 * and discard leave in memory, on disk and in the recorded questions and alerts. Each case builds
 * its own harness, queues the answers a user would give, calls the service and then reads the
 * counters and the file bytes. Answers are used up in order, and a dialog with nothing queued
 * behaves as cancelled, so they must be queued before the call that asks. Short documents are in
 * place when the open call returns, while long ones arrive through the event loop, so those cases
 * wait for a visible result before checking.
 */
#include "common/ServiceHarness.h"

#include "core/ScriptDocument.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThreadPool>

#include <csignal>
#include <sys/resource.h>
#include "common/TestSupport.h"

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so the result tells
// something only when compared with bytes that are not empty. Existence is checked separately with
// QFile::exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates, so this replaces the whole content, which is how the tests play another
// program editing a document. A failed ASSERT returns from this helper only: the calling test is
// marked failed but goes on running.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}



// Files larger than the limit cannot be written while it holds (as root too).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The old limit is kept whole because the destructor puts it back, and because the new one
        // is built from it with the hard limit unchanged.
        getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that the code under test can report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Only the soft limit is lowered. A process without privileges could not raise a lowered
        // hard limit again, and the rest of the test run would stay restricted.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the signal handler, so there is no moment when the small
        // limit holds while SIGXFSZ can end the process.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST(DocumentControllerFile, RoundTripIsExactCompactUtf8)
{
    ServiceHarness h;
    // Covers what an encoder could alter: Cyrillic, quotes, both LF and CRLF, a page of spaces
    // only that must not be trimmed or dropped, and an emoji that takes two UTF-16 units in a
    // QString.
    const QStringList pages{QStringLiteral("Первая строка\nвторая \"в кавычках\"\r\n"), QStringLiteral("  "),
                            QStringLiteral("日本語 and emoji \U0001F600")};
    h.service->setPages(pages);
    // The last page is made current so that the other harness, which opens at page 0, shows that
    // the position is not carried by the document.
    h.service->setCurrentPageIndex(2);
    h.dialogs->saveAnswers.push_back(h.path(QStringLiteral("Talk.quorbell")));
    ASSERT_TRUE(h.service->saveFile());
    EXPECT_EQ(h.dialogs->lastProposedName, QStringLiteral("Untitled.quorbell"));
    EXPECT_FALSE(h.service->hasUnsavedChanges());
    EXPECT_EQ(readAll(h.path(QStringLiteral("Talk.quorbell"))),
              QStringLiteral("[\"Первая строка\\nвторая \\\"в кавычках\\\"\\r\\n\",\"  \",\"日本語 and emoji \U0001F600\"]")
                  .toUtf8());

    // A second harness has none of the first one's state, so what it shows after opening can only
    // have come from the file.
    ServiceHarness other;
    other.service->documents().openFileAtURL(QUrl::fromLocalFile(h.path(QStringLiteral("Talk.quorbell"))));
    EXPECT_EQ(other.service->pages(), pages);
    EXPECT_EQ(other.service->currentPageIndex(), 0);
    EXPECT_TRUE(other.service->readPages().isEmpty());
    EXPECT_FALSE(other.service->hasUnsavedChanges());
    EXPECT_TRUE(other.dialogs->alerts.empty());
    // The last document is stored as a cleaned local path, not as a file URL, and the recent list
    // holds the same form.
    EXPECT_EQ(other.store.string(QStringLiteral("lastDocumentURL")),
              QDir::cleanPath(h.path(QStringLiteral("Talk.quorbell"))));
    EXPECT_EQ(other.service->documents().recentDocuments().value(0), QDir::cleanPath(h.path(QStringLiteral("Talk.quorbell"))));
    // A second save goes to the same file without a panel.
    h.service->setPages({QStringLiteral("Changed")});
    ASSERT_TRUE(h.service->saveFile());
    EXPECT_EQ(h.dialogs->savePanels, 1);
    EXPECT_EQ(readAll(h.path(QStringLiteral("Talk.quorbell"))), QByteArray("[\"Changed\"]"));
}

TEST(DocumentControllerFile, FailedSaveLeavesTheOldFileIntact)
{
    ServiceHarness h;
    const QString file = h.path(QStringLiteral("Old.quorbell"));
    const QByteArray old = "[\"old page\"]";
    writeAll(file, old);
    h.service->documents().openFileAtURL(QUrl::fromLocalFile(file));
    // The encoded document is 4096 letters plus two brackets and two quotes, 4100 bytes, far over
    // the 64 allowed below, so the write must fail.
    h.service->setPages({QString(4096, QLatin1Char('x'))});
    {
        // The limit applies to the whole process, so it is held in its own scope and is gone
        // before the checks and any later file is written.
        FileSizeLimit limit(64);
        EXPECT_FALSE(h.service->saveFile());
    }
    EXPECT_EQ(readAll(file), old);
    ASSERT_EQ(h.dialogs->alerts.size(), 1u);
    EXPECT_EQ(h.dialogs->alerts[0].message, QStringLiteral("Failed to save file"));
    EXPECT_FALSE(h.dialogs->alerts[0].informativeText.isEmpty());
    EXPECT_TRUE(h.service->hasUnsavedChanges());
    // The saved pages are what unsaved changes are measured against. A failed save must not move
    // them, or the new text would count as stored.
    EXPECT_EQ(h.service->scriptPages().savedPages(), QStringList{QStringLiteral("old page")});
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(h.dir.path()).entryList({QStringLiteral("Old*")}, QDir::Files), QStringList{QStringLiteral("Old.quorbell")});
}

// Two copies of the program on one document, or another program that edits
// it: a save asks before it writes over what changed on disk since the
// document was opened or last saved; nothing changed, nothing is asked.
TEST(DocumentControllerFile, AFileChangedOnDiskIsNotWrittenOverWithoutAsking)
{
    using Choice = DocumentDialogs::ChangedFileChoice;
    const QByteArray theirs = "[\"Written by the other copy\"]";
    // Each answer gets a new harness, so the question counter starts at 0 and the file left by one
    // answer cannot affect the next.
    for (const Choice answer : {Choice::cancel, Choice::overwrite, Choice::saveAs}) {
        ServiceHarness h;
        const QString file = h.path(QStringLiteral("Talk.quorbell"));
        const QString other = h.path(QStringLiteral("Mine.quorbell"));
        writeAll(file, "[\"Opened\"]");
        ASSERT_TRUE(h.service->documents().openFileAtURL(QUrl::fromLocalFile(file)));
        h.service->setPages({QStringLiteral("Mine")});
        ASSERT_TRUE(h.service->saveFile());
        // The first save finds the file as it was opened, so it asks nothing. It also makes the
        // program's own bytes the state that the next save compares with.
        EXPECT_EQ(h.dialogs->changedFileQuestions, 0);

        writeAll(file, theirs);
        h.service->setPages({QStringLiteral("Mine, changed")});
        h.dialogs->changedFileAnswers.push_back(answer);
        // Queued for every answer, but only saveAs opens the panel that takes it. For cancel and
        // overwrite it stays unused.
        h.dialogs->saveAnswers.push_back(other);
        const bool saved = h.service->saveFile();
        EXPECT_EQ(h.dialogs->changedFileQuestions, 1);
        EXPECT_EQ(h.dialogs->lastMessage, QStringLiteral("Документ «Talk.quorbell» изменён другой программой"));
        switch (answer) {
        case Choice::cancel:
            EXPECT_FALSE(saved);
            EXPECT_EQ(readAll(file), theirs);
            EXPECT_TRUE(h.service->hasUnsavedChanges());
            break;
        case Choice::overwrite:
            EXPECT_TRUE(saved);
            EXPECT_EQ(readAll(file), "[\"Mine, changed\"]");
            // Written by us now: the next save asks nothing.
            h.service->setPages({QStringLiteral("Mine, again")});
            EXPECT_TRUE(h.service->saveFile());
            // The counter still stands at 1 from the first question, which shows that overwriting
            // also renewed the state the file is compared with.
            EXPECT_EQ(h.dialogs->changedFileQuestions, 1);
            break;
        case Choice::saveAs:
            EXPECT_TRUE(saved);
            EXPECT_EQ(readAll(file), theirs);
            EXPECT_EQ(readAll(other), "[\"Mine, changed\"]");
            // After saving under another name the new file becomes the current document, and the
            // other program's text stays in the old one.
            EXPECT_EQ(h.service->currentFileURL(), QUrl::fromLocalFile(other));
            break;
        }
    }
}

TEST(DocumentControllerFile, UnreadableDocumentsAreRefused)
{
    // The flag says whether an alert is expected. A wrong item type, an object, plain text and an
    // empty file are errors; an empty array is valid JSON without pages, so it is passed over
    // silently, yet the current script still stays.
    const std::pair<const char *, bool> cases[] = {
        {"[\"a\", 3]", true}, {"{\"pages\": []}", true}, {"not json", true}, {"", true}, {"[]", false},
    };
    for (const auto &[content, alert] : cases) {
        ServiceHarness h;
        h.service->setPages({QStringLiteral("Current")});
        const QString file = h.path(QStringLiteral("Bad.quorbell"));
        writeAll(file, content);
        h.service->documents().openFileAtURL(QUrl::fromLocalFile(file));
        EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Current")}) << content;
        EXPECT_TRUE(h.service->currentFileURL().isEmpty()) << content;
        // ASSERT is needed because the first alert is read next, and indexing an empty vector
        // would be undefined.
        ASSERT_EQ(h.dialogs->alerts.size(), alert ? 1u : 0u) << content;
        if (alert) {
            EXPECT_EQ(h.dialogs->alerts[0].message, QStringLiteral("Failed to open file"));
        }
    }
    ServiceHarness missing;
    missing.service->documents().openFileAtURL(QUrl::fromLocalFile(missing.path(QStringLiteral("none.quorbell"))));
    ASSERT_EQ(missing.dialogs->alerts.size(), 1u);
}

TEST(DocumentControllerQuestion, SaveAnswersTrueOnlyWhenWritten)
{
    enum class Outcome { cancelPanel, writeError, written };
    for (Outcome outcome : {Outcome::cancelPanel, Outcome::writeError, Outcome::written}) {
        ServiceHarness h;
        h.service->setPages({QStringLiteral("Unsaved work")});
        h.dialogs->unsavedAnswers.push_back(DocumentDialogs::UnsavedChoice::save);
        // The folder missing/dir does not exist, so the panel returns a name but the write fails.
        // This separates a failed write from a cancelled panel, where no name is queued at all.
        const QString target = outcome == Outcome::writeError ? h.path(QStringLiteral("missing/dir/x.quorbell"))
                                                              : h.path(QStringLiteral("x.quorbell"));
        if (outcome != Outcome::cancelPanel)
            h.dialogs->saveAnswers.push_back(target);
        // True lets the caller throw the current pages away, so it must follow the result of the
        // write and not merely the choice of Save.
        EXPECT_EQ(h.service->confirmDiscardIfNeeded(), outcome == Outcome::written) << int(outcome);
        EXPECT_EQ(QFile::exists(target), outcome == Outcome::written);
        EXPECT_EQ(h.service->hasUnsavedChanges(), outcome != Outcome::written);
    }
}

TEST(DocumentControllerQuestion, DiscardAndCancel)
{
    ServiceHarness h;
    EXPECT_TRUE(h.service->confirmDiscardIfNeeded()); // nothing to lose: no question
    EXPECT_EQ(h.dialogs->unsavedQuestions, 0);
    h.service->setPages({QStringLiteral("Work")});
    // The answers are taken in order: cancel gives false and leaves the work unsaved, so the
    // second call asks again and gets discard.
    h.dialogs->unsavedAnswers = {DocumentDialogs::UnsavedChoice::cancel, DocumentDialogs::UnsavedChoice::discard};
    EXPECT_FALSE(h.service->confirmDiscardIfNeeded());
    EXPECT_TRUE(h.service->confirmDiscardIfNeeded());
    EXPECT_EQ(h.dialogs->savePanels, 0);
}

TEST(DocumentControllerOpen, RestoredDraftAsksBeforeOpening)
{
    // The pages passed here are restored as a draft. They belong to no file, so they count as
    // unsaved before anything is typed.
    ServiceHarness h(ListeningMode::classic, {QStringLiteral("Draft text")});
    const QString file = h.path(QStringLiteral("Doc.quorbell"));
    writeAll(file, "[\"From file\"]");
    // The first openFile stops at the question and never reaches the panel, so this answer is
    // still queued when the second call needs it.
    h.dialogs->openAnswers.push_back(file);
    h.service->openFile(); // cancelled at the question: no panel
    EXPECT_EQ(h.dialogs->unsavedQuestions, 1);
    EXPECT_EQ(h.dialogs->openPanels, 0);
    h.dialogs->unsavedAnswers.push_back(DocumentDialogs::UnsavedChoice::discard);
    h.service->openFile();
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("From file")});
    // The next panel starts in the document's folder.
    h.service->openFile();
    // No file is queued for this third call, so its panel is cancelled, but the folder it was
    // offered has been recorded. The document just opened has no changes, so no question comes
    // first.
    EXPECT_EQ(h.dialogs->lastOpenFolder, QDir(h.dir.path()).absolutePath());
}

TEST(DocumentControllerOpen, KeynoteIsRefusedAndPresentationsAreImportedByExtension)
{
    ServiceHarness h;
    // The file is never created: the refusal comes from the extension alone, and the upper case
    // shows that case does not matter.
    h.dialogs->openAnswers.push_back(h.path(QStringLiteral("Deck.KEY")));
    h.service->openFile();
    ASSERT_EQ(h.dialogs->alerts.size(), 1u);
    EXPECT_EQ(h.dialogs->alerts[0].style, DocumentDialogs::AlertStyle::informational);
    EXPECT_EQ(h.dialogs->alerts[0].message, QStringLiteral("Keynote files can't be imported directly"));
    EXPECT_EQ(h.dialogs->alerts[0].informativeText,
              QStringLiteral("Please export your Keynote presentation as PowerPoint (.pptx) first:\n\nIn Keynote: File "
                             "\u2192 Export To \u2192 PowerPoint"));

    // Not a real archive: the import runs on a worker and reports its failure.
    const QString deck = h.path(QStringLiteral("Deck.PPTX"));
    writeAll(deck, "not a zip");
    h.dialogs->openAnswers.push_back(deck);
    h.service->openFile();
    // The Keynote alert is still in the list, so the import's own failure is the second one.
    // Waiting runs the event loop, through which the worker's result arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.dialogs->alerts.size() == 2; }, pelquin::test::deadlineMs));
    EXPECT_EQ(h.dialogs->alerts[1].message, QStringLiteral("Import Error"));
    // A new script is one empty page, not an empty list, and the failed import has left it so.
    EXPECT_EQ(h.service->pages(), QStringList{QString()});
}

TEST(DocumentControllerOpen, DesktopDocumentAsksFirstAndIsRefusedWhileReading)
{
    ServiceHarness h;
    const QString file = h.path(QStringLiteral("Doc.quorbell"));
    writeAll(file, "[\"From desktop\"]");
    h.service->setPages({QStringLiteral("Unsaved")});
    ASSERT_TRUE(h.service->readCurrentPage());
    EXPECT_FALSE(h.service->openDocumentFromDesktop(QUrl::fromLocalFile(file)));
    // During a reading the request is refused before the unsaved text is considered, so the user
    // is not asked a question whose answer could change nothing.
    EXPECT_EQ(h.dialogs->unsavedQuestions, 0);
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Unsaved")});
    // The reading must be over before the next attempt, or it would be refused for the same reason
    // and never reach the question.
    ASSERT_TRUE(closeSessionForTest(*h.service));

    EXPECT_FALSE(h.service->openDocumentFromDesktop(QUrl::fromLocalFile(file))); // Cancel
    EXPECT_EQ(h.dialogs->unsavedQuestions, 1);
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Unsaved")});
    h.dialogs->unsavedAnswers.push_back(DocumentDialogs::UnsavedChoice::discard);
    EXPECT_TRUE(h.service->openDocumentFromDesktop(QUrl::fromLocalFile(file)));
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("From desktop")});
}

// A long document is read on a worker: the window goes on answering, the
// pages arrive when it is done, a broken one shows the same alert, typing
// meanwhile is kept, and of two opens only the later one lands.
TEST(DocumentControllerOpen, LongDocumentIsReadOffTheWindowsThread)
{
    ServiceHarness h;
    h.service->setPages({QStringLiteral("Current")});
    // Two bytes a letter, lines of a hundred characters: past the size read
    // on a worker, within the script's length limit.
    const QString longPage =
        (QString(99, QChar(u'ж')) + u'\n').repeated(int(DocumentController::backgroundReadSize / 199 + 1));
    const QString file = h.path(QStringLiteral("Long.quorbell"));
    writeAll(file, ScriptDocument::encode({longPage, QStringLiteral("Второй")}));
    // True here means only that the reading has started; a broken document gives the same answer
    // below and reports its failure later.
    ASSERT_TRUE(h.service->documents().openFileAtURL(QUrl::fromLocalFile(file)));
    // Nothing has changed yet: the pages come through the event loop.
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Current")});
    // The current URL is empty until the document lands, so it serves as the sign that the
    // worker's result has been applied.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.service->currentFileURL().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(h.service->pages(), (QStringList{longPage, QStringLiteral("Второй")}));
    EXPECT_FALSE(h.service->hasUnsavedChanges());
    EXPECT_EQ(h.service->documents().recentDocuments().value(0), QDir::cleanPath(file));
    EXPECT_TRUE(h.dialogs->alerts.empty());

    // Broken past the size where reading moves to a worker: the same alert.
    const QString broken = h.path(QStringLiteral("Broken.quorbell"));
    // Dropping the last byte removes the closing bracket. The JSON is then invalid, but the file
    // is still long enough to be read on the worker.
    writeAll(broken, ScriptDocument::encode({longPage}).chopped(1));
    h.service->setPages({QStringLiteral("Kept")});
    EXPECT_TRUE(h.service->documents().openFileAtURL(QUrl::fromLocalFile(broken)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.dialogs->alerts.empty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(h.dialogs->alerts[0].message, QStringLiteral("Failed to open file"));
    EXPECT_TRUE(h.dialogs->alerts[0].informativeText.contains(QStringLiteral("isn't in the correct format")));
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Kept")});
    EXPECT_EQ(h.service->currentFileURL(), QUrl::fromLocalFile(file));

    // Typing while it is read: the typed text is kept, and the user told.
    h.service->setPages({QStringLiteral("Start")});
    EXPECT_TRUE(h.service->documents().openFileAtURL(QUrl::fromLocalFile(file)));
    // Inserts at offset 5, the end of "Start", and removes nothing. It runs before the event loop
    // does, so the edit is sure to precede the arrival of the pages.
    h.service->scriptPages().editPage(0, 5, 0, QStringLiteral(" typed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.dialogs->alerts.size() == 2; }, pelquin::test::deadlineMs));
    EXPECT_EQ(h.dialogs->alerts[1].message, QStringLiteral("Failed to open file"));
    EXPECT_TRUE(
        h.dialogs->alerts[1].informativeText.contains(QStringLiteral("changed while the document was being read")));
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Start typed")});

    // A short document opened while the long one is read stays.
    const QString shortFile = h.path(QStringLiteral("Short.quorbell"));
    writeAll(shortFile, "[\"Short\"]");
    EXPECT_TRUE(h.service->documents().openFileAtURL(QUrl::fromLocalFile(file)));
    EXPECT_TRUE(h.service->documents().openFileAtURL(QUrl::fromLocalFile(shortFile)));
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Short")});
    // Lets the long read finish, so that its result is waiting to be delivered. The rounds of the
    // event loop then give it the chance to land, and the short document must survive them.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Short")});
    EXPECT_EQ(h.service->currentFileURL(), QUrl::fromLocalFile(shortFile));
}

// A long document read on a worker arrives whole, and the digest of the
// bytes it read still tells a change made on disk by another program from
// the document as it was opened and as this program saved it.
TEST(DocumentControllerOpen, ALongDocumentsDigestStillFindsAChangeOnDisk)
{
    ServiceHarness h;
    QString longPage;
    // Counts UTF-8 bytes, not characters: the first line has 21 characters but 31 bytes. Encoding
    // only adds to this, as each line break becomes two bytes, so the file is past the threshold
    // too.
    for (qint64 i = 0, bytes = 0; bytes < DocumentController::backgroundReadSize; ++i) {
        const QString line = QStringLiteral("Слово [пауза] word %1\n").arg(i);
        bytes += line.toUtf8().size();
        longPage += line;
    }
    const QString file = h.path(QStringLiteral("Long.quorbell"));
    writeAll(file, ScriptDocument::encode({longPage, QStringLiteral("Второй")}));
    ASSERT_TRUE(h.service->documents().openFileAtURL(QUrl::fromLocalFile(file)));
    // Edits must wait for this: typing while the document is being read would make the open fail,
    // and there would be no document to save to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.service->currentFileURL().isEmpty(); }, pelquin::test::deadlineMs));
    ASSERT_EQ(h.service->pages(), (QStringList{longPage, QStringLiteral("Второй")}));

    // Unchanged on disk: saved without a question, twice.
    for (const QString &typed : {QStringLiteral("Начало. "), QStringLiteral("Ещё. ")}) {
        h.service->scriptPages().editPage(0, 0, 0, typed);
        ASSERT_TRUE(h.service->saveFile());
        EXPECT_EQ(h.dialogs->changedFileQuestions, 0);
        EXPECT_EQ(readAll(file), ScriptDocument::encode(h.service->pages()));
    }

    // Changed by another program: asked, and left as it is on a cancel.
    const QByteArray theirs = ScriptDocument::encode({longPage + QStringLiteral("theirs")});
    writeAll(file, theirs);
    h.service->scriptPages().editPage(1, 0, 0, QStringLiteral("Мой "));
    h.dialogs->changedFileAnswers.push_back(DocumentDialogs::ChangedFileChoice::cancel);
    EXPECT_FALSE(h.service->saveFile());
    EXPECT_EQ(h.dialogs->changedFileQuestions, 1);
    EXPECT_EQ(readAll(file), theirs);
}

} // namespace
