#include "common/FakeReadingRecognizer.h"
#include "session/ReadingSession.h"

#include "core/Graphemes.h"
#include "core/LongParagraphs.h"
#include "core/ScriptWordCount.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

TEST(ReadingPage, PreparesWordsOffsetsParagraphsAndCuesOnce)
{
    const ReadingPage page = ReadingPage::prepare(QStringLiteral("Hello  [smile] world\n\nNext line"));
    EXPECT_EQ(page.words, (QStringList{"Hello", "[smile]", "world", "Next", "line"}));
    EXPECT_EQ(page.wordOffsets, (QList<int>{0, 6, 14, 20, 25}));
    EXPECT_EQ(page.totalCharCount, 29);
    EXPECT_EQ(page.paragraphBreaks, QSet<int>{3});
    EXPECT_EQ(page.cueFlags, (QList<bool>{false, true, false, false, false}));
    EXPECT_EQ(page.scriptWordCount, 5);

    const ReadingPage empty = ReadingPage::prepare(QString());
    EXPECT_TRUE(empty.words.isEmpty());
    EXPECT_EQ(empty.totalCharCount, 0);
    EXPECT_EQ(empty.scriptWordsBefore(10), 0);
}

// A paragraph the editor broke into parts is read as it was: the same
// words, cues, offsets and statistics; only the paragraph breaks (drawn
// with "Разделять абзацы" on) are new.
TEST(ReadingPage, ALongParagraphBrokenForTheEditorReadsTheSameWords)
{
    const QString sentence = QStringLiteral("Мы вышли рано утром [пауза], пока город спал. Кто знал? ");
    const QString whole = sentence.repeated(int(3 * LongParagraphs::maxLength / sentence.size())).trimmed();
    const LongParagraphs::Result broken = LongParagraphs::split(whole);
    ASSERT_GE(broken.breaks, 2);
    const ReadingPage before = ReadingPage::prepare(whole);
    const ReadingPage after = ReadingPage::prepare(broken.text);
    EXPECT_EQ(after.words, before.words);
    EXPECT_EQ(after.wordOffsets, before.wordOffsets);
    EXPECT_EQ(after.cueFlags, before.cueFlags);
    EXPECT_EQ(after.totalCharCount, before.totalCharCount);
    EXPECT_EQ(after.scriptWordCount, before.scriptWordCount);
    for (int read : {0, 1000, before.totalCharCount / 2, before.totalCharCount})
        EXPECT_EQ(after.scriptWordsBefore(read), before.scriptWordsBefore(read));
    EXPECT_TRUE(before.paragraphBreaks.isEmpty());
    EXPECT_EQ(after.paragraphBreaks.size(), broken.breaks);
}

// The statistics count the script words of the first n characters of the
// stored text; the prepared table must give the same answer as counting the
// prefix itself, for every n.
TEST(ReadingPage, ScriptWordsBeforeMatchesCountingThePrefix)
{
    const QString texts[] = {
        QStringLiteral("One  two\n\nthree four"),
        QStringLiteral("Привет, мир — это «тест». Ещё 3.5 слова"),
        QStringLiteral("[pause] Go! 👍🏽 fine-tuned words, don't stop"),
        QStringLiteral("  leading and trailing  "),
        QStringLiteral("日本語のテキストです。中文也可以"),
        // A narrow no-break space joins the words on either side (as in
        // Mongolian suffixes), although it is a blank.
        QStringLiteral("Сайн\u202Fбайна уу \u202F x\u202F"),
    };
    for (const QString &text : texts) {
        const ReadingPage page = ReadingPage::prepare(text);
        const pelquin::Graphemes clusters(text);
        for (int n = -2; n <= clusters.count() + 2; ++n) {
            const qint64 expected = n <= 0 ? 0 : scriptWordCount({clusters.mid(0, n).toString()});
            EXPECT_EQ(page.scriptWordsBefore(n), expected) << text.toStdString() << " n=" << n;
        }
        EXPECT_EQ(page.scriptWordCount, scriptWordCount({text})) << text.toStdString();
    }
}

class ReadingSessionTest : public ::testing::Test
{
protected:
    FakeReadingRecognizer recognizer;
    ReadingSession session{&recognizer};
};

TEST_F(ReadingSessionTest, MirrorsThePositionAndStartsEveryPageFromZero)
{
    QSignalSpy position(&session, &ReadingSession::recognizedCharCountChanged);
    session.setPage(QStringLiteral("alpha beta gamma"));
    session.startListening();
    EXPECT_EQ(recognizer.words(), (QStringList{"alpha", "beta", "gamma"}));
    EXPECT_TRUE(session.isStarting());

    recognizer.setRecognizedCharCount(6);
    recognizer.setLastSpokenText(QStringLiteral("alpha"));
    EXPECT_EQ(session.recognizedCharCount(), 6);
    EXPECT_EQ(session.lastSpokenText(), QStringLiteral("alpha"));
    EXPECT_EQ(position.count(), 1);

    // A new page: back to the start, without the old spoken text, whatever
    // the recogniser still holds.
    session.setPage(QStringLiteral("delta epsilon"));
    EXPECT_EQ(session.recognizedCharCount(), 0);
    EXPECT_EQ(session.lastSpokenText(), QString());
    EXPECT_EQ(position.count(), 2);
    EXPECT_EQ(recognizer.starts, 1); // listening is the caller's choice

    // An edit keeps the read part, clamped by the recogniser to the new page.
    session.setPage(QStringLiteral("one two three four"));
    recognizer.setRecognizedCharCount(14);
    session.replacePage(QStringLiteral("one two"));
    EXPECT_EQ(session.page().words, (QStringList{"one", "two"}));
    EXPECT_EQ(session.recognizedCharCount(), 14); // until the recogniser follows
    session.followEditedPage(session.recognizedCharCount());
    EXPECT_EQ(recognizer.words(), (QStringList{"one", "two"}));
    EXPECT_EQ(session.recognizedCharCount(), 7);
}

TEST_F(ReadingSessionTest, ForwardsThePublishedStateWithItsSignals)
{
    QSignalSpy listening(&session, &ReadingSession::isListeningChanged);
    QSignalSpy speaking(&session, &ReadingSession::isSpeakingChanged);
    QSignalSpy levels(&session, &ReadingSession::audioLevelsChanged);
    QSignalSpy error(&session, &ReadingSession::errorChanged);
    recognizer.setIsListening(true);
    recognizer.setIsSpeaking(true);
    recognizer.setAudioLevels(QList<qreal>(30, 0.5));
    recognizer.setError(QStringLiteral("no microphone"));
    EXPECT_TRUE(session.isListening());
    EXPECT_TRUE(session.isSpeaking());
    EXPECT_EQ(session.audioLevels(), QList<qreal>(30, 0.5));
    EXPECT_EQ(session.error(), QStringLiteral("no microphone"));
    EXPECT_EQ(listening.count(), 1);
    EXPECT_EQ(speaking.count(), 1);
    EXPECT_EQ(levels.count(), 1);
    EXPECT_EQ(error.count(), 1);

    session.setPage(QStringLiteral("a b"));
    session.startListening();
    session.stop();
    session.resume();
    session.jumpTo(2);
    session.forceStop();
    EXPECT_EQ(recognizer.stops, 1);
    EXPECT_EQ(recognizer.resumes, 1);
    EXPECT_EQ(recognizer.jumps, QList<int>{2});
    EXPECT_EQ(recognizer.forceStops, 1);
    EXPECT_EQ(session.recognizedCharCount(), 2);
    session.resetPosition();
    EXPECT_EQ(session.recognizedCharCount(), 0);
}

TEST_F(ReadingSessionTest, RequestsAreAnnouncedAndTheEndingStateClearsOnResumeOrANewPage)
{
    QSignalSpy advance(&session, &ReadingSession::advancePageRequested);
    QSignalSpy end(&session, &ReadingSession::endRequested);
    QSignalSpy ending(&session, &ReadingSession::isEndingChanged);
    session.setPage(QStringLiteral("last page"));
    session.requestAdvance();
    EXPECT_EQ(advance.count(), 1);
    EXPECT_FALSE(session.isEnding());

    session.requestEnd();
    EXPECT_EQ(end.count(), 1);
    EXPECT_TRUE(session.isEnding());
    session.resume();
    EXPECT_FALSE(session.isEnding());

    session.requestEnd();
    session.setPage(QStringLiteral("another page"));
    EXPECT_FALSE(session.isEnding());
    EXPECT_EQ(ending.count(), 4);
    EXPECT_EQ(end.count(), 2);
}

TEST(ReadingSessionWithoutRecognizer, TimedModesRunWithoutListening)
{
    ReadingSession session(nullptr);
    session.setPage(QStringLiteral("one two"));
    session.startListening();
    session.jumpTo(3);
    session.resume();
    EXPECT_EQ(session.recognizedCharCount(), 0);
    EXPECT_FALSE(session.isListening());
    EXPECT_FALSE(session.isStarting());
    EXPECT_TRUE(session.audioLevels().isEmpty());
    EXPECT_EQ(session.page().totalCharCount, 7);
}

} // namespace

namespace {

// A page that opens with a cue starts past it; the position must follow even
// when the recogniser stood at that very offset before and announces nothing.
TEST(ReadingSessionPosition, FollowsAStartThatLandsWhereTheRecognizerAlreadyStood)
{
    FakeReadingRecognizer recognizer;
    ReadingSession session(&recognizer);
    session.setPage(QStringLiteral("one two three"));
    session.startListening();
    session.jumpTo(4);
    EXPECT_EQ(session.recognizedCharCount(), 4);
    session.setPage(QStringLiteral("four five"));
    EXPECT_EQ(session.recognizedCharCount(), 0);
    // The fake starts every page at 0; stand it at 4 without a signal first.
    QSignalSpy count(&recognizer, &ReadingRecognizer::recognizedCharCountChanged);
    recognizer.blockSignals(true);
    recognizer.setRecognizedCharCount(4);
    recognizer.blockSignals(false);
    session.jumpTo(4); // the recogniser has nothing to announce
    EXPECT_EQ(count.count(), 0);
    EXPECT_EQ(session.recognizedCharCount(), 4);
}

} // namespace
