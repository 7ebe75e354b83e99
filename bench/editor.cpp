// The script editor as the program wires it: the editor screen over the
// service that owns the pages, with the header's counts. One keystroke in
// the middle of a 1 k, 10 k and 100 k word page, from the key event to the
// repainted window, beside a plain QPlainTextEdit with the same text; the
// longest stall of the event loop while a 10 MB one-page document opens and
// its language is checked; a paste of 700 k words followed by typing,
// beside a plain editor's paste, and the stalls after the last key; and
// the notes import, which reads the archive with libzip. The screen's
// language check is the program's own: each case that waits for it makes
// sure it ran. The language check alone, by page length.
#include "BenchSupport.h"
#include "EventLoopWatch.h"
#include "account/PelquinActivity.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "core/PresentationNotesExtractor.h"
#include "core/ScriptDocument.h"
#include "core/ScriptLimits.h"
#include "core/ScriptWordCount.h"
#include "editor/ContentView.h"
#include "editor/HighlightingTextEditor.h"
#include "editor/LanguageSuggestionController.h"
#include "service/DocumentController.h"
#include "service/QuorbellService.h"
#include "service/ScriptPages.h"
#include "voice/SpeechLanguageDetector.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

using benchsupport::runEventsFor;
using benchsupport::sendPaste;
using benchsupport::StallWatch;
using benchsupport::waitFor;

// Prose with a cue every few sentences and a paragraph every 40 words.
QString page(int words)
{
    return bench::pageText(words, 40);
}

// One typed letter as the window system hands it over, then everything the
// event loop does about it, the repaint included.
void typeLetter(QWidget *target)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(target, &release);
    QCoreApplication::processEvents();
}

void caretToMiddle(QPlainTextEdit *view)
{
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(view->document()->characterCount() / 2);
    view->setTextCursor(cursor);
    view->setFocus();
    QCoreApplication::processEvents();
}

// The editor screen over its own service, as the workspace shows it.
struct Program
{
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    QTemporaryDir data;
    PelquinActivity activity{data.filePath(QStringLiteral("activity.json"))};
    std::unique_ptr<QuorbellService> service;
    std::unique_ptr<ContentView> view;

    explicit Program(const QStringList &pages)
    {
        QuorbellService::Dependencies sd;
        sd.settings = &settings;
        sd.keepAwake = std::make_unique<bench::NoKeepAwake>();
        sd.preferences = &store;
        sd.activity = &activity;
        service = std::make_unique<QuorbellService>(std::move(sd));
        service->setPages(pages);
        // Speech set to Russian: the English pages below are offered the
        // installed English model once their language was checked.
        settings.setSpeechLocale(QStringLiteral("ru-RU"));
        ContentView::Dependencies deps;
        deps.service = service.get();
        deps.settings = &settings;
        view = std::make_unique<ContentView>(std::move(deps));
        view->resize(1120, 760);
        view->show();
        QCoreApplication::processEvents();
    }
    HighlightingTextEditor *editor() const { return view->findChild<HighlightingTextEditor *>("textEditor"); }
    QLabel *counts() const { return view->findChild<QLabel *>("scriptCounts"); }
    // The language check ran on the page as it is now (every edit hides the
    // suggestion until the page was checked again).
    bool languageChecked() const
    {
        const auto *language = view->findChild<LanguageSuggestionController *>();
        return language && language->languageSuggestion() && language->languageSuggestion()->languageCode == u"en";
    }
};

void BM_ProgramKeystroke(benchmark::State &state)
{
    const QString text = page(int(state.range(0)));
    Program program({text});
    QPlainTextEdit *view = program.editor()->textView();
    // A long page enters the view in slices: the keys go into the whole page.
    QElapsedTimer loading;
    loading.start();
    while (view->document()->characterCount() - 1 < text.size() && loading.elapsed() < 30000)
        QCoreApplication::processEvents();
    caretToMiddle(view);
    typeLetter(view);
    // Set-up check: the key reached the owner's page and the header's count.
    const QString &stored = program.service->pages().first();
    if (stored.size() != text.size() + 1 || stored != view->toPlainText()
        || !program.counts()->text().startsWith(ScriptLimits::groupedNumber(scriptWordCount(program.service->pages()))
                                                + u' ')) {
        state.SkipWithError("the keystroke did not reach the page and its count");
        return;
    }
    for (auto _ : state)
        typeLetter(view);
    state.counters["words"] = state.range(0);
}
BENCHMARK(BM_ProgramKeystroke)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_PlainEditorKeystroke(benchmark::State &state)
{
    QPlainTextEdit view;
    view.resize(1120, 760);
    view.setPlainText(page(int(state.range(0))));
    view.show();
    caretToMiddle(&view);
    for (auto _ : state)
        typeLetter(&view);
    state.counters["words"] = state.range(0);
}
BENCHMARK(BM_PlainEditorKeystroke)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Dictation or a page switch puts new text into the editor.
void BM_OwnerReplacesPage(benchmark::State &state)
{
    Program program({page(int(state.range(0)))});
    const QString pages[2] = {page(int(state.range(0))), page(int(state.range(0))) + QStringLiteral("x")};
    int i = 0;
    for (auto _ : state) {
        program.service->setPages({pages[i ^= 1]});
        QCoreApplication::processEvents();
    }
    if (program.editor()->text() != pages[i])
        state.SkipWithError("the editor did not take the page");
}
BENCHMARK(BM_OwnerReplacesPage)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A 10 MB document of one page opened as the File menu does: how long until
// the page is in the editor, and the longest time the window could not
// answer (the event loop's longest stall) from the open until the opened
// page's language was checked, and that of the check alone; then twenty letters typed at once, the time
// per key, and the longest stall in the five seconds after the last key,
// in which the page's language is checked again.
void BM_OpenLargeDocument(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.quorbell"));
    QString text = page(1'700'000);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(ScriptDocument::encode({text})) < 0) {
            state.SkipWithError("cannot write the document");
            return;
        }
    }
    const double megabytes = double(QFileInfo(path).size()) / 1e6;
    for (auto _ : state) {
        Program program({QString()});
        StallWatch watch;
        QTimer::singleShot(0, [&] { program.service->documents().openFileAtURL(QUrl::fromLocalFile(path)); });
        HighlightingTextEditor *editor = program.editor();
        while (editor->textView()->document()->characterCount() < text.size() || editor->text().size() != text.size())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const qint64 opened = watch.clock.elapsed();
        const qint64 loadStall = watch.longest;
        watch.restart();
        // Set-up check: the opened page's language is checked once it has
        // rested.
        if (!waitFor([&] { return program.languageChecked(); })) {
            state.SkipWithError("the opened page's language was not checked");
            return;
        }
        runEventsFor(500);
        const qint64 checkStall = watch.longest;
        caretToMiddle(editor->textView());
        watch.restart();
        QElapsedTimer typing;
        qint64 allKeys = 0, slowestKey = 0;
        for (int i = 0; i < 20; ++i) {
            typing.start();
            typeLetter(editor->textView());
            allKeys += typing.nsecsElapsed();
            slowestKey = std::max(slowestKey, typing.nsecsElapsed());
        }
        const double perKey = double(allKeys) / 20e6;
        watch.restart();
        runEventsFor(5000);
        if (program.service->pages().first().size() != text.size() + 20) {
            state.SkipWithError("the document's page did not take the typing");
            return;
        }
        if (!program.languageChecked()) {
            state.SkipWithError("the typed page's language was not checked within five seconds");
            return;
        }
        state.counters["document_MB"] = megabytes;
        state.counters["opened_ms"] = double(opened);
        state.counters["longest_stall_ms"] = double(std::max(loadStall, checkStall));
        state.counters["check_stall_ms"] = double(checkStall);
        state.counters["key_ms"] = perKey;
        state.counters["slowest_key_ms"] = double(slowestKey) / 1e6;
        state.counters["after_keys_stall_ms"] = double(watch.longest);
    }
}
BENCHMARK(BM_OpenLargeDocument)->Unit(benchmark::kMillisecond)->Iterations(1);

// 700 k words (about 8 MB as the program holds them) pasted with Ctrl+V at
// the end of a short page, then ten letters typed at five a second: the
// longest stall of the event loop while the paste goes in, beside a plain
// QPlainTextEdit pasting the same text in the same run; the longest stall
// until the pasted page's language was checked; the time per key, the
// longest stall while the letters are typed and in the five seconds after
// the last, in which the page's language is checked again.
void BM_PasteThenType(benchmark::State &state)
{
    const QString pasted = page(int(state.range(0)));
    const QString start = page(100);
    for (auto _ : state) {
        QApplication::clipboard()->setText(pasted);
        qint64 plainPaste = 0;
        {
            QPlainTextEdit plain;
            plain.resize(1120, 760);
            plain.setPlainText(start);
            plain.show();
            plain.moveCursor(QTextCursor::End);
            plain.setFocus();
            QCoreApplication::processEvents();
            StallWatch watch;
            QTimer::singleShot(0, [&] { sendPaste(&plain); });
            if (!waitFor([&] { return plain.document()->characterCount() - 1 == start.size() + pasted.size(); })) {
                state.SkipWithError("the plain editor did not take the paste");
                return;
            }
            runEventsFor(1000);
            plainPaste = watch.longest;
        }
        Program program({start});
        HighlightingTextEditor *editor = program.editor();
        QPlainTextEdit *view = editor->textView();
        view->moveCursor(QTextCursor::End);
        view->setFocus();
        QCoreApplication::processEvents();
        StallWatch watch;
        QTimer::singleShot(0, [&] { sendPaste(view); });
        // Set-up check: the paste reached the view, the owner's page and the
        // header's count.
        const auto words = [&] {
            return ScriptLimits::groupedNumber(scriptWordCount(program.service->pages())) + u' ';
        };
        if (!waitFor([&] {
                return view->document()->characterCount() - 1 == start.size() + pasted.size()
                    && program.service->pages().first().size() == start.size() + pasted.size();
            })) {
            state.SkipWithError("the paste did not reach the page");
            return;
        }
        runEventsFor(1000);
        const qint64 paste = watch.longest;
        if (!program.counts()->text().startsWith(words())) {
            state.SkipWithError("the header does not count the pasted words");
            return;
        }
        // Set-up check: the pasted page's language is checked once it has
        // rested.
        watch.restart();
        if (!waitFor([&] { return program.languageChecked(); })) {
            state.SkipWithError("the pasted page's language was not checked");
            return;
        }
        runEventsFor(500);
        const qint64 check = watch.longest;
        watch.restart();
        int typed = 0;
        qint64 allKeys = 0, slowestKey = 0;
        QTimer keys;
        keys.setInterval(200);
        QObject::connect(&keys, &QTimer::timeout, [&] {
            QElapsedTimer key;
            key.start();
            typeLetter(view);
            allKeys += key.nsecsElapsed();
            slowestKey = std::max(slowestKey, key.nsecsElapsed());
            if (++typed == 10)
                keys.stop();
        });
        keys.start();
        waitFor([&] { return typed == 10; });
        const qint64 typingStall = watch.longest;
        watch.restart();
        runEventsFor(5000);
        if (program.service->pages().first().size() != start.size() + pasted.size() + 10) {
            state.SkipWithError("the typing did not reach the page");
            return;
        }
        if (!program.languageChecked()) {
            state.SkipWithError("the typed page's language was not checked within five seconds");
            return;
        }
        state.counters["paste_ms"] = double(paste);
        state.counters["plain_paste_ms"] = double(plainPaste);
        state.counters["paste_vs_plain"] = double(paste) / double(std::max<qint64>(plainPaste, 1));
        state.counters["check_stall_ms"] = double(check);
        state.counters["key_ms"] = double(allKeys) / 10e6;
        state.counters["slowest_key_ms"] = double(slowestKey) / 1e6;
        state.counters["typing_longest_stall_ms"] = double(typingStall);
        state.counters["after_keys_stall_ms"] = double(watch.longest);
    }
    state.counters["words"] = state.range(0);
}
BENCHMARK(BM_PasteThenType)->Arg(700'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The language check itself on an English page of 1.5 k, 150 k and 1.7 M
// words (10 kB to 10 MB), speech set to Russian: it reads the start of the
// page only, so it takes as long on all three.
void BM_LanguageCheck(benchmark::State &state)
{
    const QString text = page(int(state.range(0)));
    for (auto _ : state) {
        const auto found = SpeechLanguageDetector::suggestion(text, QStringLiteral("ru-RU"));
        if (!found || found->languageCode != u"en") {
            state.SkipWithError("the page was not found to be English");
            return;
        }
    }
    state.counters["page_MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_LanguageCheck)->Arg(1'500)->Arg(150'000)->Arg(1'700'000)->Unit(benchmark::kMillisecond);

void BM_ExtractNotes(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString notes = dir.filePath(QStringLiteral("ppt/notesSlides"));
    QDir().mkpath(notes);
    for (int i = 1; i <= state.range(0); ++i) {
        QFile f(notes + QStringLiteral("/notesSlide%1.xml").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("<p:notes xmlns:p=\"p\" xmlns:a=\"a\"><p:sp><p:txBody><a:p><a:r><a:t>Slide %1: %2</a:t>"
                               "</a:r></a:p></p:txBody></p:sp></p:notes>")
                    .arg(i)
                    .arg(page(100))
                    .toUtf8());
    }
    const QString deck = dir.filePath(QStringLiteral("deck.pptx"));
    QProcess zip;
    zip.setWorkingDirectory(dir.path());
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), deck, QStringLiteral("ppt")});
    zip.waitForFinished();
    for (auto _ : state) {
        const auto result = PresentationNotesExtractor::extractNotes(deck);
        if (!result.ok() || result.notes.size() != state.range(0))
            state.SkipWithError("extraction failed");
    }
}
BENCHMARK(BM_ExtractNotes)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QApplication>(argc, argv);
}
