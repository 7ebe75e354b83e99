// One paragraph of millions of characters, through the editor screen as the
// program wires it (the service owning the pages and the stored draft, the
// header's counts): a start with a stored draft of one 16 M-character
// paragraph (until the page is in the editor, the event loop's longest
// stall after the window shows, then typing in it; a key in it one after
// another beside a plain QPlainTextEdit), and 700 k words pasted
// as one paragraph with Ctrl+V, then typed in, beside a plain
// QPlainTextEdit typing in the same paragraph.
#include "BenchSupport.h"
#include "EventLoopWatch.h"
#include "account/PelquinActivity.h"
#include "account/PelquinDraft.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "core/LongParagraphs.h"
#include "core/ScriptLimits.h"
#include "editor/ContentView.h"
#include "editor/HighlightingTextEditor.h"
#include "service/QuorbellService.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

using benchsupport::runEventsFor;
using benchsupport::sendPaste;
using benchsupport::StallWatch;
using benchsupport::waitFor;

// The text in lines of about sixty words: the first blank after every
// 400 characters becomes a line end.
QString inLines(QString text)
{
    for (qsizetype at = 400; at < text.size(); at += 400) {
        const qsizetype blank = text.indexOf(u' ', at);
        if (blank < 0)
            break;
        text[blank] = u'\n';
        at = blank;
    }
    return text;
}

// Prose with cues and sentence ends and no line break at all.
QString oneParagraph(qsizetype length)
{
    QString text = bench::pageText(int(length / 6) + 16);
    if (text.size() < length)
        text = text.repeated(length / text.size() + 1);
    text.truncate(length);
    return text;
}

// The editor screen over its own service, which restores the stored draft
// (if any) as the program does at start.
struct Program
{
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    QTemporaryDir data;
    PelquinActivity activity{data.filePath(QStringLiteral("activity.json"))};
    std::unique_ptr<QuorbellService> service;
    std::unique_ptr<ContentView> view;

    explicit Program(const std::optional<QString> &draft = std::nullopt)
    {
        if (draft)
            PelquinDraft::save(store, {*draft});
        QuorbellService::Dependencies sd;
        sd.settings = &settings;
        sd.keepAwake = std::make_unique<bench::NoKeepAwake>();
        sd.preferences = &store;
        sd.activity = &activity;
        service = std::make_unique<QuorbellService>(std::move(sd));
        ContentView::Dependencies deps;
        deps.service = service.get();
        deps.settings = &settings;
        deps.languageDetector = [](const QString &, const QString &) {
            return std::optional<SpeechLanguageSuggestion>();
        };
        view = std::make_unique<ContentView>(std::move(deps));
        view->resize(1120, 760);
    }
    HighlightingTextEditor *editor() const { return view->findChild<HighlightingTextEditor *>("textEditor"); }
    QPlainTextEdit *text() const { return editor()->textView(); }
    qsizetype held() const { return text()->document()->characterCount() - 1; }
    int longestBlock() const
    {
        int longest = 0;
        for (QTextBlock b = text()->document()->begin(); b.isValid(); b = b.next())
            longest = std::max(longest, b.length());
        return longest;
    }
    // The user reads the notice and closes it.
    bool closeNotice() const
    {
        for (QMessageBox *box : view->findChildren<QMessageBox *>(QStringLiteral("longParagraphNotice"))) {
            if (box->isVisible()) {
                box->close();
                return true;
            }
        }
        return false;
    }
};

// One typed letter as the window system hands it over, then everything the
// event loop does about it, the repaint included; its time in ms.
double typeLetter(QWidget *target)
{
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(target, &release);
    QCoreApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

void caretAt(QPlainTextEdit *view, int position)
{
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(position);
    view->setTextCursor(cursor);
    view->setFocus();
    QCoreApplication::processEvents();
}

struct Typing
{
    double firstMs = 0;
    double medianMs = 0;
    double worstMs = 0;
    qint64 stallAfterMs = 0;
};

// `keys` letters at five a second, each timed; then the longest stall of
// the event loop in the five seconds after the last.
Typing typeAndWatch(QPlainTextEdit *view, int keys)
{
    std::vector<double> times;
    QTimer timer;
    timer.setInterval(200);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        times.push_back(typeLetter(view));
        if (int(times.size()) == keys)
            timer.stop();
    });
    timer.start();
    waitFor([&] { return int(times.size()) == keys; }, 120000);
    StallWatch watch;
    runEventsFor(5000);
    const double first = times.front();
    std::sort(times.begin(), times.end());
    return {first, times[times.size() / 2], times.back(), watch.longest};
}

// The program starts with a stored draft of one paragraph at the script's
// length limit (room left for the letters typed); beside it (argument 1)
// the same text in lines of about sixty words, which nothing breaks.
void BM_StartWithOneParagraphDraft(benchmark::State &state)
{
    QString draft = oneParagraph(ScriptLimits::maxCharacters - 100);
    if (state.range(0) == 1)
        draft = inLines(draft);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        Program program(draft);
        program.view->show();
        QCoreApplication::processEvents();
        const qint64 shown = clock.elapsed();
        StallWatch watch;
        if (!waitFor([&] { return program.held() == draft.size(); }, 120000)) {
            state.SkipWithError("the draft did not reach the editor");
            return;
        }
        const qint64 loaded = clock.elapsed();
        const qint64 loadingStall = watch.longest;
        watch.restart();
        runEventsFor(5000);
        const qint64 stall = std::max(loadingStall, watch.longest);
        // Set-up check: all of it in the editor, as the page, and broken.
        const int longest = program.longestBlock();
        if (program.service->pages().first().size() != draft.size() || program.text()->document()->blockCount() < 100
            || longest > 64 * 1024 || program.closeNotice() != (state.range(0) == 0)) {
            state.SkipWithError("the draft is not in the editor in short paragraphs with the notice");
            return;
        }
        caretAt(program.text(), int(draft.size() / 2));
        const Typing typing = typeAndWatch(program.text(), 20);
        if (program.service->pages().first().size() != draft.size() + 20) {
            state.SkipWithError("the typing did not reach the page");
            return;
        }
        state.counters["window_shown_ms"] = double(shown);
        state.counters["loaded_ms"] = double(loaded);
        state.counters["stall_after_shown_ms"] = double(stall);
        state.counters["stall_loading_ms"] = double(loadingStall);
        state.counters["key_first_ms"] = typing.firstMs;
        state.counters["blocks"] = program.text()->document()->blockCount();
        state.counters["longest_block"] = longest;
        state.counters["key_median_ms"] = typing.medianMs;
        state.counters["key_worst_ms"] = typing.worstMs;
        state.counters["stall_after_typing_ms"] = double(typing.stallAfterMs);
    }
}
BENCHMARK(BM_StartWithOneParagraphDraft)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// A key in a page at the script's limit, one after another: the program
// with a stored draft of one 16 M-character paragraph (broken into parts as
// it comes in), and beside it in the same run a plain QPlainTextEdit
// holding the same text as the program holds it, each given the same keys
// in the middle (goal: 16 ms a key and at most 1.5 times the plain one).
void BM_KeyInFullPage(benchmark::State &state)
{
    const QString draft = oneParagraph(ScriptLimits::maxCharacters - 1000);
    Program program(draft);
    program.view->show();
    if (!waitFor([&] { return program.held() == draft.size(); }, 120000)) {
        state.SkipWithError("the draft did not reach the editor");
        return;
    }
    program.closeNotice();
    // What the program does once a page came in (its counts, its language,
    // the memory for the next edit) is over before the keys.
    runEventsFor(3000);
    const QString held = program.service->pages().first();
    QPlainTextEdit plain;
    plain.resize(1120, 760);
    plain.setPlainText(held);
    plain.show();
    // And the same text in lines of about sixty words.
    const QString lines = inLines(QString(held).replace(u'\n', u' '));
    QPlainTextEdit plainLines;
    plainLines.resize(1120, 760);
    plainLines.setPlainText(lines);
    plainLines.show();
    QCoreApplication::processEvents();
    caretAt(program.text(), int(held.size() / 2));
    caretAt(&plain, int(held.size() / 2));
    caretAt(&plainLines, int(held.size() / 2));
    std::vector<double> programKeys, plainKeys, plainLinesKeys;
    for (auto _ : state) {
        programKeys.push_back(typeLetter(program.text()));
        plainKeys.push_back(typeLetter(&plain));
        plainLinesKeys.push_back(typeLetter(&plainLines));
    }
    // Set-up check: the page held every key, in short paragraphs.
    if (program.service->pages().first().size() != held.size() + qsizetype(programKeys.size())
        || program.longestBlock() > LongParagraphs::maxLength + 1 + int(programKeys.size())
        || plain.document()->characterCount() - 1 != held.size() + qsizetype(plainKeys.size())) {
        state.SkipWithError("the keys did not reach the page");
        return;
    }
    std::sort(programKeys.begin(), programKeys.end());
    std::sort(plainKeys.begin(), plainKeys.end());
    std::sort(plainLinesKeys.begin(), plainLinesKeys.end());
    state.counters["plain_lines_key_ms"] = plainLinesKeys[plainLinesKeys.size() / 2];
    state.counters["key_ms"] = programKeys[programKeys.size() / 2];
    state.counters["key_worst_ms"] = programKeys.back();
    state.counters["plain_key_ms"] = plainKeys[plainKeys.size() / 2];
    state.counters["key_vs_plain"] = programKeys[programKeys.size() / 2] / plainKeys[plainKeys.size() / 2];
}
BENCHMARK(BM_KeyInFullPage)->Unit(benchmark::kMillisecond)->Iterations(60);

// 700 k words pasted with Ctrl+V as one paragraph at the end of a short
// page, then letters typed in the middle of them.
void BM_PasteOneParagraphThenType(benchmark::State &state)
{
    const QString pasted = u' ' + bench::pageText(int(state.range(0)));
    const QString start = QStringLiteral("Начало сценария.");
    for (auto _ : state) {
        Program program;
        program.service->setPages({start});
        program.view->show();
        QCoreApplication::processEvents();
        QPlainTextEdit *view = program.text();
        view->moveCursor(QTextCursor::End);
        view->setFocus();
        QApplication::clipboard()->setText(pasted);
        StallWatch watch;
        QTimer::singleShot(0, [&] { sendPaste(view); });
        const qsizetype total = start.size() + pasted.size();
        if (!waitFor([&] { return program.held() == total && program.service->pages().first().size() == total; }, 120000)) {
            state.SkipWithError("the paste did not reach the page");
            return;
        }
        runEventsFor(1000);
        const qint64 paste = watch.longest;
        const int longest = program.longestBlock();
        if (program.text()->document()->blockCount() < 100 || longest > 64 * 1024 || !program.closeNotice()) {
            state.SkipWithError("the paste was not broken into short paragraphs with the notice");
            return;
        }
        caretAt(view, int(total / 2));
        const Typing typing = typeAndWatch(view, 20);
        if (program.service->pages().first().size() != total + 20) {
            state.SkipWithError("the typing did not reach the page");
            return;
        }
        state.counters["chars"] = double(pasted.size());
        state.counters["paste_stall_ms"] = double(paste);
        state.counters["key_first_ms"] = typing.firstMs;
        state.counters["longest_block"] = longest;
        state.counters["key_median_ms"] = typing.medianMs;
        state.counters["key_worst_ms"] = typing.worstMs;
        state.counters["stall_after_typing_ms"] = double(typing.stallAfterMs);
    }
    state.counters["words"] = state.range(0);
}
BENCHMARK(BM_PasteOneParagraphThenType)->Arg(700'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// What the program avoids: a plain QPlainTextEdit typing in the same text
// as one paragraph.
void BM_PlainEditorOneParagraphKey(benchmark::State &state)
{
    QPlainTextEdit plain;
    plain.resize(1120, 760);
    const QString text = bench::pageText(int(state.range(0)));
    plain.setPlainText(text);
    plain.show();
    QCoreApplication::processEvents();
    caretAt(&plain, int(text.size() / 2));
    std::vector<double> times;
    for (auto _ : state)
        times.push_back(typeLetter(&plain));
    std::sort(times.begin(), times.end());
    state.counters["key_median_ms"] = times[times.size() / 2];
    state.counters["key_worst_ms"] = times.back();
    state.counters["words"] = state.range(0);
}
BENCHMARK(BM_PlainEditorOneParagraphKey)->Arg(700'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the program did before the pages broke long paragraphs: the text
// view handed one unbroken paragraph, which it takes in slices into one
// block, laid out again whole for each slice (so the time grows with the
// square of the length).
void BM_ViewLoadsOneUnbrokenParagraph(benchmark::State &state)
{
    const QString text = oneParagraph(state.range(0));
    for (auto _ : state) {
        HighlightingTextEditor editor;
        editor.resize(1080, 700);
        editor.show();
        QCoreApplication::processEvents();
        StallWatch watch;
        QElapsedTimer clock;
        clock.start();
        editor.setText(text);
        if (!waitFor([&] { return editor.textView()->document()->characterCount() - 1 == text.size(); }, 600000)) {
            state.SkipWithError("the text did not reach the view");
            return;
        }
        const qint64 loaded = clock.elapsed();
        runEventsFor(1000);
        state.counters["loaded_ms"] = double(loaded);
        state.counters["longest_stall_ms"] = double(watch.longest);
    }
}
BENCHMARK(BM_ViewLoadsOneUnbrokenParagraph)
    ->Arg(500'000)
    ->Arg(1'000'000)
    ->Arg(2'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The bound's cost: a key in the text view holding a page of paragraphs of
// the given length, the page as long as the 700 k-word paste.
void BM_KeyInParagraphsOf(benchmark::State &state)
{
    const QString paragraph = oneParagraph(state.range(0));
    QString text;
    while (text.size() < 4'500'000)
        text += paragraph + u'\n';
    HighlightingTextEditor editor;
    editor.resize(1080, 700);
    editor.setText(text);
    editor.show();
    if (!waitFor([&] { return editor.textView()->document()->characterCount() - 1 == text.size(); }, 120000)) {
        state.SkipWithError("the page did not reach the editor");
        return;
    }
    caretAt(editor.textView(), int(text.size() / 2));
    std::vector<double> times;
    for (auto _ : state)
        times.push_back(typeLetter(editor.textView()));
    std::sort(times.begin(), times.end());
    state.counters["key_median_ms"] = times[times.size() / 2];
    state.counters["key_worst_ms"] = times.back();
}
BENCHMARK(BM_KeyInParagraphsOf)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QApplication>(argc, argv);
}
