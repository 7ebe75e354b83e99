/*
 * Checks the character and page limits at the ways a script comes in: opened documents, imported
 * notes, the stored draft, URLs, clipboard text and the prompter's inline edit. A refusal must
 * name the limit passed and leave the pages as they were, while a stored draft over a limit is
 * moved to a document of its own. Scripts exactly at a limit must be accepted. Set-aside documents
 * land in one folder shared by the tests, so those that count them clear old ones first.
 */
#include "common/ServiceHarness.h"
#include "common/WatchedPreferencesStore.h"

#include "account/PelquinDraft.h"
#include "core/LongParagraphs.h"
#include "core/ScriptDocument.h"
#include "core/ScriptLimits.h"
#include "overlay/NotchOverlayController.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

namespace {

using ScriptLimits::maxCharacters;
using ScriptLimits::maxPages;

// Formatted by the same grouping function and taken from the limit constants, so the expected
// words follow a change of the limits.
const QString limitWords = ScriptLimits::groupedNumber(maxCharacters) + QStringLiteral(" знаков");
const QString pageLimitWords = ScriptLimits::groupedNumber(maxPages) + QStringLiteral(" страниц");

// Pages are numbered from 1, so no two are equal and a lost or swapped page shows in a comparison.
QStringList manyPages(qsizetype count)
{
    QStringList pages;
    for (qsizetype i = 0; i < count; ++i)
        pages << QStringLiteral("Страница %1").arg(i + 1);
    return pages;
}

// A script just past one of the limits, and what the refusal must name.
struct OverLimit
{
    const char *name;
    QStringList pages;
    QString said;
};

std::vector<OverLimit> overLimitScripts()
{
    // Each case passes one limit by one. In the second, with an even limit, the halves add up to
    // one character too many although neither page is too long alone, so only a count over the
    // whole script finds it.
    return {
        {"one long page", {QString(maxCharacters + 1, QChar(u'ж'))}, limitWords},
        {"pages long together",
         {QString(maxCharacters / 2, QLatin1Char('a')), QString(maxCharacters / 2 + 1, QLatin1Char('b'))},
         limitWords},
        {"too many pages", manyPages(maxPages + 1), pageLimitWords},
    };
}

// The documents the set-aside drafts were written to.
QStringList setAsideDrafts()
{
    // `entryList` gives bare names, so each is joined to the folder again before it is returned.
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    QStringList paths;
    for (const QString &name : folder.entryList({QStringLiteral("draft-set-aside-*.quorbell")}, QDir::Files))
        paths << folder.filePath(name);
    return paths;
}

TEST(TextLimits, DocumentsOverTheLimitsAreRefusedAndTheScriptKept)
{
    for (const OverLimit &c : overLimitScripts()) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.service->setPages({QStringLiteral("Мой текст")});
        const QString path = h.path(QStringLiteral("big.quorbell"));
        // Writing does not apply the limits, so the refusal below comes from opening the file.
        ASSERT_EQ(ScriptDocument::write(path, c.pages), std::nullopt);
        h.service->documents().openFileAtURL(QUrl::fromLocalFile(path));
        // Long files are read on a worker: the refusal comes when it is done.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.dialogs->alerts.empty(); }, 60000));
        EXPECT_TRUE(h.dialogs->alerts.back().informativeText.contains(c.said))
            << h.dialogs->alerts.back().informativeText.toStdString();
        EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Мой текст")});
        EXPECT_TRUE(h.service->currentFileURL().isEmpty());

        // Cleared so that the count of one below belongs to the import. Imported notes arrive as
        // finished pages, and their refusal is there when the call returns, without a wait.
        h.dialogs->alerts.clear();
        h.service->applyImportedNotes(c.pages, QUrl::fromLocalFile(h.path(QStringLiteral("talk.pptx"))));
        ASSERT_EQ(h.dialogs->alerts.size(), 1u);
        EXPECT_TRUE(h.dialogs->alerts.back().informativeText.contains(c.said));
        EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Мой текст")});
    }
}

TEST(TextLimits, ADocumentAtTheLimitsOpens)
{
    ServiceHarness h;
    QStringList pages = manyPages(maxPages);
    // Fills the last page with what the pages before it leave of the limit, so both limits are met
    // exactly at once. Its short text from `manyPages` is dropped and therefore left out of the
    // count.
    pages.last() = QString(maxCharacters - ScriptLimits::characterCount(pages.mid(0, maxPages - 1)), QLatin1Char('x'));
    ASSERT_EQ(ScriptLimits::characterCount(pages), maxCharacters);
    const QString path = h.path(QStringLiteral("full.quorbell"));
    ASSERT_EQ(ScriptDocument::write(path, pages), std::nullopt);
    h.service->documents().openFileAtURL(QUrl::fromLocalFile(path));
    // Waits for the page count, since the document is read on a worker and the service starts with
    // one page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.service->pages().size() == maxPages; }, 60000));
    // The last page, one paragraph without a blank, is broken all the same.
    EXPECT_EQ(h.service->pages().mid(0, maxPages - 1), pages.mid(0, maxPages - 1));
    EXPECT_FALSE(LongParagraphs::hasLongParagraph(h.service->pages().last()));
    // Taking the line breaks out again must give the original page: breaking may insert them but
    // not lose or change a character.
    EXPECT_EQ(QString(h.service->pages().last()).remove(u'\n'), pages.last());
    EXPECT_TRUE(h.dialogs->alerts.empty());
}

TEST(TextLimits, AStoredDraftOverTheLimitsIsSetAsideAndTheUserTold)
{
    for (const OverLimit &c : overLimitScripts()) {
        SCOPED_TRACE(c.name);
        // Documents left by an earlier run or case would spoil the count of exactly one below.
        for (const QString &old : setAsideDrafts())
            QFile::remove(old);
        // The harness puts these pages in the store as the draft before the service starts.
        ServiceHarness h(ListeningMode::classic, c.pages);
        EXPECT_EQ(h.service->pages(), QStringList{QString()}) << "the draft is not shown";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.dialogs->alerts.empty(); }, 60000));

        const QStringList written = setAsideDrafts();
        ASSERT_EQ(written.size(), 1);
        const ScriptDocument::ReadResult kept = ScriptDocument::read(written.first());
        ASSERT_TRUE(kept.ok()) << kept.error.toStdString();
        // Nothing is cut to fit the limit: the document set aside holds the whole draft.
        EXPECT_EQ(kept.pages, c.pages);
        const QString told = h.dialogs->alerts.back().informativeText;
        EXPECT_TRUE(told.contains(QDir::toNativeSeparators(written.first()))) << told.toStdString();
        EXPECT_TRUE(told.contains(c.said)) << told.toStdString();
        // The draft must leave the store once it is safely in its document, or the restart below
        // would meet it again.
        EXPECT_FALSE(h.store.contains(QString::fromLatin1(PelquinDraft::key)));

        // The next start is an ordinary one: nothing to set aside again.
        h.dialogs->alerts.clear();
        h.restart();
        // Lets an alert still queued in the event loop appear, so that finding none means
        // something.
        QCoreApplication::processEvents();
        EXPECT_TRUE(h.dialogs->alerts.empty());
        EXPECT_EQ(setAsideDrafts().size(), 1);
        // Leaves the folder empty after the last case too; another test expects no set-aside
        // documents at all.
        QFile::remove(written.first());
    }
}

TEST(TextLimits, ADraftAtTheLimitsIsRestored)
{
    const QStringList draft = manyPages(maxPages);
    ServiceHarness h(ListeningMode::classic, draft);
    EXPECT_EQ(h.service->pages(), draft);
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.dialogs->alerts.empty());
}

// A page of the script's length without a blank is broken as it comes in
// (the line breaks put in do not count), stored so, and restored so at the
// next start: never set aside, never a paragraph of millions at each start.
TEST(TextLimits, APageAtTheLimitWithoutABlankIsBrokenAndRestored)
{
    ServiceHarness h;
    h.service->setPages({QString(maxCharacters, QLatin1Char('x'))});
    // Kept as the reference for the restart: equality there shows that the broken page is stored
    // and is not broken a second time.
    const QStringList broken = h.service->pages();
    ASSERT_FALSE(LongParagraphs::hasLongParagraph(broken.first()));
    h.restart();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.service->pages(), broken);
    EXPECT_TRUE(h.dialogs->alerts.empty());
    EXPECT_TRUE(setAsideDrafts().isEmpty());
}

// A stored draft of 72 million characters is found over the limit in the
// settings file's text: never built (which took the window's thread tens
// of seconds before it showed), set aside byte for byte as a document,
// taken out of the settings, and the user told where it is.
TEST(TextLimits, AStoredDraftOfTensOfMillionsIsSetAsideWithoutBeingRead)
{
    for (const QString &old : setAsideDrafts())
        QFile::remove(old);
    ServiceHarness h;
    const QString settings = h.path(QStringLiteral("preferences.json"));
    // The draft is built as JSON text, indentation included, because the set-aside document is
    // compared with these very bytes.
    QByteArray draft = "[\n        \"";
    // The doubled backslash puts a JSON escape of two bytes in the file, not a raw line break,
    // which JSON forbids inside a string. One sentence is 42 bytes, so the loop below runs about
    // 1.7 million times.
    const QByteArray sentence = "One word after another, and then a line.\\n";
    while (draft.size() < 72'000'000)
        draft += sentence;
    draft += "\"\n    ]";
    {
        // The inner block closes the file, and so writes out its buffer, before the store opens
        // it.
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\n    \"pelquin.enteredWorkspace\": true,\n    \"pelquin.workspace.draft\": " + draft + "\n}\n");
    }
    {
        WatchedPreferencesStore store(settings);
        ASSERT_TRUE(store.setAsidePath().isEmpty());
        std::unique_ptr<QuorbellService> service = h.serviceOver(store);
        EXPECT_EQ(service->pages(), QStringList{QString()}) << "the draft is not shown";
        // The store notes the keys whose values it parsed; the draft's must not be among them,
        // which shows that its length was judged from the raw text.
        EXPECT_FALSE(store.parsed.contains(QString::fromLatin1(PelquinDraft::key)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.dialogs->alerts.empty(); }, pelquin::test::deadlineMs));
        const QStringList written = setAsideDrafts();
        ASSERT_EQ(written.size(), 1);
        QFile kept(written.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // Compared inside `EXPECT_TRUE` because `EXPECT_EQ` would print both values, some 72
        // million bytes each, on a failure.
        EXPECT_TRUE(kept.readAll() == draft) << "the document holds the draft as stored";
        const QString told = h.dialogs->alerts.back().informativeText;
        EXPECT_TRUE(told.contains(QDir::toNativeSeparators(written.first()))) << told.toStdString();
        EXPECT_TRUE(told.contains(limitWords)) << told.toStdString();
        // The file is read back below, so pending changes must be on disk first.
        ASSERT_EQ(store.flush(), std::nullopt);
        // The service works over the store, so it goes first.
        service.reset();
    }
    // The settings keep the rest, without the draft.
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray rest = file.readAll();
    // The bound is far above what the few remaining entries need and far below the draft's size.
    EXPECT_LT(rest.size(), 4096);
    EXPECT_EQ(QJsonDocument::fromJson(rest).object().value(QStringLiteral("pelquin.enteredWorkspace")), true);
    for (const QString &old : setAsideDrafts())
        QFile::remove(old);
}

TEST(TextLimits, TextsHandedInOverTheLimitAreNotRead)
{
    ServiceHarness h;
    const QString tooLong(maxCharacters + 1, QLatin1Char('a'));
    // A refused URL still counts as handled; the user learns of the refusal from the alert.
    EXPECT_TRUE(h.service->handleURL(QStringLiteral("vexlome://read?text=") + tooLong));
    EXPECT_FALSE(h.service->overlayController()->isShowing());
    ASSERT_EQ(h.dialogs->alerts.size(), 1u);
    EXPECT_TRUE(h.dialogs->alerts.back().informativeText.contains(limitWords));

    // This way in hands the refusal back to its caller as text, where the URL above raised an
    // alert.
    const std::optional<QString> refused = h.service->intake().readInQuorbell(tooLong);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->contains(limitWords));
    EXPECT_FALSE(h.service->overlayController()->isShowing());
    EXPECT_EQ(h.service->pages(), QStringList{QString()});
}

TEST(TextLimits, ThePrompterInlineEditStopsAtTheLimit)
{
    ServiceHarness h;
    // Leaves room for ten characters beside it. The edit replaces the first page, so that page's
    // old six letters do not count: eleven new ones make the limit plus one and are refused, ten
    // meet it exactly and are accepted.
    const QString other(maxCharacters - 10, QLatin1Char('a'));
    h.service->setPages({QStringLiteral("Читаем"), other});
    ASSERT_TRUE(h.service->readCurrentPage());
    const std::optional<QString> refused = h.service->session().applyOverlayText(QString(11, QLatin1Char('b')));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->contains(limitWords)) << refused->toStdString();
    // A refused edit changes nothing, not even in part.
    EXPECT_EQ(h.service->pages().first(), QStringLiteral("Читаем"));
    EXPECT_EQ(h.service->session().applyOverlayText(QString(10, QLatin1Char('b'))), std::nullopt);
    EXPECT_EQ(h.service->pages().first(), QString(10, QLatin1Char('b')));
    ASSERT_TRUE(closeSessionForTest(*h.service));
}

} // namespace
