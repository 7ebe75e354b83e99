#include "common/ServiceHarness.h"
#include "common/TmpfsMount.h"

#include "account/PelquinDraft.h"
#include "core/ScriptDocument.h"
#include "core/ScriptLimits.h"
#include "platform/PreferencesStore.h"
#include "service/DocumentController.h"
#include "service/DraftKeeper.h"
#include "service/ScriptPages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

namespace {

using Reason = pelquin::WriteFailure::Reason;

void waitForTheDraft(ServiceHarness &h)
{
    h.clock.advance(DraftKeeper::delay);
}

// A disk that refuses the draft: the service says why, in the user's words,
// until a store succeeds again; the quit question says the text would be lost.
TEST(DraftKeeper, ADraftThatCannotBeStoredIsReportedWithItsReason)
{
    const struct
    {
        Reason reason;
        const char *words;
    } cases[] = {{Reason::noSpace, "на диске не осталось места"},
                 {Reason::readOnly, "диск доступен только для чтения"},
                 {Reason::noPermission, "нет прав на запись"},
                 {Reason::unreadableKept, "файл настроек не удалось прочитать"},
                 {Reason::other, "ошибка записи (Input/output error)"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        ServiceHarness h;
        QSignalSpy changed(h.service.get(), &QuorbellService::draftFailureChanged);
        const QString settingsFile = QStringLiteral("/home/u/.config/Pelquin/Pelquin/preferences.json");
        h.store.failWrites(pelquin::WriteFailure{c.reason, settingsFile, QStringLiteral("Input/output error")});
        h.service->setPages({QStringLiteral("Typed on a full disk"), QStringLiteral("Second page")});
        EXPECT_EQ(h.service->draftFailure(), std::nullopt); // not tried before the pause
        waitForTheDraft(h);
        ASSERT_TRUE(h.service->draftFailure().has_value());
        EXPECT_EQ(h.service->draftFailure()->reason, c.reason);
        EXPECT_EQ(changed.size(), 1);
        const QString text = h.service->draftFailureText();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Сценарий не сохраняется: ") + QString::fromUtf8(c.words)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(settingsFile)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Неизвестная ошибка")));

        // Quitting asks, saying that the text would be lost.
        EXPECT_FALSE(h.service->confirmQuit());
        EXPECT_EQ(h.dialogs->unsavedQuestions, 1);
        EXPECT_EQ(h.dialogs->lastMessage, QStringLiteral("Сценарий не сохранён"));
        EXPECT_TRUE(h.dialogs->lastQuestion.startsWith(text)) << h.dialogs->lastQuestion.toStdString();
        EXPECT_TRUE(h.dialogs->lastQuestion.contains(QStringLiteral("текст пропадёт")));

        // Room again: the next try stores it and the report goes.
        h.store.failWrites(std::nullopt);
        EXPECT_TRUE(h.service->flushDraft());
        EXPECT_EQ(h.service->draftFailure(), std::nullopt);
        EXPECT_EQ(changed.size(), 2);
        EXPECT_EQ(PelquinDraft::restore(h.store), h.service->pages());
        // Kept as a draft, the question at a quit is the ordinary one.
        h.dialogs->unsavedAnswers.push_back(DocumentDialogs::UnsavedChoice::discard);
        EXPECT_TRUE(h.service->confirmQuit());
        EXPECT_EQ(h.dialogs->lastMessage, QStringLiteral("You have unsaved changes"));
    }
}

// The real settings file on a full file system: the reason is the real one.
TEST(DraftKeeper, AFullDiskIsSaidToBeFull)
{
    TmpfsMount disk(64);
    if (!disk.isMounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    ServiceHarness h;
    JsonPreferencesStore store(disk.filePath(QStringLiteral("Pelquin/preferences.json")));
    QuorbellService::Dependencies deps;
    deps.settings = h.settings.get();
    deps.keepAwake = std::make_unique<NoKeepAwake>();
    deps.dialogs = h.dialogs;
    deps.activity = h.activity.get();
    deps.preferences = &store;
    deps.clock = &h.clock;
    deps.recognizer = FakeReadingRecognizer::factory(&h.recognizer);
    QuorbellService service(std::move(deps));

    ASSERT_TRUE(disk.fill());
    service.setPages({QStringLiteral("Typed on a full disk")});
    h.clock.advance(DraftKeeper::delay);
    ASSERT_TRUE(service.draftFailure().has_value());
    EXPECT_EQ(service.draftFailure()->reason, Reason::noSpace);
    EXPECT_EQ(service.draftFailure()->systemMessage, QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_TRUE(service.draftFailureText().contains(QStringLiteral("на диске не осталось места")));

    disk.makeRoom();
    EXPECT_TRUE(service.flushDraft());
    EXPECT_EQ(PelquinDraft::restore(JsonPreferencesStore(store.path())), QStringList{"Typed on a full disk"});
}

// A draft of an open document reopens as that document: same file, the
// changes still unsaved, and Save writes to the file without asking for a name.
TEST(DraftKeeper, ADraftOfADocumentReopensAsThatDocument)
{
    ServiceHarness h;
    const QString file = h.path(QStringLiteral("Talk.quorbell"));
    h.service->setPages({QStringLiteral("Saved page")});
    h.dialogs->saveAnswers.push_back(file);
    ASSERT_TRUE(h.service->saveFile());
    h.service->setPages({QStringLiteral("Saved page"), QStringLiteral("Typed before the quit")});

    h.restart();
    EXPECT_EQ(h.service->currentFileURL(), QUrl::fromLocalFile(file));
    EXPECT_EQ(h.service->pages(), (QStringList{QStringLiteral("Saved page"), QStringLiteral("Typed before the quit")}));
    EXPECT_EQ(h.service->scriptPages().savedPages(), QStringList{QStringLiteral("Saved page")});
    EXPECT_TRUE(h.service->hasUnsavedChanges());
    EXPECT_TRUE(h.service->saveFile());
    EXPECT_EQ(h.dialogs->savePanels, 1); // only the first save asked for a name
    EXPECT_EQ(h.dialogs->changedFileQuestions, 0);
    EXPECT_EQ(ScriptDocument::read(file).pages, h.service->pages());

    // Saved and unchanged, it reopens as the document with nothing unsaved.
    h.restart();
    EXPECT_EQ(h.service->currentFileURL(), QUrl::fromLocalFile(file));
    EXPECT_FALSE(h.service->hasUnsavedChanges());

    // A document that is gone leaves the draft as a script without a file.
    h.service->setPages({QStringLiteral("Typed again")});
    ASSERT_TRUE(QFile::remove(file));
    h.restart();
    EXPECT_TRUE(h.service->currentFileURL().isEmpty());
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Typed again")});
    EXPECT_TRUE(h.service->hasUnsavedChanges());
}

// What another program wrote to the document while this one was closed is
// still asked about before it is written over.
TEST(DraftKeeper, AChangeOnDiskWhileClosedIsStillAskedAbout)
{
    ServiceHarness h;
    const QString file = h.path(QStringLiteral("Talk.quorbell"));
    // Written by another program, as this one would write it.
    ASSERT_EQ(ScriptDocument::write(file, {QStringLiteral("Ours")}), std::nullopt);
    ASSERT_TRUE(h.service->documents().openFileAtURL(QUrl::fromLocalFile(file)));
    h.service->setPages({QStringLiteral("Ours, changed")});
    h.restart();
    ASSERT_EQ(ScriptDocument::write(file, {QStringLiteral("Theirs")}), std::nullopt);
    h.restart();
    ASSERT_EQ(h.service->currentFileURL(), QUrl::fromLocalFile(file));
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Ours, changed")});
    EXPECT_FALSE(h.service->saveFile());
    EXPECT_EQ(h.dialogs->changedFileQuestions, 1);
    EXPECT_EQ(ScriptDocument::read(file).pages, QStringList{QStringLiteral("Theirs")});
}

// A long script's draft goes to the settings file from a worker, and the
// file itself is written by the store's own thread: a setting changed
// meanwhile, and the draft, are both in the file once the quit has stored
// what was pending, and the settings file keeps its format.
TEST(DraftKeeper, ALongDraftAndASettingChangedMeanwhileAreOnDiskAfterTheQuit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    const QStringList first{(QString(99, QChar(0x436)) + u'\n').repeated(int(DraftKeeper::backgroundSaveLength) / 50),
                            QStringLiteral("Два")};
    const QStringList last{first.first() + QStringLiteral(" и ещё"), QStringLiteral("Два")};
    JsonPreferencesStore store(path);
    ManualClock clock;
    ScriptPages pages;
    DocumentController documents(pages, store, std::make_shared<ScriptedDialogs>());
    DraftKeeper keeper(pages, documents, store, clock);

    pages.setPages(first);
    clock.advance(DraftKeeper::delay); // stored from a worker
    store.setInteger(QStringLiteral("notchWidth"), 512);
    pages.setPages(last); // still waiting for its pause at the quit
    EXPECT_TRUE(keeper.flush());
    EXPECT_EQ(keeper.failure(), std::nullopt);

    JsonPreferencesStore onDisk(path);
    EXPECT_EQ(PelquinDraft::restore(onDisk), last);
    EXPECT_EQ(onDisk.integer(QStringLiteral("notchWidth")), 512);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"pelquin.workspace.draft\": ["));
}

} // namespace

namespace {

struct KeeperRig
{
    MemoryPreferencesStore store;
    ManualClock clock;
    ScriptPages pages;
    DocumentController documents{pages, store, std::make_shared<ScriptedDialogs>()};
    DraftKeeper keeper{pages, documents, store, clock};

    // Moves the clock, and lets a save on a worker finish and report.
    void advance(std::chrono::milliseconds step)
    {
        clock.advance(step);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !keeper.isSaving(); }, 60000));
    }
};

// Typing on and on, five keys a second: a long page is stored every few
// seconds while the typing goes on (never at every key), a short one once
// the typing rests; the last text is stored after the typing.
TEST(DraftKeeper, ALongPageIsStoredEveryFewSecondsWhileTypingGoesOn)
{
    using namespace std::chrono_literals;
    const int longPage = int(DraftKeeper::backgroundSaveLength) + 10;
    for (const int length : {longPage, 200}) {
        SCOPED_TRACE(length);
        KeeperRig r;
        r.pages.setPages({QString(length, QChar(0x436))});
        std::vector<std::chrono::nanoseconds> storedAt;
        int writes = r.store.writeCount();
        const std::chrono::milliseconds typing = 20s;
        for (std::chrono::milliseconds t = 0ms; t < typing; t += 200ms) {
            r.pages.editPage(0, int(r.pages.pages().first().size()), 0, QStringLiteral("а"));
            r.advance(200ms);
            if (r.store.writeCount() != writes) {
                writes = r.store.writeCount();
                storedAt.push_back(r.clock.elapsed());
            }
        }
        if (length == longPage) {
            EXPECT_GE(storedAt.size(), size_t(typing / DraftKeeper::longInterval) - 1);
            for (size_t i = 1; i < storedAt.size(); ++i)
                EXPECT_GE(storedAt[i] - storedAt[i - 1], DraftKeeper::longInterval);
        } else {
            EXPECT_TRUE(storedAt.empty()); // a short page waits for the pause
        }
        r.advance(DraftKeeper::longInterval);
        EXPECT_EQ(PelquinDraft::restore(r.store), r.pages.pages());
        EXPECT_FALSE(r.keeper.isPending());
    }
}

// Pages that are back to what was stored (a key typed and taken back) are
// not written again, after a pause or at the quit; a real change is.
TEST(DraftKeeper, PagesAsStoredAreNotWrittenAgain)
{
    for (const int length : {int(DraftKeeper::backgroundSaveLength) * 2, 200}) {
        SCOPED_TRACE(length);
        KeeperRig r;
        r.pages.setPages({QString(length, QChar(0x436)), QStringLiteral("Вторая")});
        r.advance(DraftKeeper::longInterval);
        const int stored = r.store.writeCount();
        ASSERT_GT(stored, 0);
        r.pages.editPage(1, 0, 0, QStringLiteral("x"));
        r.pages.editPage(1, 0, 1, QString());
        r.advance(DraftKeeper::longInterval);
        EXPECT_TRUE(r.keeper.flush());
        EXPECT_EQ(r.store.writeCount(), stored);

        r.pages.editPage(1, 0, 0, QStringLiteral("x"));
        EXPECT_TRUE(r.keeper.flush());
        EXPECT_GT(r.store.writeCount(), stored);
        EXPECT_EQ(PelquinDraft::restore(r.store), r.pages.pages());
    }
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's bytes, its folder made when it is missing.
void replaceContents(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The harness's settings file, holding these bytes.
QString settingsHolding(ServiceHarness &h, const QByteArray &bytes)
{
    const QString settings = h.path(QStringLiteral("config/preferences.json"));
    replaceContents(settings, bytes);
    return settings;
}

// A stored draft with things that are not pages in it: its texts are the
// pages, the value as it was is kept in a file beside the settings (and the
// user told where), the settings file then holds the pages, and the next
// start finds nothing wrong.
TEST(DraftKeeper, ADamagedDraftKeepsItsTextsAndIsKeptAside)
{
    const struct
    {
        const char *name;
        const char *stored;
        QStringList pages;
    } cases[] = {
        {"wrong-typed items", R"(["МОЙ ТЕКСТ", 5, null])", {"МОЙ ТЕКСТ"}},
        {"a plain text", R"("МОЙ ТЕКСТ")", {"МОЙ ТЕКСТ"}},
        {"no text", R"([5, {"a": 1}])", {""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        const QString settings = h.path(QStringLiteral("config/preferences.json"));
        ASSERT_TRUE(QDir().mkpath(h.path(QStringLiteral("config"))));
        const QByteArray original = QByteArray(R"({"notchWidth": 512, "pelquin.workspace.draft": )") + c.stored + "}";
        replaceContents(settings, original);
        QList<SetAsideFile> setAside;
        {
            JsonPreferencesStore store(settings);
            auto service = h.serviceOver(store);
            EXPECT_EQ(service->pages(), c.pages);
            setAside = service->setAsideFiles();
            service->flushDraft();
        }
        ASSERT_EQ(setAside.size(), 1);
        EXPECT_EQ(setAside.first().kind, SetAsideFile::Kind::draft);
        const QString kept = setAside.first().path;
        EXPECT_TRUE(kept.startsWith(settings + QStringLiteral(".pelquin.workspace.draft.broken-"))) << kept.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(contents(kept)).object().value(QLatin1String(PelquinDraft::key)),
                  QJsonDocument::fromJson(original).object().value(QLatin1String(PelquinDraft::key)));
        const QString text = QuorbellService::setAsideText(setAside.first());
        EXPECT_TRUE(text.contains(kept) && text.contains(QStringLiteral("ничего не удалено"))) << text.toStdString();

        JsonPreferencesStore store(settings);
        EXPECT_EQ(store.integer(QStringLiteral("notchWidth")), 512);
        EXPECT_FALSE(PelquinDraft::restoreStored(store).damaged);
        auto service = h.serviceOver(store);
        EXPECT_TRUE(service->setAsideFiles().isEmpty());
        EXPECT_EQ(service->pages(), c.pages);
    }
}

// Killed right after Ctrl+S, before the draft reached the disk: the saved
// document is newer than the draft and comes back as saved, and the next
// save is not taken for another program's change. A change another
// program did make to the file is still asked about.
TEST(DraftKeeper, AfterASaveAndAKillTheSavedDocumentComesBack)
{
    for (const bool changedByAnother : {false, true}) {
        SCOPED_TRACE(changedByAnother);
        ServiceHarness h;
        const QString settings = h.path(QStringLiteral("config/preferences.json"));
        const QString document = h.path(QStringLiteral("Talk.quorbell"));
        const QStringList older{QStringLiteral("Первая версия")};
        const QStringList newer{QStringLiteral("Первая версия"), QStringLiteral("и вторая страница")};
        auto store = std::make_unique<JsonPreferencesStore>(settings);
        auto service = h.serviceOver(*store);
        service->setPages(older);
        h.dialogs->saveAnswers.push_back(document);
        ASSERT_TRUE(service->saveFile());
        ASSERT_TRUE(service->flushDraft());
        const QByteArray draftOnDisk = contents(settings); // the older pages and their document

        service->setPages(newer);
        ASSERT_TRUE(service->saveFile()); // Ctrl+S
        service.reset();
        store.reset();
        replaceContents(settings, draftOnDisk); // the kill came before the draft was written
        if (changedByAnother) {
            ASSERT_EQ(ScriptDocument::write(document, {QStringLiteral("Чужой текст")}), std::nullopt);
        }

        store = std::make_unique<JsonPreferencesStore>(settings);
        service = h.serviceOver(*store);
        EXPECT_EQ(service->currentFileURL(), QUrl::fromLocalFile(document));
        EXPECT_EQ(service->pages(), changedByAnother ? older : newer);
        EXPECT_EQ(service->hasUnsavedChanges(), changedByAnother);
        // The draft catches up without a keystroke.
        h.clock.advance(DraftKeeper::delay);
        EXPECT_EQ(PelquinDraft::restore(*store), service->pages());
        service->setPages(service->pages() + QStringList{QStringLiteral("ещё")});
        EXPECT_EQ(service->saveFile(), !changedByAnother);
        EXPECT_EQ(h.dialogs->changedFileQuestions, changedByAnother ? 1 : 0);
        // Started again normally, the draft is the newest: it is kept.
        const QStringList typed = service->pages() + QStringList{QStringLiteral("после")};
        service->setPages(typed);
        service->flushDraft();
        service.reset();
        store = std::make_unique<JsonPreferencesStore>(settings);
        service = h.serviceOver(*store);
        EXPECT_EQ(service->pages(), typed);
        EXPECT_TRUE(service->hasUnsavedChanges());
        service.reset();
    }
}

// A settings file that does not parse is set aside; the script in it is
// not left there: its whole pages (and its document) come back as the
// draft, the notice says from where and how many, and the next start finds
// them in the new settings file. A file with no script to read says so.
TEST(DraftKeeper, TheScriptOfASettingsFileThatDoesNotParseComesBack)
{
    const QByteArray page1 = "Первая страница";
    const QByteArray page2 = "Вторая \\\"страница\\\"\\nс переводом строки";
    const QByteArray page3 = "Третья страница, длинная";
    const auto settingsWith = [&](const QByteArray &before, const QByteArray &pageTwo, const QByteArray &after) {
        return "{\n    \"lastDocumentURL\": \"" + before
               + "\",\n    \"notchWidth\": 512,\n"
                 "    \"pelquin.workspace.draft\": [\n        \""
               + page1 + "\",\n        \"" + pageTwo + "\",\n        \"" + page3
               + "\"\n    ],\n    \"pelquin.zoom\": " + after + "\n}\n";
    };
    const QStringList whole{QString::fromUtf8(page1), QStringLiteral("Вторая \"страница\"\nс переводом строки"),
                            QString::fromUtf8(page3)};
    const QByteArray valid = settingsWith("/home/u/a.quorbell", page2, "1.5");
    const qsizetype inPageThree = valid.indexOf(page3) + 10;
    const struct
    {
        const char *name;
        QByteArray file;
        QStringList pages; // empty: none come back
        const char *said;
    } cases[] = {
        {"cut in the middle of page 3", valid.left(inPageThree), whole.mid(0, 2),
         "остальные страницы прочитать не удалось"},
        {"a bad number in another key", settingsWith("/home/u/a.quorbell", page2, "1.5.5"), whole, ": 3 страницы."},
        {"bytes that are not UTF-8 in another key", settingsWith("/home/u/\xff\xfe.quorbell", page2, "1.5"), whole,
         ": 3 страницы."},
        {"bytes that are not UTF-8 in a page",
         settingsWith("/home/u/a.quorbell", "Вторая \xff страница", "1.5"),
         {whole.at(0), QStringLiteral("Вторая \uFFFD страница"), whole.at(2)},
         "заменены знаком \u00AB\uFFFD\u00BB"},
        {"no script in it", "{\n    \"notchWidth\": 51x2\n}\n", {}, "— ничего не удалено."},
        {"cut in its first page",
         valid.left(valid.indexOf(page1) + 4),
         {},
         "Сценарий в нём повреждён так, что ни одной страницы прочитать не удалось, поэтому начат новый сценарий."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        const QString settings = settingsHolding(h, c.file);
        {
            JsonPreferencesStore store(settings);
            ASSERT_FALSE(store.setAsidePath().isEmpty());
            auto service = h.serviceOver(store);
            EXPECT_EQ(service->pages(), c.pages.isEmpty() ? QStringList{QString()} : c.pages);
            ASSERT_FALSE(service->setAsideFiles().isEmpty());
            const SetAsideFile aside = service->setAsideFiles().first();
            EXPECT_EQ(aside.kind, SetAsideFile::Kind::settings);
            EXPECT_EQ(contents(aside.path), c.file); // the damaged file itself is kept
            const QString text = QuorbellService::setAsideText(aside);
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.said))) << text.toStdString();
            // A file that held no script says nothing of one.
            EXPECT_EQ(text.contains(QStringLiteral("Сценари")), c.file.contains(PelquinDraft::key))
                << text.toStdString();
            EXPECT_TRUE(text.contains(aside.path)) << text.toStdString();
            if (!c.pages.isEmpty())
                EXPECT_TRUE(text.contains(QStringLiteral("Сценарий восстановлен из \u00AB%1\u00BB").arg(aside.path)))
                    << text.toStdString();
            EXPECT_TRUE(h.dialogs->alerts.empty());
        }
        // Stored in the new settings file at once.
        JsonPreferencesStore store(settings);
        EXPECT_TRUE(store.setAsidePath().isEmpty());
        auto service = h.serviceOver(store);
        EXPECT_EQ(service->pages(), c.pages.isEmpty() ? QStringList{QString()} : c.pages);
        EXPECT_TRUE(service->setAsideFiles().isEmpty());
    }
}

// A start changes nothing stored: a restored draft is not written again.
// A disk that refuses writes is said at once, before the window shows (not
// half a second later, over a window already drawn).
TEST(DraftKeeper, AStartWritesNothingAndSaysAtOnceWhenTheDraftCannotBeStored)
{
    ServiceHarness h(ListeningMode::classic, {QStringLiteral("Несохранённый текст")});
    const int writes = h.store.writeCount();
    h.clock.advance(DraftKeeper::delay * 4);
    EXPECT_EQ(h.store.writeCount(), writes);
    EXPECT_EQ(h.service->draftFailure(), std::nullopt);

    const pelquin::WriteFailure full{Reason::noSpace,
                                     QStringLiteral("/home/u/.config/Pelquin/Pelquin/preferences.json"),
                                     QStringLiteral("No space left on device")};
    h.store.failWrites(full);
    h.service.reset();
    h.service = h.serviceOver(h.store);
    EXPECT_EQ(h.service->draftFailure(), full);
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("Несохранённый текст")});
    h.clock.advance(DraftKeeper::delay * 4);
    EXPECT_EQ(h.store.writeCount(), writes);
}

// "Discard" throws the change away then and there: whether the program then
// quits, or the file to open instead is not chosen or cannot be read, the
// draft holds the document as saved, and the next start opens it so.
TEST(DraftKeeper, ADiscardedChangeIsNotBroughtBackByTheNextStart)
{
    enum class Then { quit, openCancelled, openFailed };
    for (const Then then : {Then::quit, Then::openCancelled, Then::openFailed}) {
        SCOPED_TRACE(int(then));
        ServiceHarness h;
        const QString document = h.path(QStringLiteral("Второй доклад.quorbell"));
        const QStringList saved{QStringLiteral("Сохранённый текст доклада"), QStringLiteral("Вторая страница")};
        h.service->setPages(saved);
        h.dialogs->saveAnswers.push_back(document);
        ASSERT_TRUE(h.service->saveFile());
        h.service->setCurrentPageIndex(1);
        h.service->setPages({saved.at(0) + QStringLiteral(" и правка"), saved.at(1), QStringLiteral("Третья")});
        h.service->setCurrentPageIndex(2);
        h.clock.advance(DraftKeeper::delay);
        ASSERT_EQ(PelquinDraft::restore(h.store)->size(), 3); // the typing is in the draft

        h.dialogs->unsavedAnswers.push_back(DocumentDialogs::UnsavedChoice::discard);
        switch (then) {
        case Then::quit:
            EXPECT_TRUE(h.service->confirmQuit());
            break;
        case Then::openCancelled:
            h.service->openFile(); // the panel is closed with nothing chosen
            EXPECT_EQ(h.dialogs->openPanels, 1);
            break;
        case Then::openFailed: {
            const QString broken = h.path(QStringLiteral("Сломанный.quorbell"));
            QFile file(broken);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[\"cut");
            file.close();
            h.dialogs->openAnswers.push_back(broken);
            h.service->openFile();
            EXPECT_EQ(h.dialogs->alerts.size(), 1u);
            break;
        }
        }
        EXPECT_EQ(h.dialogs->unsavedQuestions, 1);
        EXPECT_EQ(h.service->pages(), saved);
        EXPECT_FALSE(h.service->hasUnsavedChanges());
        EXPECT_EQ(h.service->currentPageIndex(), 1);

        h.restart();
        EXPECT_EQ(h.service->pages(), saved);
        EXPECT_FALSE(h.service->hasUnsavedChanges());
        EXPECT_EQ(h.service->currentFileURL(), QUrl::fromLocalFile(document));
    }
}

// A script that is in no file has no saved version to go back to: after
// "Discard" at a quit it is still the workspace draft at the next start,
// as the draft is whatever the question answered.
TEST(DraftKeeper, AScriptInNoFileIsStillTheDraftAfterDiscardAtAQuit)
{
    ServiceHarness h;
    const QStringList typed{QStringLiteral("Мой текст, нигде не сохранённый")};
    h.service->setPages(typed);
    h.clock.advance(DraftKeeper::delay);
    ASSERT_TRUE(h.service->hasUnsavedChanges());
    h.dialogs->unsavedAnswers.push_back(DocumentDialogs::UnsavedChoice::discard);
    EXPECT_TRUE(h.service->confirmQuit());
    EXPECT_EQ(h.dialogs->unsavedQuestions, 1);
    EXPECT_EQ(h.service->pages(), typed);
    h.restart();
    EXPECT_EQ(h.service->pages(), typed);
}

// Thirty pages as the program stores them, and a settings file with them.
QStringList thirtyPages()
{
    QStringList pages;
    for (int i = 1; i <= 30; ++i)
        pages << QStringLiteral("Страница %1: текст сценария.").arg(i);
    return pages;
}

QByteArray settingsWithDraft(const QStringList &pages)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("notchWidth"), 512},
                                     {QStringLiteral("pelquin.enteredWorkspace"), true},
                                     {QString::fromLatin1(PelquinDraft::key), QJsonArray::fromStringList(pages)}})
        .toJson(QJsonDocument::Indented);
}

// Recovery reads past a value among the pages that is not a text and
// takes an object wrapped in an array: every whole page comes back, with
// the settings beside it, and the notice says what stayed in the file.
TEST(DraftKeeper, EveryWholePageOfDamagedSettingsComesBackPastABadValue)
{
    const QStringList pages = thirtyPages();
    QByteArray badNumber = settingsWithDraft(pages);
    const QByteArray tenth = "\"" + pages.at(9).toUtf8() + "\"";
    ASSERT_TRUE(badNumber.contains(tenth));
    badNumber.replace(tenth, "12.5.1, " + tenth);
    const struct
    {
        const char *name;
        QByteArray file;
        bool skipped;
    } cases[] = {
        {"a bad number between pages 9 and 10", badNumber, true},
        {"the settings wrapped in an array", "[" + settingsWithDraft(pages) + "]", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        const QString settings = settingsHolding(h, c.file);
        JsonPreferencesStore store(settings);
        ASSERT_FALSE(store.setAsidePath().isEmpty());
        EXPECT_EQ(store.value(QStringLiteral("notchWidth")), QJsonValue(512));
        EXPECT_EQ(store.value(QStringLiteral("pelquin.enteredWorkspace")), QJsonValue(true));
        auto service = h.serviceOver(store);
        EXPECT_EQ(service->pages(), pages);
        ASSERT_FALSE(service->setAsideFiles().isEmpty());
        const QString text = QuorbellService::setAsideText(service->setAsideFiles().first());
        EXPECT_TRUE(text.contains(QStringLiteral(": 30 страниц."))) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("то, что не читается как текст, осталось только в этом файле")),
                  c.skipped)
            << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("все настройки из него прочитаны")), !c.skipped) << text.toStdString();
    }
}

// A settings file cut before its script: the notice says where the script
// now comes from, the last document the program opened or saved, or a new
// script when there is none.
TEST(DraftKeeper, AScriptCutAwayWithTheSettingsIsSaidToComeFromTheLastDocument)
{
    for (const bool hadDocument : {true, false}) {
        SCOPED_TRACE(hadDocument);
        ServiceHarness h;
        const QString settings = h.path(QStringLiteral("config/preferences.json"));
        const QString document = h.path(QStringLiteral("Второй доклад.quorbell"));
        {
            JsonPreferencesStore store(settings);
            auto service = h.serviceOver(store);
            service->setPages({QStringLiteral("Сохранённый текст доклада")});
            if (hadDocument) {
                h.dialogs->saveAnswers.push_back(document);
                ASSERT_TRUE(service->saveFile());
            }
            service->setPages({QStringLiteral("Сохранённый текст доклада и правка")});
            ASSERT_TRUE(service->flushDraft());
        }
        const QByteArray whole = contents(settings);
        const qsizetype draft = whole.indexOf(QByteArray("\"") + PelquinDraft::key + "\"");
        ASSERT_GT(draft, 0);
        replaceContents(settings, whole.left(draft - 2));

        JsonPreferencesStore store(settings);
        auto service = h.serviceOver(store);
        ASSERT_FALSE(service->setAsideFiles().isEmpty());
        const SetAsideFile aside = service->setAsideFiles().first();
        const QString text = QuorbellService::setAsideText(aside);
        EXPECT_FALSE(text.contains(QStringLiteral("если он там был"))) << text.toStdString();
        if (hadDocument) {
            EXPECT_EQ(service->currentFileURL(), QUrl::fromLocalFile(document));
            EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Сохранённый текст доклада")});
            EXPECT_TRUE(text.contains(QStringLiteral("Сценария в уцелевшей части файла нет, поэтому открыт последний "
                                                     "документ \u00ABВторой доклад.quorbell\u00BB (%1)")
                                          .arg(h.dir.path())))
                << text.toStdString();
        } else {
            EXPECT_TRUE(service->currentFileURL().isEmpty());
            EXPECT_TRUE(text.contains(QStringLiteral("Сценария в уцелевшей части файла нет, поэтому начат новый "
                                                     "сценарий.")))
                << text.toStdString();
        }
    }
}

// The recovered draft of a document reopens as that document; a recovered
// script over the limits goes into a document of its own, and the notice
// says where.
TEST(DraftKeeper, AScriptRecoveredFromDamagedSettingsKeepsItsDocumentAndTheLimits)
{
    ServiceHarness h;
    const QString document = h.path(QStringLiteral("Talk.quorbell"));
    QByteArray digest;
    ASSERT_EQ(ScriptDocument::write(document, {QStringLiteral("Сохранённая")}, &digest), std::nullopt);
    const QString settings = h.path(QStringLiteral("config/preferences.json"));
    ASSERT_TRUE(QDir().mkpath(h.path(QStringLiteral("config"))));
    QJsonObject values{{QString::fromLatin1(PelquinDraft::key), QJsonArray{QStringLiteral("Сохранённая, изменённая")}},
                       {QString::fromLatin1(PelquinDraft::documentKey),
                        QJsonObject{{QStringLiteral("path"), document},
                                    {QStringLiteral("sha256"), QString::fromLatin1(digest.toHex())},
                                    {QStringLiteral("change"), QStringLiteral("c1")}}},
                       {QStringLiteral("notchWidth"), 512}};
    QByteArray file = QJsonDocument(values).toJson(QJsonDocument::Indented);
    file.replace("\"notchWidth\": 512", "\"notchWidth\": 5-12");
    ASSERT_TRUE(file.contains("5-12"));
    replaceContents(settings, file);
    {
        JsonPreferencesStore store(settings);
        auto service = h.serviceOver(store);
        EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Сохранённая, изменённая")});
        EXPECT_EQ(service->currentFileURL(), QUrl::fromLocalFile(document));
        EXPECT_TRUE(service->hasUnsavedChanges());
    }

    // Over the page limit.
    QJsonArray pages;
    for (int i = 0; i <= ScriptLimits::maxPages; ++i)
        pages.append(QStringLiteral("с. %1").arg(i));
    values.insert(QString::fromLatin1(PelquinDraft::key), pages);
    file = QJsonDocument(values).toJson(QJsonDocument::Indented);
    file.chop(4); // cut after the last page
    replaceContents(settings, file);
    JsonPreferencesStore store(settings);
    auto service = h.serviceOver(store);
    EXPECT_EQ(service->pages(), QStringList{QString()});
    ASSERT_FALSE(service->setAsideFiles().isEmpty());
    const SetAsideFile aside = service->setAsideFiles().first();
    ASSERT_EQ(aside.script, SetAsideFile::Script::setAside);
    EXPECT_EQ(ScriptDocument::read(aside.scriptPath).pages.size(), ScriptLimits::maxPages + 1);
    EXPECT_TRUE(QuorbellService::setAsideText(aside).contains(aside.scriptPath));
    QFile::remove(aside.scriptPath);
}

} // namespace
