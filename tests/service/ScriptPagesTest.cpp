#include "common/ServiceHarness.h"

#include "common/TestSupport.h"

#include "account/PelquinDraft.h"
#include "core/LongParagraphs.h"
#include "core/ScriptLimits.h"
#include "core/ScriptWordCount.h"
#include "service/ScriptPages.h"
#include "service/DocumentController.h"
#include "service/DraftKeeper.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"
#include "remote/ExternalDisplayController.h"
#include "voice/SpeechRecognizer.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QWidget>

#include <cmath>
#include <limits>

namespace {

// A page long enough to be counted on a worker: `line` again and again.
QString pageCountedOnAWorker(const QString &line = QStringLiteral("Some words, [a cue] and more.\n"))
{
    QString page;
    while (page.size() < ScriptPages::backgroundCountLength + 10)
        page += line;
    return page;
}

TEST(ScriptPages, OpenedPagesAreSavedAndStartOverInOneChange)
{
    ScriptPages pages;
    pages.setPages({QStringLiteral("Edited"), QStringLiteral("Two")});
    pages.setCurrentPageIndex(1);
    pages.markRead(1);
    ASSERT_TRUE(pages.hasUnsavedChanges());
    QSignalSpy unsaved(&pages, &ScriptPages::hasUnsavedChangesChanged);
    QSignalSpy changed(&pages, &ScriptPages::pagesChanged);
    QSignalSpy saved(&pages, &ScriptPages::savedPagesChanged);
    const QStringList opened{QStringLiteral("A"), QStringLiteral("B")};
    pages.replaceWithSaved(opened);
    EXPECT_EQ(pages.pages(), opened);
    EXPECT_EQ(pages.savedPages(), opened);
    EXPECT_FALSE(pages.hasUnsavedChanges());
    EXPECT_EQ(unsaved.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(pages.currentPageIndex(), 0);
    EXPECT_TRUE(pages.readPages().isEmpty());
    // The same pages again change nothing.
    pages.replaceWithSaved(opened);
    EXPECT_EQ(unsaved.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    // An edit and its undo: unsaved and saved again.
    pages.setPages({QStringLiteral("A")});
    pages.setPages(opened);
    EXPECT_EQ(unsaved.count(), 3);
}

TEST(ScriptPages, EditsChangeOnePageInPlaceAndKeepTheWordCount)
{
    ScriptPages pages;
    pages.replaceWithSaved({QStringLiteral("one two"), QStringLiteral("three four five")});
    EXPECT_EQ(pages.wordCount(), 5);
    QSignalSpy edited(&pages, &ScriptPages::pageEdited);
    QSignalSpy changed(&pages, &ScriptPages::pagesChanged);
    QSignalSpy unsaved(&pages, &ScriptPages::hasUnsavedChangesChanged);

    pages.editPage(1, 5, 5, QStringLiteral(" and six, seven"));
    EXPECT_EQ(pages.pages(), (QStringList{QStringLiteral("one two"), QStringLiteral("three and six, seven five")}));
    EXPECT_EQ(pages.wordCount(), scriptWordCount(pages.pages()));
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited.first(), (QVariantList{1, 5, 5, 15}));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(unsaved.size(), 1);

    // Edits that do not fit the page, or change nothing, are no change.
    pages.editPage(2, 0, 0, QStringLiteral("x"));
    pages.editPage(0, 3, 10, QStringLiteral("x"));
    pages.editPage(0, 0, 3, QStringLiteral("one"));
    EXPECT_EQ(changed.size(), 1);

    // Replacing the list keeps the counts of pages that stayed the same
    // and counts the new ones.
    QStringList list = pages.pages();
    list.insert(0, QStringLiteral("zero"));
    pages.setPages(list);
    EXPECT_EQ(pages.wordCount(), scriptWordCount(list));
    pages.editPage(2, 0, 0, QStringLiteral("[cue] "));
    EXPECT_EQ(pages.wordCount(), scriptWordCount(pages.pages()));
}

TEST(ScriptPages, ALongPageIsCountedOnAWorkerAndEditsMeanwhileCount)
{
    const QString longPage = pageCountedOnAWorker();
    ScriptPages pages;
    pages.setPages({QStringLiteral("one two"), longPage});
    QSignalSpy counted(&pages, &ScriptPages::wordCountChanged);
    EXPECT_EQ(pages.wordCount(), std::nullopt);
    // Typing before the count is in: at the start, the middle and the end.
    pages.editPage(1, 0, 4, QStringLiteral("Many"));
    pages.editPage(1, 100000, 0, QStringLiteral(" inserted words "));
    pages.editPage(1, int(pages.pages().at(1).size()) - 3, 3, QStringLiteral("end"));
    ASSERT_TRUE(counted.wait(pelquin::test::deadlineMs));
    EXPECT_EQ(pages.wordCount(), scriptWordCount(pages.pages()));
    pages.editPage(1, 5, 0, QStringLiteral("x y "));
    EXPECT_EQ(pages.wordCount(), scriptWordCount(pages.pages()));
}

// A long paste into a counted page is counted on a worker too: the window
// does not wait for its words, and typing meanwhile still counts.
TEST(ScriptPages, ALongPasteIsCountedOnAWorkerAndEditsMeanwhileCount)
{
    const QString pasted = pageCountedOnAWorker(QStringLiteral("Pasted words, [a cue] and more.\n"));
    ScriptPages pages;
    pages.setPages({QStringLiteral("one two three")});
    ASSERT_EQ(pages.wordCount(), 3);
    QSignalSpy counted(&pages, &ScriptPages::wordCountChanged);
    pages.editPage(0, 8, 0, pasted);
    EXPECT_EQ(pages.wordCount(), std::nullopt) << "counted on the window's thread";
    pages.editPage(0, 0, 3, QStringLiteral("One more"));
    pages.editPage(0, int(pages.pages().at(0).size()), 0, QStringLiteral(" end"));
    ASSERT_TRUE(counted.wait(pelquin::test::deadlineMs));
    EXPECT_EQ(pages.wordCount(), scriptWordCount(pages.pages()));
    // A short edit after it is counted at once again.
    pages.editPage(0, 4, 0, QStringLiteral("x y "));
    EXPECT_EQ(pages.wordCount(), scriptWordCount(pages.pages()));
}

// An opened long page is one string with the saved page; a worker makes
// the page a string of its own, so the first keystroke does not copy it.
TEST(ScriptPages, AnOpenedLongPageBecomesAStringOfItsOwn)
{
    QString longPage = pageCountedOnAWorker();
    ScriptPages pages;
    pages.replaceWithSaved({QStringLiteral("short"), longPage});
    longPage = QString();
    EXPECT_FALSE(pages.pages().at(1).isDetached());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages.pages().at(1).isDetached(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(pages.pages(), pages.savedPages());
    EXPECT_FALSE(pages.hasUnsavedChanges());
    pages.editPage(1, 0, 0, QStringLiteral("New "));
    EXPECT_TRUE(pages.pages().at(1).startsWith(QStringLiteral("New Some")));
    EXPECT_TRUE(pages.savedPages().at(1).startsWith(QStringLiteral("Some")));
    EXPECT_TRUE(pages.hasUnsavedChanges());
}

// A long page that another holder shares (a worker storing or counting
// it) is edited into memory made ready beforehand: each edit lands where
// it should, and the holder's string stays as it was.
TEST(ScriptPages, EditsOfASharedLongPageLandWhereTheyShould)
{
    const QString text = pageCountedOnAWorker();
    ScriptPages pages;
    pages.setPages({QStringLiteral("short"), text});
    struct Edit
    {
        const char *name;
        int position; // -1: the end
        int removed;
        QString inserted;
    };
    const Edit edits[] = {
        {"typed at the start", 0, 0, QStringLiteral("New ")},
        {"removed in the middle", 100000, 7, QString()},
        {"typed at the end", -1, 0, QStringLiteral(" end")},
        {"replaced", 200000, 20, QStringLiteral("replaced")},
        {"a long paste", 300000, 0, text.left(100000)},
        {"the start removed", 0, 4, QString()},
    };
    QString expected = text;
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        // The memory for the next edit is made ready by a worker.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
        QCoreApplication::processEvents();
        const QString held = pages.pages().at(1);
        const QString heldText(held.constData(), held.size());
        const int position = e.position < 0 ? int(expected.size()) : e.position;
        pages.editPage(1, position, e.removed, e.inserted);
        expected.replace(position, e.removed, e.inserted);
        EXPECT_EQ(pages.pages().at(1), expected);
        EXPECT_EQ(held, heldText);
        EXPECT_EQ(pages.pages().at(0), QStringLiteral("short"));
    }
}

// An opened page with a long paragraph is taken broken: opening is not an
// edit, so the broken page is the saved one, and it is told once. A page at
// the script's limit without a blank is broken too: the line breaks put in
// do not count against the limit.
TEST(ScriptPages, OpenedLongParagraphsAreBrokenEvenAtTheLimit)
{
    const QString paragraph = QStringLiteral("Слово за словом. ").repeated(3000);
    ScriptPages pages;
    QSignalSpy told(&pages, &ScriptPages::longParagraphsSplit);
    pages.replaceWithSaved({QStringLiteral("short"), paragraph});
    EXPECT_EQ(told.count(), 1);
    EXPECT_GE(pages.untoldParagraphBreaks(), 2);
    EXPECT_FALSE(LongParagraphs::hasLongParagraph(pages.pages().at(1)));
    EXPECT_EQ(pages.pages().at(1).size(), paragraph.size());
    EXPECT_EQ(pages.savedPages(), pages.pages());
    EXPECT_FALSE(pages.hasUnsavedChanges());
    pages.longParagraphsTold();
    // The same pages again, or moved by a new page: nothing more to break.
    pages.setPages(QStringList{QStringLiteral("new")} + pages.pages());
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(pages.untoldParagraphBreaks(), 0);

    // Without a blank a break is a character more, even at the limit.
    const QString noBlanks = QString(ScriptLimits::maxCharacters, u'x');
    pages.setPages({noBlanks});
    const QString &broken = pages.pages().at(0);
    EXPECT_FALSE(LongParagraphs::hasLongParagraph(broken));
    EXPECT_EQ(broken.size(), noBlanks.size() + noBlanks.size() / LongParagraphs::maxLength - 1);
    EXPECT_EQ(QString(broken).remove(u'\n'), noBlanks);
    EXPECT_EQ(told.count(), 2);
    EXPECT_EQ(ScriptLimits::checkPages(pages.pages()), std::nullopt);
}

TEST(ScriptPages, NextReadablePageFromEveryPosition)
{
    ScriptPages pages;
    pages.setPages({QStringLiteral("One"), QStringLiteral(" \n"), QStringLiteral("Three"), QString()});
    const std::pair<int, std::optional<int>> cases[] = {{-5, 0},           {-1, 0},           {0, 2},           {1, 2},
                                                        {2, std::nullopt}, {3, std::nullopt}, {7, std::nullopt}};
    for (const auto &[current, next] : cases) {
        pages.setCurrentPageIndex(current);
        EXPECT_EQ(pages.nextReadablePage(), next) << current;
        EXPECT_EQ(pages.hasNextPage(), next.has_value()) << current;
    }
}

TEST(ScriptPages, NextPageSkipsBlankPages)
{
    ServiceHarness h;
    h.service->setPages({QStringLiteral("One"), QStringLiteral("  \n "), QString(), QStringLiteral("Four")});
    EXPECT_TRUE(h.service->scriptPages().hasNextPage());
    h.service->session().advanceToNextPage();
    EXPECT_EQ(h.service->currentPageIndex(), 3);
    EXPECT_TRUE(h.service->readPages().contains(3));
    EXPECT_FALSE(h.service->scriptPages().hasNextPage());
    h.service->session().advanceToNextPage();
    EXPECT_EQ(h.service->currentPageIndex(), 3);
    // Out of range and blank targets leave the page alone.
    for (int index : {-1, 4, 1, 2}) {
        h.service->session().jumpToPage(index);
        EXPECT_EQ(h.service->currentPageIndex(), 3) << index;
    }
    // Past the end (the editor removed pages): no next page, no text.
    h.service->setCurrentPageIndex(9);
    EXPECT_FALSE(h.service->scriptPages().hasNextPage());
    EXPECT_EQ(h.service->currentPageText(), QString());
}

TEST(ScriptPages, PreviewsCutAfterFortyCharacters)
{
    const QString forty(40, QLatin1Char('a'));
    const QString fortyOne = forty + QLatin1Char('b');
    const QStringList previews =
        ScriptPages::pagePreviews({forty, fortyOne, QStringLiteral(" \n "), QStringLiteral("  Привет  ")});
    EXPECT_EQ(previews, (QStringList{forty, forty + QChar(0x2026), QString(), QStringLiteral("Привет")}));
}

TEST(ScriptPages, PageInfoReachesBothContents)
{
    ServiceHarness h;
    h.service->setPages({QStringLiteral("One"), QStringLiteral("Two")});
    h.service->setCurrentPageIndex(1);
    h.service->session().updatePageInfo();
    for (OverlayContent *content : {h.service->overlayController()->overlayContent(),
                                    h.service->session().externalDisplayController()->overlayContent()}) {
        EXPECT_EQ(content->pageCount(), 2);
        EXPECT_EQ(content->currentPageIndex(), 1);
        EXPECT_EQ(content->pagePreviews(), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
    }
}

TEST(ScriptPagesDraft, RestoredDraftIsAnUnsavedChange)
{
    ServiceHarness h(ListeningMode::classic, {QStringLiteral("Draft page")});
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Draft page")});
    EXPECT_EQ(h.service->scriptPages().savedPages(), QStringList{QString()});
    EXPECT_TRUE(h.service->hasUnsavedChanges());
}

// Holds each draft written from a thread other than the window's until
// let go, and records every draft written.
class HeldDraftStore : public MemoryPreferencesStore
{
public:
    QSemaphore entered;
    QSemaphore gate;
    QList<QStringList> drafts() const
    {
        QMutexLocker lock(&m_draftsMutex);
        return m_drafts;
    }

protected:
    void writeValue(const QString &key, const std::optional<QJsonValue> &value) override
    {
        if (key == QLatin1String(PelquinDraft::key)
            && QThread::currentThread() != QCoreApplication::instance()->thread()) {
            entered.release();
            gate.acquire();
        }
        MemoryPreferencesStore::writeValue(key, value);
        if (key == QLatin1String(PelquinDraft::key)) {
            QMutexLocker lock(&m_draftsMutex);
            m_drafts.append(PelquinDraft::restore(*this).value_or(QStringList()));
        }
    }

private:
    mutable QMutex m_draftsMutex;
    QList<QStringList> m_drafts;
};

// A long script is written from a worker while typing goes on; changes
// made meanwhile follow it in order, and the quit waits for it.
TEST(ScriptPagesDraft, LongScriptIsStoredFromAWorkerInOrder)
{
    HeldDraftStore store;
    ManualClock clock;
    ScriptPages pages;
    DocumentController documents(pages, store, std::make_shared<ScriptedDialogs>());
    DraftKeeper keeper(pages, documents, store, clock);
    const QString longPage =
        (QString(99, QLatin1Char('a')) + u'\n').repeated(int(DraftKeeper::backgroundSaveLength) / 100 + 1);
    const QStringList first{longPage}, second{longPage + QStringLiteral("b")}, third{QStringLiteral("short")};

    pages.setPages(first);
    clock.advance(DraftKeeper::delay);
    ASSERT_TRUE(store.entered.tryAcquire(1, 30000)) << "the long script was not written from a worker";
    // The window's thread goes on while the worker writes; what changes
    // meanwhile waits for it, a short script too.
    pages.setPages(second);
    clock.advance(DraftKeeper::delay);
    pages.setPages(third);
    clock.advance(DraftKeeper::delay);
    EXPECT_TRUE(store.drafts().isEmpty());
    store.gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.drafts().size() == 2; }, pelquin::test::deadlineMs));
    EXPECT_EQ(store.drafts(), (QList<QStringList>{first, third}));
    EXPECT_FALSE(keeper.isPending());

    // A quit while a long save runs stores the newest pages after it. (A
    // long script is stored no sooner than longInterval after the last store.)
    pages.setPages(first);
    clock.advance(DraftKeeper::longInterval);
    ASSERT_TRUE(store.entered.tryAcquire(1, 30000));
    pages.setPages(second);
    store.gate.release();
    keeper.flush();
    EXPECT_EQ(store.drafts().mid(2), (QList<QStringList>{first, second}));
    EXPECT_EQ(PelquinDraft::restore(store), second);
}

// Typing is stored once the pages rest, each key starting the pause again;
// a quit stores what is still waiting; every kind of change is kept.
TEST(ScriptPagesDraft, EveryChangeIsStoredAfterAPauseOrAtTheQuit)
{
    using namespace std::chrono_literals;
    ServiceHarness h;
    const auto stored = [&h] { return PelquinDraft::restore(h.store); };

    h.service->setPages({QStringLiteral("T")});
    h.clock.advance(DraftKeeper::delay - 1ms);
    h.service->setPages({QStringLiteral("Ty")});
    h.clock.advance(DraftKeeper::delay - 1ms);
    EXPECT_EQ(stored(), std::nullopt) << "stored while typing went on";
    h.clock.advance(1ms);
    EXPECT_EQ(stored(), QStringList{QStringLiteral("Ty")});

    // Pages added and removed, and a page emptied, are changes as well.
    const QList<QStringList> changes = {
        {QStringLiteral("Ty"), QString()},
        {QStringLiteral("Ty"), QStringLiteral("Second")},
        {QStringLiteral("Second")},
        {QString()},
    };
    for (const QStringList &pages : changes) {
        h.service->setPages(pages);
        h.clock.advance(DraftKeeper::delay);
        EXPECT_EQ(stored(), pages);
    }

    // A change still waiting for its pause is stored by the quit.
    h.service->setPages({QStringLiteral("Last words")});
    h.service->flushDraft();
    EXPECT_EQ(stored(), QStringList{QStringLiteral("Last words")});

    // A new service over the same store starts with the stored script.
    h.service.reset();
    const std::unique_ptr<QuorbellService> again = h.serviceOver(h.store);
    EXPECT_EQ(again->pages(), QStringList{QStringLiteral("Last words")});
}

} // namespace
