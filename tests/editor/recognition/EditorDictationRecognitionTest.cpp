// Dictation end to end on real speech: a LibriVox recording stands in for
// the microphone at real-time pace, pocketsphinx recognises it with its
// general model, and the words land in the page at the caret.

#include "voice/DictationManager.h"
#include "editor/EditorDictation.h"

#include "common/LibrivoxClips.h"
#include "common/TestSupport.h"
#include "platform/AudioInput.h"
#include "platform/PocketSphinxRecognizer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

// pocketsphinx keeps a little memory for good; same entries as tests/lsan.supp.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions()
{
    return "leak:libsphinxbase.so\nleak:libpocketsphinx.so\n";
}

namespace {

using testaudio::Clip;

QList<Clip> librivoxClips()
{
    const std::vector<Clip> all = testaudio::librivoxClips(pelquin::test::librivoxDir());
    return QList<Clip>(all.begin(), all.end());
}

// Share of the expected words found in the text, each found word used once.
double recall(const QStringList &expected, const QString &text)
{
    QStringList heard = text.toLower().split(QRegularExpression(QStringLiteral("[^a-z']+")), Qt::SkipEmptyParts);
    int found = 0;
    for (const QString &word : expected) {
        const qsizetype at = heard.indexOf(word);
        if (at >= 0) {
            heard.removeAt(at);
            ++found;
        }
    }
    return expected.isEmpty() ? 0.0 : double(found) / double(expected.size());
}

TEST(EditorDictationRecognition, ARecordingWithAPauseIsDictatedIntoThePageAtTheCaret)
{
    const QList<Clip> clips = librivoxClips();
    ASSERT_EQ(clips.size(), 5);
    // Two sentences with a speaker's pause between them: the words before
    // the pause must still be there after it.
    const Clip &first = clips[1];  // "he was not an ill disposed young man"
    const Clip &second = clips[2]; // "unless to be rather cold hearted ..."
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    ASSERT_FALSE(sox.isEmpty()) << "sox is needed to join the clips";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pause = dir.filePath(QStringLiteral("pause.wav"));
    ASSERT_EQ(QProcess::execute(sox, {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                      QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                      QStringLiteral("16"), pause, QStringLiteral("trim"), QStringLiteral("0"),
                                      QStringLiteral("1.5")}),
              0);
    const QString wav = dir.filePath(QStringLiteral("dictation.wav"));
    ASSERT_EQ(QProcess::execute(sox, {first.path, pause, second.path, pause, wav}), 0);
    const QStringList expected = first.words + second.words;

    DictationManager::Dependencies deps;
    deps.audioInputFactory = [wav] { return std::make_unique<pelquin::AudioInput>(wav, 1.0); };
    deps.recognizerProvider = std::make_shared<pelquin::PocketSphinxRecognizerProvider>();
    deps.settings = [] { return DictationManager::Settings{QStringLiteral("en-US"), {}, {}}; };
    DictationManager manager(std::move(deps));

    const QString head = QStringLiteral("Opening line.\n");
    const QString tail = QStringLiteral("\nClosing line.");
    QStringList pages{head + tail};
    EditorDictation dictation(&manager, {[&]() -> std::optional<QString> { return pages[0]; },
                                         [&](const QString &text) { pages[0] = text; }});
    // The caret at the start of the empty middle line.
    dictation.setEditorCaretPosition(int(head.size()));
    QObject::connect(&dictation, &EditorDictation::caretRequestChanged, &dictation, [&] {
        if (const std::optional<int> at = dictation.caretRequest()) {
            dictation.caretRequestPerformed();
            dictation.setEditorCaretPosition(*at);
        }
    });

    dictation.startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.isRecording(); }, pelquin::test::deadlineMs)) << manager.error().toStdString();

    // The recording lasts about 11 s; wait until the text has settled after it.
    QString last;
    QElapsedTimer settled;
    settled.start();
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < 40000) {
        QTest::qWait(250);
        if (pages[0] != last) {
            last = pages[0];
            settled.restart();
        } else if (total.elapsed() > 11000 && settled.elapsed() > 2500) {
            break;
        }
    }
    dictation.stopRecording();
    EXPECT_TRUE(manager.error().isEmpty()) << manager.error().toStdString();

    const QString page = pages[0];
    ASSERT_TRUE(page.startsWith(head)) << page.toStdString();
    ASSERT_TRUE(page.endsWith(tail)) << page.toStdString();
    const QString dictated = page.mid(head.size(), page.size() - head.size() - tail.size());
    EXPECT_FALSE(dictated.startsWith(u' ')) << "no separator at the start of a line";
    const double share = recall(expected, dictated);
    EXPECT_GE(share, 0.6) << "dictated: " << dictated.toStdString();
    EXPECT_GE(recall(first.words, dictated), 0.5) << "the words before the pause stay";
    std::cout << "recall " << share << " of " << expected.size() << " words: " << dictated.toStdString()
              << std::endl;
}

} // namespace
