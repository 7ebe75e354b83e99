// The editor screen driven offscreen against a real prompter service: pages,
// the sample text, read marks, counts, sessions, dictation at the caret,
// the language banner, the presentation drop and the director panel.

#include "common/LongScript.h"
#include "common/TestSupport.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/NoKeepAwake.h"
#include "editor/ContentView.h"

#include "common/DictationTestDoubles.h"
#include "core/NotchSettings.h"
#include "core/Presets.h"
#include "service/QuorbellService.h"
#include "service/PrompterSession.h"
#include "service/ScriptPages.h"
#include "service/DocumentDialogs.h"
#include "editor/ContentViewDirectorPanel.h"
#include "editor/ContentViewSymbols.h"
#include "editor/EditorControls.h"
#include "editor/EditorDictation.h"
#include "editor/EditorPages.h"
#include "editor/HighlightingTextEditor.h"
#include "editor/LanguageSuggestionBanner.h"
#include "editor/PresentationDrop.h"
#include "editor/ShownAsDrawnAfresh.h"
#include "overlay/KeepAwake.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "platform/AudioInput.h"
#include "platform/PreferencesStore.h"
#include "remote/DirectorServer.h"
#include "remote/RemoteTestSupport.h"
#include "style/MotionEffect.h"

#include "account/PelquinDraft.h"
#include "common/TestSupport.h"
#include "core/LongParagraphs.h"
#include "core/ScriptLimits.h"
#include "core/ScriptDocument.h"
#include "core/ScriptWordCount.h"
#include "core/WordSplitting.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QIdentityProxyModel>
#include <QScopeGuard>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>

using namespace std::chrono_literals;
using namespace dictationtest;

namespace {

// Stands in for the dialog windows. The fixture shares one instance with the service, so a test
// sets `choice` and `savePath` before an action and afterwards reads how often it was asked and
// which alerts were raised. Left alone it answers like a user who backs out: cancel to the
// unsaved-changes question and no path from the file panels.
struct ScriptedDialogs : DocumentDialogs
{
    void showAlert(AlertStyle, const QString &message, const QString &informativeText) override
    {
        // Both texts are kept in one entry, so a test that expects no alerts can print the list
        // and show the reason for its failure.
        alerts << message + QStringLiteral(" | ") + informativeText;
    }
    UnsavedChoice askToSaveChanges(const QString &, const QString &) override
    {
        // Counted before the answer is given, so a cancelled question counts as well. The question
        // about a file changed on disk is not counted here.
        ++asked;
        return choice;
    }
    ChangedFileChoice askToOverwriteChangedFile(const QString &, const QString &) override
    {
        return ChangedFileChoice::cancel;
    }
    // An empty optional is the answer of a cancelled panel. Opening is therefore driven through a
    // URL or a drop in these tests, not through the open panel.
    std::optional<QString> chooseFileToOpen(const QString &) override { return std::nullopt; }
    std::optional<QString> chooseFileToSave(const QString &, const QString &) override { return savePath; }

    UnsavedChoice choice = UnsavedChoice::cancel;
    std::optional<QString> savePath;
    int asked = 0;
    QStringList alerts;
};

// Builds the smallest notes slide the import tests need: one body placeholder holding one
// paragraph with one run. The text goes into the XML as it stands, without escaping, so a note
// passed here must not contain characters such as & or <.
QByteArray notesXml(const QString &text)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<p:notes xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                          "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
                          "<p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Notes\"/><p:cNvSpPr/>"
                          "<p:nvPr><p:ph type=\"body\" idx=\"1\"/></p:nvPr></p:nvSpPr><p:spPr/>"
                          "<p:txBody><a:bodyPr/><a:p><a:r><a:t>%1</a:t></a:r></a:p></p:txBody></p:sp>"
                          "</p:spTree></p:cSld></p:notes>")
        .arg(text)
        .toUtf8();
}

// Sets up the editor screen over a real service, with the microphone, recogniser, clock, dialogs,
// network address and language detector replaced by parts the test controls. SetUp leaves the view
// unmade: a test first gives the service its pages and then calls make(), because the first
// appearance already acts on them. Members are destroyed in reverse order of declaration, so the
// store outlives the settings and the settings outlive the service that points to them.
class ContentViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a temporary directory or a tone to record, later failures would be misleading,
        // so the set-up stops here.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(microphone.isValid());
        settings = std::make_unique<NotchSettings>(&store);
        // Sessions scroll on their own: no microphone in these tests.
        settings->setListeningMode(ListeningMode::classic);
        // Dictation tests build on this starting value: one stops a recording by changing it to
        // en-GB, another picks xx-XX to get no recogniser and then comes back to en-US.
        settings->setSpeechLocale(QStringLiteral("en-US"));
        // The director panel's expected address is written out with this port, so the two must
        // change together.
        settings->setDirectorServerPort(7575);
        QuorbellService::Dependencies sd;
        // The service gets a plain pointer here, while the keep-awake object is handed over and
        // the dialogs are shared with the fixture.
        sd.settings = settings.get();
        sd.keepAwake = std::make_unique<NoKeepAwake>();
        sd.dialogs = dialogs;
        service = std::make_unique<QuorbellService>(std::move(sd));
        // One empty page is the state of a fresh start. A view made on it without other pages
        // being set fills in the sample text.
        service->setPages({QString()});
    }

    // Closes a prompter that a test left running, then destroys the view while the service and the
    // members its callbacks use still exist. `ipAddress`, `extractions`, `slowReads` and
    // `detections` are declared after `view`, so without the reset here they would be gone before
    // it.
    void TearDown() override
    {
        if (service->overlayController()->isShowing()) {
            // Dismissing takes effect later, so the event loop runs for up to three seconds until
            // the overlay is gone. The result of the wait is dropped on purpose: a slow close does
            // not fail the test.
            service->overlayController()->dismiss();
            (void)QTest::qWaitFor([&] { return !service->overlayController()->isShowing(); }, 3000);
        }
        view.reset();
    }

    // Makes the screen on the service's present pages and shows it, unless the caller wants to put
    // it into a window of its own first. The assignment builds the new view before the old one is
    // destroyed, so loops call view.reset() themselves to keep two screens from sharing the
    // service.
    ContentView &make(bool show = true)
    {
        ContentView::Dependencies deps;
        deps.service = service.get();
        deps.settings = settings.get();
        deps.dictation.audioInputFactory = microphone.factory();
        deps.dictation.recognizerProvider = provider;
        // Text containing "Bonjour" is taken for French and anything else gives no suggestion.
        // Each call is counted, so a test can tell a detection that found nothing from one that
        // has not run.
        deps.languageDetector = [this](const QString &text,
                                       const QString &) -> std::optional<SpeechLanguageSuggestion> {
            ++detections;
            if (text.contains(QLatin1String("Bonjour")))
                return SpeechLanguageSuggestion{QStringLiteral("fr"), QStringLiteral("fr"), QStringLiteral("fr-FR"),
                                                0.99};
            return std::nullopt;
        };
        // Reads the member at the time of the call, so a test can take the network address away
        // while the view exists.
        deps.localIPAddress = [this] { return ipAddress; };
        deps.clock = &clock;
        // Wraps the real extractor and uses the file name's beginning as a switch: "slow" waits
        // for a permit, "once" deletes the deck after the read, and other names are read straight
        // away. The count rises before any wait, so it also includes reads still held back.
        deps.extractNotes = [this](const QUrl &url) {
            ++extractions;
            // A slow deck is read once the test lets it through.
            if (url.fileName().startsWith(QLatin1String("slow")))
                (void)slowReads.tryAcquire(1, 10000);
            // The real extractor is used, so decks made by makeDeck() have to be valid archives.
            auto result = PresentationNotesExtractor::extractNotes(url);
            // A deck that is gone once read: any second read would fail.
            if (url.fileName().startsWith(QLatin1String("once")))
                QFile::remove(url.toLocalFile());
            return result;
        };
        view = std::make_unique<ContentView>(std::move(deps));
        // A fixed size before the first show keeps line wrapping and the number of visible rows
        // the same from run to run. The test on fading enlarges the view afterwards.
        view->resize(900, 560);
        if (show)
            view->show();
        return *view;
    }

    // Writes the notes as notesSlide1.xml, notesSlide2.xml and so on into a staging folder and
    // packs that folder with the zip command, which must be installed. The staging folder is not
    // cleared, so each deck in a test needs its own name: a second, shorter deck of the same name
    // would still carry the later slides of the first.
    QString makeDeck(const QString &name, const QStringList &notes)
    {
        const QString stage = dir.filePath(QStringLiteral("stage-") + name);
        for (int i = 0; i < notes.size(); ++i) {
            // Slide files are numbered from 1 while the list starts at 0, so notes[0] becomes
            // notesSlide1.xml.
            const QString path = stage + QStringLiteral("/ppt/notesSlides/notesSlide%1.xml").arg(i + 1);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(notesXml(notes[i]));
        }
        const QString out = dir.filePath(name);
        QProcess zip;
        // Zipping "." from inside the staging folder makes the entry names begin at ppt/, where a
        // presentation keeps its parts, and not with the temporary path.
        zip.setWorkingDirectory(stage);
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), out, QStringLiteral(".")});
        // This is also false when the command could not be started, so an absent zip tool shows up
        // here and not as a puzzling import error later.
        EXPECT_TRUE(zip.waitForFinished(30000));
        EXPECT_EQ(zip.exitCode(), 0);
        return out;
    }

    // The screen's parts, found by their object names or types.
    template <class T>
    T *part(const char *name) const
    {
        // Searches the whole tree below the view. A part that is not found is recorded as a
        // failure and returned as null, but the test goes on, so a caller that must not continue
        // has to assert the pointer itself.
        T *found = view->findChild<T *>(QLatin1StringView(name));
        if (!found)
            ADD_FAILURE() << "no part named " << name;
        return found;
    }
    template <class T>
    T *only() const
    {
        // Finds a part by its class, which must be a QObject type with its own meta-object.
        // Anything but exactly one match is a failure; value(0) then still gives the first match,
        // or null when there is none, without reading past an empty list.
        const QList<T *> found = view->findChildren<T *>();
        if (found.size() != 1)
            ADD_FAILURE() << found.size() << " parts of type " << T::staticMetaObject.className();
        return found.value(0);
    }
    // The alert of that name that is open now.
    QMessageBox *openAlert(const char *name) const
    {
        // Boxes of the same name that have been closed can still be children of the view, so the
        // hidden ones are passed over. Null without a recorded failure means no alert is open,
        // which lets tests both wait for an alert and check that there is none.
        for (QMessageBox *box : view->findChildren<QMessageBox *>(QLatin1StringView(name)))
            if (box->isVisible())
                return box;
        return nullptr;
    }
    // The notice of long paragraphs broken, shown in the screen.
    bool paragraphNoticeShows() const { return part<QWidget>("longParagraphNotice")->isVisible(); }
    void dismissParagraphNotice() const { part<QPushButton>("longParagraphNoticeDismiss")->click(); }
    QListView *pageList() const { return part<QListView>("pageList"); }
    // The page list's row: its preview, and Qt::UserRole its read mark.
    QModelIndex pageRow(int row) const { return pageList()->model()->index(row, 0); }
    int pageRows() const { return pageList()->model()->rowCount(); }
    int currentPageRow() const { return pageList()->currentIndex().row(); }
    // Goes through the list's current index, as a click or an arrow key does, so the change
    // reaches the service by way of the screen and not the other way round.
    void setCurrentPageRow(int row) const { pageList()->setCurrentIndex(pageRow(row)); }
    HighlightingTextEditor *textEditor() const { return part<HighlightingTextEditor>("textEditor"); }
    RoundSymbolButton *startButton() const { return part<RoundSymbolButton>("startButton"); }
    RoundSymbolButton *dictationButton() const { return part<RoundSymbolButton>("dictationButton"); }
    QLabel *titleLabel() const { return part<QLabel>("scriptTitle"); }
    QLabel *countsLabel() const { return part<QLabel>("scriptCounts"); }
    EditorPages *pages() const { return only<EditorPages>(); }
    PresentationDrop *drop() const { return only<PresentationDrop>(); }
    DictationManager *dictationManager() const { return only<DictationManager>(); }
    EditorDictation *dictation() const { return only<EditorDictation>(); }
    LanguageSuggestionController *language() const { return only<LanguageSuggestionController>(); }
    DirectorPanel *directorPanel() const { return only<DirectorPanel>(); }

    // Every import read its file and its answer reached the screen.
    static void settleImports()
    {
        // Waits for the pool's jobs first and only then runs the event loop, since their answers
        // are delivered as events on this thread. A "slow" deck must have been given its permit
        // before the call, or the wait has to sit through the time limit of that read.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    FakeRecognizer &fake() { return *provider->fake; }
    // Saves a picture of the screen in the build folder for a person to look at. Whether the file
    // could be written is not checked.
    void grab(const QString &name) { view->grab().save(QStringLiteral(PELQUIN_BINARY_DIR "/") + name); }

    // Time for the view moves only when a test advances this clock, so the delay before language
    // detection can be checked to the millisecond. Animations and waits on the event loop still
    // run in real time.
    ManualClock clock;
    QTemporaryDir dir;
    ToneMicrophone microphone;
    MemoryPreferencesStore store;
    // The settings of a service made with a stored draft.
    MemoryPreferencesStore draftStore;
    std::unique_ptr<NotchSettings> settings;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<QuorbellService> service;
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    std::unique_ptr<ContentView> view;
    // An empty optional stands for a machine without a network address.
    std::optional<QString> ipAddress = QStringLiteral("192.168.1.20");
    // Atomic because the extractor runs on a pool thread while the test reads the count on the
    // main one.
    std::atomic<int> extractions{0};
    // Starts without permits. Each release() lets one "slow" read go on, which puts the end of an
    // import under the test's control.
    QSemaphore slowReads;
    int detections = 0;
};

// The sample text goes in only when the script is exactly one page and that page has no
// characters. A single space already counts as the user's own content, and two empty pages are a
// script someone has laid out; both stay as they are.
TEST_F(ContentViewTest, FirstAppearanceFillsOnlyAFreshEmptyScript)
{
    const struct
    {
        QStringList pages;
        QStringList expected;
    } cases[] = {
        {{QString()}, {ContentView::defaultText}},
        {{QStringLiteral(" ")}, {QStringLiteral(" ")}},
        {{QString(), QString()}, {QString(), QString()}},
    };
    for (const auto &c : cases) {
        // Set before make(), since the filling happens when the screen first appears.
        service->setPages(c.pages);
        make();
        EXPECT_EQ(service->pages(), c.expected);
        EXPECT_EQ(textEditor()->text(), c.expected.first());
        view.reset();
    }
}

// The sample text is nothing the user wrote: only a script that differs
// from it asks before a document replaces it.
TEST_F(ContentViewTest, OnlyAScriptThatDiffersFromTheSampleIsUnsaved)
{
    const QString file = dir.filePath(QStringLiteral("Talk.quorbell"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[\"Page from the file\"]");
    }
    const struct
    {
        QStringList startingPages; // what the service holds when the screen first appears
        bool unsaved;
    } cases[] = {
        {{QString()}, false},                                          // a fresh start: the sample
        {{ContentView::defaultText}, false},                           // the sample kept as the draft
        {{ContentView::defaultText + QStringLiteral(" Mine.")}, true}, // the sample, edited
        {{QStringLiteral("My own draft")}, true},
    };
    for (const auto &c : cases) {
        service->setPages(c.startingPages);
        // The saved state is one empty page in all four cases, so the sample text also differs
        // from what is saved. That it still counts as unchanged can therefore only come from the
        // comparison with the sample itself.
        service->scriptPages().setSavedPages({QString()});
        dialogs->asked = 0;
        // With cancel as the answer, the document opens only if no question was asked. The
        // opening's result and the count of questions thus check the same rule from two sides.
        dialogs->choice = DocumentDialogs::UnsavedChoice::cancel;
        make();
        EXPECT_EQ(service->hasUnsavedChanges(), c.unsaved) << c.startingPages.first().toStdString();
        EXPECT_EQ(service->openDocumentFromDesktop(QUrl::fromLocalFile(file)), !c.unsaved);
        EXPECT_EQ(dialogs->asked, c.unsaved ? 1 : 0);
        view.reset();
        service->documents().applyImportedNotes({QString()}, QUrl()); // no document open for the next case
    }

    // Typing into the sample makes it the user's script.
    service->setPages({QString()});
    service->scriptPages().setSavedPages({QString()});
    make();
    // One insertion is enough: the page now reads "Mine: " and the sample, which no longer equals
    // the sample.
    textEditor()->textView()->insertPlainText(QStringLiteral("Mine: "));
    EXPECT_TRUE(service->hasUnsavedChanges());
}

// A new page and an opened document take the keyboard: typing goes into
// the page, and a space on the add button adds one page only.
TEST_F(ContentViewTest, NewPagesAndOpenedDocumentsTakeTheKeyboard)
{
    service->setPages({QStringLiteral("First page")});
    make();
    view->activateWindow();
    (void)QTest::qWaitForWindowActive(view.get());
    QPlainTextEdit *text = textEditor()->textView();
    QAbstractButton *const addButtons[] = {part<QToolButton>("addPageButton"), part<QPushButton>("sidebarAddButton")};
    for (QAbstractButton *add : addButtons) {
        const qsizetype before = service->pages().size();
        // The focus is put on the button first, as after a real press of it. The check that
        // follows then shows that adding the page moved the keyboard to the text.
        add->setFocus();
        ASSERT_EQ(view->focusWidget(), add);
        QTest::keyClick(add, Qt::Key_Space);
        ASSERT_EQ(service->pages().size(), before + 1);
        EXPECT_EQ(view->focusWidget(), text) << add->objectName().toStdString();
        // The space in "ab c" is the point of this text: with the focus still on the button it
        // would press it again and add another page.
        QTest::keyClicks(view->focusWidget(), QStringLiteral("ab c"));
        EXPECT_EQ(service->pages().size(), before + 1);
        EXPECT_EQ(service->pages().last(), QStringLiteral("ab c"));
    }

    // An opened document: the caret at its start, not where the last
    // script had it.
    const QString file = dir.filePath(QStringLiteral("Talk.quorbell"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[\"Opened words on the first page\", \"Second\"]");
    }
    // The caret is moved to the end of the old page, so that position 0 after the opening cannot
    // be left over from before.
    QTextCursor end = text->textCursor();
    end.movePosition(QTextCursor::End);
    text->setTextCursor(end);
    ASSERT_GT(text->textCursor().position(), 0);
    part<QToolButton>("addPageButton")->setFocus();
    // The keyboard is on the add button at this moment, so the opening has to bring it back to the
    // text.
    ASSERT_TRUE(service->documents().openFileAtURL(QUrl::fromLocalFile(file)));
    EXPECT_EQ(textEditor()->text(), QStringLiteral("Opened words on the first page"));
    EXPECT_EQ(view->focusWidget(), text);
    EXPECT_EQ(text->textCursor().position(), 0);
}

// The preview takes at most the first five words, joined by single spaces whatever separated them,
// and at most 30 characters. "Extraordinary circumstances demand attention" has four words but 44
// characters, so it is cut after the 30th, "de", and an ellipsis follows. A text of exactly 30
// characters stays whole, and one of white space alone gets the placeholder.
TEST_F(ContentViewTest, PagePreview)
{
    EXPECT_EQ(EditorPages::pagePreview(QStringLiteral("  \n ")), QStringLiteral("Пустая страница"));
    EXPECT_EQ(EditorPages::pagePreview(QStringLiteral("one two  three\nfour five six")),
              QStringLiteral("one two three four five"));
    EXPECT_EQ(EditorPages::pagePreview(QStringLiteral("Extraordinary circumstances demand attention")),
              QStringLiteral("Extraordinary circumstances de…"));
    const QString thirty = QStringLiteral("abcdefghij abcdefghij abcdefgh");
    ASSERT_EQ(thirty.size(), 30);
    EXPECT_EQ(EditorPages::pagePreview(thirty), thirty);
}

TEST_F(ContentViewTest, AddingSelectingAndDeletingPages)
{
    service->setPages({QStringLiteral("Zero"), QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    make();
    ASSERT_EQ(pageRows(), 4);
    EXPECT_EQ(pageRow(1).data().toString(), QStringLiteral("One"));

    // Selecting in the list must change the service's current page and the text shown, without the
    // test touching either.
    setCurrentPageRow(2);
    EXPECT_EQ(service->currentPageIndex(), 2);
    EXPECT_EQ(textEditor()->text(), QStringLiteral("Two"));

    // Deleting: (current, deleted) -> (new current, text shown).
    const struct
    {
        // Row by row: deleting page 1 before the current page 3 moves the index down to 2 and
        // keeps "Three" shown. Deleting the current page 1 keeps the index, which now holds "Two".
        // Deleting the last page while it is current falls back to the new last one, index 2.
        int current, removed, expected;
        QString shown;
    } cases[] = {
        {3, 1, 2, QStringLiteral("Three")},
        {1, 1, 1, QStringLiteral("Two")},
        {3, 3, 2, QStringLiteral("Two")},
    };
    for (const auto &c : cases) {
        // The same view is kept over the cases, so this also has the screen take over a script
        // that was replaced from outside.
        service->setPages(
            {QStringLiteral("Zero"), QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
        service->setCurrentPageIndex(c.current);
        pages()->removePage(c.removed);
        EXPECT_EQ(service->pages().size(), 3);
        EXPECT_EQ(service->currentPageIndex(), c.expected);
        EXPECT_EQ(textEditor()->text(), c.shown);
        EXPECT_EQ(currentPageRow(), c.expected);
    }

    // The header button and the sidebar button each append an empty page
    // and select it.
    part<QToolButton>("addPageButton")->click();
    // The last case left three pages, so the two buttons bring the script to four and then to
    // five, each time selecting the page at the end.
    EXPECT_EQ(service->pages().size(), 4);
    EXPECT_EQ(service->currentPageIndex(), 3);
    part<QPushButton>("sidebarAddButton")->click();
    EXPECT_EQ(service->pages().size(), 5);
    EXPECT_EQ(service->currentPageIndex(), 4);
    EXPECT_EQ(pageRow(4).data().toString(), QStringLiteral("Пустая страница"));
    EXPECT_TRUE(textEditor()->text().isEmpty());

    // Typing goes straight into the service's current page.
    textEditor()->textView()->insertPlainText(QStringLiteral("Typed"));
    EXPECT_EQ(service->pages().at(4), QStringLiteral("Typed"));
    EXPECT_EQ(pageRow(4).data().toString(), QStringLiteral("Typed"));

    // The last page cannot be deleted from the sidebar.
    std::unique_ptr<QMenu> menu(pages()->makePageContextMenu(0));
    // The menu is made without being shown and belongs to the test, which deletes it through the
    // smart pointer.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Delete Page"));
    service->setPages({QStringLiteral("Only")});
    menu.reset(pages()->makePageContextMenu(0));
    EXPECT_TRUE(menu->actions().isEmpty());
    // The menu offers nothing for a single page, and removePage() refuses as well when called
    // directly. A script therefore keeps at least one page.
    pages()->removePage(0);
    EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Only")});
}

TEST_F(ContentViewTest, HeaderTitleAndCounts)
{
    service->setPages({QStringLiteral("Hello brave new world"), QStringLiteral("Second page")});
    make();
    EXPECT_EQ(titleLabel()->text(), QStringLiteral("Мой текст"));
    // Four words on the first page and two on the second: the header counts the whole script, not
    // the page shown.
    EXPECT_EQ(countsLabel()->text(), QStringLiteral("6 слов · 2 стр."));

    dialogs->savePath = dir.filePath(QStringLiteral("Talk.quorbell"));
    // The path set just above is the save panel's answer. After the save the title is the file's
    // name without its extension.
    part<QToolButton>("saveButton")->click();
    EXPECT_TRUE(QFile::exists(*dialogs->savePath));
    EXPECT_EQ(titleLabel()->text(), QStringLiteral("Talk"));

    part<QToolButton>("addPageButton")->click();
    // An empty page raises the number of pages but not that of words.
    EXPECT_EQ(countsLabel()->text(), QStringLiteral("6 слов · 3 стр."));
}

TEST_F(ContentViewTest, TypingReachesThePageAndTheWordCountOfAllPages)
{
    QString page;
    // Four hundred lines with cues in brackets make a page long enough that handling it whole on
    // every key would differ from editing it in place.
    for (int i = 0; i < 400; ++i)
        page += QStringLiteral("Paragraph %1 has [a cue] and words.\n").arg(i);
    service->setPages({QStringLiteral("First page here"), page});
    service->setCurrentPageIndex(1);
    make();
    QPlainTextEdit *text = textEditor()->textView();
    QTextCursor cursor = text->textCursor();
    // The caret stands in the middle, so there is text both before and after the edits.
    cursor.setPosition(int(page.indexOf(QStringLiteral("Paragraph 200"))));
    text->setTextCursor(cursor);
    text->setFocus();
    // The keys cover insertion and removal on both sides of the caret. "Two new " loses its last
    // space to Backspace, Return starts a line, and "x" followed by Delete takes the P of
    // "Paragraph 200", which leaves "xaragraph 200".
    QTest::keyClicks(text, "Two new ");
    QTest::keyClick(text, Qt::Key_Backspace);
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, "x");
    QTest::keyClick(text, Qt::Key_Delete);

    // The service's page, the editor's own text and the document of the text view are three places
    // that must hold the same characters after a mix of edits.
    EXPECT_EQ(service->pages().at(1), textEditor()->text());
    EXPECT_EQ(service->pages().at(1), text->toPlainText());
    EXPECT_EQ(service->pages().at(0), QStringLiteral("First page here"));
    // Nothing on the screen keeps a copy of the typed page, so the next key
    // changes it in place instead of copying it all.
    EXPECT_TRUE(service->pages().at(1).isDetached());
    // Counted again from the pages as a whole, which gives an independent figure for the one in
    // the header. The noun after it is written out as "слов", so a changed sample text must still
    // give a number that takes this form; 21 or 1234 words would not.
    const int words = scriptWordCount(service->pages());
    EXPECT_EQ(countsLabel()->text(), ScriptLimits::groupedNumber(words) + QStringLiteral(" слов · 2 стр."));
    EXPECT_TRUE(service->hasUnsavedChanges());
}

TEST_F(ContentViewTest, TypingOnEachPageChangesItsOwnRowAndTheCountOfAllPages)
{
    service->setPages({QStringLiteral("Alpha beta"), QStringLiteral("Gamma delta"), QStringLiteral("Epsilon")});
    service->setCurrentPageIndex(1);
    make();
    QPlainTextEdit *text = textEditor()->textView();
    // Sets the caret to the start before typing, since changing pages says nothing about where it
    // stands.
    const auto typeAtStart = [&](const char *typed) {
        QTextCursor cursor = text->textCursor();
        cursor.setPosition(0);
        text->setTextCursor(cursor);
        text->setFocus();
        QTest::keyClicks(text, typed);
    };
    // Reads the previews from the list's model, so a row that was not brought up to date shows,
    // including those of pages not being edited.
    const auto rows = [&] {
        QStringList texts;
        for (int i = 0; i < pageRows(); ++i)
            texts << pageRow(i).data().toString();
        return texts;
    };

    typeAtStart("New ");
    EXPECT_EQ(rows(), (QStringList{"Alpha beta", "New Gamma delta", "Epsilon"}));
    // Two, two and one words make five, and the typed "New" makes six. The later steps add two for
    // "One two" and take one away with "beta".
    EXPECT_EQ(countsLabel()->text(), QStringLiteral("6 слов · 3 стр."));

    setCurrentPageRow(2);
    ASSERT_EQ(service->currentPageIndex(), 2);
    typeAtStart("One two ");
    EXPECT_EQ(rows(), (QStringList{"Alpha beta", "New Gamma delta", "One two Epsilon"}));
    EXPECT_EQ(countsLabel()->text(), QStringLiteral("8 слов · 3 стр."));
    EXPECT_EQ(currentPageRow(), 2);

    setCurrentPageRow(0);
    // The End key goes to the end of "Alpha beta", and five presses of Backspace take the four
    // letters and the space before them.
    QTest::keyClick(text, Qt::Key_End);
    QTest::keyClick(text, Qt::Key_Backspace);
    QTest::keyClick(text, Qt::Key_Backspace);
    QTest::keyClick(text, Qt::Key_Backspace);
    QTest::keyClick(text, Qt::Key_Backspace);
    QTest::keyClick(text, Qt::Key_Backspace);
    EXPECT_EQ(rows(), (QStringList{"Alpha", "New Gamma delta", "One two Epsilon"}));
    EXPECT_EQ(countsLabel()->text(), QStringLiteral("7 слов · 3 стр."));
}

// Starting on a blank page jumps to the first page that has text, here index 2, and marks it read.
// Stopping takes effect in two stages: the screen leaves the running state at once, while the
// overlay closes and the end-of-session action is cleared later.
TEST_F(ContentViewTest, StartMovesToTheFirstPageWithTextAndTheSessionEndResetsTheScreen)
{
    service->setPages({QString(), QStringLiteral("  "), QStringLiteral("Hello there")});
    ContentView &v = make();
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_EQ(startButton()->symbol(), QStringLiteral("play.fill"));

    startButton()->click();
    // The running state is there right after the click, without the event loop having run.
    EXPECT_TRUE(v.isRunning());
    EXPECT_EQ(service->currentPageIndex(), 2);
    EXPECT_TRUE(service->overlayController()->isShowing());
    EXPECT_EQ(service->readPages(), QSet<int>{2});
    EXPECT_TRUE(pageRow(2).data(Qt::UserRole).toBool()) << "read mark is green";
    EXPECT_FALSE(pageRow(0).data(Qt::UserRole).toBool());
    EXPECT_EQ(startButton()->symbol(), QStringLiteral("stop.fill"));
    EXPECT_EQ(startButton()->accessibleName(), QStringLiteral("Остановить суфлёр"));
    // Dictation and the prompter exclude each other; the reverse case is checked in the dictation
    // test.
    EXPECT_FALSE(dictationButton()->isEnabled());
    // The screen leaves an action with the service to be told of the end of the session. The wait
    // further down checks that the action is removed once it has served.
    EXPECT_TRUE(service->onOverlayDismissed);

    // The stop button ends it; the session's end follows when the prompter closed.
    startButton()->click();
    // The button and the read marks must not wait for the overlay to close, so these checks come
    // before the event loop runs again.
    EXPECT_FALSE(v.isRunning());
    EXPECT_TRUE(service->readPages().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->overlayController()->isShowing(); }, pelquin::test::deadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->onOverlayDismissed; }, pelquin::test::deadlineMs));
    EXPECT_FALSE(pageRow(2).data(Qt::UserRole).toBool());
    EXPECT_TRUE(dictationButton()->isEnabled());
    EXPECT_TRUE(v.isVisible()) << "the editor's window comes back";
}

TEST_F(ContentViewTest, LeavingTheScreenStopsDictationAndThePendingDetection)
{
    // The text is one the detector knows, so a detection that went on after the screen was left
    // would produce a suggestion and be noticed.
    service->setPages({QStringLiteral("Bonjour à tous, merci d'être venus ce soir")});
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // Left hidden on purpose: the view is first put into another window's layout, as a screen
    // within a larger window, and appears when that window is shown.
    ContentView &v = make(false);
    layout->addWidget(&v);
    window.show();
    dictation()->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictationManager()->isRecording(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(language()->isDetectionPending());

    // Another destination of the shell.
    v.hide();
    EXPECT_FALSE(v.isRecording());
    EXPECT_FALSE(language()->isDetectionPending());
    // The 2700 ms go beyond the 2500 ms of rest that detection waits for, so one that had only
    // been hidden and not stopped would fire here.
    clock.advance(2700ms);
    EXPECT_FALSE(language()->languageSuggestion());

    // Back to the editor: detection starts again.
    v.show();
    EXPECT_TRUE(language()->isDetectionPending());
    // Hiding the window makes the view invisible too, but the view itself was not hidden. The
    // screen has to tell the two apart and keep the detection waiting.
    window.hide();
    EXPECT_TRUE(language()->isDetectionPending()) << "the window going is not the screen leaving";
    // The window is a local object and would delete its children when it goes, while the fixture's
    // smart pointer owns the view. It must be taken out of the window first, or it would be
    // destroyed twice.
    layout->removeWidget(&v);
    v.setParent(nullptr);
}

TEST_F(ContentViewTest, LaunchedToReadAnOutsideTextShowsNoMainWindow)
{
    service->setPages({QStringLiteral("Script")});
    // Set before the view is made, since the first show is the one that has to be taken back.
    service->setLaunchedExternally(true);
    ContentView &v = make();
    EXPECT_TRUE(v.isVisible()) << "ordered out on the next turn, not during the show";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.isVisible(); }, pelquin::test::deadlineMs));
}

TEST_F(ContentViewTest, WithOnlyBlankPagesNothingStarts)
{
    service->setPages({QString(), QStringLiteral("  \n")});
    ContentView &v = make();
    EXPECT_FALSE(startButton()->isEnabled());
    // Called directly to get past the disabled button: startPrompter() must itself refuse a script
    // without text.
    v.startPrompter();
    EXPECT_FALSE(v.isRunning());
    EXPECT_FALSE(service->overlayController()->isShowing());
}

TEST_F(ContentViewTest, ARefusedStartLeavesNoEndOfSessionActionAndActivationShowsAnOutsideSession)
{
    service->setPages({QStringLiteral("Script page")});
    ContentView &v = make();
    // A session started elsewhere (the URL scheme, say).
    ASSERT_TRUE(service->session().readText(QStringLiteral("Outside text")));
    // The service is already showing the outside text, so this start is refused. Had the screen
    // left its end-of-session action behind, the end of a session it did not start would trigger
    // it.
    startButton()->click();
    EXPECT_FALSE(v.isRunning());
    EXPECT_FALSE(service->onOverlayDismissed);
    EXPECT_EQ(startButton()->symbol(), QStringLiteral("play.fill"));

    // Bringing the application forward shows the stop button.
    QMetaObject::invokeMethod(qApp, "applicationStateChanged", Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    // The signal is raised by hand, so no real change of window is needed. The screen now shows a
    // session it did not start, and its button can stop it.
    EXPECT_TRUE(v.isRunning());
    EXPECT_EQ(startButton()->symbol(), QStringLiteral("stop.fill"));
}

TEST_F(ContentViewTest, DictationSplicesAtTheCaretAndBlocksTheStart)
{
    service->setPages({QStringLiteral("Hello"), QStringLiteral("Other")});
    ContentView &v = make();
    QPlainTextEdit *text = textEditor()->textView();
    QTextCursor cursor = text->textCursor();
    cursor.setPosition(5);
    text->setTextCursor(cursor);
    // The editor learns of a moved caret through the event loop. Dictation starts at the position
    // the editor knows, so the test waits until that is the new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return textEditor()->editorCaretPosition() == 5; }, pelquin::test::deadlineMs));

    dictationButton()->click();
    // The screen counts as recording from the click on, before the audio runs, so the prompter
    // cannot be started in between.
    EXPECT_TRUE(v.isRecording());
    EXPECT_FALSE(startButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictationManager()->isRecording(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(part<QWidget>("waveformPill")->isVisible());
    EXPECT_EQ(dictationButton()->symbol(), QStringLiteral("pause.fill"));
    EXPECT_EQ(dictationButton()->toolTip(), QStringLiteral("Остановить диктовку"));
    // Called directly because the button is disabled: the method has to make the same check.
    v.startPrompter();
    EXPECT_FALSE(v.isRunning()) << "startPrompter is ignored while dictating";

    // Speaks to the newest recognition task, as earlier ones may belong to a recording that has
    // ended.
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("brave"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages().first() == QLatin1String("Hello brave"); }, pelquin::test::deadlineMs));
    EXPECT_EQ(textEditor()->text(), QStringLiteral("Hello brave"));
    EXPECT_TRUE(textEditor()->isFlashing());
    // "Hello" ends at 5, a joining space is added and "brave" has five letters, so the caret
    // belongs at 11.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->textCursor().position() == 11; }, pelquin::test::deadlineMs));
    // Fewer than 30 levels at zero means the tone has reached the meter, so the picture saved next
    // shows a waveform and not a flat line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictationManager()->audioLevels().count(0.0) < 30; }, pelquin::test::deadlineMs));
    grab(QStringLiteral("editor-dictating.png"));

    // A result repeats everything said so far, so it replaces the dictated words and is not added
    // to them. The caret then stands at 5 + 1 + 15 = 21.
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("brave new world"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return service->pages().first() == QLatin1String("Hello brave new world"); }, pelquin::test::deadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->textCursor().position() == 21; }, pelquin::test::deadlineMs));

    // A click at the start of the page: the next words land there, and what
    // was said before is not repeated.
    cursor.setPosition(0);
    text->setTextCursor(cursor);
    // Waits until the click has been taken as the start of a new segment. Words spoken before that
    // would still go to the old place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictation()->segmentStart() == 0; }, pelquin::test::deadlineMs));
    // The recogniser repeats the three words it gave before, and of the four only "again" is new.
    // It lands at position 0 without a space before it, as nothing precedes it, and none is put
    // after it, hence "againHello".
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("brave new world again"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return service->pages().first() == QLatin1String("againHello brave new world"); }, pelquin::test::deadlineMs));

    // Switching page stops dictation; the text stays.
    setCurrentPageRow(1);
    // Leaving the page ends the recording at once, while the words already written stay.
    EXPECT_FALSE(v.isRecording());
    EXPECT_FALSE(part<QWidget>("waveformPill")->isVisible());
    EXPECT_EQ(service->pages().first(), QStringLiteral("againHello brave new world"));
    EXPECT_TRUE(startButton()->isEnabled());

    // With the on-device engine chosen for voice following, dictation still
    // runs on the system recogniser; a change of locale stops it.
    settings->setSpeechEngine(SpeechEngine::local);
    // The number of tasks is noted first, so the check after the restart shows that one new task
    // was made by the same recogniser in spite of the changed engine.
    const size_t tasks = fake().tasks.size();
    dictationButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictationManager()->isRecording(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(fake().tasks.size(), tasks + 1);
    settings->setSpeechLocale(QStringLiteral("en-GB"));
    EXPECT_FALSE(v.isRecording());
}

// A partial result reaches the text view and the page as one edit of the
// segment: the rest of a long page is neither laid out again nor stored.
TEST_F(ContentViewTest, DictationReachesTheViewAndThePageAsEditsOfItsWords)
{
    // Five hundred lines, so that laying out or storing the page again would show in the recorded
    // edits as a far larger range than one line.
    QString page;
    for (int i = 0; i < 500; ++i)
        page += QStringLiteral("Line %1 of a long page.\n").arg(i);
    service->setPages({page});
    make();
    QPlainTextEdit *text = textEditor()->textView();
    // The place is the beginning of a line, so no joining space is added and the expected lengths
    // are those of the spoken words alone.
    const int caret = int(page.indexOf(QStringLiteral("Line 250 ")));
    QTextCursor cursor = text->textCursor();
    cursor.setPosition(caret);
    text->setTextCursor(cursor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return textEditor()->editorCaretPosition() == caret; }, 60000));
    dictation()->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictationManager()->isRecording(); }, 60000));

    std::vector<std::pair<int, int>> viewChanges;
    QObject::connect(text->document(), &QTextDocument::contentsChange, view.get(),
                     [&](int position, int removed, int added) {
                         // Keeps the larger of the removed and added lengths, so a change that
                         // took away much and put back little cannot look small.
                         viewChanges.emplace_back(position, std::max(removed, added));
                     });
    QSignalSpy pageEdits(&service->scriptPages(), &ScriptPages::pageEdited);
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("brave"));
    // The first result must have arrived before the second is spoken, or the two might be seen as
    // a single edit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->textCursor().position() == caret + 5; }, 60000));
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("brave new"));
    // Works on a copy, since insert() changes the string it is called on.
    const QString expected = QString(page).insert(caret, QStringLiteral("brave new"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages().first() == expected; }, 60000));
    EXPECT_EQ(textEditor()->text(), expected);
    ASSERT_EQ(pageEdits.size(), 2);
    // The values are page, position, removed and added. "brave" goes in as five new characters;
    // "brave new" then replaces those five with nine at the same position, so the start of the
    // segment stays put.
    EXPECT_EQ(pageEdits.at(0), (QVariantList{0, caret, 0, 5}));
    EXPECT_EQ(pageEdits.at(1), (QVariantList{0, caret, 5, 9}));
    // The view changed only the dictated line (its text and its flash).
    const int lineEnd = int(expected.indexOf(u'\n', caret)) + 1;
    // An empty list would let the loop below pass without having checked anything.
    ASSERT_FALSE(viewChanges.empty());
    for (const auto &[position, length] : viewChanges) {
        // Nothing before the caret may be touched, and nothing further than one position past the
        // end of the dictated line, its line break included.
        EXPECT_GE(position, caret);
        EXPECT_LE(position + length, lineEnd + 1);
    }
}

TEST_F(ContentViewTest, TheCaretFollowsDictationPastCharactersOfSeveralUnits)
{
    // "👋🏽" is one character of four UTF-16 units.
    service->setPages({QStringLiteral("Hi 👋🏽")});
    make();
    QPlainTextEdit *text = textEditor()->textView();
    text->moveCursor(QTextCursor::End);
    // The text view counts UTF-16 units: three for "Hi " and four for the hand, which makes 7. The
    // later positions follow from it, 7 + 1 + 5 = 13 and 7 + 1 + 9 = 17.
    ASSERT_TRUE(QTest::qWaitFor([&] { return textEditor()->editorCaretPosition() == 7; }, pelquin::test::deadlineMs));
    dictation()->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictationManager()->isRecording(); }, pelquin::test::deadlineMs));
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("there"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->textCursor().position() == 13; }, pelquin::test::deadlineMs));
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("there you"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->textCursor().position() == 17; }, pelquin::test::deadlineMs));
    EXPECT_EQ(service->pages().first(), QStringLiteral("Hi 👋🏽 there you"));
    // This position counts whole characters and not units: H, i, the space and the hand are four,
    // although the caret of the text view stood at 7. Had the caret been read in the wrong unit, a
    // new segment would have begun between the two results.
    EXPECT_EQ(dictation()->segmentStart(), 4) << "one segment throughout";
}

TEST_F(ContentViewTest, NotificationsAndTheDictationAlert)
{
    service->setPages({QStringLiteral("Hello")});
    // Set before the screen is made, so the first attempt to record already fails for want of a
    // recogniser.
    settings->setSpeechLocale(QStringLiteral("xx-XX")); // no recogniser for it
    ContentView &v = make();
    dictation()->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAlert("dictationAlert") != nullptr; }, pelquin::test::deadlineMs));
    EXPECT_EQ(openAlert("dictationAlert")->windowTitle(), QStringLiteral("Microphone Unavailable"));
    EXPECT_EQ(openAlert("dictationAlert")->text(),
              QStringLiteral("Speech recognition isn't supported for the selected language."));
    // Another failure while it shows changes the open alert in place.
    dictationManager()->setError(QStringLiteral("Audio input is unavailable."));
    EXPECT_EQ(openAlert("dictationAlert")->text(), QStringLiteral("Audio input is unavailable."));
    const QList<QMessageBox *> alerts = view->findChildren<QMessageBox *>(QStringLiteral("dictationAlert"));
    // Counts the visible boxes only, because a closed one may still be a child of the view.
    EXPECT_EQ(std::count_if(alerts.begin(), alerts.end(), [](QMessageBox *box) { return box->isVisible(); }), 1);
    openAlert("dictationAlert")->button(QMessageBox::Ok)->click();
    // Closing the alert clears the manager's error as well, so the same failure can be reported
    // again later.
    EXPECT_TRUE(dictationManager()->error().isEmpty());

    settings->setSpeechLocale(QStringLiteral("en-US"));
    dictation()->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictationManager()->isRecording(); }, pelquin::test::deadlineMs));
    // The public way to end dictation from outside the screen, used here while the audio is really
    // running.
    v.stopEditorDictation();
    EXPECT_FALSE(v.isRecording());

    v.openAbout();
    ASSERT_TRUE(part<QDialog>("aboutSheet"));
    EXPECT_TRUE(part<QDialog>("aboutSheet")->isVisible());

    int settingsRequests = 0;
    QObject::connect(&v, &ContentView::openPrompterSettings, [&] { ++settingsRequests; });
    part<QToolButton>("settingsButton")->click();
    EXPECT_EQ(settingsRequests, 1);

    // startPrompter() is ignored while dictating, so its success here also shows that the
    // recording before it was ended completely.
    v.startPrompter();
    EXPECT_TRUE(v.isRunning());
}

TEST_F(ContentViewTest, BannerAppearsOnlyAfterTheTextRestedTwoAndAHalfSeconds)
{
    service->setPages({QStringLiteral("Bonjour à tous, merci d'être venus ce soir")});
    make();
    clock.advance(2000ms);
    EXPECT_FALSE(language()->languageSuggestion());
    // Typing restarts the wait.
    textEditor()->textView()->moveCursor(QTextCursor::End);
    textEditor()->textView()->insertPlainText(QStringLiteral("."));
    // The typing at 2000 ms started the wait anew. By now 4499 ms have passed in all but only 2499
    // since the last change, one short of the limit.
    clock.advance(2499ms);
    EXPECT_FALSE(language()->languageSuggestion());
    // The detector itself has not been called: the wait comes before the work, so typing does not
    // pay for a detection on each key.
    EXPECT_EQ(detections, 0);
    clock.advance(1ms);
    ASSERT_TRUE(language()->languageSuggestion().has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return only<LanguageSuggestionBanner>()->isVisible(); }, pelquin::test::deadlineMs));
    // The fade runs in real time and does not follow the manual clock. Waiting here serves the
    // saved picture only.
    QTest::qWait(300); // the fade-in
    grab(QStringLiteral("editor-banner.png"));
    part<QPushButton>("useSuggestionButton")->click();
    // Accepting the suggestion writes the suggested recogniser locale, fr-FR, into the settings,
    // not the bare language code.
    EXPECT_EQ(settings->speechLocale(), QStringLiteral("fr-FR"));
    EXPECT_FALSE(language()->languageSuggestion());
}

// The banner lies 20 px in from both sides of the editor area, in line with
// the text below it; dismissed, it is seen fading out before it goes.
TEST_F(ContentViewTest, BannerSitsTwentyInFromTheSidesAndFadesOutWhenDismissed)
{
    service->setPages({QStringLiteral("Bonjour à tous, merci d'être venus ce soir")});
    make();
    clock.advance(2500ms);
    LanguageSuggestionBanner *banner = only<LanguageSuggestionBanner>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, pelquin::test::deadlineMs));
    auto *effect = qobject_cast<MotionEffect *>(banner->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // The banner moves while it appears, so its position may be measured only once the motion is
    // complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return effect->progress() == 1.0; }, pelquin::test::deadlineMs));

    // The card is the banner's one child widget; the editor area is what
    // holds both the banner and the text editor.
    QWidget *card = banner->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(card, nullptr);
    // Climbs from the banner to the nearest ancestor that also contains the text editor. Both are
    // measured in this one's coordinates, however deeply each is nested.
    QWidget *area = banner->parentWidget();
    while (area && !area->isAncestorOf(textEditor()))
        area = area->parentWidget();
    ASSERT_NE(area, nullptr);
    const QRect cardInArea(card->mapTo(area, QPoint(0, 0)), card->size());
    EXPECT_EQ(cardInArea.left(), 20);
    // QRect::right() is the last column inside the rectangle, hence the extra 1. In an area 600
    // wide a right edge at 579 gives 600 - 1 - 579 = 20.
    EXPECT_EQ(area->width() - 1 - cardInArea.right(), 20);
    EXPECT_EQ(cardInArea.top(), 8);
    const int textLeft = textEditor()->mapTo(area, QPoint(0, 0)).x();
    EXPECT_EQ(cardInArea.left(), textLeft);
    // In the grab, the card's outline is the first thing drawn from the left
    // on its middle row: at x = 20, not before.
    const QImage shot = area->grab().toImage();
    const int row = cardInArea.center().y();
    // Column 2 lies well within the 20 px margin, so its colour is that of the bare area.
    const QColor background = shot.pixelColor(2, row);
    int firstDrawn = -1;
    // Looks through the left half only and stops at the first differing pixel. With nothing drawn
    // there the value stays -1 and the check fails.
    for (int x = 0; x < shot.width() / 2 && firstDrawn < 0; ++x) {
        if (shot.pixelColor(x, row) != background)
            firstDrawn = x;
    }
    EXPECT_EQ(firstDrawn, 20);
    grab(QStringLiteral("editor-banner-margins.png"));

    part<QToolButton>("dismissSuggestionButton")->click();
    // The suggestion is gone at once while the banner is still on the screen, so the two states
    // must not be taken for one.
    EXPECT_FALSE(language()->languageSuggestion());
    // Still there, fading out and moving up ...
    EXPECT_TRUE(banner->isVisible());
    // Some way into the fade, but not at its end: the check above zero makes sure that the banner
    // is caught in between and not already finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return effect->progress() < 0.8; }, pelquin::test::deadlineMs));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_GT(effect->progress(), 0.0);
    grab(QStringLiteral("editor-banner-fading.png"));
    // ... then gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner->isVisible(); }, pelquin::test::deadlineMs));
}

// A right click on a page row opens its menu and nothing else: the current
// page stays and dictation goes on. The menu acts on the row clicked.
TEST_F(ContentViewTest, RightClickingAPageRowOnlyOpensItsMenu)
{
    service->setPages({QStringLiteral("Zero"), QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    // Page 2 is current and the click goes to row 0, so a selection caused by the right button
    // would show in the index, the list and the text.
    service->setCurrentPageIndex(2);
    ContentView &v = make();
    dictation()->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictationManager()->isRecording(); }, pelquin::test::deadlineMs));

    QWidget *viewport = pageList()->viewport();
    const QPoint onRow0 = pageList()->visualRect(pageRow(0)).center();
    // What the window system delivers for a right click: the press, then the
    // context-menu request, then the release.
    QTest::mousePress(viewport, Qt::RightButton, {}, onRow0);
    // QTest's mouse press does not produce a context-menu request, so it is sent by hand between
    // press and release. The press alone must not select the row either.
    QContextMenuEvent request(QContextMenuEvent::Mouse, onRow0, viewport->mapToGlobal(onRow0));
    QApplication::sendEvent(viewport, &request);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, onRow0);

    EXPECT_EQ(service->currentPageIndex(), 2);
    EXPECT_EQ(currentPageRow(), 2);
    EXPECT_EQ(textEditor()->text(), QStringLiteral("Two"));
    EXPECT_TRUE(v.isRecording());
    QMenu *menu = nullptr;
    // The menu is looked for among the children of the pages part and has to be visible, since
    // menus that are closed may still exist there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QMenu *m : pages()->findChildren<QMenu *>())
                if (m->isVisible())
                    menu = m;
            return menu != nullptr;
        }, pelquin::test::deadlineMs));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Delete Page"));

    // Deleting the row clicked keeps the page shown; deleting stops dictation.
    menu->actions().first()->trigger();
    menu->close();
    // The row clicked was 0, so "Zero" goes. The shown page "Two" moves from index 2 to 1 and
    // stays on the screen.
    EXPECT_EQ(service->pages(), QStringList({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}));
    EXPECT_EQ(service->currentPageIndex(), 1);
    EXPECT_EQ(textEditor()->text(), QStringLiteral("Two"));
    EXPECT_FALSE(v.isRecording());

    // A left click still selects.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pageList()->visualRect(pageRow(0)).center());
    EXPECT_EQ(service->currentPageIndex(), 0);
}

// The window manager draws an alert's title in its own bold font beside its
// buttons: the alert is at least that wide, however short its message.
TEST_F(ContentViewTest, AlertsAreWideEnoughForTheirTitle)
{
    service->setPages({QStringLiteral("Hello")});
    make();
    QFont bold = QApplication::font();
    bold.setBold(true);
    // Gives the least width an alert may have. The 100 px added to the title's width in the bold
    // font must leave room for what the title bar holds besides the title.
    const auto rule = [&bold](const QString &title) {
        // The title, and room for the title bar's buttons and padding.
        return QFontMetrics(bold).horizontalAdvance(title) + 100;
    };
    // Three characters, so the message cannot be what makes the box wide enough.
    dictationManager()->setError(QStringLiteral("No."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAlert("dictationAlert") != nullptr; }, pelquin::test::deadlineMs));
    QMessageBox *alert = openAlert("dictationAlert");
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Microphone Unavailable"));
    // Gives the box time to take its final size in the event loop before it is measured.
    QTest::qWait(50);
    EXPECT_GE(alert->width(), rule(alert->windowTitle()));
    alert->grab().save(QStringLiteral(PELQUIN_BINARY_DIR "/editor-alert.png"));
    // A longer message changed in place keeps it so.
    dictationManager()->setError(QStringLiteral("Audio input is unavailable."));
    QTest::qWait(50);
    EXPECT_GE(alert->width(), rule(alert->windowTitle()));
    alert->button(QMessageBox::Ok)->click();

    // The drop alert is made the same way.
    drop()->acceptDrop({QUrl::fromLocalFile(dir.filePath(QStringLiteral("Talk.key")))});
    // No Talk.key has been written to the folder: the refusal depends on the name, not on the
    // content.
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAlert("dropAlert") != nullptr; }, pelquin::test::deadlineMs));
    EXPECT_EQ(openAlert("dropAlert")->windowTitle(), QStringLiteral("Conversion Required"));
    EXPECT_GE(openAlert("dropAlert")->width(), rule(QStringLiteral("Conversion Required")));
    openAlert("dropAlert")->button(QMessageBox::Ok)->click();
}

// The About sheet opened from the editor shows this build's credits and its
// source link (here given at start).
TEST_F(ContentViewTest, TheAboutSheetShowsTheSourceLinkAndTheCredits)
{
    // Whether the variable was set is noted apart from its value, because qgetenv() gives an empty
    // array both for an unset and for an empty one. At the end it is set back or removed
    // accordingly.
    const bool wasSet = qEnvironmentVariableIsSet("PELQUIN_SOURCE_URL");
    const QByteArray saved = qgetenv("PELQUIN_SOURCE_URL");
    qputenv("PELQUIN_SOURCE_URL", "https://code.example.org/pelquin/pelquin");
    ContentView &v = make();
    v.openAbout();
    auto *sheet = part<QDialog>("aboutSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto *link = sheet->findChild<QPushButton *>(QStringLiteral("sourceLink"));
    auto *title = sheet->findChild<QLabel *>(QStringLiteral("creditsTitle"));
    auto *credits = sheet->findChild<QLabel *>(QStringLiteral("creditsList"));
    ASSERT_TRUE(link && title && credits);
    EXPECT_TRUE(link->isVisible());
    // The button names the host alone, without the scheme and the path of the address.
    EXPECT_TRUE(link->text().endsWith(QStringLiteral("code.example.org")));
    EXPECT_TRUE(title->isVisible());
    EXPECT_TRUE(credits->isVisible());
    EXPECT_TRUE(credits->text().contains(QStringLiteral("Qt 6")));
    // Everything the sheet holds fits in it.
    for (QLabel *label : {title, credits})
        EXPECT_TRUE(sheet->rect().contains(QRect(label->mapTo(sheet, QPoint(0, 0)), label->size())));
    sheet->grab().save(QStringLiteral(PELQUIN_BINARY_DIR "/editor-about.png"));
    sheet->reject();
    if (wasSet)
        qputenv("PELQUIN_SOURCE_URL", saved);
    else
        qunsetenv("PELQUIN_SOURCE_URL");
}

TEST_F(ContentViewTest, DraggingAFileShowsTheOverlayAndLeavingHidesIt)
{
    service->setPages({QStringLiteral("Hello")});
    make();
    // The events go to the text view's viewport, the widget under the pointer. There a plain text
    // view would take the file's address as text to insert, so the drop part has to step in first.
    QWidget *target = textEditor()->textView()->viewport();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("deck.pptx")))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The state and the overlay follow the drag as soon as it enters. The file named does not
    // exist, so nothing can have been read from it.
    EXPECT_TRUE(drop()->isDroppingPresentation());
    EXPECT_TRUE(part<QWidget>("dropOverlay")->isVisible());
    grab(QStringLiteral("editor-drop.png"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    EXPECT_FALSE(drop()->isDroppingPresentation());
    EXPECT_FALSE(part<QWidget>("dropOverlay")->isVisible());
    // Dragging over the page and away again has left no trace in the script.
    EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Hello")});
}

TEST_F(ContentViewTest, RefusedDrops)
{
    service->setPages({QStringLiteral("Hello")});
    // Every question would be answered with discard, so if the text survives, it is not because
    // the user held on to it.
    dialogs->choice = DocumentDialogs::UnsavedChoice::discard;
    make();
    EXPECT_FALSE(drop()->acceptDrop({}));
    // An address that is not a local file is taken, so the drop counts as handled, but it leads to
    // no error and no import.
    EXPECT_TRUE(drop()->acceptDrop({QUrl(QStringLiteral("https://example.invalid/deck.pptx"))}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(drop()->dropError());

    // A refused file asks nothing and leaves the script as it is; a
    // presentation asks first, and when it then gives nothing, "Discard"
    // has not cost the script in no file its text.
    const struct
    {
        // The capital letters in "Talk.KEY" check that the ending is compared without regard to
        // case.
        QString file;
        QString title;
        QString message;
        QStringList pagesAfter;
    } cases[] = {
        {QStringLiteral("Talk.KEY"),
         QStringLiteral("Conversion Required"),
         QStringLiteral("Keynote files can't be imported directly. Please export your Keynote presentation as "
                        "PowerPoint (.pptx) first, then drop the exported file here."),
         {QStringLiteral("Hello")}},
        {QStringLiteral("notes.rtf"),
         QStringLiteral("Import Error"),
         QStringLiteral("Этот файл не открыть. Перетащите сценарий (.quorbell), текст (.txt, .md), документ Word, "
                        "OpenDocument или PDF (.docx, .odt, .pdf) или презентацию PowerPoint (.pptx)."),
         {QStringLiteral("Hello")}},
        {QStringLiteral("empty.pptx"), QStringLiteral("Import Error"),
         QStringLiteral("No presenter notes found in this presentation."), {QStringLiteral("Hello")}},
    };
    // The only file that is really written, with a note of two spaces, so the reader finds a valid
    // deck but no notes. The other two names are turned away without a file behind them.
    makeDeck(QStringLiteral("empty.pptx"), {QStringLiteral("  ")});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Only the first item counts.
        EXPECT_TRUE(drop()->acceptDrop({QUrl::fromLocalFile(dir.filePath(c.file)),
                                        QUrl::fromLocalFile(dir.filePath(QStringLiteral("other.pptx")))}));
        // The presentation is read on another thread, so its error comes later, while the other
        // refusals need no reading. One wait covers both.
        ASSERT_TRUE(QTest::qWaitFor([&] { return drop()->dropError().has_value(); }, pelquin::test::deadlineMs));
        EXPECT_EQ(drop()->dropAlertTitle(), c.title);
        EXPECT_EQ(*drop()->dropError(), c.message);
        ASSERT_TRUE(openAlert("dropAlert"));
        EXPECT_EQ(openAlert("dropAlert")->text(), c.message);
        openAlert("dropAlert")->button(QMessageBox::Ok)->click();
        // Closing the alert clears the error. The next case depends on it, as its wait would
        // otherwise end on the old one.
        EXPECT_FALSE(drop()->dropError());
        EXPECT_EQ(service->pages(), c.pagesAfter);
    }
}

// A document, a text in any charset, Markdown, Word, OpenDocument or PDF
// dropped on the editor is opened as the open panel opens it, after the
// unsaved-changes question: its pages replace the script, unchanged; the
// header says where an imported script came from, and its charset when
// that was not UTF-8.
TEST_F(ContentViewTest, DroppedTextsAndDocumentsOfEveryKindOpen)
{
    service->setPages({QStringLiteral("Unsaved work")});
    dialogs->choice = DocumentDialogs::UnsavedChoice::discard;
    make();
    const QString fixtures = QStringLiteral(PELQUIN_FIXTURES_DIR "/documents/");
    const QString document = dir.filePath(QStringLiteral("Доклад.quorbell"));
    // write() reports an error, if there is one, so a false result is the success here.
    ASSERT_FALSE(ScriptDocument::write(document, {QStringLiteral("Из документа")}));
    const struct
    {
        QString path;
        QString firstWords;
        QString source; // the header's line; empty: hidden
    } cases[] = {
        {fixtures + QStringLiteral("script-cp1251.txt"), QStringLiteral("Добрый вечер"),
         QStringLiteral("Из файла «script-cp1251.txt», кодировка Windows-1251")},
        {fixtures + QStringLiteral("script.md"), QStringLiteral("Доклад о весеннем"),
         QStringLiteral("Из файла «script.md»")},
        {fixtures + QStringLiteral("script.docx"), QStringLiteral("Доклад о весеннем"),
         QStringLiteral("Из файла «script.docx»")},
        {fixtures + QStringLiteral("script.odt"), QStringLiteral("Доклад о весеннем"),
         QStringLiteral("Из файла «script.odt»")},
        {fixtures + QStringLiteral("script.pdf"), QStringLiteral("Доклад о весеннем"),
         QStringLiteral("Из файла «script.pdf»")},
        {document, QStringLiteral("Из документа"), QString()},
    };
    int asked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The import before left pages that count as saved. Setting other text makes the script
        // unsaved again, so each case has to ask.
        service->setPages({QStringLiteral("Unsaved work")});
        EXPECT_TRUE(drop()->acceptDrop({QUrl::fromLocalFile(c.path)}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages().first().startsWith(c.firstWords); },
                                    pelquin::test::deadlineMs))
            << dialogs->alerts.join(QLatin1Char('\n')).toStdString();
        // Raised by one per case, which shows that each drop asked exactly once, no matter how the
        // kind of file is read.
        EXPECT_EQ(dialogs->asked, ++asked);
        EXPECT_FALSE(drop()->dropError());
        // What was just opened or imported is the new saved state, so closing right after it would
        // raise no question.
        EXPECT_FALSE(service->hasUnsavedChanges());
        EXPECT_EQ(textEditor()->text(), service->pages().first());
        auto *source = part<QLabel>("scriptSource");
        // The program's own document shows no origin, as the title already names it. For an
        // imported text the line is filled, and the charset is added for the one file that is not
        // UTF-8.
        EXPECT_EQ(source->isVisible(), !c.source.isEmpty());
        EXPECT_EQ(source->text(), c.source);
        if (c.path.endsWith(QLatin1String("cp1251.txt")))
            grab(QStringLiteral("editor-dropped-cp1251.png"));
    }
    EXPECT_TRUE(dialogs->alerts.isEmpty()) << dialogs->alerts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ContentViewTest, ImportAfterTheUnsavedChangesQuestion)
{
    service->setPages({QStringLiteral("Unsaved work")}); // differs from the saved pages
    ContentView &v = make();
    // The ending is in capitals and the second slide holds nothing but a number. That note is
    // expected to be left out, so three slides give two pages.
    const QString deck = makeDeck(QStringLiteral("deck.PPTX"),
                                  {QStringLiteral("First note"), QStringLiteral("7"), QStringLiteral("Second note")});
    dictation()->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictationManager()->isRecording(); }, pelquin::test::deadlineMs));

    // Cancel: nothing happens, dictation goes on.
    dialogs->choice = DocumentDialogs::UnsavedChoice::cancel;
    drop()->handlePresentationDrop(QUrl::fromLocalFile(deck));
    EXPECT_EQ(dialogs->asked, 1);
    EXPECT_TRUE(v.isRecording());
    // Lets any import that was wrongly begun finish first. Checking the count at once could miss a
    // read about to start.
    settleImports();
    EXPECT_EQ(extractions, 0);

    // Save, but the save panel is cancelled: nothing was written, so nothing
    // is imported.
    dialogs->choice = DocumentDialogs::UnsavedChoice::save;
    // Without a path the save panel counts as cancelled. The answer "save" alone is not enough to
    // go on: the old text must really have been written.
    dialogs->savePath.reset();
    drop()->handlePresentationDrop(QUrl::fromLocalFile(deck));
    settleImports();
    EXPECT_EQ(extractions, 0);
    EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Unsaved work")});

    // Save into a file: written first, then imported.
    dialogs->savePath = dir.filePath(QStringLiteral("Talk.quorbell"));
    service->setCurrentPageIndex(0);
    drop()->handlePresentationDrop(QUrl::fromLocalFile(deck));
    // The file exists as soon as the call returns, so the old script is on disk before the deck's
    // notes can replace it.
    EXPECT_TRUE(QFile::exists(*dialogs->savePath));
    // Dictation went on through the cancelled attempt and ends only now, when the import goes
    // ahead.
    EXPECT_FALSE(v.isRecording());
    const QStringList notes{QStringLiteral("First note"), QStringLiteral("Second note")};
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages() == notes; }, pelquin::test::deadlineMs));
    // The notes count as saved right after the import, although they are in no document file. The
    // script is also cut loose from Talk.quorbell: the file address is empty and the title is back
    // to the default, so a later save cannot write the notes over the old text.
    EXPECT_EQ(service->scriptPages().savedPages(), notes);
    EXPECT_EQ(service->currentPageIndex(), 0);
    EXPECT_TRUE(service->readPages().isEmpty());
    EXPECT_TRUE(service->currentFileURL().isEmpty());
    EXPECT_EQ(titleLabel()->text(), QStringLiteral("Мой текст"));
}

TEST_F(ContentViewTest, OnlyTheNewestImportAppliesAndOnlyOntoUnchangedPages)
{
    service->setPages({QStringLiteral("Start")});
    dialogs->choice = DocumentDialogs::UnsavedChoice::discard;
    make();
    const QString slow = makeDeck(QStringLiteral("slow.pptx"), {QStringLiteral("Slow note")});
    const QString quick = makeDeck(QStringLiteral("quick.pptx"), {QStringLiteral("Quick note")});

    drop()->handlePresentationDrop(QUrl::fromLocalFile(slow));
    // The slow deck was dropped first and is still waiting for its permit, so the two reads
    // overlap and end in the reverse order.
    drop()->handlePresentationDrop(QUrl::fromLocalFile(quick));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages() == QStringList{QStringLiteral("Quick note")}; }, pelquin::test::deadlineMs));
    // The older import finishes after the newer one.
    slowReads.release();
    // The older result arrives now. It has to be thrown away because a newer import was begun
    // after it, even though that one is already finished.
    settleImports();
    EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Quick note")});
    // Both decks were read: the older import is not called off, only its result is ignored.
    EXPECT_EQ(extractions, 2);

    // Typing while the file is read: the typed text is kept.
    drop()->handlePresentationDrop(QUrl::fromLocalFile(slow));
    // Typed between the start of the import and its result. The pages no longer match those the
    // import was begun on, so its result must not replace them.
    textEditor()->textView()->insertPlainText(QStringLiteral("Typed meanwhile. "));
    const QStringList typed = service->pages();
    slowReads.release();
    // Here the user is told, unlike with an import that was overtaken by a newer one, because
    // otherwise the dropped file would seem to have been ignored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drop()->dropError().has_value(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(drop()->dropAlertTitle(), QStringLiteral("Import Error"));
    settleImports();
    EXPECT_EQ(service->pages(), typed);
}

TEST_F(ContentViewTest, ADroppedPresentationIsReadOnceAndItsNotesApplied)
{
    service->setPages({QStringLiteral("Start")});
    dialogs->choice = DocumentDialogs::UnsavedChoice::discard;
    make();
    // The name's beginning makes the fixture delete the deck after the first read. Had the screen
    // read it once to check it and again to import it, the second read would fail.
    const QString deck = makeDeck(QStringLiteral("once.pptx"), {QStringLiteral("Only note")});

    drop()->handlePresentationDrop(QUrl::fromLocalFile(deck));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages() == QStringList{QStringLiteral("Only note")}; }, pelquin::test::deadlineMs));
    settleImports();
    EXPECT_EQ(extractions, 1);
    EXPECT_FALSE(drop()->dropError().has_value());
    EXPECT_EQ(service->scriptPages().savedPages(), QStringList{QStringLiteral("Only note")});
}

TEST_F(ContentViewTest, DirectorPanelReplacesThePagesWhileTheSettingIsOn)
{
    service->setPages({QStringLiteral("Script stays")});
    ContentView &v = make();
    auto *body = directorPanel()->parentWidget();
    ASSERT_TRUE(body);
    EXPECT_FALSE(directorPanel()->isVisible());

    // Changing the setting is enough; the screen follows at once, without being made anew.
    settings->setDirectorModeEnabled(true);
    EXPECT_TRUE(directorPanel()->isVisible());
    EXPECT_FALSE(pageList()->isVisible());
    EXPECT_EQ(part<QLabel>("directorStatus")->text(), QStringLiteral("Waiting for director to send script…"));
    // The director server is not started in this test, so the address is expected without a token.
    // The form with a token is checked in a test of its own.
    EXPECT_EQ(part<QLabel>("directorAddress")->text(), QStringLiteral("http://192.168.1.20:7575"));
    EXPECT_TRUE(part<QLabel>("directorQrCode")->isVisible());
    grab(QStringLiteral("editor-director.png"));

    part<QToolButton>("copyAddressButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://192.168.1.20:7575"));

    settings->setDirectorServerPort(8080);
    // The panel listens to the setting as well, so the address shown cannot fall behind the port.
    EXPECT_EQ(directorPanel()->address(), QStringLiteral("http://192.168.1.20:8080"));

    int settingsRequests = 0;
    QObject::connect(&v, &ContentView::openPrompterSettings, [&] { ++settingsRequests; });
    part<QPushButton>("openSettingsButton")->click();
    EXPECT_EQ(settingsRequests, 1);

    // Without a network address: status and settings only.
    ipAddress.reset();
    // Taking the address away sends no signal by itself. Changing the port from 8080 back to 7575
    // is what makes the panel ask for it again.
    settings->setDirectorServerPort(7575);
    EXPECT_FALSE(part<QLabel>("directorQrCode")->isVisible());
    EXPECT_FALSE(part<QLabel>("directorAddress")->isVisible());
    EXPECT_TRUE(directorPanel()->address().isEmpty());

    settings->setDirectorModeEnabled(false);
    EXPECT_TRUE(pageList()->isVisible());
    // The panel only covers the pages. Director mode switched on and off has not changed the
    // script.
    EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Script stays")});
}

// While the director panel covers the editor, typing reaches no page,
// wherever the keyboard was: in the text before the panel came, taken by a
// click on the panel, or handed to the screen. Once the panel goes, the text
// takes the keys again.
TEST_F(ContentViewTest, TheCoveredEditorTakesNoKeysWhileTheDirectorPanelIsShown)
{
    const QString script = QStringLiteral("One two three");
    service->setPages({script});
    ContentView &v = make();
    v.activateWindow();
    // Keys are sent to the window in this test, and a window passes them on to its focus widget,
    // so it has to be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v, 60000));
    const auto type = [&](const char *keys) {
        // Sending to the window handle and not to the text view is essential: a key sent to the
        // widget itself would reach it whether or not it had the focus.
        for (const char *key = keys; *key; ++key)
            QTest::keyClick(v.windowHandle(), *key);
        QCoreApplication::processEvents();
    };
    textEditor()->textView()->setFocus();
    settings->setDirectorModeEnabled(true);
    ASSERT_TRUE(directorPanel()->isVisible());

    const std::vector<std::pair<const char *, std::function<void()>>> ways = {
        {"focus left in the text", [] {}},
        {"click on the panel", [&] { QTest::mouseClick(directorPanel(), Qt::LeftButton, {}, QPoint(12, 12)); }},
        {"keyboard handed to the screen", [&] { v.setFocus(Qt::OtherFocusReason); }},
    };
    // The ways run one after the other on the same screen, so each starts from the focus the one
    // before it left behind.
    for (const auto &[way, give] : ways) {
        give();
        type(" four five");
        EXPECT_EQ(service->pages(), QStringList{script}) << way;
        EXPECT_FALSE(textEditor()->textView()->hasFocus()) << way;
    }
    EXPECT_EQ(countsLabel()->text(), QStringLiteral("3 слова · 1 стр."));

    settings->setDirectorModeEnabled(false);
    // The focus goes to the screen, not to the text. That the key arrives in the page shows that
    // the screen passes it on again.
    v.setFocus(Qt::OtherFocusReason);
    type("x");
    EXPECT_NE(service->pages(), QStringList{script}) << "the text takes keys again";
}

TEST_F(ContentViewTest, DirectorAddressCarriesTheTokenOfTheRunningServer)
{
    make();
    // The server really listens here, so a port that is free at the moment is taken instead of the
    // fixture's fixed one.
    const quint16 port = remotetest::freePortPair();
    settings->setDirectorServerPort(port);
    settings->setDirectorModeEnabled(true);
    // The setting alone shows the panel; this call brings the server in line with it. At the end
    // the same pair of calls stops it again.
    service->updateDirectorServer();
    DirectorServer *server = service->session().directorServer();
    ASSERT_TRUE(server->isRunning());
    const QString first = server->authToken();
    // The token stands after the "#", in the part of an address that a browser keeps to itself and
    // does not send with the request.
    EXPECT_EQ(directorPanel()->address(), QStringLiteral("http://192.168.1.20:%1/#%2").arg(port).arg(first));
    // A restart makes a new token: the address follows, old pages are refused.
    server->start();
    EXPECT_NE(server->authToken(), first);
    EXPECT_EQ(part<QLabel>("directorAddress")->text(),
              QStringLiteral("http://192.168.1.20:%1/#%2").arg(port).arg(server->authToken()));
    settings->setDirectorModeEnabled(false);
    service->updateDirectorServer();
}

namespace {

// The characters of the pages as the script's limit counts them.
qsizetype countedCharacters(const QStringList &pages)
{
    qsizetype counted = 0;
    for (const QString &page : pages)
        counted += ScriptLimits::countedCharacters(page);
    return counted;
}

} // namespace

TEST_F(ContentViewTest, PastingDroppingAndTypingStopAtTheScriptsLengthLimit)
{
    // Two characters below the limit, over both pages.
    const QString first = longScriptCounting(ScriptLimits::maxCharacters - 3);
    service->setPages({first, QStringLiteral("b")});
    service->setCurrentPageIndex(1);
    make();
    QPlainTextEdit *text = textEditor()->textView();
    text->moveCursor(QTextCursor::End);
    text->setFocus();
    // Built from the constant with the program's own grouping, so the check follows the limit if
    // it is changed.
    const QString limit = ScriptLimits::groupedNumber(ScriptLimits::maxCharacters) + QStringLiteral(" знаков");

    const auto paste = [&](const QString &inserted) {
        QApplication::clipboard()->setText(inserted);
        text->paste();
    };
    // An enter event goes first, as in a real drag, where a drop follows only after it. The middle
    // of the caret's rectangle is used as the point, so the text lands where the caret is.
    const auto drop = [&](const QString &inserted) {
        QMimeData data;
        data.setText(inserted);
        const QPoint at = text->cursorRect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(text->viewport(), &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(text->viewport(), &dropped);
    };
    const auto type = [&](const QString &inserted) { QTest::keyClicks(text, inserted); };
    // The alert that is open now says the limit; it is closed for the next try.
    const auto toldTheLimit = [&] {
        // Closes the alert after reading it, so that each further attempt has to open its own.
        // False means either that no alert was open or that it did not name the limit.
        QMessageBox *alert = openAlert("textLimitAlert");
        if (!alert)
            return false;
        const bool said = (alert->text() + alert->informativeText()).contains(limit);
        alert->close();
        QCoreApplication::processEvents();
        return said;
    };
    struct Door
    {
        const char *name;
        std::function<void(const QString &)> put;
        bool wholeOrNothing; // a paste or a drop goes in whole or not at all; typing is key by key
    };
    const Door doors[] = {{"paste", paste, true}, {"drop", drop, true}, {"typing", type, false}};
    // Each door starts at "b" with room for two. "xyz" is three and is refused whole; "xy" fits
    // exactly and makes the page three characters long; one more "z" is refused by all three
    // doors. Typing skips the first step, because its first two keys would rightly go in.
    for (const Door &door : doors) {
        SCOPED_TRACE(door.name);
        service->setPages({first, QStringLiteral("b")});
        QCoreApplication::processEvents();
        text->moveCursor(QTextCursor::End);
        if (door.wholeOrNothing) {
            door.put(QStringLiteral("xyz"));
            EXPECT_TRUE(toldTheLimit());
            EXPECT_EQ(service->pages().at(1), QStringLiteral("b"));
            EXPECT_EQ(text->toPlainText(), QStringLiteral("b"));
        }
        door.put(QStringLiteral("xy"));
        EXPECT_EQ(openAlert("textLimitAlert"), nullptr);
        EXPECT_EQ(service->pages().at(1).size(), 3);
        // The limit itself is allowed: the long page counts three below it and "bxy" fills those
        // three.
        EXPECT_EQ(countedCharacters(service->pages()), ScriptLimits::maxCharacters);
        door.put(QStringLiteral("z"));
        EXPECT_TRUE(toldTheLimit());
        EXPECT_EQ(service->pages().at(1).size(), 3);
        EXPECT_EQ(text->toPlainText(), service->pages().at(1));
    }
    // At the limit a replacement that is no longer than the selection goes in.
    text->selectAll();
    // The script is full, but one letter replaces three. The check must count the text being
    // replaced, or at the limit nothing could be changed any more.
    QTest::keyClicks(text, "q");
    EXPECT_EQ(service->pages().at(1), QStringLiteral("q"));
    EXPECT_EQ(openAlert("textLimitAlert"), nullptr);
}

namespace {

// Sentences run on as one paragraph of at least `length` characters.
QString oneParagraph(qsizetype length)
{
    // The sentence has 62 characters, starts with a space and holds a cue but no line break. For
    // 200,000 it is repeated 200,000 / 62 + 1 = 3226 times, which makes 200,012 characters, so the
    // length asked for is a lower bound.
    const QString sentence = QStringLiteral(" Мы вышли рано утром, пока город спал [пауза] и всё было тихо.");
    return sentence.repeated(length / sentence.size() + 1);
}

} // namespace

TEST_F(ContentViewTest, ALongPastedParagraphLandsInPartsAndOneUndoTakesItOut)
{
    const QString start = QStringLiteral("Начало. Конец.");
    service->setPages({start});
    make();
    QPlainTextEdit *text = textEditor()->textView();
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    const QString paragraph = oneParagraph(200'000);
    QApplication::clipboard()->setText(paragraph);
    text->paste();
    QCoreApplication::processEvents();

    const QString page = service->pages().at(0);
    // Breaking the paragraph has not changed the number of characters, so a break takes the place
    // of a character and is not added to the text.
    EXPECT_EQ(page.size(), start.size() + paragraph.size());
    EXPECT_EQ(text->toPlainText(), page);
    // The text that was there and the parts of the pasted one: at most maxLength characters fit in
    // a part, so there can be no fewer blocks than this.
    EXPECT_GE(text->document()->blockCount(), 1 + paragraph.size() / LongParagraphs::maxLength);
    EXPECT_FALSE(LongParagraphs::hasLongParagraph(page));
    // The prompter reads words, and those are the same as if the paragraph had stayed in one
    // piece.
    EXPECT_EQ(splitTextIntoWords(page), splitTextIntoWords(start + paragraph));
    EXPECT_TRUE(paragraphNoticeShows());
    EXPECT_TRUE(
        part<QLabel>("longParagraphNoticeText")->text().contains(QStringLiteral("суфлёр читает текст как прежде")));
    dismissParagraphNotice();

    // One step must take back both the paste and the breaking. Two steps would leave the user with
    // a half-undone page in between.
    text->undo();
    QCoreApplication::processEvents();
    EXPECT_EQ(service->pages().at(0), start);
    EXPECT_EQ(text->toPlainText(), start);
}

TEST_F(ContentViewTest, AStoredOneParagraphDraftLoadsInPartsAndIsToldOnce)
{
    const QString paragraph = oneParagraph(3'000'000);
    // Written before the service is made, because the service restores the draft when it is set up
    // with these preferences.
    PelquinDraft::save(draftStore, {paragraph});
    QuorbellService::Dependencies sd;
    sd.settings = settings.get();
    sd.keepAwake = std::make_unique<NoKeepAwake>();
    sd.dialogs = dialogs;
    sd.preferences = &draftStore;
    // Replaces the service from SetUp(). This is possible only because no view exists yet: a view
    // holds a plain pointer to its service.
    service = std::make_unique<QuorbellService>(std::move(sd));
    make();
    QPlainTextEdit *text = textEditor()->textView();
    // The document counts one character more than its text, for the mark at its end. The text is
    // awaited because a page this long need not be in the view at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->document()->characterCount() - 1 == paragraph.size(); },
                                pelquin::test::deadlineMs));
    EXPECT_GE(text->document()->blockCount(), paragraph.size() / LongParagraphs::maxLength);
    EXPECT_EQ(text->toPlainText(), service->pages().at(0));
    // As with a paste, breaking the stored paragraph keeps its length, so the caret positions and
    // the limit are not affected.
    EXPECT_EQ(service->pages().at(0).size(), paragraph.size());
    // Told in the screen, above the text: no dialog over the window.
    EXPECT_TRUE(paragraphNoticeShows());
    EXPECT_TRUE(
        part<QLabel>("longParagraphNoticeText")->text().startsWith(QStringLiteral("Длинный абзац разбит на части")));
    // Looks at all windows of the application, since a dialog need not be a child of the view.
    for (QWidget *window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible() && window->isModal()) << window->metaObject()->className();
    QWidget *notice = part<QWidget>("longParagraphNotice");
    EXPECT_LT(notice->mapTo(view.get(), QPoint(0, 0)).y(), textEditor()->mapTo(view.get(), QPoint(0, 0)).y());
    grab(QStringLiteral("editor-long-paragraph-notice.png"));
    dismissParagraphNotice();
    QCoreApplication::processEvents();
    // Stored as broken (a quit right away included): the next start has
    // nothing to break.
    ASSERT_TRUE(service->flushDraft());
    const std::optional<QStringList> stored = PelquinDraft::restore(draftStore);
    ASSERT_TRUE(stored);
    // The store now holds the page in its broken form. Were the old form still stored, the notice
    // would come back at every start.
    EXPECT_EQ(*stored, service->pages());

    // Typing, a page added and the page list set again tell nothing more.
    QTest::keyClicks(text, "abc");
    QStringList pages = service->pages();
    pages << QStringLiteral("second");
    // The whole script is set again, with the page that was broken in it. As that page has no long
    // paragraph left, there is nothing new to report.
    service->setPages(pages);
    QCoreApplication::processEvents();
    EXPECT_FALSE(paragraphNoticeShows());
}

TEST_F(ContentViewTest, DictationStopsAtTheScriptsLengthLimit)
{
    // Two characters below the limit, over both pages.
    service->setPages({longScriptCounting(ScriptLimits::maxCharacters - 3), QStringLiteral("b")});
    service->setCurrentPageIndex(1);
    make();
    QPlainTextEdit *text = textEditor()->textView();
    text->moveCursor(QTextCursor::End);
    // The caret stands after "b", so the dictated word is joined with a space, and that space
    // counts towards the limit too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return textEditor()->editorCaretPosition() == 1; }, 60000));
    dictation()->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictationManager()->isRecording(); }, 60000));

    // " x" fits exactly; " x y" would pass the limit.
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("x"));
    // The space and "x" use up the two free characters, so this result is accepted to the last
    // one, without an alert.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages().at(1) == QStringLiteral("b x"); }, 60000));
    EXPECT_EQ(openAlert("textLimitAlert"), nullptr);
    // The whole segment would now be " x y", four characters where two fit. The result is refused
    // as a whole and the one before it stays.
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("x y"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAlert("textLimitAlert") != nullptr; }, 60000));
    const QString limit = ScriptLimits::groupedNumber(ScriptLimits::maxCharacters) + QStringLiteral(" знаков");
    QMessageBox *alert = openAlert("textLimitAlert");
    EXPECT_TRUE((alert->text() + alert->informativeText()).contains(limit));
    // Refusing the words is not enough: the recording stops too, as each further result would meet
    // the same limit again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dictationManager()->isRecording(); }, 60000));
    EXPECT_EQ(service->pages().at(1), QStringLiteral("b x"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("b x"));
    EXPECT_EQ(countedCharacters(service->pages()), ScriptLimits::maxCharacters);
}

// Answers for the page list and notes which rows were asked for.
class RowsAsked : public QIdentityProxyModel
{
public:
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Only the preview and the read mark are noted. A view may ask for other roles of rows it
        // does not draw, and these are not what the test is about.
        if (role == Qt::DisplayRole || role == Qt::UserRole)
            asked.insert(index.row());
        return QIdentityProxyModel::data(index, role);
    }
    // Mutable because a model's data() is const, while the test needs a record of the calls.
    mutable QSet<int> asked;
};

TEST_F(ContentViewTest, AThousandPageScriptsListCostsOnlyItsVisibleRows)
{
    QStringList script;
    for (int i = 0; i < ScriptLimits::maxPages; ++i)
        script << QStringLiteral("Раздел %1 начинается здесь").arg(i + 1);
    service->setPages(script);
    make();
    QListView *list = pageList();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window(), 60000));
    RowsAsked rows;
    QAbstractItemModel *own = list->model();
    rows.setSourceModel(own);
    list->setModel(&rows);
    // The proxy is a local object. The guard is declared after it and so runs before it is
    // destroyed, even if an assertion leaves the test early, and the list is not left with a model
    // that is gone.
    const auto giveBack = qScopeGuard([&] { list->setModel(own); });
    ASSERT_EQ(rows.rowCount(), ScriptLimits::maxPages);
    // The rows that fit into the height, one more for the division's remainder and one for a row
    // cut at the edge. With a height of 400 and rows of 36 this gives 11 + 2 = 13.
    const int visible = list->viewport()->height() / list->sizeHintForRow(0) + 2;
    ASSERT_LT(visible, 100);

    const QImage top = list->grab().toImage();
    top.save(QStringLiteral(PELQUIN_BINARY_DIR "/editor-page-list-top.png"));
    // Makes sure that the list was really drawn through the proxy, since the upper bound alone
    // would also hold for an empty record.
    EXPECT_GT(rows.asked.size(), 3);
    EXPECT_LE(rows.asked.size(), visible) << "rows asked when drawn";
    EXPECT_TRUE(rows.asked.contains(0));
    EXPECT_EQ(rows.index(0, 0).data().toString(), QStringLiteral("Раздел 1 начинается здесь"));

    // A change of the script (pages, read marks) asks again only for what shows.
    rows.asked.clear();
    // One mark lies in sight and the other on the last row. The latter must not cause the rows in
    // between to be asked for.
    service->setReadPages({1, 999});
    QStringList changed = script;
    changed[2] = QStringLiteral("Новый текст");
    service->setPages(changed);
    list->grab();
    // The new script replaced a thousand pages of which one differs. The cost still depends on the
    // height of the list and not on the length of the script.
    EXPECT_LE(rows.asked.size(), visible);
    EXPECT_TRUE(rows.index(1, 0).data(Qt::UserRole).toBool());
    EXPECT_EQ(rows.index(2, 0).data().toString(), QStringLiteral("Новый текст"));

    rows.asked.clear();
    list->scrollToBottom();
    list->grab().toImage().save(QStringLiteral(PELQUIN_BINARY_DIR "/editor-page-list-bottom.png"));
    EXPECT_TRUE(rows.asked.contains(ScriptLimits::maxPages - 1));
    EXPECT_LE(rows.asked.size(), visible);
}

// The ink of a page row's badge: the box of its dark pixels left of the preview.
QRect badgeInk(QListView *list, int row)
{
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    const QImage shot = list->viewport()->grab(rect).toImage();
    // Starts as a null rectangle, which vanishes when joined with a pixel, so the result is the
    // tight box of the dark pixels. It stays empty if there are none in the first 40 columns. The
    // coordinates are relative to the row, not to the list.
    QRect ink;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < std::min(shot.width(), 40); ++x)
            if (shot.pixelColor(x, y).lightness() < 110)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// The last pages of the longest script are numbered in the face of the
// others: "1000" is as tall as "999", a digit wider, and whole in its badge.
TEST_F(ContentViewTest, ThePageListNumbersEveryPageInOneFace)
{
    // The same word on every page, so the rows differ in their numbers only.
    service->setPages(QStringList(ScriptLimits::maxPages, QStringLiteral("Раздел")));
    make();
    QListView *list = pageList();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window(), pelquin::test::deadlineMs));
    list->scrollToBottom();
    // Rows start at 0 and the numbers at 1: row 998 shows 999 and row 999 shows 1000.
    const QRect nineHundredNinetyNine = badgeInk(list, 998);
    const QRect thousand = badgeInk(list, 999);
    list->viewport()
        ->grab(list->visualRect(list->model()->index(998, 0)) | list->visualRect(list->model()->index(999, 0)))
        .save(QStringLiteral(PELQUIN_BINARY_DIR "/editor-page-badges-999-1000.png"));
    ASSERT_FALSE(nineHundredNinetyNine.isEmpty());
    ASSERT_FALSE(thousand.isEmpty());
    // The same height means that the longer number was not squeezed in by a smaller font; the
    // greater width below shows that it was not cut to three digits.
    EXPECT_EQ(thousand.height(), nineHundredNinetyNine.height());
    EXPECT_GT(thousand.width(), nineHundredNinetyNine.width() + 3);
    // Nothing of the number is cut: its ink starts inside the row, clear of its edge.
    EXPECT_GT(thousand.left(), 2);
}

TEST_F(ContentViewTest, NoPageIsAddedPastThePageLimit)
{
    service->setPages(QStringList(ScriptLimits::maxPages, QStringLiteral("x")));
    make();
    auto *add = part<QPushButton>("sidebarAddButton");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(add->toolTip().contains(ScriptLimits::groupedNumber(ScriptLimits::maxPages)));
    // Called directly, past the disabled button: the method keeps to the limit by itself.
    pages()->addPage();
    EXPECT_EQ(service->pages().size(), ScriptLimits::maxPages);

    pages()->removePage(0);
    // The button follows the number of pages back down, so one deletion makes room again.
    EXPECT_TRUE(add->isEnabled());
}

TEST(DirectorQrCode, IsAStandardCodeWithFinderPatterns)
{
    const QImage code = directorQrCode(QStringLiteral("http://192.168.1.20:7575"));
    ASSERT_FALSE(code.isNull());
    ASSERT_EQ(code.width(), code.height());
    // Each module is drawn as a square of ten pixels, so the width must be a multiple of ten.
    ASSERT_EQ(code.width() % 10, 0);
    const int modules = code.width() / 10;
    // Modules of light margin on either side. The whole picture is thus 25 + 2 * 2 = 29 modules,
    // or 290 pixels wide.
    const int quiet = 2;
    // Version 2 (25 modules) carries this address at level M.
    EXPECT_EQ(modules - 2 * quiet, 25);
    // Takes the pixel in the middle of a module, away from its edges. Coordinates count from the
    // corner of the picture, the margin included.
    auto dark = [&](int x, int y) { return qGray(code.pixel(x * 10 + 5, y * 10 + 5)) < 128; };
    // The three finder patterns: a dark 7 x 7 ring around a light ring
    // around a dark 3 x 3 centre.
    const int n = modules - 2 * quiet;
    // The upper left, upper right and lower left corners. With 25 modules the far offsets are 25 -
    // 7 = 18; the fourth corner has no such pattern.
    for (const auto &[ox, oy] : {std::pair{0, 0}, std::pair{n - 7, 0}, std::pair{0, n - 7}}) {
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                // The outermost modules of the 7 x 7 square are dark, and so is the block from 2
                // to 4. What is neither must be light, so the gap between them is checked as well.
                const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
                const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                EXPECT_EQ(dark(quiet + ox + x, quiet + oy + y), ring || centre) << ox << "," << oy << " " << x << y;
            }
        }
    }
    EXPECT_FALSE(dark(0, 0)) << "quiet zone";
    // Without an address there is nothing to encode, and a null image says so to the caller.
    EXPECT_TRUE(directorQrCode(QString()).isNull());
}

} // namespace

// Typing over the sample text and then adding pages: each add shows its
// page at once, in the header, the list and the text view.
TEST_F(ContentViewTest, EveryAddShowsItsPageAtOnceAfterTyping)
{
    make();
    view->activateWindow();
    (void)QTest::qWaitForWindowActive(view.get());
    QPlainTextEdit *text = textEditor()->textView();
    // A real click gives the text the focus and sets a caret; selecting all and typing then
    // replaces the sample. "Bonjour" is among the words so that the banner appears too.
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(40, 10));
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(text, "Bonjour speech text");
    QCoreApplication::processEvents();
    ASSERT_EQ(service->pages(), QStringList{QStringLiteral("Bonjour speech text")});
    // Goes past the 2500 ms of rest, so the pages are added while the banner is on the screen and
    // takes its part of the layout.
    clock.advance(3000ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return only<LanguageSuggestionBanner>()->isVisible(); }, pelquin::test::deadlineMs));
    QTest::qWait(100);
    // The header button twice and the sidebar button once, so adding is tried again right after an
    // addition, and from both places.
    QAbstractButton *const addButtons[] = {part<QToolButton>("addPageButton"), part<QToolButton>("addPageButton"),
                                           part<QPushButton>("sidebarAddButton")};
    int expected = 1;
    for (QAbstractButton *add : addButtons) {
        QTest::mouseClick(add, Qt::LeftButton);
        QCoreApplication::processEvents();
        ++expected;
        SCOPED_TRACE(expected);
        ASSERT_EQ(service->pages().size(), expected);
        EXPECT_EQ(service->currentPageIndex(), expected - 1);
        // The three typed words stay the total, since the added pages are empty.
        EXPECT_EQ(countsLabel()->text(), QStringLiteral("3 слова · %1 стр.").arg(expected));
        EXPECT_EQ(pageRows(), expected);
        EXPECT_EQ(currentPageRow(), expected - 1);
        EXPECT_TRUE(textEditor()->text().isEmpty());
        EXPECT_TRUE(text->toPlainText().isEmpty());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QRect caret = text->cursorRect();
        // The last value is twice the caret's area, its width taken as at least 2. A caret 1 wide
        // and 20 high gives 2 * 20 * 2 = 80.
        expectShownAsDrawnAfresh(*view, QStringLiteral("pelquin-add-%1").arg(expected),
                                 2 * caret.height() * std::max(caret.width(), 2));
    }
}

// A page replaced whole, here by an import after the unsaved-changes
// question, is drawn whole: no line and no caret of the old text stay on
// the screen under the new one.
TEST_F(ContentViewTest, AnImportedPageLeavesNothingOfTheOldPageOnTheScreen)
{
    service->setPages({QStringLiteral("We follow the river down to the valley where the towns grow and the roads "
                                      "meet. ")
                           .repeated(4)});
    dialogs->choice = DocumentDialogs::UnsavedChoice::discard;
    make();
    view->activateWindow();
    (void)QTest::qWaitForWindowActive(view.get());
    QPlainTextEdit *text = textEditor()->textView();
    // The old page has to cover more lines than the new one. "First note" takes a single line, so
    // anything left below it would be old text.
    ASSERT_GE(text->document()->firstBlock().layout()->lineCount(), 3);
    text->setFocus();
    // Puts the caret at the end of the long page, a place that is outside the text once the notes
    // are in.
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, "x");
    QCoreApplication::processEvents();
    const QString deck =
        makeDeck(QStringLiteral("deck.pptx"), {QStringLiteral("First note"), QStringLiteral("Second")});
    drop()->handlePresentationDrop(QUrl::fromLocalFile(deck));
    EXPECT_EQ(dialogs->asked, 1);
    const QStringList notes{QStringLiteral("First note"), QStringLiteral("Second")};
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages() == notes; }, pelquin::test::deadlineMs));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // First the content, then the pixels: the comparison of the screen below means something only
    // if the view already holds the new page.
    ASSERT_EQ(text->toPlainText(), QStringLiteral("First note"));
    const QRect caret = text->cursorRect();
    expectShownAsDrawnAfresh(*textEditor(), QStringLiteral("pelquin-import"),
                             2 * caret.height() * std::max(caret.width(), 2));
}

namespace {

// The page's two looks: the light one and a dark one (light text on a
// near-black page).
QPalette pageLook(bool dark)
{
    // Starts from the palette in force at the moment, so the light look has to be asked for before
    // the dark one has been set on the application. The loops that use it therefore go through
    // light first.
    QPalette look = QApplication::palette();
    if (dark) {
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
            look.setColor(role, QColor(0x1c, 0x1c, 0x1e));
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
            look.setColor(role, QColor(0xec, 0xec, 0xee));
    }
    return look;
}

void saveScreen(const QImage &image, const QString &name)
{
    const QString folder = QStringLiteral(PELQUIN_BINARY_DIR "/screens");
    // Creates the folder on first use and does nothing if it is there already.
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name);
}

} // namespace

// Scrolled to its end, a long page's last line is read above the round
// buttons, in either look, not under them.
TEST_F(ContentViewTest, ALongPagesLastLineScrollsClearOfTheButtons)
{
    QString page;
    for (int i = 0; i < 120; ++i)
        page +=
            QStringLiteral("Line %1 of a long page, with enough words to read. ").arg(i).repeated(i % 3 + 1) + u'\n';
    page += QStringLiteral("The very last line of the page");
    service->setPages({page});
    const QPalette before = QApplication::palette();
    // Puts the application's palette back even when an assertion ends the test early, since it is
    // shared by the tests that follow.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Set before the view is made, so its parts are built in this look and not changed over to
        // it.
        QApplication::setPalette(pageLook(dark));
        make();
        QPlainTextEdit *text = textEditor()->textView();
        text->moveCursor(QTextCursor::End);
        text->ensureCursorVisible();
        // Scrolls as far as the bar allows, beyond what showing the caret needs, because the room
        // for the buttons has to be part of the scroll range.
        text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const QRect caret = text->cursorRect();
        ASSERT_TRUE(text->viewport()->rect().contains(caret)) << "the last line cannot be scrolled into view";
        // The whole width of the last line.
        const QRect lastLine(text->viewport()->mapTo(view.get(), QPoint(0, caret.top())),
                             QSize(text->viewport()->width(), caret.height()));
        // Compares against the full width of the line, so the line must end above the buttons even
        // if its words would not reach them.
        for (QWidget *button : {static_cast<QWidget *>(dictationButton()), static_cast<QWidget *>(startButton())}) {
            const QRect drawn(button->mapTo(view.get(), QPoint(0, 0)), button->size());
            EXPECT_LE(lastLine.bottom(), drawn.top()) << button->objectName().toStdString();
        }
        saveScreen(view->grab().toImage(),
                   dark ? QStringLiteral("editor-long-page-end-dark.png") : QStringLiteral("editor-long-page-end.png"));
        // The view goes before the next look is set, so that no old screen has to follow the
        // change.
        view.reset();
    }
}

namespace {

// A page of dense text behind the editor's controls.
class TextBackdrop : public QWidget
{
public:
    bool withText = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The ground is painted in both modes, so two pictures differ in nothing but the text.
        p.fillRect(rect(), palette().color(QPalette::Base));
        if (!withText)
            return;
        p.setPen(palette().color(QPalette::Text));
        p.setFont(HighlightingTextEditor::defaultFont());
        for (int y = 0; y < height(); y += 12)
            p.drawText(QPoint(0, y), QStringLiteral("быстрых слов ").repeated(20));
    }
};

} // namespace

// The round buttons hide what passes under them, enabled or not, in either
// look: their circles are drawn the same over text as over an empty page.
TEST_F(ContentViewTest, TheRoundButtonsHideTheTextUnderThem)
{
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    for (const bool dark : {false, true}) {
        for (const bool hasContent : {true, false}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + (hasContent ? "" : ", start disabled"));
            QApplication::setPalette(pageLook(dark));
            TextBackdrop backdrop;
            backdrop.resize(360, 120);
            // Owned by the backdrop as its child and laid over its full area, so the backdrop's
            // grab contains both.
            auto *controls = new EditorControls(&backdrop);
            controls->setGeometry(backdrop.rect());
            // Only the last value varies; as the trace says, it decides whether the start button
            // is enabled.
            controls->setState({false, false, false, hasContent});
            backdrop.show();
            // Draws the same scene with or without text. The images are brought to a format
            // without transparency, so that pixels can be compared as plain colours.
            const auto shot = [&](bool withText) {
                backdrop.withText = withText;
                return backdrop.grab().toImage().convertToFormat(QImage::Format_RGB32);
            };
            const QImage plain = shot(false);
            const QImage over = shot(true);
            for (const char *name : {"dictationButton", "startButton"}) {
                const auto *button = controls->findChild<QWidget *>(QLatin1StringView(name));
                ASSERT_TRUE(button);
                // Inside the circle, short of its smoothed rim.
                const QPointF centre = QPointF(button->mapTo(&backdrop, QPoint(0, 0)))
                                       + QPointF(button->width() / 2.0, button->height() / 2.0 - 2);
                // The pixels looked at are counted as well, to show that the comparison covered a
                // real area.
                int differing = 0, inside = 0;
                for (int y = int(centre.y()) - 20; y <= int(centre.y()) + 20; ++y)
                    for (int x = int(centre.x()) - 20; x <= int(centre.x()) + 20; ++x) {
                        // Measures from the middle of each pixel and keeps those within 19 px of
                        // the centre. That is about 3.14 * 19 * 19 = 1134 pixels, which is where
                        // the lower bound of 1000 comes from.
                        if (std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) > 19)
                            continue;
                        ++inside;
                        differing += plain.pixel(x, y) != over.pixel(x, y);
                    }
                ASSERT_GT(inside, 1000);
                EXPECT_EQ(differing, 0) << name << ": the text shows through";
            }
            saveScreen(over, QStringLiteral("editor-buttons-%1%2.png")
                                 .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                      hasContent ? QString() : QStringLiteral("-disabled")));
        }
    }
}

// Long counts are written with their digits grouped, as the program writes
// every long number.
TEST_F(ContentViewTest, TheHeadersWordCountGroupsItsDigits)
{
    // The digits are grouped with a no-break space, so a number is not torn apart at the end of a
    // line. An ordinary space in the expected text would not match.
    const QString nbsp(QChar(0x00A0));
    const struct
    {
        // The noun follows the Russian rule for the number's ending: 1 and 21001 take "слово",
        // 1234 takes "слова" and 999 takes "слов". The word for pages is abbreviated and stays the
        // same.
        int words;
        QString shown;
    } cases[] = {
        {1, QStringLiteral("1 слово · 1 стр.")},
        {999, QStringLiteral("999 слов · 1 стр.")},
        {1234, QStringLiteral("1") + nbsp + QStringLiteral("234 слова · 1 стр.")},
        {21001, QStringLiteral("21") + nbsp + QStringLiteral("001 слово · 1 стр.")},
    };
    make();
    for (const auto &c : cases) {
        // Each repetition ends in a space, which must not count as a further word.
        service->setPages({QStringLiteral("word ").repeated(c.words)});
        EXPECT_EQ(countsLabel()->text(), c.shown);
    }
    // One word on each of the thousand pages, so both numbers in the header are grouped.
    service->setPages(QStringList(ScriptLimits::maxPages, QStringLiteral("x")));
    const QString thousand = QStringLiteral("1") + nbsp + QStringLiteral("000");
    EXPECT_EQ(countsLabel()->text(), thousand + QStringLiteral(" слов · ") + thousand + QStringLiteral(" стр."));
}

// Scrolled to the end of a long page (where typing at the end, or after a
// paste, goes on), the last line is drawn in the same ink as the others,
// not faded grey by the bottom edge.
TEST_F(ContentViewTest, TheLastLineIsNotFadedOnceTheViewReachesIt)
{
    // Identical lines carry the same amount of ink, so any difference between two of them comes
    // from what is laid over the text.
    QString page = QStringLiteral("Same words on every line of the page\n").repeated(120);
    page += QStringLiteral("Same words on every line of the page");
    service->setPages({page});
    make();
    view->resize(900, 900);
    QPlainTextEdit *text = textEditor()->textView();
    const auto inkOf = [&](const QRect &line) {
        // How dark one line is drawn, as the window shows it.
        QCoreApplication::processEvents();
        // The whole view is grabbed, not the text alone, so a shade drawn above the text by
        // another widget is part of the measure.
        const QImage shown = view->grab().toImage();
        const QRect in(text->viewport()->mapTo(view.get(), QPoint(0, line.top())),
                       QSize(text->viewport()->width(), line.height()));
        int ink = 0;
        for (int y = in.top(); y <= in.bottom(); ++y)
            for (int x = in.left(); x <= in.right(); ++x)
                ink += 255 - qGray(shown.pixel(x, y));
        return ink;
    };
    const auto lineAt = [&](int position) {
        QTextCursor at(text->document());
        at.setPosition(position);
        return text->cursorRect(at);
    };
    text->moveCursor(QTextCursor::End);
    text->ensureCursorVisible();
    QCoreApplication::processEvents();
    // The end was reached by moving the caret, as in typing. This makes sure that the view is at
    // the bottom of its range already, without the bar having been moved by hand.
    ASSERT_EQ(text->verticalScrollBar()->value(), text->verticalScrollBar()->maximum());
    const QRect last = lineAt(int(page.size()));
    // A line has 36 characters and its break, 37 in all, so this is the end of the line twelve
    // above the last one, well away from the lower edge.
    const QRect middle = lineAt(int(page.size()) - 12 * 37);
    ASSERT_TRUE(text->viewport()->rect().contains(last));
    const int inkOfMiddle = inkOf(middle);
    // Asks for the ink of at least 100 black pixels, so that a comparison of two empty strips
    // cannot pass.
    ASSERT_GT(inkOfMiddle, 100 * 255);
    const int inkOfLast = inkOf(last);
    // A tenth less is tolerated for small differences in drawing; a fade would take away more.
    EXPECT_GE(inkOfLast, inkOfMiddle * 9 / 10) << "the last line is drawn faded";
    saveScreen(view->grab().toImage(), QStringLiteral("editor-long-page-typing-at-end.png"));
    // Halfway down there is more text below the view. This picture is only saved for comparison by
    // eye; nothing is checked on it.
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    saveScreen(view->grab().toImage(), QStringLiteral("editor-long-page-middle.png"));
}
