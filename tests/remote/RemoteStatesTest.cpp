// The records of the push channels and the director's commands, and the
// commands' fuzz corpus run through the same check as the fuzz target.
#include "fuzz/DirectorCommandsCheck.h"
#include "remote/RemoteStates.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Checks that remote states survive a trip through JSON and that command payloads are either
// decoded exactly or refused. The state test serializes a browser and a director state over one
// shared word list and parses the bytes back with Qt's own reader. The other two tests feed
// DirectorCommand::decode, first from a table of payloads with expected results, then from corpus
// files on disk that also go through the fuzz target's check.
TEST(RemoteStates, StatesAreJsonThatReadsBackToTheSameValues)
{
    const QStringList words = {QStringLiteral("quote\"back\\slash"), QStringLiteral("tab\tnew\nline\x01"),
                               QStringLiteral("</script>"), QStringLiteral("👩‍👩‍👧🇺🇦"), QStringLiteral("e\u0301")};
    const EncodedWords encoded(words);
    BrowserState browser;
    // Only the address is stored, so the encoded words must outlive every toJson() call on either
    // state.
    browser.words = &encoded;
    browser.highlightedCharCount = 7;
    browser.totalCharCount = 40;
    // These levels are exact in binary (0.125 is 1/8), so the comparison below needs no tolerance.
    browser.audioLevels = {0, 0.125, 1};
    browser.isListening = true;
    browser.lastSpokenText = QStringLiteral("«ёлка» \u2028");
    const std::optional<QByteArray> json = browser.toJson();
    ASSERT_TRUE(json);
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(*json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json->toStdString();
    EXPECT_EQ(object.value("words").toArray().toVariantList(), QVariant(words).toList());
    EXPECT_EQ(object.value("highlightedCharCount").toInt(), 7);
    EXPECT_EQ(object.value("audioLevels").toArray().toVariantList(), (QVariantList{0.0, 0.125, 1.0}));
    EXPECT_EQ(object.value("lastSpokenText").toString(), browser.lastSpokenText);
    // The exact key count makes an added or dropped field fail here, even one with no check of its
    // own.
    EXPECT_EQ(object.size(), 12);

    DirectorState director;
    director.words = &encoded;
    director.isDone = true;
    const QJsonObject directorObject = QJsonDocument::fromJson(*director.toJson()).object();
    EXPECT_EQ(directorObject.keys().size(), 10);
    EXPECT_TRUE(directorObject.value("isDone").toBool());
    EXPECT_EQ(directorObject.value("words").toArray().size(), words.size());

    // JSON has no NaN: such a state is not sent at all.
    browser.audioLevels = {std::numeric_limits<double>::quiet_NaN()};
    EXPECT_FALSE(browser.toJson());
}

TEST(RemoteStates, CommandsAreObjectsWithAStringTypeAndOptionalTextAndWholeCount)
{
    struct Row
    {
        QByteArray payload;
        std::optional<DirectorCommand> command;
    };
    // An empty optional means the payload is refused. An unknown type still decodes, a null field
    // counts as absent and extra keys are ignored. A count must be a whole number that fits: -3
    // passes, while 2.5, "2" and 1e300 refuse the whole command.
    const QList<Row> rows = {
        {R"({"type":"auth","text":"abc"})", DirectorCommand{"auth", QStringLiteral("abc"), std::nullopt}},
        {R"({"type":"updateText","text":"x","readCharCount":12})", DirectorCommand{"updateText", "x", 12}},
        {R"({"type":"updateText","text":"x","readCharCount":-3})", DirectorCommand{"updateText", "x", -3}},
        {R"({"type":"updateText","text":null,"readCharCount":null,"more":1})",
         DirectorCommand{"updateText", std::nullopt, std::nullopt}},
        {R"({"type":"whatever"})", DirectorCommand{"whatever", std::nullopt, std::nullopt}},
        {R"({"type":"updateText","text":"x","readCharCount":2.5})", std::nullopt},
        {R"({"type":"updateText","text":"x","readCharCount":"2"})", std::nullopt},
        {R"({"type":"updateText","text":"x","readCharCount":1e300})", std::nullopt},
        {R"({"type":"setText","text":5})", std::nullopt},
        {R"({"type":5})", std::nullopt},
        {R"({"text":"no type"})", std::nullopt},
        {R"(["type","auth"])", std::nullopt},
        {R"("auth")", std::nullopt},
        {"{not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(DirectorCommand::decode(row.payload), row.command) << row.payload.toStdString();
}

TEST(RemoteStates, EveryCorpusFilePassesTheFuzzCheck)
{
    const QDir corpus(QStringLiteral(PELQUIN_SOURCE_DIR "/tests/fuzz/corpus/director-commands"));
    const QStringList files = corpus.entryList(QDir::Files);
    // A missing directory gives an empty list, and the loop would then pass without checking a
    // file.
    ASSERT_GE(files.size(), 10);
    int decoded = 0;
    for (const QString &name : files) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray data = file.readAll();
        std::string why;
        // The message is built only after the check has returned false, so it prints the reason as
        // filled in by then.
        EXPECT_TRUE(checkDirectorCommand(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()),
                                         &why))
            << name.toStdString() << ": " << why;
        decoded += DirectorCommand::decode(data).has_value();
    }
    // The corpus holds commands as well as refusals.
    EXPECT_GE(decoded, 5);
    // Strictly less, so at least one file must be refused: with 10 files, 5 to 9 may decode.
    EXPECT_LT(decoded, files.size());
}
