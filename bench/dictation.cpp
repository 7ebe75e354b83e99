// Every partial result of dictation rewrites the live segment in the page:
// how long one update takes, on its own and through the editor screen (the
// page stored in the service, the text view updated, flashed and the caret
// moved), by page length in characters, beside a plain QPlainTextEdit making
// the same edits in the same run (goal: 4 ms into a page of 600 k
// characters, 16 ms into one paragraph of 100 k). The screen checks the
// page's language as the program does (it runs once the page rests).
#include "BenchSupport.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "service/QuorbellService.h"
#include "editor/ContentView.h"
#include "voice/DictationManager.h"
#include "editor/EditorDictation.h"
#include "editor/HighlightingTextEditor.h"
#include "editor/LanguageSuggestionController.h"
#include "overlay/KeepAwake.h"
#include "platform/PreferencesStore.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// One paragraph, or a paragraph every eight sentences (about 100 words).
QString makePage(int length, bool paragraphs = false)
{
    const QString sentence = QStringLiteral("We follow the river down to the valley where the towns grow. ");
    QString page;
    for (int i = 1; page.size() < length; ++i)
        page += paragraphs && i % 8 == 0 ? sentence.trimmed() + u'\n' : sentence;
    return page;
}

// Partial results as a recogniser sends them: one more word each time.
QStringList partials(int count)
{
    QStringList out;
    QString text;
    for (int i = 0; i < count; ++i) {
        text += (i ? QStringLiteral(" word") : QStringLiteral("word")) + QString::number(i % 10);
        out << text;
    }
    return out;
}

void BM_SpliceUpdate(benchmark::State &state)
{
    QString page = makePage(int(state.range(0)));
    DictationManager manager;
    EditorDictation dictation(&manager, {[&]() -> std::optional<QString> { return page; },
                                         [&](const QString &text) { page = text; },
                                         [&](int position, int removed, const QString &inserted,
                                             std::optional<TextRange>) {
                                             page.replace(position, removed, inserted);
                                         }});
    const QStringList results = partials(40);
    const QString original = page;
    int i = 0;
    for (auto _ : state) {
        if (i % results.size() == 0) {
            page = original;
            dictation.setEditorCaretPosition(int(page.size() / 2));
            dictation.handleNewSegment();
        }
        dictation.handleTextUpdate(results.at(i % results.size()));
        ++i;
    }
}
BENCHMARK(BM_SpliceUpdate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A plain QPlainTextEdit holding a page, given the same partial results
// as the screen: the segment in the middle replaced by each longer result,
// the caret behind it, repainted; every 40 results the page starts again.
class PlainSplicer
{
public:
    explicit PlainSplicer(const QString &page) : m_original(page), m_start(int(page.size() / 2))
    {
        m_view.resize(900, 600);
        m_view.setPlainText(m_original);
        m_view.show();
        QApplication::processEvents();
    }

    // One result; its time in ms, the page's fresh start excluded.
    double update()
    {
        if (m_count % m_results.size() == 0) {
            m_view.setPlainText(m_original);
            m_written = 0;
            QApplication::processEvents();
        }
        QElapsedTimer clock;
        clock.start();
        const QString &result = m_results.at(m_count % m_results.size());
        QTextCursor cursor(m_view.document());
        cursor.setPosition(m_start);
        cursor.setPosition(m_start + m_written, QTextCursor::KeepAnchor);
        cursor.insertText(u' ' + result);
        m_written = int(result.size()) + 1;
        m_view.setTextCursor(cursor);
        QApplication::processEvents();
        ++m_count;
        return double(clock.nsecsElapsed()) / 1e6;
    }

    bool tookWords() const { return m_view.document()->characterCount() > m_original.size(); }

private:
    QPlainTextEdit m_view;
    const QString m_original;
    const QStringList m_results = partials(40);
    const int m_start;
    int m_written = 0;
    qsizetype m_count = 0;
};

void screenSpliceUpdate(benchmark::State &state, bool paragraphs)
{
    MemoryPreferencesStore store;
    NotchSettings settings(&store);
    QuorbellService::Dependencies sd;
    sd.settings = &settings;
    sd.keepAwake = std::make_unique<NoKeepAwake>();
    QuorbellService service(std::move(sd));
    const QString original = makePage(int(state.range(0)), paragraphs);
    service.setPages({original});
    // Speech set to Russian: the English page is offered the installed
    // English model once its language was checked.
    settings.setSpeechLocale(QStringLiteral("ru-RU"));
    ContentView::Dependencies deps;
    deps.service = &service;
    deps.settings = &settings;
    ContentView view(std::move(deps));
    view.resize(900, 600);
    view.show();
    QApplication::processEvents();
    // Set-up check: the screen's language check ran on the page.
    const auto *language = view.findChild<LanguageSuggestionController *>();
    const auto checked = [language] {
        return language->languageSuggestion() && language->languageSuggestion()->languageCode == u"en";
    };
    QElapsedTimer checking;
    checking.start();
    while (!checked() && checking.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!checked()) {
        state.SkipWithError("the page's language was not checked");
        return;
    }
    EditorDictation *dictation = view.findChild<EditorDictation *>();
    HighlightingTextEditor *editor = view.findChild<HighlightingTextEditor *>(QStringLiteral("textEditor"));
    // A long page enters the view in slices: the words go into all of it.
    const auto untilWhole = [&] {
        QElapsedTimer loading;
        loading.start();
        while (editor->textView()->document()->characterCount() - 1 < original.size() && loading.elapsed() < 60000)
            QApplication::processEvents();
    };
    const QStringList results = partials(40);
    const int caret = int(original.size() / 2);
    int i = 0;
    double programMs = 0;
    for (auto _ : state) {
        if (i % results.size() == 0) {
            state.PauseTiming();
            service.setPages({original});
            untilWhole();
            dictation->setEditorCaretPosition(caret);
            dictation->handleNewSegment();
            QApplication::processEvents();
            state.ResumeTiming();
        }
        QElapsedTimer clock;
        clock.start();
        dictation->handleTextUpdate(results.at(i % results.size()));
        // The caret report and the repaint that follow the update.
        QApplication::processEvents();
        programMs += double(clock.nsecsElapsed()) / 1e6;
        ++i;
    }
    // Set-up check: the words reached the page and the view, at the caret.
    const QString &page = service.pages().first();
    if (page.size() <= original.size() || editor->text() != page
        || !QStringView(page).mid(caret, 6).contains(QStringLiteral("word0"))) {
        state.SkipWithError("the dictated words did not reach the page and the view");
        return;
    }
    // The plain editor beside it in the same run, given as many results.
    view.hide();
    PlainSplicer plain(original);
    double plainMs = 0;
    for (int k = 0; k < i; ++k)
        plainMs += plain.update();
    state.counters["update_ms"] = programMs / i;
    state.counters["plain_ms"] = plainMs / i;
    state.counters["vs_plain"] = programMs / std::max(plainMs, 1e-9);
}

// The page as one paragraph: the text view lays out the whole paragraph
// the words go into, as a plain editor does on every keystroke.
void BM_ScreenSpliceUpdate(benchmark::State &state)
{
    screenSpliceUpdate(state, false);
}
BENCHMARK(BM_ScreenSpliceUpdate)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(600000)->Unit(benchmark::kMillisecond);

// The page in paragraphs of about 100 words.
void BM_ScreenSpliceUpdateParagraphs(benchmark::State &state)
{
    screenSpliceUpdate(state, true);
}
BENCHMARK(BM_ScreenSpliceUpdateParagraphs)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(600000)->Unit(benchmark::kMillisecond);

// The reference: a plain QPlainTextEdit with the same page making the same
// edit (the segment replaced by the longer result), repaint included.
void BM_PlainEditorSplice(benchmark::State &state)
{
    const QString original = makePage(int(state.range(0)), state.range(1) != 0);
    PlainSplicer plain(original);
    for (auto _ : state)
        plain.update();
    if (!plain.tookWords())
        state.SkipWithError("the plain editor took no words");
}
BENCHMARK(BM_PlainEditorSplice)
    ->ArgsProduct({{1000, 10000, 100000, 600000}, {0, 1}})
    ->ArgNames({"chars", "paragraphs"})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QApplication>(argc, argv);
}
