#include "voice/SpeechMatching.h"

#include "common/ManualClock.h"

#include "core/WordSplitting.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using SpeechTextAlignment::PreparedText;

namespace {

const QString kRivers = QStringLiteral("Good morning, everyone. [pause] Today we talk about rivers.");

// The page as the recogniser holds it: display words joined by blanks.
QString page(const QString &text)
{
    return splitTextIntoWords(text).join(u' ');
}

// A recogniser's view of one stream: feeds transcripts, keeps the position.
struct Reader
{
    SpeechMatcher matcher;
    int position = 0;
    pelquin::MonotonicTime now = ManualClock().now();

    explicit Reader(const QString &text, int start = 0)
    {
        matcher.setSourceText(text);
        position = matcher.advancePastAnnotations(start);
        matcher.beginStream(position);
    }

    int hear(const QString &transcript)
    {
        now += 100ms;
        heard = transcript;
        if (const auto moved = matcher.matchCharacters(transcript, position, now)) {
            EXPECT_GT(*moved, position);
            position = *moved;
        }
        return position;
    }

    // The recogniser says the speaker paused after the last transcript.
    int pause()
    {
        if (const auto moved = matcher.pauseHeard(heard, position)) {
            EXPECT_GT(*moved, position);
            position = *moved;
        }
        return position;
    }

    QString heard;

    // A speaker reading: the transcript grows one word at a time.
    int speak(const QString &words)
    {
        QString heard;
        for (const QString &w : words.split(u' ', Qt::SkipEmptyParts)) {
            heard += (heard.isEmpty() ? QString() : QStringLiteral(" ")) + w;
            hear(heard);
        }
        return position;
    }
};

int offsetOf(const QString &text, const QString &needle)
{
    return int(text.indexOf(needle));  // ASCII texts: UTF-16 index is the cluster offset
}

// --- The worked examples -------------------------------------------------

struct WorkedCase
{
    const char *transcript;
    int characterResult;
    int wordResult;
    int position;
};

class RiversExample : public testing::TestWithParam<WorkedCase>
{};

TEST_P(RiversExample, MatchesBothWaysAndCommits)
{
    const WorkedCase &c = GetParam();
    const QString spoken = QString::fromUtf8(c.transcript);
    const PreparedText text(kRivers);
    EXPECT_EQ(text.charLevelMatch(0, spoken), c.characterResult);
    EXPECT_EQ(text.wordLevelMatch(0, spoken), c.wordResult);
    Reader reader(kRivers);
    EXPECT_EQ(reader.hear(spoken), c.position);
}

INSTANTIATE_TEST_SUITE_P(Transcripts, RiversExample,
                         testing::Values(WorkedCase{"good morning everyone", 32, 32, 32},
                                         WorkedCase{"good morning to everyone", 32, 32, 32},
                                         // mean 23 is the blank before the cue: snapped to 32
                                         WorkedCase{"good everyone", 15, 32, 32},
                                         // they disagree by more than 20: the larger wins
                                         WorkedCase{"today", 4, 38, 38}));

TEST(SpeechMatchingTest, BestOffsetAveragesUpToTheTolerance)
{
    EXPECT_EQ(SpeechTextAlignment::bestOffset(10, 30), 20);
    EXPECT_EQ(SpeechTextAlignment::bestOffset(10, 31), 31);
    EXPECT_EQ(SpeechTextAlignment::bestOffset(31, 10), 31);
    EXPECT_EQ(SpeechTextAlignment::bestOffset(0, 5, 4), 5);
    EXPECT_EQ(SpeechTextAlignment::bestOffset(3, 4), 3);
}

TEST(SpeechMatchingTest, ShouldCommitRefusesOnlyUnsupportedLongMoves)
{
    using SpeechTextAlignment::shouldCommit;
    EXPECT_FALSE(shouldCommit(0, 30, 100, 130, 130, false));
    EXPECT_TRUE(shouldCommit(0, 30, 100, 130, 130, true));    // confirmed
    EXPECT_TRUE(shouldCommit(5, 30, 100, 130, 130, false));   // both matchers found something
    EXPECT_TRUE(shouldCommit(0, 30, 100, 125, 130, false));   // moved past a cue
    EXPECT_TRUE(shouldCommit(0, 12, 100, 115, 115, false));   // under 16
    EXPECT_FALSE(shouldCommit(0, 16, 100, 116, 116, false));  // exactly 16 needs support
}

struct FuzzyCase
{
    const char *a;
    const char *b;
    bool match;
};

class FuzzyWords : public testing::TestWithParam<FuzzyCase>
{};

TEST_P(FuzzyWords, ComparesBothWays)
{
    const FuzzyCase &c = GetParam();
    const QString a = QString::fromUtf8(c.a);
    const QString b = QString::fromUtf8(c.b);
    EXPECT_EQ(SpeechTextAlignment::isFuzzyMatch(a, b), c.match) << c.a << " / " << c.b;
    EXPECT_EQ(SpeechTextAlignment::isFuzzyMatch(b, a), c.match) << c.b << " / " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FuzzyWords,
    testing::Values(FuzzyCase{"colour", "color", true}, FuzzyCase{"sea", "see", true}, FuzzyCase{"teh", "the", false},
                    FuzzyCase{"an", "a", false}, FuzzyCase{"tests", "text", false}, FuzzyCase{"run", "running", true},
                    FuzzyCase{"", "", false}, FuzzyCase{"a", "a", true}, FuzzyCase{"ab", "ac", false},
                    FuzzyCase{"river", "rover", true},                   // m 5: distance 1
                    FuzzyCase{"mississippi", "misisipi", false},         // m 8: distance 3 is too far
                    FuzzyCase{"mississippi", "missisippi", true},        // m 10: distance 1
                    FuzzyCase{"information", "informative", true},       // shared start 9 of 11
                    FuzzyCase{"international", "interactive", false},    // shared start 5 < 6, distance 5
                    FuzzyCase{"abcdefghij", "zyxwvutsrq", false},
                    // canonical equivalence: precomposed against decomposed
                    FuzzyCase{"caf\xc3\xa9", "cafe\xcc\x81", true}));

TEST(SpeechMatchingTest, NormalizeKeepsLettersNumbersAndWhitespace)
{
    EXPECT_EQ(SpeechTextAlignment::normalize(QStringLiteral("Hello, world!")), QStringLiteral("hello world"));
    EXPECT_EQ(SpeechTextAlignment::normalize(QStringLiteral("A-1  b\tC")), QStringLiteral("a1  b\tc"));
    EXPECT_EQ(SpeechTextAlignment::normalize(QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82!")),
              QString::fromUtf8("\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"));
}

// The transcript's words are the display words of the lowercased transcript
// reduced to letters and numbers, however they are found.
TEST(SpeechMatchingTest, SpokenWordsAreTheDisplayWords)
{
    const QStringList transcripts = {
        QStringLiteral("Good  morning,\teveryone\r\n- today & tomorrow"),
        QString::fromUtf8("\xd0\x94\xd0\xbe\xd0\xb1\xd1\x80\xd0\xbe\xd0\xb5 \xd1\x83\xd1\x82\xd1\x80\xd0\xbe \xe2\x80\x94 "
                          "\xd0\x98\xcc\x86\xd0\xbe\xd0\xb3\xd0\xb0\xc2\xa0\xd0\xb2\xd1\x81\xd0\xb5\xd1\x85!"),
        QString::fromUtf8("\xce\x9f\xce\x94\xce\x9f\xce\xa3 caf\xc3\xa9 cafe\xcc\x81 \xef\xbc\xa1\xef\xbc\xa2"),
        QString::fromUtf8("iPhone\xe7\x94\xa8 \xe6\x9d\xb1\xe4\xba\xac\xe3\x80\x81\xe5\xa4\xa7\xe9\x98\xaa"),
        QStringLiteral("hello[smile]world now[pause]. [long pause] go"),
        QString(), QStringLiteral("   "), QStringLiteral("..."),
    };
    for (const QString &t : transcripts) {
        QStringList expected;
        for (const QString &word : splitTextIntoWords(t.toLower())) {
            QString form;
            for (const char32_t c : word.normalized(QString::NormalizationForm_C).toUcs4()) {
                if (QChar::isLetterOrNumber(c) || QChar::category(c) == QChar::Mark_NonSpacing)
                    form += QString::fromUcs4(&c, 1);
            }
            expected << form.normalized(QString::NormalizationForm_C).replace(QChar(0x03C2), QChar(0x03C3));
        }
        EXPECT_EQ(SpeechTextAlignment::spokenWordForms(t), expected) << qPrintable(t);
    }
}

// --- Plausibility: refusing, confirming, short moves -----------------------

TEST(SpeechMatchingTest, LongUnsupportedMoveIsRecordedThenConfirmed)
{
    // 100 characters read already; then words whose letters never meet the
    // spoken word, so only the word matcher (source look-ahead) finds it.
    const QString filler = QString(99, u'z') + u' ';
    const QString text = filler + QStringLiteral("xxxxx yyyyy xxxxx yyyyy xxxxx stop here and more words");
    Reader reader(text, 100);
    const PreparedText prepared(text);
    ASSERT_EQ(prepared.charLevelMatch(100, QStringLiteral("stop")), 0);
    ASSERT_EQ(prepared.wordLevelMatch(100, QStringLiteral("stop")), 35);

    EXPECT_EQ(reader.hear(QStringLiteral("stop")), 100);  // refused: 35 ahead, one matcher at 0
    EXPECT_EQ(reader.matcher.recentMatchPositions(), QList<int>{135});
    EXPECT_EQ(reader.hear(QStringLiteral("stop")), 135);  // the second candidate confirms it
}

TEST(SpeechMatchingTest, ShortMoveIsCommittedEvenWithOneMatcherAtZero)
{
    const QString text = QString(99, u'z') + QStringLiteral(" xxxxx yyyyy qqqqq");
    Reader reader(text, 100);
    const PreparedText prepared(text);
    EXPECT_EQ(prepared.charLevelMatch(100, QStringLiteral("yyyyy")), 0);
    EXPECT_EQ(prepared.wordLevelMatch(100, QStringLiteral("yyyyy")), 12);
    EXPECT_EQ(reader.hear(QStringLiteral("yyyyy")), 106);  // mean 6: under 16, committed
}

TEST(SpeechMatchingTest, CandidateAtOrBehindPositionIsNotRecorded)
{
    Reader reader(kRivers);
    reader.hear(QStringLiteral("good morning everyone today"));
    const int at = reader.position;
    reader.matcher.clearRecentMatches();
    reader.hear(QStringLiteral("good morning"));
    EXPECT_EQ(reader.position, at);
    EXPECT_TRUE(reader.matcher.recentMatchPositions().isEmpty());
    EXPECT_EQ(reader.hear(QString()), at);
}

TEST(SpeechMatchingTest, KeepsTheLastThreeCandidates)
{
    // Long words whose letters never meet: each transcript reaches one word
    // further through the word matcher alone, 16 characters apart.
    QString text = QString(99, u'z');
    for (const char c : QByteArray("abcdefg"))
        text += u' ' + QString(15, QChar(c));
    Reader reader(text, 100);
    for (const char c : QByteArray("cdef"))
        EXPECT_EQ(reader.hear(QString(15, QChar(c))), 100);  // each refused, none confirms another
    EXPECT_EQ(reader.matcher.recentMatchPositions(), (QList<int>{164, 180, 196}));
    reader.matcher.setMatchStart(100);  // a new match start forgets them
    EXPECT_TRUE(reader.matcher.recentMatchPositions().isEmpty());
}

// --- What a speaker does ---------------------------------------------------

TEST(SpeechMatchingTest, FollowsAReaderWordByWord)
{
    const QString text = page(QStringLiteral("Good morning, everyone. [pause] Today we talk about rivers.\n"
                                             "Rivers carry water from the mountains to the sea."));
    Reader reader(text);
    reader.speak(QStringLiteral("good morning everyone today we talk about rivers"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("Rivers carry")));
    reader.speak(QStringLiteral("good morning everyone today we talk about rivers rivers carry water from the mountains to the sea"));
    EXPECT_EQ(reader.position, text.size());
}

TEST(SpeechMatchingTest, RepeatedPhraseDoesNotJumpToItsSecondOccurrence)
{
    const QString text = page(QStringLiteral("We shall fight on the beaches, we shall fight on the landing grounds, "
                                             "we shall fight in the fields and in the streets."));
    Reader reader(text);
    reader.speak(QStringLiteral("we shall fight on the beaches"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("we shall fight on the landing")));
    reader.speak(QStringLiteral("we shall fight on the beaches we shall fight"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("on the landing")));
}

TEST(SpeechMatchingTest, AdLibDoesNotPushThePositionAhead)
{
    const QString text = page(QStringLiteral("Thank you all for coming tonight. Our first speaker needs no introduction."));
    Reader reader(text);
    reader.speak(QStringLiteral("thank you all for coming tonight"));
    const int afterSentence = reader.position;
    EXPECT_EQ(afterSentence, offsetOf(text, QStringLiteral("Our")));
    // An aside that is not in the script: scattered letters may creep the
    // position a few characters, never a word ahead.
    reader.speak(QStringLiteral("thank you all for coming tonight it is really cold outside isn't it"));
    EXPECT_LT(reader.position, offsetOf(text, QStringLiteral("speaker")));
    // Back to the script: tracking resumes.
    reader.speak(QStringLiteral("thank you all for coming tonight it is really cold outside isn't it our first speaker"));
    EXPECT_GE(reader.position, offsetOf(text, QStringLiteral("needs")));
    EXPECT_LT(reader.position, offsetOf(text, QStringLiteral("no intro")));
}

// What pocketsphinx heard of an aside between two sentences of a synthetic
// reading: page words and letters here and there. Each update used to creep
// the position a few letters, until it stood words ahead of the speaker.
TEST(SpeechMatchingTest, AnAsideNeverCarriesThePositionPastTheNextWord)
{
    const QString text = page(QStringLiteral("Thank you all for coming out tonight. We have a lot to talk about."));
    Reader reader(text);
    const QString read = QStringLiteral("thank you all for coming out tonight");
    reader.speak(read);
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("We")));
    for (const char *aside : {" like you the", " like you the so", " like you the sort", " like you the so to",
                              " like you the so go to see you to", " like you the so go to see you you",
                              " like you the so go to see you you the what a"})
        reader.hear(read + QString::fromUtf8(aside));
    EXPECT_LE(reader.position, offsetOf(text, QStringLiteral("have")));
    // Back to the page: following goes on.
    reader.hear(read + QStringLiteral(" like you the so go to see you you we have a lot"));
    EXPECT_GE(reader.position, offsetOf(text, QStringLiteral("to talk")));
    EXPECT_LT(reader.position, offsetOf(text, QStringLiteral("about")));
}

// A speaker who skips two sentences: the words said next are beyond what
// the matchers look ahead, and the position used to creep through the
// skipped sentences a word at a time. Three words in a row that stand at
// one place ahead (and nowhere among the words read) bring it there; the
// reading goes on from there word by word.
TEST(SpeechMatchingTest, SkippedSentencesAreCaughtUpWithByThreeWordsInARow)
{
    const QString text = page(QStringLiteral(
        "The beds along the north wall are finished at last. Our volunteers moved forty tons of soil. They planted "
        "roses, lavender and a row of young pear trees. Each tree will need extra water in its first year. That "
        "brings me to the water budget. The rain barrels filled up in March."));
    Reader reader(text);
    const QString read = QStringLiteral("the beds along the north wall are finished at last our volunteers moved "
                                        "forty tons of soil");
    reader.speak(read);
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("They planted")));
    reader.pause();
    // Two words of the next paragraph: not yet enough to tell.
    reader.hear(read + QStringLiteral(" that brings"));
    EXPECT_LT(reader.position, offsetOf(text, QStringLiteral("lavender")));
    reader.hear(read + QStringLiteral(" that brings me"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("to the water budget")));
    reader.hear(read + QStringLiteral(" that brings me to the water"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("budget. The rain")));
    reader.hear(read + QStringLiteral(" that brings me to the water budget the rain barrels"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("filled")));
}

// Three words in a row that stand behind the position as well (the speaker
// going back over a sentence), or at two places ahead, are no evidence of
// where the speaker is: the position stays.
TEST(SpeechMatchingTest, NoCatchingUpOnWordsThatStandElsewhereToo)
{
    const QString text = page(QStringLiteral(
        "The second point is the water budget for the summer. The beds along the north wall are finished. Our "
        "volunteers moved forty tons of soil. They planted roses and lavender. That brings me to the water budget. "
        "The rain barrels filled up in March. The town has a new pump and a new pump house."));
    {
        Reader reader(text);
        const QString read = QStringLiteral("the second point is the water budget for the summer the beds along the "
                                            "north wall are finished");
        reader.speak(read);
        const int before = reader.position;
        EXPECT_EQ(before, offsetOf(text, QStringLiteral("Our volunteers")));
        reader.speak(read + QStringLiteral(" the second point is the water budget"));
        EXPECT_LT(reader.position, offsetOf(text, QStringLiteral("forty")));
    }
    {
        Reader reader(text, offsetOf(text, QStringLiteral("Our volunteers")));
        reader.speak(QStringLiteral("so a new pump"));
        EXPECT_LT(reader.position, offsetOf(text, QStringLiteral("moved forty")));
    }
}

TEST(SpeechMatchingTest, RestartedSentenceNeverMovesBack)
{
    const QString text = page(QStringLiteral("Today we talk about rivers and the cities built beside them."));
    Reader reader(text);
    reader.speak(QStringLiteral("today we talk about"));
    const int before = reader.position;
    EXPECT_EQ(before, offsetOf(text, QStringLiteral("rivers")));
    reader.speak(QStringLiteral("today we talk about today we talk about rivers and the cities"));
    // The repeat is passed over; the end lands in the word after "cities".
    EXPECT_GE(reader.position, offsetOf(text, QStringLiteral("built")));
    EXPECT_LT(reader.position, offsetOf(text, QStringLiteral("beside")));
}

TEST(SpeechMatchingTest, LongSilenceKeepsThePosition)
{
    Reader reader(kRivers);
    reader.hear(QStringLiteral("good morning everyone"));
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(reader.hear(QStringLiteral("good morning everyone")), 32);
    EXPECT_EQ(reader.hear(QStringLiteral("   ")), 32);
}

TEST(SpeechMatchingTest, MisheardWordsStillMoveThePosition)
{
    const QString text = page(QStringLiteral("The colour of the river changes with the seasons."));
    Reader reader(text);
    reader.speak(QStringLiteral("the color of the rover changes with the season"));
    EXPECT_GT(reader.position, offsetOf(text, QStringLiteral("seasons")));
}

TEST(SpeechMatchingTest, CuesCountAsReadWhenReached)
{
    const QString text = page(QStringLiteral("[smile] Welcome back. [look at camera] [pause] Let us begin."));
    Reader reader(text);
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("Welcome")));
    reader.speak(QStringLiteral("welcome back"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("Let")));
    reader.speak(QStringLiteral("welcome back let us begin"));
    EXPECT_EQ(reader.position, text.size());
}

TEST(SpeechMatchingTest, UnclosedBracketIsPunctuation)
{
    const QString text = page(QStringLiteral("Say it [louder now please"));
    EXPECT_TRUE(PreparedText(text).annotationRanges().isEmpty());
    Reader reader(text);
    reader.speak(QStringLiteral("say it louder"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("now")));
}

TEST(SpeechMatchingTest, SymbolOnlyWordsArePassedOver)
{
    const QString text = page(QStringLiteral("Rock & roll \xe2\x80\x94 forever young"));
    const PreparedText prepared(text);
    EXPECT_EQ(prepared.wordLevelMatch(0, QStringLiteral("rock roll forever")), offsetOf(text, QStringLiteral("young")));
    Reader reader(text);
    reader.speak(QStringLiteral("rock roll forever"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("young")));
}

TEST(SpeechMatchingTest, OtherScriptsCountInCharactersAndCompareCanonically)
{
    // Russian with a decomposed letter in the script; the transcript holds
    // the precomposed one.
    const QString russian = page(QString::fromUtf8("\xd0\x94\xd0\xbe\xd0\xb1\xd1\x80\xd0\xbe\xd0\xb5 \xd1\x83\xd1\x82\xd1\x80\xd0\xbe, "
                                                   "\xd0\xb4\xd1\x80\xd1\x83\xd0\xb7\xd1\x8c\xd1\x8f. "
                                                   "\xd0\x98\xcc\x86\xd0\xbe\xd0\xb3\xd0\xb0 \xd0\xb4\xd0\xbb\xd1\x8f \xd0\xb2\xd1\x81\xd0\xb5\xd1\x85."));
    Reader ru(russian);
    ru.speak(QString::fromUtf8("\xd0\xb4\xd0\xbe\xd0\xb1\xd1\x80\xd0\xbe\xd0\xb5 \xd1\x83\xd1\x82\xd1\x80\xd0\xbe "
                               "\xd0\xb4\xd1\x80\xd1\x83\xd0\xb7\xd1\x8c\xd1\x8f \xd0\xb9\xd0\xbe\xd0\xb3\xd0\xb0"));
    // "Йога" is four characters although its "Й" is two code points.
    const int yoga = int(russian.indexOf(QString::fromUtf8("\xd0\x98\xcc\x86")));
    EXPECT_EQ(ru.position, yoga + 5);

    // Every ideograph or kana is a word of the page and of the transcript.
    const QString japanese = page(QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac\xe3\x82\xbf\xe3\x83\xaf\xe3\x83\xbc\xe3\x81\xb8"
                                                    "\xe8\xa1\x8c\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x99"));
    ASSERT_EQ(japanese.size(), 19);
    Reader ja(japanese);
    ja.hear(QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac\xe3\x82\xbf\xe3\x83\xaf\xe3\x83\xbc\xe3\x81\xb8"));
    EXPECT_EQ(ja.position, 12);
}

// --- Jumps need evidence ------------------------------------------------------

// A case is shown by its description, and named after it.
template <class Case>
    requires requires(const Case &c) { c.what; }
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

template <class Case>
std::string caseName(const testing::TestParamInfo<Case> &info)
{
    QString name = QString::fromUtf8(info.param.what);
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
    return name.toStdString();
}

// Pages and transcripts as pocketsphinx sent them while the recordings of
// bench_following were read: a short word heard where the speaker said
// something else, which the page has a few words further on.
const QString kTable = QStringLiteral("Please keep your hands on the table while we count the money again.");
const QString kDashwood = QStringLiteral(
    "And Mister John Dashwood had then leisure to consider how much there might be prudently in his power to do for "
    "them. Yes. He was not an ill-disposed young man.");
const QString kHarbour = QStringLiteral("The light in the harbour went out just before the boats came home.");
const QString kFish = QStringLiteral("He never caught a single fish but he always came back smiling.");

struct StreamCase
{
    const char *what;
    const QString *page;
    std::vector<const char *> transcripts;  // one stream, in the order they came
    // The position ends between the starts of these words (none: no bound).
    const char *atLeast;
    const char *atMost;
};

// Feeds the case's transcripts and checks where the position ends.
void expectPositionOf(const StreamCase &c)
{
    const QString text = page(*c.page);
    Reader reader(text);
    for (const char *t : c.transcripts)
        reader.hear(QString::fromUtf8(t));
    if (c.atLeast)
        EXPECT_GE(reader.position, offsetOf(text, QString::fromUtf8(c.atLeast)));
    if (c.atMost)
        EXPECT_LE(reader.position, offsetOf(text, QString::fromUtf8(c.atMost)));
}

class Jumps : public testing::TestWithParam<StreamCase>
{};

TEST_P(Jumps, NeedMoreThanOneShortWord)
{
    expectPositionOf(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Transcripts, Jumps,
    testing::Values(
        // The first partial of a sentence is a guess: "the" is five words on.
        StreamCase{"first partial", &kTable, {"the", "we", "please"}, "keep", "keep"},
        // "had" and "to" where "and" and "John" were said.
        StreamCase{"short words at the start", &kDashwood, {"the", "had", "and", "and is", "and mister", "and mister to"},
                   "John", "Dashwood"},
        // "the" for "out": the page's next "the" is four words on.
        StreamCase{"short word mid-sentence", &kHarbour,
                   {"the light the harbour went", "the light the harbour the"}, "out", "just"},
        // "come" is only like "came", five words on: at most the word after
        // "a" counts as misheard.
        StreamCase{"a word only like a page word", &kFish, {"he", "he never", "he never a come"}, "caught", "fish"},
        // The speaker skipped a line: two words in a row after it are enough.
        StreamCase{"two words in a row", &kTable, {"please", "please the table"}, "while", "while"},
        // A page word of four letters or more, heard exactly, is enough alone.
        StreamCase{"a long word heard exactly", &kTable, {"please", "please table"}, "while", "while"},
        // One word passed over is no jump.
        StreamCase{"one word passed over", &kHarbour, {"the light the harbour went out just the"}, "before", "boats"}),
    caseName<StreamCase>);

// --- A word heard as another ------------------------------------------------

class Misheard : public testing::TestWithParam<StreamCase>
{};

TEST_P(Misheard, CountsTheNextWordAsRead)
{
    expectPositionOf(GetParam());
}

const QString kTwoSentences = QStringLiteral("We left early. Then it rained all day.");

INSTANTIATE_TEST_SUITE_P(
    Transcripts, Misheard,
    testing::Values(
        // pocketsphinx's "the" for "just" in the synthetic harbour reading.
        StreamCase{"one word heard as another", &kHarbour,
                   {"the light in the harbour went out", "the light in the harbour went out the"}, "before", "before"},
        // "came" heard as "to you are": one word, however many are heard.
        StreamCase{"one word at most", &kHarbour,
                   {"the light in the harbour went out just before the boats",
                    "the light in the harbour went out just before the boats to you are"},
                   "home.", "home."},
        StreamCase{"further into the page", &kTwoSentences,
                   {"we left early then it rained", "we left early then it rained so"}, "day.", "day."},
        // The speaker going back over what they just read.
        StreamCase{"a repeat", &kTwoSentences, {"we left early then it rained", "we left early then it rained it"},
                   "all", "all"},
        // After a sentence, words of the speaker's own before the next.
        StreamCase{"not into the next sentence", &kTwoSentences, {"we left early", "we left early so"}, "Then", "Then"}),
    caseName<StreamCase>);

// The word after a misheard one moves the position on as usual, and the
// pause still covers the rest of the sentence.
TEST(SpeechMatchingTest, AfterAMisheardWordReadingGoesOn)
{
    const QString text = page(kHarbour);
    Reader reader(text);
    reader.hear(QStringLiteral("the light in the harbour went out the"));
    EXPECT_EQ(reader.hear(QStringLiteral("the light in the harbour went out the before")), offsetOf(text, QStringLiteral("the boats")));
    reader.hear(QStringLiteral("the light in the harbour went out the before the boats to you"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("home.")));
    EXPECT_EQ(reader.pause(), int(text.size()));
}

// --- A pause settles the sentence ---------------------------------------------

struct PauseCase
{
    const char *what;
    const QString *page;
    const char *heard;  // the transcript when the pause began
    const char *at;     // the position after the pause: the start of this word ("" for the page end)
};

class Pauses : public testing::TestWithParam<PauseCase>
{};

TEST_P(Pauses, CountTheUnheardEndOfASentenceAsRead)
{
    const PauseCase &c = GetParam();
    const QString text = page(*c.page);
    Reader reader(text);
    reader.speak(QString::fromUtf8(c.heard));
    reader.pause();
    EXPECT_EQ(reader.position, *c.at ? offsetOf(text, QString::fromUtf8(c.at)) : int(text.size()));
    // A second pause with nothing said between changes nothing.
    const int after = reader.position;
    EXPECT_EQ(reader.pause(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Transcripts, Pauses,
    testing::Values(
        // The LibriVox reader's "them" that pocketsphinx never heard.
        PauseCase{"last word never heard", &kDashwood,
                  "and mister john dashwood had then leisure to consider how much there might be prudently in his power "
                  "to do for",
                  "Yes."},
        // "came home" heard as other words: a spoken word for each.
        PauseCase{"last two words misheard", &kHarbour, "the light in the harbour went out just before the boats to you are",
                  ""},
        // Two words left but nothing heard after "do": a pause to breathe.
        PauseCase{"two words left unsaid", &kDashwood,
                  "and mister john dashwood had then leisure to consider how much there might be prudently in his power "
                  "to do",
                  "for"},
        PauseCase{"three words left", &kDashwood,
                  "and mister john dashwood had then leisure to consider how much there might be prudently in his power",
                  "to do"},
        // A pause after a finished sentence says nothing of the next one,
        // however short.
        PauseCase{"after a finished sentence", &kDashwood,
                  "and mister john dashwood had then leisure to consider how much there might be prudently in his power "
                  "to do for them",
                  "Yes."},
        // Nothing of the page heard: nothing to go on.
        PauseCase{"nothing matched", &kHarbour, "um so", "The"}),
    caseName<PauseCase>);

// After a pause the next sentence is matched on its own: the words before
// the pause no longer hold the character matcher back in the word the
// speaker never said.
TEST(SpeechMatchingTest, AfterAPauseTheNextSentenceIsMatchedOnItsOwn)
{
    // The LibriVox clips read one after the other.
    const QString text = page(QStringLiteral("How much there might be prudently in his power to do for them. "
                                             "He was not an ill-disposed young man."));
    const QString sentence = QStringLiteral("how much there might be prudently in his power to do for");
    Reader reader(text);
    reader.speak(sentence);
    EXPECT_EQ(reader.pause(), offsetOf(text, QStringLiteral("He was")));
    EXPECT_EQ(reader.hear(sentence + QStringLiteral(" he was")), offsetOf(text, QStringLiteral("not an")));
    EXPECT_EQ(reader.hear(sentence + QStringLiteral(" he was not an")), offsetOf(text, QStringLiteral("ill-")));
}

// A sentence end is a full stop, question or exclamation mark or ellipsis,
// with closing quotes or brackets after it, or the end of the page; a
// comma or a colon is none.
TEST(SpeechMatchingTest, SentenceEndsForThePause)
{
    const struct
    {
        const char *page;
        bool covered;
    } cases[] = {{"One two three four five.", true},       {"One two three four five?!", true},
                 {"One two three four five.\u201d Next", true}, {"One two three four five\u2026 Next", true},
                 {"One two three four five) next", false},   {"One two three four five, next", false},
                 {"One two three four five: next", false},   {"One two three four five", true},
                 {"\u041e\u0434\u0438\u043d \u0434\u0432\u0430 \u0442\u0440\u0438 \u0447\u0435\u0442\u044b\u0440\u0435 \u043f\u044f\u0442\u044c.\u00bb \u0414\u0430\u043b\u044c\u0448\u0435", true}};
    for (const auto &c : cases) {
        const QString text = page(QString::fromUtf8(c.page));
        Reader reader(text);
        const QStringList words = text.toLower().split(u' ');
        reader.speak(words.mid(0, 4).join(u' '));
        const int before = reader.position;
        const int after = reader.pause();
        EXPECT_EQ(after > before, c.covered) << c.page;
        if (c.covered) {
            const int next = int(text.indexOf(u' ', before));
            EXPECT_EQ(after, next < 0 ? int(text.size()) : next + 1) << c.page;
        }
    }
}

// --- Jumps, anchors and edits ------------------------------------------------

TEST(SpeechMatchingTest, QuietPeriodAfterAJump)
{
    const QString text = page(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"));
    Reader reader(text);
    reader.speak(QStringLiteral("one two three"));
    const QString heard = QStringLiteral("one two three");
    const int target = offsetOf(text, QStringLiteral("eight"));
    reader.matcher.reanchor(target, heard, reader.now);
    reader.position = target;
    const auto jumpAt = reader.now;
    EXPECT_FALSE(reader.matcher.matchCharacters(heard + QStringLiteral(" eight nine"), target, jumpAt + 300ms));
    const auto moved = reader.matcher.matchCharacters(heard + QStringLiteral(" eight nine"), target, jumpAt + 301ms);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, offsetOf(text, QStringLiteral("ten")));
}

TEST(SpeechMatchingTest, AnchorTrimKeepsTheRevisableTail)
{
    const QString text = QStringLiteral("anything");
    SpeechMatcher matcher;
    matcher.setSourceText(text);
    const QString anchor = QString(60, u'a');
    matcher.reanchor(0, anchor, ManualClock().now());

    // Last 10 revised: 50 shared, more than 60 - 24.
    const QString revised = QString(50, u'a') + QString(10, u'b') + QStringLiteral(" next");
    EXPECT_EQ(matcher.transcriptAfterAnchor(revised).toString(), QString(10, u'b') + QStringLiteral(" next"));
    // Only 20 shared: the first 36 go anyway.
    const QString rewritten = QString(20, u'a') + QString(40, u'c') + QStringLiteral(" next");
    EXPECT_EQ(matcher.transcriptAfterAnchor(rewritten).toString(), QString(24, u'c') + QStringLiteral(" next"));
    // Shorter than what is dropped: nothing is left.
    EXPECT_TRUE(matcher.transcriptAfterAnchor(QString(30, u'a')).isEmpty());
    // A new stream forgets the anchor.
    matcher.beginStream(0);
    EXPECT_EQ(matcher.transcriptAfterAnchor(revised).toString(), revised);
}

TEST(SpeechMatchingTest, EditOfTheRunningPageDoesNotMakeThePositionLeap)
{
    const QString before = page(QStringLiteral("Welcome to the show. Tonight we meet three guests. The first is a chef."));
    const QString heard = QStringLiteral("welcome to the show tonight we meet");
    Reader reader(before);
    reader.speak(heard);
    const int read = reader.position;
    ASSERT_EQ(read, offsetOf(before, QStringLiteral("three")));

    // The director inserts a sentence into the part not yet read; the kept
    // count stays where the speaker is. The stream goes on.
    const QString after = page(QStringLiteral("Welcome to the show. Tonight we meet three guests. Welcome them warmly. "
                                              "The first is a chef, the show's favourite."));
    const auto editAt = reader.now;

    // Without re-anchoring, the running transcript is aligned again from the
    // kept position and runs far ahead.
    SpeechMatcher naive;
    naive.setSourceText(after);
    naive.setMatchStart(read);
    const auto leapt = naive.matchCharacters(heard + QStringLiteral(" three"), read, editAt + 1s);
    ASSERT_TRUE(leapt);
    EXPECT_GT(*leapt, offsetOf(after, QStringLiteral("guests")));

    reader.matcher.setSourceText(after);
    reader.matcher.reanchor(read, heard, editAt);
    reader.now = editAt + 1s;
    EXPECT_EQ(reader.hear(heard + QStringLiteral(" three")), offsetOf(after, QStringLiteral("guests")));
    EXPECT_EQ(reader.hear(heard + QStringLiteral(" three guests")), offsetOf(after, QStringLiteral("Welcome them")));
}

TEST(SpeechMatchingTest, NewStreamAfterARestartMatchesFromThePosition)
{
    const QString text = page(QStringLiteral("alpha bravo charlie delta echo foxtrot golf hotel india juliet"));
    Reader reader(text);
    reader.speak(QStringLiteral("alpha bravo charlie delta"));
    // The device changed: a new stream starts from nothing at the position.
    reader.matcher.beginStream(reader.position);
    EXPECT_EQ(reader.matcher.matchStartOffset(), offsetOf(text, QStringLiteral("echo")));
    reader.speak(QStringLiteral("echo foxtrot"));
    EXPECT_EQ(reader.position, offsetOf(text, QStringLiteral("golf")));
}

TEST(SpeechMatchingTest, PositionsAreClampedAndMovedPastCues)
{
    SpeechMatcher matcher;
    EXPECT_EQ(matcher.advancePastAnnotations(5), 0);
    EXPECT_FALSE(matcher.matchCharacters(QStringLiteral("anything"), 0, ManualClock().now()));
    matcher.setSourceText(QStringLiteral("Hello [pause] world"));
    EXPECT_EQ(matcher.advancePastAnnotations(-3), 0);
    EXPECT_EQ(matcher.advancePastAnnotations(5), 14);
    EXPECT_EQ(matcher.advancePastAnnotations(99), 19);
    matcher.setMatchStart(1000);
    EXPECT_EQ(matcher.matchStartOffset(), 19);
    matcher.setSourceText(QStringLiteral("Hi"));
    EXPECT_EQ(matcher.matchStartOffset(), 2);
}

TEST(SpeechMatchingTest, AdvancePastLongChainsOfCues)
{
    // More chained cues than are looked at in one go.
    QString text = QStringLiteral("start");
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral(" [cue%1]").arg(i);
    text += QStringLiteral(" end [x] tail");
    const PreparedText prepared(text);
    const int end = offsetOf(text, QStringLiteral("end"));
    EXPECT_EQ(prepared.advancePastAnnotations(5), end);
    EXPECT_EQ(prepared.advancePastAnnotations(7), end);
    EXPECT_EQ(prepared.advancePastAnnotations(end), end);
    EXPECT_EQ(prepared.advancePastAnnotations(end + 3), offsetOf(text, QStringLiteral("tail")));
    for (int offset = 0; offset <= text.size(); ++offset)
        EXPECT_EQ(prepared.advancePastAnnotations(offset),
                  SpeechTextAlignment::advancePastAnnotations(text, prepared.annotationRanges(), offset))
            << offset;
}

TEST(SpeechMatchingTest, MatchStartInsideAWordUsesItsTail)
{
    const QString text = QStringLiteral("good morning everyone [pause] today");
    const PreparedText prepared(text);
    // From 7 ("rning"), the tail "rning" is the first source word.
    EXPECT_EQ(prepared.wordLevelMatch(7, QStringLiteral("rning everyone")), offsetOf(text, QStringLiteral("today")) - 7);
    EXPECT_EQ(prepared.charLevelMatch(7, QStringLiteral("rning everyone")), offsetOf(text, QStringLiteral("today")) - 7);
}

// The position never moves backwards, never leaves the page and never rests
// inside a cue, whatever the recogniser sends.
TEST(SpeechMatchingTest, RandomTranscriptsNeverMoveBackwards)
{
    const QString text = page(QStringLiteral(
        "The river rises in the hills [pause] and runs to the sea. It carries silt, stones and stories; "
        "[look up] towns grow where it bends. We shall follow it from the spring to the delta - a long way. "
        "Rivers, rivers, rivers: the same word again and again [breathe] until the end."));
    const QStringList vocabulary = text.toLower().split(u' ') + QStringList{QStringLiteral("um"), QStringLiteral("uh"),
                                                                            QStringLiteral("x"), QString()};
    QRandomGenerator rng(20261216);
    for (int run = 0; run < 40; ++run) {
        Reader reader(text);
        const auto ranges = reader.matcher.annotationRanges();
        QString transcript;
        for (int step = 0; step < 60; ++step) {
            const int action = int(rng.bounded(10));
            if (action < 6) {
                transcript += u' ' + vocabulary[int(rng.bounded(int(vocabulary.size())))];
            } else if (action < 8 && !transcript.isEmpty()) {
                transcript.chop(int(rng.bounded(int(transcript.size()) + 1)));  // the recogniser revises
            } else if (action == 8) {
                reader.matcher.beginStream(reader.position);  // a restart
                transcript.clear();
            } else {
                const int target = reader.matcher.advancePastAnnotations(int(rng.bounded(text.size() + 1)));
                reader.matcher.reanchor(target, transcript, reader.now);
                reader.position = target;  // an explicit jump may go back
            }
            const int before = reader.position;
            const int after = reader.hear(transcript);
            ASSERT_GE(after, before);
            ASSERT_LE(after, text.size());
            for (const auto &r : ranges)
                ASSERT_FALSE(r.contains(after)) << after;
        }
    }
}

} // namespace

// A transcript is prepared only from the last blank it shares with the one
// before; every update must still match exactly as a fresh matcher would.
TEST(SpeechMatchingTest, UpdatesMatchAsFreshMatchersDo)
{
    const QString page = QStringLiteral(
        "The river runs through the valley, and towns grow where it bends. [pause] Каждое утро рыбаки несут "
        "сети к воде, где она поворачивает. Every morning fishermen carry nets down to the water.");
    const QStringList transcripts = {
        QStringLiteral("the"),
        QStringLiteral("the riv"),
        QStringLiteral("the river runs"),
        QStringLiteral("the river runs throw"),
        QStringLiteral("the river runs through the"),    // the last word revised
        QStringLiteral("the river runs through the valley and towns"),
        QStringLiteral("the river runs through the valley"), // shorter again
        QStringLiteral("the river runs through the valley and towns grow where it bends"),
        QStringLiteral("the river runs through the valley and towns grow where it bends [pause]"), // a cue
        QStringLiteral("the river runs through the valley and towns grow where it bends каждое утро"),
        QStringLiteral("the river runs through the valley and towns grow where it bends каждое утро рыбаки несут сети"),
        QStringLiteral("the river runs through the valley and towns grow where it bends каждое утро рыбаки несут сеть"),
        QStringLiteral("the river runs through the valley and towns grow where it bends каждое утро рыбаки несут сети "
                       "к воде где она поворачивает every morning"),
        QStringLiteral("a different start entirely"),
    };
    const auto prepared = std::make_shared<SpeechTextAlignment::PreparedText>(page);
    const pelquin::MonotonicTime now = ManualClock().now();
    SpeechMatcher kept;
    kept.setPreparedText(prepared);
    kept.beginStream(0);
    int committed = 0;
    for (const QString &transcript : transcripts) {
        SCOPED_TRACE(transcript.toStdString());
        SpeechMatcher fresh;
        fresh.setPreparedText(prepared);
        fresh.beginStream(0);
        // Twice each, so that a candidate is confirmed and comes back.
        kept.clearRecentMatches();
        std::optional<int> fromKept;
        std::optional<int> fromFresh;
        for (int round = 0; round < 2; ++round) {
            fromKept = kept.matchCharacters(transcript, 0, now);
            fromFresh = fresh.matchCharacters(transcript, 0, now);
            EXPECT_EQ(fromKept, fromFresh);
        }
        committed += fromKept ? 1 : 0;
    }
    EXPECT_GE(committed, 10);
}
