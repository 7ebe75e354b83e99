/*
 * Checks how a language or locale identifier is mapped to the locale of a speech model, and how
 * the text of a script becomes a suggestion to switch to another such locale. The first half
 * exercises the ranking, the fallback and the language comparison, mostly against the fixed list
 * kSupported. The second half feeds texts to the detector, whose suggestion names a supported
 * locale for the detected language, so a change in the ranking can show in both halves. Tests that
 * leave out the list of locales work on the models installed on the machine and need the US
 * English one.
 */
#include "voice/SpeechLanguageDetector.h"
#include "voice/SpeechLocaleSupport.h"

#include "common/UserSpeechModel.h"
#include "core/Graphemes.h"
#include "platform/SpeechModelLocales.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

using SpeechLocaleSupport::Language;

namespace {

// The order matters to the tests: zh-TW stands before zh-CN, de-AT before de-DE and en-GB before
// en-US, so a ranking that simply took the first entry of the right language would fail. No French
// or Russian locale is listed, and tests below rely on that gap.
const QStringList kSupported = {
    QStringLiteral("zh-TW"), QStringLiteral("de-AT"), QStringLiteral("de-CH"), QStringLiteral("de-DE"),
    QStringLiteral("en-GB"), QStringLiteral("en-US"), QStringLiteral("pt-BR"), QStringLiteral("pt-PT"),
    QStringLiteral("zh-CN"), QStringLiteral("zh-HK")};

// One row of the table: the inputs of a lookup and its result. The fields are plain pointers to
// literals, so null can stand for "no value" apart from the empty string, which is an input of its
// own.
struct IdentifierCase
{
    const char *identifier;
    const char *region;  // the user's current region, or null
    const char *expected;  // null: none
};

// Adds no setup of its own; it only ties the row type to the parameterised test.
class ClosestLocale : public testing::TestWithParam<IdentifierCase>
{};

// Runs once per row of the table below, through the overload that takes an identifier as text.
TEST_P(ClosestLocale, ForIdentifier)
{
    const IdentifierCase &c = GetParam();
    // The null check keeps "no region" as an empty optional. Converting a null pointer directly
    // would give an optional that holds a null string, which is a different input.
    const std::optional<QString> region = c.region ? std::optional<QString>(QString::fromLatin1(c.region)) : std::nullopt;
    const std::optional<QString> got =
        SpeechLocaleSupport::closestSupportedLocale(QString::fromLatin1(c.identifier), kSupported, region);
    // A null expectation means that no locale may be returned at all. The identifier is streamed
    // in both branches to name the failing row, since the row type has no printer.
    if (c.expected)
        EXPECT_EQ(got, std::optional<QString>(QString::fromLatin1(c.expected))) << c.identifier;
    else
        EXPECT_EQ(got, std::nullopt) << c.identifier;
}

// The first rows show that letter case and the choice of underscore or hyphen do not matter. A
// region inside the identifier outranks the user's: pt_PT stays pt-PT for a user in BR, and en-AU
// gives en-US for a user in GB although en-GB is listed. The last rows find nothing, even where
// the user's region, such as DE, has a locale in the list.
INSTANTIATE_TEST_SUITE_P(
    Table, ClosestLocale,
    testing::Values(IdentifierCase{"de_de", nullptr, "de-DE"}, IdentifierCase{"DE-de", nullptr, "de-DE"},
                    IdentifierCase{"EN-us", "FR", "en-US"},
                    IdentifierCase{"de-LU", nullptr, "de-DE"},  // home region of German
                    IdentifierCase{"en", "GB", "en-GB"},        // 300 against 250
                    IdentifierCase{"en", "FR", "en-US"},
                    IdentifierCase{"en", nullptr, "en-US"},
                    IdentifierCase{"pt", "US", "pt-BR"},
                    IdentifierCase{"pt_PT", "BR", "pt-PT"},
                    // ranked as the bare language with region TW: same script wins
                    IdentifierCase{"zh-Hant-TW", nullptr, "zh-CN"},
                    IdentifierCase{"en-AU", "GB", "en-US"},  // the identifier's own region comes first
                    IdentifierCase{"xx-YY", "US", nullptr}, IdentifierCase{"", "US", nullptr},
                    IdentifierCase{"und-DE", "DE", nullptr}, IdentifierCase{"12", "DE", nullptr}));

// The language recognition falls back to when the wanted one has no model:
// US English first, then the English closest to it, then any.
TEST(SpeechLocaleSupportTest, FallbackAndRecognitionLocale)
{
    using SpeechLocaleSupport::fallbackLocale;
    using SpeechLocaleSupport::recognitionLocale;
    const QStringList english{QStringLiteral("en-US")};
    // The listed order does not decide: en-GB stands ahead of en-US here.
    EXPECT_EQ(fallbackLocale(kSupported), QStringLiteral("en-US"));
    EXPECT_EQ(fallbackLocale(english), QStringLiteral("en-US"));
    EXPECT_EQ(fallbackLocale({QStringLiteral("en-GB"), QStringLiteral("de-DE")}), QStringLiteral("en-GB"));
    // With no English at all the answer is still not the first entry: de-DE is chosen over pt-BR,
    // which is listed before it.
    EXPECT_EQ(fallbackLocale({QStringLiteral("pt-BR"), QStringLiteral("de-DE")}), QStringLiteral("de-DE"));
    // An empty list is the case in which there is no fallback, so callers have to handle an empty
    // optional.
    EXPECT_EQ(fallbackLocale(QStringList()), std::nullopt);

    // Each row gives the wanted identifier, the supported list and the locale that must come out.
    // de_LU finds a German locale by ranking, while ru-RU finds no Russian one and drops to the
    // fallback, en-US. In the last row the underscore survives, so an identifier handed through is
    // not normalised.
    const struct
    {
        const char *wanted;
        QStringList supported;
        const char *heard;
    } cases[] = {
        {"ru_RU", english, "en-US"},       {"ru-RU", kSupported, "en-US"}, {"de_LU", kSupported, "de-DE"},
        {"en_GB", english, "en-US"},       {"", english, "en-US"},         {"xx", {QStringLiteral("de-DE")}, "de-DE"},
        {"ru_RU", QStringList(), "ru_RU"}, // nothing known: asked for as it is
    };
    // The user's region is RU for every row, a region that no supported locale here has, so it
    // cannot tip a result.
    for (const auto &c : cases)
        EXPECT_EQ(recognitionLocale(QString::fromLatin1(c.wanted), c.supported, QStringLiteral("RU")),
                  QString::fromLatin1(c.heard))
            << c.wanted;
}

// Uses the overload for a bare language. Its arguments run language, region, supported list,
// whereas the identifier overload takes the supported list before the region.
TEST(SpeechLocaleSupportTest, LanguageRanksScriptThenRegionThenHome)
{
    using SpeechLocaleSupport::closestSupportedLocale;
    EXPECT_EQ(closestSupportedLocale(Language{QStringLiteral("en")}, QStringLiteral("GB"), kSupported), QStringLiteral("en-GB"));
    // Both zh-TW and zh-HK fit the script. With no region given, zh-TW wins as the home of that
    // script, and the next check shows that a region of HK overrides this.
    EXPECT_EQ(closestSupportedLocale(Language{QStringLiteral("zh-Hant")}, std::nullopt, kSupported), QStringLiteral("zh-TW"));
    EXPECT_EQ(closestSupportedLocale(Language{QStringLiteral("zh-Hant")}, QStringLiteral("HK"), kSupported),
              QStringLiteral("zh-HK"));
    // Script outranks region: plain zh counts as the script of zh-CN, so the region TW does not
    // pull the answer to zh-TW.
    EXPECT_EQ(closestSupportedLocale(Language{QStringLiteral("zh")}, QStringLiteral("TW"), kSupported), QStringLiteral("zh-CN"));
    // Equal scores: the identifier that sorts first.
    const QStringList swiss = {QStringLiteral("de-CH"), QStringLiteral("de-AT")};
    // Neither entry matches the region FR or is the home locale de-DE, so they tie. de-AT wins
    // although de-CH is listed first, which keeps the result independent of list order.
    EXPECT_EQ(closestSupportedLocale(Language{QStringLiteral("de")}, QStringLiteral("FR"), swiss), QStringLiteral("de-AT"));
    // A matching region is not enough without the language; an unknown language, an empty one and
    // an empty list all give no locale.
    EXPECT_EQ(closestSupportedLocale(Language{QStringLiteral("fr")}, QStringLiteral("FR"), kSupported), std::nullopt);
    EXPECT_EQ(closestSupportedLocale(Language{QString()}, QStringLiteral("FR"), kSupported), std::nullopt);
    EXPECT_EQ(closestSupportedLocale(Language{QStringLiteral("de")}, QStringLiteral("DE"), QStringList()), std::nullopt);
}

// This comparison ignores the region: de matches de-AT. It decides whether a locale can serve a
// language, not which locale is the best for it.
TEST(SpeechLocaleSupportTest, MatchesComparesLanguageAndScript)
{
    using SpeechLocaleSupport::matches;
    EXPECT_TRUE(matches(Language{QStringLiteral("de")}, QStringLiteral("de-AT")));
    EXPECT_TRUE(matches(Language{QStringLiteral("zh")}, QStringLiteral("zh-CN")));
    // The same language in another script does not match, which is what lets the detector suggest
    // a change from zh-CN to zh-TW further down.
    EXPECT_FALSE(matches(Language{QStringLiteral("zh-Hant")}, QStringLiteral("zh-CN")));
    EXPECT_TRUE(matches(Language{QStringLiteral("zh-Hant")}, QStringLiteral("zh_TW")));
    EXPECT_FALSE(matches(Language{QStringLiteral("de")}, QStringLiteral("en-US")));
    // An empty locale matches no language, so having no current locale does not count as being
    // served.
    EXPECT_FALSE(matches(Language{QStringLiteral("de")}, QString()));
    EXPECT_TRUE(matches(Language{QStringLiteral("xx")}, QStringLiteral("xx-YY")));  // no script known: yes
}

TEST(SpeechLocaleSupportTest, InstalledModelsAreTheSupportedLocales)
{
    // This machine carries the US English pocketsphinx model.
    const QStringList &installed = SpeechLocaleSupport::supportedLocales();
    EXPECT_TRUE(installed.contains(QStringLiteral("en-US")));
    // Compares the order of the identifiers as QString sorts them, by code unit.
    EXPECT_TRUE(std::is_sorted(installed.cbegin(), installed.cend()));
    // Compares addresses, not contents: both calls must return a reference to the same list.
    EXPECT_EQ(&installed, &SpeechLocaleSupport::supportedLocales());  // built once
    // The list is left out, so the installed locales are used. The region GB would select en-GB if
    // such a model were installed, so this check also depends on that model being absent.
    EXPECT_EQ(SpeechLocaleSupport::closestSupportedLocale(Language{QStringLiteral("en")}, QStringLiteral("GB")),
              QStringLiteral("en-US"));
    EXPECT_EQ(SpeechLocaleSupport::closestSupportedLocale(QStringLiteral("en_us")), QStringLiteral("en-US"));
}

// Builds its own model root, so the results do not depend on what the machine has installed.
TEST(SpeechLocaleSupportTest, ModelFoldersOfAnotherInstallation)
{
    // The folder and all in it are deleted when dir goes out of scope, so it has to outlive every
    // use of its path.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder names are lower case, while the locales expected below have upper-case regions:
    // de-at has to come back as de-AT.
    for (const char *folder : {"de-at", "de-de", "en-us", "zh-cn"})
        ASSERT_FALSE(pelquin::test::installUserSpeechModel(QString::fromLatin1(folder), dir.path()).isEmpty());
    // A folder that holds no model, placed beside the real ones.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("notes")));
    const QStringList installed = pelquin::installedSpeechModelLocales(dir.path());
    // There is no Swiss model, so the home locale de-DE wins over de-AT. The next check reaches
    // de-AT through the user's region.
    EXPECT_EQ(SpeechLocaleSupport::closestSupportedLocale(QStringLiteral("de_CH"), installed, std::nullopt),
              QStringLiteral("de-DE"));
    EXPECT_EQ(SpeechLocaleSupport::closestSupportedLocale(QStringLiteral("de"), installed, QStringLiteral("AT")),
              QStringLiteral("de-AT"));
    EXPECT_EQ(SpeechLocaleSupport::closestSupportedLocale(QStringLiteral("fr_FR"), installed, std::nullopt), std::nullopt);
    // The same ranking by way of the detector: German text and the region CH give de-DE, since
    // de-CH is not among these folders. The literal is split after the escape because a hex escape
    // takes in every hex digit that follows, and the b of the next word is one.
    const auto s = SpeechLanguageDetector::suggestion(
        QString::fromUtf8("Guten Morgen, liebe Freunde. Heute sprechen wir \xc3\xbc" "ber die Fl\xc3\xbc" "sse unseres Landes."),
        QStringLiteral("en-US"), installed, QStringLiteral("CH"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->localeIdentifier, QStringLiteral("de-DE"));
}

// --- Script-language suggestion ----------------------------------------------

const QString kGerman = QString::fromUtf8(
    "Guten Morgen, liebe Freunde. Heute sprechen wir \xc3\xbc" "ber Fl\xc3\xbc" "sse und die St\xc3\xa4" "dte, "
    "die an ihren Ufern gewachsen sind. Jeder Fluss erz\xc3\xa4hlt eine eigene Geschichte.");
const QString kEnglish = QStringLiteral(
    "Good morning, dear friends. Today we talk about rivers and the cities that grew on their banks. "
    "Every river tells a story of its own.");

// Repeats text, with a space after each copy, and cuts the result to exactly length code units.
// With "ab" and 5 it builds "ab ab " and returns "ab ab". The last copy may end inside a word. An
// empty text still ends the loop, as the space alone makes the string grow.
QString repeatedTo(const QString &text, int length)
{
    QString out;
    while (out.size() < length)
        out += text + u' ';
    return out.left(length);
}

TEST(SpeechLanguageDetectorTest, SuggestsTheClosestLocaleForAnotherLanguage)
{
    // The region picks among the three German locales: AT gives de-AT here, and no region gives
    // de-DE below.
    const auto s = SpeechLanguageDetector::suggestion(kGerman, QStringLiteral("en-US"), kSupported, QStringLiteral("AT"));
    // An assertion rather than an expectation, because the lines after it dereference the
    // optional.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->detectedLanguageIdentifier, QStringLiteral("de"));
    EXPECT_EQ(s->languageCode, QStringLiteral("de"));
    EXPECT_EQ(s->localeIdentifier, QStringLiteral("de-AT"));
    // The value varies with the language model, so only its range is pinned: a suggestion is made
    // at 0.75 or above.
    EXPECT_GE(s->confidence, 0.75);
    EXPECT_LE(s->confidence, 1.0);
    const auto home = SpeechLanguageDetector::suggestion(kGerman, QStringLiteral("en-US"), kSupported, std::nullopt);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->localeIdentifier, QStringLiteral("de-DE"));
}

TEST(SpeechLanguageDetectorTest, NoSuggestionWhenNothingToSuggest)
{
    using SpeechLanguageDetector::suggestion;
    // The region DE would lead to de-DE, so an empty result below is not due to a missing region.
    const std::optional<QString> region = QStringLiteral("DE");
    // The current locale already serves the language.
    EXPECT_EQ(suggestion(kGerman, QStringLiteral("de-CH"), kSupported, region), std::nullopt);
    // No supported locale for the language.
    EXPECT_EQ(suggestion(kGerman, QStringLiteral("en-US"), {QStringLiteral("en-US")}, region), std::nullopt);
    // Too few letters: 19, then all inside cues.
    EXPECT_EQ(suggestion(QStringLiteral("Guten Morgen, Freundin!"), QStringLiteral("en-US"), kSupported, region), std::nullopt);
    // Removing the cue leaves only digits and spaces, so there is no letter to judge by.
    EXPECT_EQ(suggestion(QStringLiteral("[") + kGerman + QStringLiteral("] 12 34"), QStringLiteral("en-US"), kSupported, region),
              std::nullopt);
    EXPECT_EQ(suggestion(QString(), QStringLiteral("en-US"), kSupported, region), std::nullopt);
    // Not a language at all.
    EXPECT_EQ(suggestion(QStringLiteral("qxz vbnm kjhg wrtp zzxq pplk mnbv"), QStringLiteral("de-DE"), kSupported, region),
              std::nullopt);
}

TEST(SpeechLanguageDetectorTest, CuesAreNotPartOfTheLanguage)
{
    // English cues in a German script, and an English script whose cues are German.
    const QString cued = QStringLiteral("[look at the camera and smile for a while] ") + kGerman +
                         QStringLiteral(" [pause for applause and then continue with the next part]");
    // Once both cues are gone only kGerman remains, and its language must be found in spite of the
    // English around it.
    const auto s = SpeechLanguageDetector::suggestion(cued, QStringLiteral("en-US"), kSupported, std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->detectedLanguageIdentifier, QStringLiteral("de"));
    // The German cue is longer than the English text, 154 characters against 133, so counting it
    // could turn the result. Without it the text is English, which en-US already serves.
    EXPECT_EQ(SpeechLanguageDetector::suggestion(QStringLiteral("[") + kGerman + QStringLiteral("] ") + kEnglish,
                                                 QStringLiteral("en-US"), kSupported, std::nullopt),
              std::nullopt);
}

TEST(SpeechLanguageDetectorTest, OnlyTheFirst6000CharactersCount)
{
    // The English tail is five times as long as the German start, so judging the whole text would
    // not give German.
    const QString germanFirst = repeatedTo(kGerman, 6000) + repeatedTo(kEnglish, 30000);
    const auto s = SpeechLanguageDetector::suggestion(germanFirst, QStringLiteral("en-US"), kSupported, std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->detectedLanguageIdentifier, QStringLiteral("de"));
    // The reverse case: the start is English, which the current locale serves, so the long German
    // tail must not bring a suggestion.
    const QString englishFirst = repeatedTo(kEnglish, 6000) + repeatedTo(kGerman, 30000);
    EXPECT_EQ(SpeechLanguageDetector::suggestion(englishFirst, QStringLiteral("en-US"), kSupported, std::nullopt),
              std::nullopt);
}

// The cue rule as an expression over the whole text, then the first
// characters of what is left: what the detector reads, done the long way.
QString examinedTheLongWay(const QString &text)
{
    QString stripped = text;
    // A cue runs from an opening bracket to the first closing one, so "[c[d] e ]" loses "[c[d]"
    // and keeps " e ]". A bracket that is not closed stays in the text. The space put in its place
    // keeps the words on either side apart: "a[x]b" becomes "a b".
    stripped.replace(QRegularExpression(QStringLiteral("\\[[^\\]]*\\]")), QStringLiteral(" "));
    // The cut has to come after the cues are removed. Cutting first could lose the closing bracket
    // of a cue and leave its words in the sample.
    return pelquin::leadingGraphemes(stripped, SpeechLanguageDetector::maxExaminedCharacters).toString();
}

TEST(SpeechLanguageDetectorTest, ReadsTheStartOfAScriptAsTheCueRuleOverAllOfItLeavesIt)
{
    // Ten characters short of 6000, so a bracket added right after it opens inside the sample
    // while its end can lie far outside.
    const QString german = repeatedTo(kGerman, 5990);
    const QString englishMegabyte = repeatedTo(kEnglish, 1'000'000);
    // The two four-byte UTF-8 sequences at the end each become a surrogate pair in UTF-16. The
    // text therefore has more code units than characters, and a limit counted in units would stop
    // too early.
    const QString cyrillic =
        QString::fromUtf8("\xd0\x94\xd0\xbe\xd0\xb1\xd1\x80\xd1\x8b\xd0\xb9 "
                          "\xd0\xb2\xd0\xb5\xd1\x87\xd0\xb5\xd1\x80 \xf0\x9f\x91\x8b\xf0\x9f\x8f\xbd ");
    QString manyCues;
    // Each copy is 11 characters long and shrinks to 7 when its cue becomes a space. A sample of
    // 6000 characters therefore ends in the 858th copy, and the detector has to read well past
    // 6000 characters of the source to fill it.
    for (int i = 0; i < 100'000; ++i)
        manyCues += QStringLiteral("word [cue] ");
    // Every text goes through both the detector and the plain version above, and the results must
    // be identical, spaces included.
    const struct
    {
        const char *what;
        QString text;
    } cases[] = {
        {"short, with cues", QStringLiteral("[a] b [c[d] e ] f [") + kGerman},
        {"a cue that starts in the sample and ends a megabyte later",
         german + QStringLiteral(" [") + englishMegabyte + QStringLiteral("] ") + kGerman},
        {"a bracket that no cue ever closes", german + QStringLiteral(" [ ") + englishMegabyte + QStringLiteral(" [x")},
        {"a cue over all but the end", QStringLiteral("[") + englishMegabyte + QStringLiteral("] ") + kGerman},
        {"closing brackets alone", QStringLiteral("] ]] ") + german + QStringLiteral("] ]")},
        {"short cues all along a long page", manyCues},
        {"characters of several code units", repeatedTo(cyrillic, 8000) + QStringLiteral("[x] ") + englishMegabyte},
        {"empty", QString()},
    };
    for (const auto &c : cases) {
        // Adds the name of the case to a failure, which would otherwise show only two long texts.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SpeechLanguageDetector::examinedText(c.text), examinedTheLongWay(c.text));
    }
    // One character of 200 001 code units (a letter under as many marks):
    // reading stops at a bound rather than going on for all of it.
    const QString marked = QStringLiteral("a") + QString(200'000, QChar(0x0301)) + kGerman;
    // The limit in code units applies even inside a character, so the expected text is a raw
    // prefix that ends among the marks and does not reach kGerman.
    EXPECT_EQ(SpeechLanguageDetector::examinedText(marked), marked.left(SpeechLanguageDetector::maxExaminedUnits));
}

// A page of megabytes is judged by its start, as a short one is: a clear
// start gives the suggestion its first characters give. A page whose start
// is English and whose long tail, past the characters read, is Russian
// counts as English: the language a script opens in is the one its reader
// starts speaking, and reading all of a long page would make the check cost
// as much as the page is long.
TEST(SpeechLanguageDetectorTest, ALongPageIsJudgedByItsStart)
{
    // 12000 code units are enough to fill the sample even after the cue in each copy is removed.
    const QString germanStart = repeatedTo(QStringLiteral("[Kamera] ") + kGerman, 12000);
    // The long page begins with exactly germanStart, so both pages offer the detector the same
    // sample.
    const QString longGerman = repeatedTo(germanStart, 10'000'000);
    const auto fromStart =
        SpeechLanguageDetector::suggestion(germanStart, QStringLiteral("en-US"), kSupported, std::nullopt);
    ASSERT_TRUE(fromStart);
    EXPECT_EQ(fromStart->localeIdentifier, QStringLiteral("de-DE"));
    // Comparing the optionals compares the suggestions inside them, not just whether both exist.
    EXPECT_EQ(SpeechLanguageDetector::suggestion(longGerman, QStringLiteral("en-US"), kSupported, std::nullopt),
              fromStart);

    const QString russian = QString::fromUtf8(
        "\xd0\x94\xd0\xbe\xd0\xb1\xd1\x80\xd1\x8b\xd0\xb9 \xd0\xb2\xd0\xb5\xd1\x87\xd0\xb5\xd1\x80, "
        "\xd0\xb4\xd1\x80\xd1\x83\xd0\xb7\xd1\x8c\xd1\x8f. \xd0\xa1\xd0\xb5\xd0\xb3\xd0\xbe\xd0\xb4\xd0\xbd\xd1\x8f "
        "\xd0\xbc\xd1\x8b \xd0\xb3\xd0\xbe\xd0\xb2\xd0\xbe\xd1\x80\xd0\xb8\xd0\xbc \xd0\xbe "
        "\xd1\x80\xd0\xb5\xd0\xba\xd0\xb0\xd1\x85.");
    // kSupported has no Russian locale. Without this entry the empty result below would also come
    // out for a page judged Russian.
    const QStringList withRussian = kSupported + QStringList{QStringLiteral("ru-RU")};
    // 7000 characters of English cover the whole sample before the Russian begins.
    const QString englishThenRussian = repeatedTo(kEnglish, 7000) + repeatedTo(russian, 5'000'000);
    EXPECT_EQ(
        SpeechLanguageDetector::suggestion(englishThenRussian, QStringLiteral("en-US"), withRussian, std::nullopt),
        std::nullopt);
    // The same page with a Russian current locale now yields English. This shows that the empty
    // result above came from recognising English, not from failing to recognise a language.
    const auto english =
        SpeechLanguageDetector::suggestion(englishThenRussian, QStringLiteral("ru-RU"), withRussian, std::nullopt);
    ASSERT_TRUE(english);
    EXPECT_EQ(english->languageCode, QStringLiteral("en"));
    // The Russian tail itself, as a page of its own, is Russian.
    const auto tail = SpeechLanguageDetector::suggestion(repeatedTo(russian, 7000), QStringLiteral("en-US"),
                                                         withRussian, std::nullopt);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->localeIdentifier, QStringLiteral("ru-RU"));
}

TEST(SpeechLanguageDetectorTest, ScriptsOfOneLanguageStayApart)
{
    const QString traditional = QString::fromUtf8(
        "\xe4\xbb\x8a\xe5\xa4\xa9\xe6\x88\x91\xe5\x80\x91\xe8\xab\x87\xe8\xab\x87\xe6\xb2\xb3\xe6\xb5\x81\xe5\x92\x8c"
        "\xe5\x9f\x8e\xe5\xb8\x82\xe3\x80\x82\xe9\x80\x99\xe6\x98\xaf\xe4\xb8\x80\xe5\x80\x8b\xe5\xbe\x88\xe5\xa5\xbd"
        "\xe7\x9a\x84\xe8\xa9\xb1\xe9\xa1\x8c\xef\xbc\x8c\xe6\xaf\x8f\xe4\xb8\x80\xe6\xa2\x9d\xe6\xb2\xb3\xe9\x83\xbd"
        "\xe6\x9c\x89\xe8\x87\xaa\xe5\xb7\xb1\xe7\x9a\x84\xe6\x95\x85\xe4\xba\x8b\xe3\x80\x82");
    // The current locale has the right language but the wrong script, so a suggestion is still
    // made. The detected identifier keeps the script as zh-Hant, while languageCode is reduced to
    // zh.
    const auto s = SpeechLanguageDetector::suggestion(traditional, QStringLiteral("zh-CN"), kSupported, std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->detectedLanguageIdentifier, QStringLiteral("zh-Hant"));
    EXPECT_EQ(s->languageCode, QStringLiteral("zh"));
    EXPECT_EQ(s->localeIdentifier, QStringLiteral("zh-TW"));
    // zh-HK uses the same script, so it already serves the text although zh-TW is the home locale.
    EXPECT_EQ(SpeechLanguageDetector::suggestion(traditional, QStringLiteral("zh-HK"), kSupported, std::nullopt), std::nullopt);
}

TEST(SpeechLanguageDetectorTest, InstalledLocalesAreSuggested)
{
    // With the list and region left out, the detector uses the installed models, so this check
    // needs the US English one.
    const auto s = SpeechLanguageDetector::suggestion(kEnglish, QStringLiteral("de-DE"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->localeIdentifier, QStringLiteral("en-US"));
}

TEST(SpeechLanguageDetectorTest, DisplayNames)
{
    // Built by hand, so the naming is checked without running the detector.
    const SpeechLanguageSuggestion german{QStringLiteral("de"), QStringLiteral("de"), QStringLiteral("de-DE"), 0.9};
    EXPECT_EQ(german.languageName(QStringLiteral("en")), QStringLiteral("German"));
    EXPECT_EQ(german.localeName(QStringLiteral("en-GB")), QStringLiteral("German (Germany)"));
    EXPECT_EQ(german.languageName(QStringLiteral("ru_RU")), QString::fromUtf8("\xd0\xbd\xd0\xb5\xd0\xbc\xd0\xb5\xd1\x86\xd0\xba\xd0\xb8\xd0\xb9"));
    // No display name exists for this language, so both functions return the detected identifier
    // as it stands, not the code qq or the locale qq-QQ.
    const SpeechLanguageSuggestion unknown{QStringLiteral("qq-Zzzz"), QStringLiteral("qq"), QStringLiteral("qq-QQ"), 0.8};
    EXPECT_EQ(unknown.languageName(QStringLiteral("en")), QStringLiteral("qq-Zzzz"));
    EXPECT_EQ(unknown.localeName(QStringLiteral("en")), QStringLiteral("qq-Zzzz"));
    // The extra parentheses are needed: the preprocessor would otherwise take the commas between
    // the braces as separators of macro arguments.
    EXPECT_EQ(german, (SpeechLanguageSuggestion{QStringLiteral("de"), QStringLiteral("de"), QStringLiteral("de-DE"), 0.9}));
    // Only the locale differs here, and that alone makes two suggestions unequal.
    EXPECT_FALSE(german == (SpeechLanguageSuggestion{QStringLiteral("de"), QStringLiteral("de"), QStringLiteral("de-AT"), 0.9}));
    // The system's own locale: under the test environment's C locale, English.
    EXPECT_FALSE(german.languageName().isEmpty());
}

} // namespace
