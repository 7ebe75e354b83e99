// The editor screen driven offscreen against a real prompter service: pages,
// the sample text, read marks, counts, sessions, dictation at the caret,
// the language banner, the presentation drop and the director panel.

#include "common/MemoryPreferencesStore.h"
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
#include "editor/EditorDictation.h"
#include "editor/HighlightingTextEditor.h"
#include "editor/LanguageSuggestionBanner.h"
#include "overlay/KeepAwake.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "platform/AudioInput.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace dictationtest;

namespace {

struct ScriptedDialogs : DocumentDialogs
{
    void showAlert(AlertStyle, const QString &message, const QString &informativeText) override
    {
        alerts << message + QStringLiteral(" | ") + informativeText;
    }
    UnsavedChoice askToSaveChanges(const QString &, const QString &) override
    {
        ++asked;
        return choice;
    }
    std::optional<QString> chooseFileToOpen(const QString &) override { return std::nullopt; }
    std::optional<QString> chooseFileToSave(const QString &, const QString &) override { return savePath; }

    UnsavedChoice choice = UnsavedChoice::cancel;
    std::optional<QString> savePath;
    int asked = 0;
    QStringList alerts;
};

struct NoKeepAwake : KeepAwakeProvider
{
    std::unique_ptr<KeepAwakeActivity> begin(const QString &) override { return nullptr; }
};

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

class ContentViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        wav = dir.filePath(QStringLiteral("tone.wav"));
        ASSERT_TRUE(writeToneWav(wav, 30.0, 0.1));
        settings = std::make_unique<NotchSettings>(&store);
        // Sessions scroll on their own: no microphone in these tests.
        settings->setListeningMode(ListeningMode::classic);
        settings->setSpeechLocale(QStringLiteral("en-US"));
        settings->setDirectorServerPort(7575);
        QuorbellService::Dependencies sd;
        sd.settings = settings.get();
        sd.keepAwake = std::make_unique<NoKeepAwake>();
        sd.dialogs = dialogs;
        service = std::make_unique<QuorbellService>(std::move(sd));
        service->setPages({QString()});
    }

    void TearDown() override
    {
        if (service->overlayController()->isShowing()) {
            service->overlayController()->dismiss();
            (void)QTest::qWaitFor([&] { return !service->overlayController()->isShowing(); }, 3000);
        }
        view.reset();
    }

    ContentView &make(bool show = true)
    {
        ContentView::Dependencies deps;
        deps.service = service.get();
        deps.settings = settings.get();
        deps.dictation.audioInputFactory = [this] { return std::make_unique<pelquin::AudioInput>(wav, 1.0); };
        deps.dictation.recognizerProvider = provider;
        deps.languageDetector = [this](const QString &text,
                                       const QString &) -> std::optional<SpeechLanguageSuggestion> {
            ++detections;
            if (text.contains(QLatin1String("Bonjour")))
                return SpeechLanguageSuggestion{QStringLiteral("fr"), QStringLiteral("fr"), QStringLiteral("fr-FR"),
                                                0.99};
            return std::nullopt;
        };
        deps.localIPAddress = [this] { return ipAddress; };
        deps.extractNotes = [this](const QUrl &url) {
            ++extractions;
            if (url.fileName().startsWith(QLatin1String("slow")))
                std::this_thread::sleep_for(400ms);
            auto result = PresentationNotesExtractor::extractNotes(url);
            // A deck that is gone once read: any second read would fail.
            if (url.fileName().startsWith(QLatin1String("once")))
                QFile::remove(url.toLocalFile());
            return result;
        };
        view = std::make_unique<ContentView>(std::move(deps));
        view->resize(900, 560);
        if (show)
            view->show();
        return *view;
    }

    QString makeDeck(const QString &name, const QStringList &notes)
    {
        const QString stage = dir.filePath(QStringLiteral("stage-") + name);
        for (int i = 0; i < notes.size(); ++i) {
            const QString path = stage + QStringLiteral("/ppt/notesSlides/notesSlide%1.xml").arg(i + 1);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(notesXml(notes[i]));
        }
        const QString out = dir.filePath(name);
        QProcess zip;
        zip.setWorkingDirectory(stage);
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), out, QStringLiteral(".")});
        EXPECT_TRUE(zip.waitForFinished(30000));
        EXPECT_EQ(zip.exitCode(), 0);
        return out;
    }

    FakeRecognizer &fake() { return *provider->fake; }
    void grab(const QString &name) { view->grab().save(QStringLiteral(PELQUIN_BINARY_DIR "/") + name); }

    QTemporaryDir dir;
    QString wav;
    MemoryPreferencesStore store;
    std::unique_ptr<NotchSettings> settings;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<QuorbellService> service;
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    std::unique_ptr<ContentView> view;
    std::optional<QString> ipAddress = QStringLiteral("192.168.1.20");
    std::atomic<int> extractions{0};
    int detections = 0;
};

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
        service->setPages(c.pages);
        make();
        EXPECT_EQ(service->pages(), c.expected);
        EXPECT_EQ(view->textEditor()->text(), c.expected.first());
        view.reset();
    }
}

TEST_F(ContentViewTest, PagePreview)
{
    EXPECT_EQ(ContentView::pagePreview(QStringLiteral("  \n ")), QStringLiteral("Пустая страница"));
    EXPECT_EQ(ContentView::pagePreview(QStringLiteral("one two  three\nfour five six")),
              QStringLiteral("one two three four five"));
    EXPECT_EQ(ContentView::pagePreview(QStringLiteral("Extraordinary circumstances demand attention")),
              QStringLiteral("Extraordinary circumstances de…"));
    const QString thirty = QStringLiteral("abcdefghij abcdefghij abcdefgh");
    ASSERT_EQ(thirty.size(), 30);
    EXPECT_EQ(ContentView::pagePreview(thirty), thirty);
}

TEST_F(ContentViewTest, AddingSelectingAndDeletingPages)
{
    service->setPages({QStringLiteral("Zero"), QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    ContentView &v = make();
    ASSERT_EQ(v.pageList()->count(), 4);
    EXPECT_EQ(v.pageList()->item(1)->text(), QStringLiteral("One"));

    v.pageList()->setCurrentRow(2);
    EXPECT_EQ(service->currentPageIndex(), 2);
    EXPECT_EQ(v.textEditor()->text(), QStringLiteral("Two"));

    // Deleting: (current, deleted) -> (new current, text shown).
    const struct
    {
        int current, removed, expected;
        QString shown;
    } cases[] = {
        {3, 1, 2, QStringLiteral("Three")},
        {1, 1, 1, QStringLiteral("Two")},
        {3, 3, 2, QStringLiteral("Two")},
    };
    for (const auto &c : cases) {
        service->setPages({QStringLiteral("Zero"), QStringLiteral("One"), QStringLiteral("Two"),
                           QStringLiteral("Three")});
        service->setCurrentPageIndex(c.current);
        v.removePage(c.removed);
        EXPECT_EQ(service->pages().size(), 3);
        EXPECT_EQ(service->currentPageIndex(), c.expected);
        EXPECT_EQ(v.textEditor()->text(), c.shown);
        EXPECT_EQ(v.pageList()->currentRow(), c.expected);
    }

    // The header button and the sidebar button each append an empty page
    // and select it.
    v.addPageButton()->click();
    EXPECT_EQ(service->pages().size(), 4);
    EXPECT_EQ(service->currentPageIndex(), 3);
    v.sidebarAddButton()->click();
    EXPECT_EQ(service->pages().size(), 5);
    EXPECT_EQ(service->currentPageIndex(), 4);
    EXPECT_EQ(v.pageList()->item(4)->text(), QStringLiteral("Пустая страница"));
    EXPECT_TRUE(v.textEditor()->text().isEmpty());

    // Typing goes straight into the service's current page.
    v.textEditor()->textView()->insertPlainText(QStringLiteral("Typed"));
    EXPECT_EQ(service->pages().at(4), QStringLiteral("Typed"));
    EXPECT_EQ(v.pageList()->item(4)->text(), QStringLiteral("Typed"));

    // The last page cannot be deleted from the sidebar.
    std::unique_ptr<QMenu> menu(v.makePageContextMenu(0));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Delete Page"));
    service->setPages({QStringLiteral("Only")});
    menu.reset(v.makePageContextMenu(0));
    EXPECT_TRUE(menu->actions().isEmpty());
    v.removePage(0);
    EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Only")});
}

TEST_F(ContentViewTest, HeaderTitleAndCounts)
{
    service->setPages({QStringLiteral("Hello brave new world"), QStringLiteral("Second page")});
    ContentView &v = make();
    EXPECT_EQ(v.titleLabel()->text(), QStringLiteral("Мой текст"));
    EXPECT_EQ(v.countsLabel()->text(), QStringLiteral("6 слов · 2 стр."));

    dialogs->savePath = dir.filePath(QStringLiteral("Talk.quorbell"));
    v.saveButton()->click();
    EXPECT_TRUE(QFile::exists(*dialogs->savePath));
    EXPECT_EQ(v.titleLabel()->text(), QStringLiteral("Talk"));

    v.addPageButton()->click();
    EXPECT_EQ(v.countsLabel()->text(), QStringLiteral("6 слов · 3 стр."));
}

TEST_F(ContentViewTest, StartMovesToTheFirstPageWithTextAndTheSessionEndResetsTheScreen)
{
    service->setPages({QString(), QStringLiteral("  "), QStringLiteral("Hello there")});
    ContentView &v = make();
    EXPECT_TRUE(v.startButton()->isEnabled());
    EXPECT_EQ(v.startButton()->symbol(), QStringLiteral("play.fill"));

    v.startButton()->click();
    EXPECT_TRUE(v.isRunning());
    EXPECT_EQ(service->currentPageIndex(), 2);
    EXPECT_TRUE(service->overlayController()->isShowing());
    EXPECT_EQ(service->readPages(), QSet<int>{2});
    EXPECT_TRUE(v.pageList()->item(2)->data(Qt::UserRole).toBool()) << "read mark is green";
    EXPECT_FALSE(v.pageList()->item(0)->data(Qt::UserRole).toBool());
    EXPECT_EQ(v.startButton()->symbol(), QStringLiteral("stop.fill"));
    EXPECT_EQ(v.startButton()->accessibleName(), QStringLiteral("Остановить суфлёр"));
    EXPECT_FALSE(v.dictationButton()->isEnabled());
    EXPECT_TRUE(service->onOverlayDismissed);

    // The stop button ends it; the session's end follows when the prompter closed.
    v.startButton()->click();
    EXPECT_FALSE(v.isRunning());
    EXPECT_TRUE(service->readPages().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->overlayController()->isShowing(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->onOverlayDismissed; }, 3000));
    EXPECT_FALSE(v.pageList()->item(2)->data(Qt::UserRole).toBool());
    EXPECT_TRUE(v.dictationButton()->isEnabled());
    EXPECT_TRUE(v.isVisible()) << "the editor's window comes back";
}

TEST_F(ContentViewTest, LeavingTheScreenStopsDictationAndThePendingDetection)
{
    service->setPages({QStringLiteral("Bonjour à tous, merci d'être venus ce soir")});
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    ContentView &v = make(false);
    layout->addWidget(&v);
    window.show();
    v.startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.dictationManager()->isRecording(); }, 5000));
    EXPECT_TRUE(v.languageSuggestion()->isDetectionPending());

    // Another destination of the shell.
    v.hide();
    EXPECT_FALSE(v.isRecording());
    EXPECT_FALSE(v.languageSuggestion()->isDetectionPending());
    QTest::qWait(2700);
    EXPECT_FALSE(v.languageSuggestion()->languageSuggestion());

    // Back to the editor: detection starts again.
    v.show();
    EXPECT_TRUE(v.languageSuggestion()->isDetectionPending());
    window.hide();
    EXPECT_TRUE(v.languageSuggestion()->isDetectionPending()) << "the window going is not the screen leaving";
    layout->removeWidget(&v);
    v.setParent(nullptr);
}

TEST_F(ContentViewTest, LaunchedToReadAnOutsideTextShowsNoMainWindow)
{
    service->setPages({QStringLiteral("Script")});
    service->setLaunchedExternally(true);
    ContentView &v = make();
    EXPECT_TRUE(v.isVisible()) << "ordered out on the next turn, not during the show";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.isVisible(); }, 1000));
}

TEST_F(ContentViewTest, WithOnlyBlankPagesNothingStarts)
{
    service->setPages({QString(), QStringLiteral("  \n")});
    ContentView &v = make();
    EXPECT_FALSE(v.startButton()->isEnabled());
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
    v.run();
    EXPECT_FALSE(v.isRunning());
    EXPECT_FALSE(service->onOverlayDismissed);
    EXPECT_EQ(v.startButton()->symbol(), QStringLiteral("play.fill"));

    // Bringing the application forward shows the stop button.
    QMetaObject::invokeMethod(qApp, "applicationStateChanged", Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    EXPECT_TRUE(v.isRunning());
    EXPECT_EQ(v.startButton()->symbol(), QStringLiteral("stop.fill"));
}

TEST_F(ContentViewTest, DictationSplicesAtTheCaretAndBlocksTheStart)
{
    service->setPages({QStringLiteral("Hello"), QStringLiteral("Other")});
    ContentView &v = make();
    QPlainTextEdit *text = v.textEditor()->textView();
    QTextCursor cursor = text->textCursor();
    cursor.setPosition(5);
    text->setTextCursor(cursor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.textEditor()->editorCaretPosition() == 5; }, 1000));

    v.dictationButton()->click();
    EXPECT_TRUE(v.isRecording());
    EXPECT_FALSE(v.startButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.dictationManager()->isRecording(); }, 5000));
    EXPECT_TRUE(v.waveformPill()->isVisible());
    EXPECT_EQ(v.dictationButton()->symbol(), QStringLiteral("pause.fill"));
    EXPECT_EQ(v.dictationButton()->toolTip(), QStringLiteral("Остановить диктовку"));
    v.startPrompter();
    EXPECT_FALSE(v.isRunning()) << "startPrompter is ignored while dictating";

    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("brave"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages().first() == QLatin1String("Hello brave"); }, 2000));
    EXPECT_EQ(v.textEditor()->text(), QStringLiteral("Hello brave"));
    EXPECT_TRUE(v.textEditor()->isFlashing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->textCursor().position() == 11; }, 1000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.dictationManager()->audioLevels().count(0.0) < 30; }, 2000));
    grab(QStringLiteral("editor-dictating.png"));

    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("brave new world"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service->pages().first() == QLatin1String("Hello brave new world"); }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->textCursor().position() == 21; }, 1000));

    // A click at the start of the page: the next words land there, and what
    // was said before is not repeated.
    cursor.setPosition(0);
    text->setTextCursor(cursor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.dictation()->segmentStart() == 0; }, 1000));
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("brave new world again"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service->pages().first() == QLatin1String("againHello brave new world"); }, 2000));

    // Switching page stops dictation; the text stays.
    v.pageList()->setCurrentRow(1);
    EXPECT_FALSE(v.isRecording());
    EXPECT_FALSE(v.waveformPill()->isVisible());
    EXPECT_EQ(service->pages().first(), QStringLiteral("againHello brave new world"));
    EXPECT_TRUE(v.startButton()->isEnabled());

    // With the on-device engine chosen for voice following, dictation still
    // runs on the system recogniser; a change of locale stops it.
    settings->setSpeechEngine(SpeechEngine::local);
    const size_t tasks = fake().tasks.size();
    v.dictationButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.dictationManager()->isRecording(); }, 5000));
    EXPECT_EQ(fake().tasks.size(), tasks + 1);
    settings->setSpeechLocale(QStringLiteral("en-GB"));
    EXPECT_FALSE(v.isRecording());
}

TEST_F(ContentViewTest, TheCaretFollowsDictationPastCharactersOfSeveralUnits)
{
    // "👋🏽" is one character of four UTF-16 units.
    service->setPages({QStringLiteral("Hi 👋🏽")});
    ContentView &v = make();
    QPlainTextEdit *text = v.textEditor()->textView();
    text->moveCursor(QTextCursor::End);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.textEditor()->editorCaretPosition() == 7; }, 1000));
    v.startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.dictationManager()->isRecording(); }, 5000));
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("there"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->textCursor().position() == 13; }, 2000));
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("there you"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->textCursor().position() == 17; }, 2000));
    EXPECT_EQ(service->pages().first(), QStringLiteral("Hi 👋🏽 there you"));
    EXPECT_EQ(v.dictation()->segmentStart(), 4) << "one segment throughout";
}

TEST_F(ContentViewTest, NotificationsAndTheDictationAlert)
{
    service->setPages({QStringLiteral("Hello")});
    settings->setSpeechLocale(QStringLiteral("xx-XX")); // no recogniser for it
    ContentView &v = make();
    v.startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.dictationAlert() != nullptr; }, 3000));
    EXPECT_EQ(v.dictationAlert()->windowTitle(), QStringLiteral("Microphone Unavailable"));
    EXPECT_EQ(v.dictationAlert()->text(), QStringLiteral("Speech recognition isn't supported for the selected language."));
    v.dictationAlert()->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(v.dictationManager()->error().isEmpty());

    settings->setSpeechLocale(QStringLiteral("en-US"));
    v.startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.dictationManager()->isRecording(); }, 5000));
    v.stopEditorDictation();
    EXPECT_FALSE(v.isRecording());

    v.openAbout();
    ASSERT_TRUE(v.aboutSheet());
    EXPECT_TRUE(v.aboutSheet()->isVisible());

    int settingsRequests = 0;
    QObject::connect(&v, &ContentView::openPrompterSettings, [&] { ++settingsRequests; });
    v.settingsButton()->click();
    EXPECT_EQ(settingsRequests, 1);

    v.startPrompter();
    EXPECT_TRUE(v.isRunning());
}

TEST_F(ContentViewTest, BannerAppearsOnlyAfterTheTextRestedTwoAndAHalfSeconds)
{
    service->setPages({QStringLiteral("Bonjour à tous, merci d'être venus ce soir")});
    ContentView &v = make();
    QTest::qWait(2000);
    EXPECT_FALSE(v.languageSuggestion()->languageSuggestion());
    // Typing restarts the wait.
    v.textEditor()->textView()->moveCursor(QTextCursor::End);
    v.textEditor()->textView()->insertPlainText(QStringLiteral("."));
    QTest::qWait(1500);
    EXPECT_FALSE(v.languageSuggestion()->languageSuggestion());
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.languageSuggestion()->languageSuggestion().has_value(); }, 2500));
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.banner()->isVisible(); }, 1000));
    QTest::qWait(300); // the fade-in
    grab(QStringLiteral("editor-banner.png"));
    v.banner()->useButton()->click();
    EXPECT_EQ(settings->speechLocale(), QStringLiteral("fr-FR"));
    EXPECT_FALSE(v.languageSuggestion()->languageSuggestion());
}

TEST_F(ContentViewTest, DraggingAFileShowsTheOverlayAndLeavingHidesIt)
{
    service->setPages({QStringLiteral("Hello")});
    ContentView &v = make();
    QWidget *target = v.textEditor()->textView()->viewport();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("deck.pptx")))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(v.isDroppingPresentation());
    EXPECT_TRUE(v.dropOverlay()->isVisible());
    grab(QStringLiteral("editor-drop.png"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    EXPECT_FALSE(v.isDroppingPresentation());
    EXPECT_FALSE(v.dropOverlay()->isVisible());
    EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Hello")});
}

TEST_F(ContentViewTest, RefusedDrops)
{
    service->setPages({QStringLiteral("Hello")});
    dialogs->choice = DocumentDialogs::UnsavedChoice::discard;
    ContentView &v = make();
    EXPECT_FALSE(v.acceptDrop({}));
    EXPECT_TRUE(v.acceptDrop({QUrl(QStringLiteral("https://example.invalid/deck.pptx"))}));
    QTest::qWait(50);
    EXPECT_FALSE(v.dropError());

    const struct
    {
        QString file;
        QString title;
        QString message;
    } cases[] = {
        {QStringLiteral("Talk.KEY"), QStringLiteral("Conversion Required"),
         QStringLiteral("Keynote files can't be imported directly. Please export your Keynote presentation as "
                        "PowerPoint (.pptx) first, then drop the exported file here.")},
        {QStringLiteral("notes.txt"), QStringLiteral("Import Error"),
         QStringLiteral("Unsupported file. Drop a PowerPoint (.pptx) file.")},
        {QStringLiteral("empty.pptx"), QStringLiteral("Import Error"),
         QStringLiteral("No presenter notes found in this presentation.")},
    };
    makeDeck(QStringLiteral("empty.pptx"), {QStringLiteral("  ")});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Only the first item counts.
        EXPECT_TRUE(v.acceptDrop({QUrl::fromLocalFile(dir.filePath(c.file)),
                                  QUrl::fromLocalFile(dir.filePath(QStringLiteral("other.pptx")))}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.dropError().has_value(); }, 5000));
        EXPECT_EQ(v.dropAlertTitle(), c.title);
        EXPECT_EQ(*v.dropError(), c.message);
        ASSERT_TRUE(v.dropAlert());
        EXPECT_EQ(v.dropAlert()->text(), c.message);
        v.dropAlert()->button(QMessageBox::Ok)->click();
        EXPECT_FALSE(v.dropError());
        EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Hello")});
    }
}

TEST_F(ContentViewTest, ImportAfterTheUnsavedChangesQuestion)
{
    service->setPages({QStringLiteral("Unsaved work")}); // differs from the saved pages
    ContentView &v = make();
    const QString deck = makeDeck(QStringLiteral("deck.PPTX"), {QStringLiteral("First note"), QStringLiteral("7"),
                                                                QStringLiteral("Second note")});
    v.startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.dictationManager()->isRecording(); }, 5000));

    // Cancel: nothing happens, dictation goes on.
    dialogs->choice = DocumentDialogs::UnsavedChoice::cancel;
    v.handlePresentationDrop(QUrl::fromLocalFile(deck));
    EXPECT_EQ(dialogs->asked, 1);
    EXPECT_TRUE(v.isRecording());
    QTest::qWait(100);
    EXPECT_EQ(extractions, 0);

    // Save, but the save panel is cancelled: nothing was written, so nothing
    // is imported.
    dialogs->choice = DocumentDialogs::UnsavedChoice::save;
    dialogs->savePath.reset();
    v.handlePresentationDrop(QUrl::fromLocalFile(deck));
    QTest::qWait(100);
    EXPECT_EQ(extractions, 0);
    EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Unsaved work")});

    // Save into a file: written first, then imported.
    dialogs->savePath = dir.filePath(QStringLiteral("Talk.quorbell"));
    service->setCurrentPageIndex(0);
    v.handlePresentationDrop(QUrl::fromLocalFile(deck));
    EXPECT_TRUE(QFile::exists(*dialogs->savePath));
    EXPECT_FALSE(v.isRecording());
    const QStringList notes{QStringLiteral("First note"), QStringLiteral("Second note")};
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages() == notes; }, 5000));
    EXPECT_EQ(service->scriptPages().savedPages(), notes);
    EXPECT_EQ(service->currentPageIndex(), 0);
    EXPECT_TRUE(service->readPages().isEmpty());
    EXPECT_TRUE(service->currentFileURL().isEmpty());
    EXPECT_EQ(v.titleLabel()->text(), QStringLiteral("Мой текст"));
}

TEST_F(ContentViewTest, OnlyTheNewestImportAppliesAndOnlyOntoUnchangedPages)
{
    service->setPages({QStringLiteral("Start")});
    dialogs->choice = DocumentDialogs::UnsavedChoice::discard;
    ContentView &v = make();
    const QString slow = makeDeck(QStringLiteral("slow.pptx"), {QStringLiteral("Slow note")});
    const QString quick = makeDeck(QStringLiteral("quick.pptx"), {QStringLiteral("Quick note")});

    v.handlePresentationDrop(QUrl::fromLocalFile(slow));
    v.handlePresentationDrop(QUrl::fromLocalFile(quick));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages() == QStringList{QStringLiteral("Quick note")}; }, 5000));
    QTest::qWait(700); // the slower, older import finishes meanwhile
    EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Quick note")});
    EXPECT_EQ(extractions, 2);

    // Typing while the file is read: the typed text is kept.
    v.handlePresentationDrop(QUrl::fromLocalFile(slow));
    v.textEditor()->textView()->insertPlainText(QStringLiteral("Typed meanwhile. "));
    const QStringList typed = service->pages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.dropError().has_value(); }, 5000));
    EXPECT_EQ(v.dropAlertTitle(), QStringLiteral("Import Error"));
    QTest::qWait(200);
    EXPECT_EQ(service->pages(), typed);
}

TEST_F(ContentViewTest, ADroppedPresentationIsReadOnceAndItsNotesApplied)
{
    service->setPages({QStringLiteral("Start")});
    dialogs->choice = DocumentDialogs::UnsavedChoice::discard;
    ContentView &v = make();
    const QString deck = makeDeck(QStringLiteral("once.pptx"), {QStringLiteral("Only note")});

    v.handlePresentationDrop(QUrl::fromLocalFile(deck));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->pages() == QStringList{QStringLiteral("Only note")}; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(extractions, 1);
    EXPECT_FALSE(v.dropError().has_value());
    EXPECT_EQ(service->scriptPages().savedPages(), QStringList{QStringLiteral("Only note")});
}

TEST_F(ContentViewTest, DirectorPanelReplacesThePagesWhileTheSettingIsOn)
{
    service->setPages({QStringLiteral("Script stays")});
    ContentView &v = make();
    auto *body = v.directorPanel()->parentWidget();
    ASSERT_TRUE(body);
    EXPECT_FALSE(v.directorPanel()->isVisible());

    settings->setDirectorModeEnabled(true);
    EXPECT_TRUE(v.directorPanel()->isVisible());
    EXPECT_FALSE(v.pageList()->isVisible());
    EXPECT_EQ(v.directorPanel()->statusLabel()->text(), QStringLiteral("Waiting for director to send script…"));
    EXPECT_EQ(v.directorPanel()->addressLabel()->text(), QStringLiteral("http://192.168.1.20:7575"));
    EXPECT_TRUE(v.directorPanel()->qrLabel()->isVisible());
    grab(QStringLiteral("editor-director.png"));

    v.directorPanel()->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://192.168.1.20:7575"));

    settings->setDirectorServerPort(8080);
    EXPECT_EQ(v.directorPanel()->address(), QStringLiteral("http://192.168.1.20:8080"));

    int settingsRequests = 0;
    QObject::connect(&v, &ContentView::openPrompterSettings, [&] { ++settingsRequests; });
    v.directorPanel()->openSettingsButton()->click();
    EXPECT_EQ(settingsRequests, 1);

    // Without a network address: status and settings only.
    ipAddress.reset();
    settings->setDirectorServerPort(7575);
    EXPECT_FALSE(v.directorPanel()->qrLabel()->isVisible());
    EXPECT_FALSE(v.directorPanel()->addressLabel()->isVisible());
    EXPECT_TRUE(v.directorPanel()->address().isEmpty());

    settings->setDirectorModeEnabled(false);
    EXPECT_TRUE(v.pageList()->isVisible());
    EXPECT_EQ(service->pages(), QStringList{QStringLiteral("Script stays")});
}

TEST(DirectorQrCode, IsAStandardCodeWithFinderPatterns)
{
    const QImage code = directorQrCode(QStringLiteral("http://192.168.1.20:7575"));
    ASSERT_FALSE(code.isNull());
    ASSERT_EQ(code.width(), code.height());
    ASSERT_EQ(code.width() % 10, 0);
    const int modules = code.width() / 10;
    const int quiet = 2;
    // Version 2 (25 modules) carries this address at level M.
    EXPECT_EQ(modules - 2 * quiet, 25);
    auto dark = [&](int x, int y) { return qGray(code.pixel(x * 10 + 5, y * 10 + 5)) < 128; };
    // The three finder patterns: a dark 7 x 7 ring around a light ring
    // around a dark 3 x 3 centre.
    const int n = modules - 2 * quiet;
    for (const auto &[ox, oy] : {std::pair{0, 0}, std::pair{n - 7, 0}, std::pair{0, n - 7}}) {
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
                const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                EXPECT_EQ(dark(quiet + ox + x, quiet + oy + y), ring || centre) << ox << "," << oy << " " << x << y;
            }
        }
    }
    EXPECT_FALSE(dark(0, 0)) << "quiet zone";
    EXPECT_TRUE(directorQrCode(QString()).isNull());
}

} // namespace
