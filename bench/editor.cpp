// The script editor restyles the whole page on every keystroke, and the
// notes import runs the unzip tool twice per file: how long each takes at
// page and deck sizes a speaker may have.
#include "BenchSupport.h"
#include "editor/HighlightingTextEditor.h"
#include "core/PresentationNotesExtractor.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Prose with a cue every few sentences, about `length` characters.
QString makePage(int length)
{
    const QString sentence = QStringLiteral("We follow the river down to the valley where the towns grow. ");
    QString page;
    int n = 0;
    while (page.size() < length) {
        page += sentence;
        if (++n % 4 == 0)
            page += QStringLiteral("[pause] ");
        if (n % 10 == 0)
            page += u'\n';
    }
    return page;
}

void BM_KeystrokeRestyle(benchmark::State &state)
{
    HighlightingTextEditor editor;
    editor.resize(800, 600);
    editor.show();
    editor.setText(makePage(int(state.range(0))));
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.setPosition(int(editor.text().size()) / 2);
    editor.textView()->setTextCursor(cursor);
    for (auto _ : state) {
        editor.textView()->insertPlainText(QStringLiteral("a"));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_KeystrokeRestyle)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMicrosecond);

void BM_OwnerReplacesPage(benchmark::State &state)
{
    HighlightingTextEditor editor;
    editor.resize(800, 600);
    editor.show();
    const QString pages[2] = {makePage(int(state.range(0))), makePage(int(state.range(0))) + QStringLiteral("x")};
    int i = 0;
    for (auto _ : state) {
        editor.setText(pages[i ^= 1]);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OwnerReplacesPage)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMicrosecond);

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
                    .arg(makePage(600))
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
