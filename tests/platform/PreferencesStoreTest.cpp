#include "common/MemoryPreferencesStore.h"
#include "common/TmpfsMount.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>
#include <limits>

namespace {

// What each converting and typed read gives for one stored JSON value.
struct ReadCase
{
    const char *name;
    QJsonValue stored;
    bool boolean;
    qint64 integer;
    double real;
    std::optional<QString> string;
    std::optional<bool> flag;
    std::optional<double> number;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class PreferencesReadTest : public testing::TestWithParam<ReadCase>
{};

TEST_P(PreferencesReadTest, ConvertsByStoredType)
{
    const ReadCase &c = GetParam();
    MemoryPreferencesStore store(QJsonObject{{"k", c.stored}});
    EXPECT_EQ(store.boolean("k"), c.boolean);
    EXPECT_EQ(store.integer("k"), c.integer);
    EXPECT_DOUBLE_EQ(store.real("k"), c.real);
    EXPECT_EQ(store.string("k"), c.string);
    EXPECT_EQ(store.flag("k"), c.flag);
    EXPECT_EQ(store.number("k"), c.number);
    EXPECT_TRUE(store.contains("k"));
}

using S = std::optional<QString>;
using B = std::optional<bool>;
using N = std::optional<double>;

INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencesReadTest,
    testing::Values(
        ReadCase{"true", QJsonValue(true), true, 1, 1, S("1"), B(true), N()},
        ReadCase{"false", QJsonValue(false), false, 0, 0, S("0"), B(false), N()},
        ReadCase{"int_1", QJsonValue(qint64(1)), true, 1, 1, S("1"), B(true), N(1)},
        ReadCase{"int_0", QJsonValue(qint64(0)), false, 0, 0, S("0"), B(false), N(0)},
        ReadCase{"int_2", QJsonValue(qint64(2)), true, 2, 2, S("2"), B(), N(2)},
        ReadCase{"int_big", QJsonValue(qint64(1) << 40), true, qint64(1) << 40, double(qint64(1) << 40),
                 S("1099511627776"), B(), N(double(qint64(1) << 40))},
        ReadCase{"real", QJsonValue(3.75), true, 3, 3.75, S("3.75"), B(), N(3.75)},
        ReadCase{"negative_real", QJsonValue(-2.5), true, -2, -2.5, S("-2.5"), B(), N(-2.5)},
        ReadCase{"huge_real", QJsonValue(1e300), true, std::numeric_limits<qint64>::max(), 1e300, S("1e+300"), B(),
                 N(1e300)},
        ReadCase{"text_yes", QJsonValue("yes"), true, 0, 0, S("yes"), B(), N()},
        ReadCase{"text_no", QJsonValue("no"), false, 0, 0, S("no"), B(), N()},
        ReadCase{"numeric_text", QJsonValue(" 42.5px"), true, 42, 42.5, S(" 42.5px"), B(), N()},
        ReadCase{"negative_text", QJsonValue("-7"), true, -7, -7, S("-7"), B(), N()},
        ReadCase{"zero_text", QJsonValue("000"), false, 0, 0, S("000"), B(), N()},
        ReadCase{"empty_text", QJsonValue(""), false, 0, 0, S(""), B(), N()},
        ReadCase{"null", QJsonValue(QJsonValue::Null), false, 0, 0, S(), B(), N()},
        ReadCase{"array", QJsonValue(QJsonArray{1, 2}), false, 0, 0, S(), B(), N()},
        ReadCase{"object", QJsonValue(QJsonObject{{"a", 1}}), false, 0, 0, S(), B(), N()}));

TEST(PreferencesStore, MissingKeysReadAsNothing)
{
    MemoryPreferencesStore store;
    EXPECT_FALSE(store.contains("k"));
    EXPECT_FALSE(store.boolean("k"));
    EXPECT_EQ(store.integer("k"), 0);
    EXPECT_EQ(store.real("k"), 0);
    EXPECT_EQ(store.string("k"), std::nullopt);
    EXPECT_EQ(store.stringList("k"), std::nullopt);
    EXPECT_EQ(store.data("k"), std::nullopt);
    EXPECT_EQ(store.flag("k"), std::nullopt);
    EXPECT_EQ(store.number("k"), std::nullopt);
}

TEST(PreferencesStore, ListsBytesAndRemoval)
{
    MemoryPreferencesStore store;
    store.setStringList("list", {"a", "", "c"});
    const QByteArray bytes("\x00\x01\xFFtext", 7);
    store.setData("bytes", bytes);
    EXPECT_EQ(store.stringList("list"), (QStringList{"a", "", "c"}));
    EXPECT_EQ(store.data("bytes"), bytes);
    // Other types do not read as lists or bytes.
    EXPECT_EQ(store.stringList("bytes"), std::nullopt);
    EXPECT_EQ(store.data("list"), std::nullopt);
    store.setString("text", "abc");
    EXPECT_EQ(store.data("text"), std::nullopt);
    store.setStringList("mixed", {"x"});
    MemoryPreferencesStore mixed(QJsonObject{{"mixed", QJsonArray{"x", 1}}, {"bad", QJsonObject{{"$base64", "!!"}}}});
    EXPECT_EQ(mixed.stringList("mixed"), std::nullopt);
    EXPECT_EQ(mixed.data("bad"), std::nullopt);

    EXPECT_EQ(store.keys().size(), 4);
    store.remove("list");
    EXPECT_FALSE(store.contains("list"));
    store.remove("never-there");
    EXPECT_EQ(store.keys().size(), 3);
}

TEST(PreferencesStore, NonFiniteNumbersReadAsMissingNumbers)
{
    MemoryPreferencesStore store;
    store.setDouble("nan", std::nan(""));
    store.setDouble("inf", std::numeric_limits<double>::infinity());
    for (const char *key : {"nan", "inf"}) {
        EXPECT_EQ(store.number(key), std::nullopt) << key;
        EXPECT_EQ(store.real(key), 0) << key;
    }
}

QJsonObject readJsonFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path.toStdString();
    return doc.object();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(JsonPreferencesStore, KeepsTypesAcrossRestarts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/folder/preferences.json");
    {
        JsonPreferencesStore store(path);
        store.setBool("flag", true);
        store.setInteger("port", 7373);
        store.setInteger("screen", 4294967295LL);
        store.setDouble("width", 340.5);
        store.setDouble("whole", 1.0);
        store.setString("mode", "pinned");
        store.setStringList("list", {"a", "b"});
        store.setData("bytes", QByteArray("\x01\x02", 2));
        EXPECT_TRUE(store.lastError().isEmpty());
        EXPECT_TRUE(store.isWritable());
    }
    const QJsonObject onDisk = readJsonFile(path);
    EXPECT_TRUE(onDisk.value("flag").isBool());
    EXPECT_TRUE(onDisk.value("mode").isString());

    JsonPreferencesStore again(path);
    EXPECT_EQ(again.flag("flag"), true);
    EXPECT_EQ(again.integer("port"), 7373);
    EXPECT_EQ(again.integer("screen"), 4294967295LL);
    EXPECT_EQ(again.number("width"), 340.5);
    EXPECT_EQ(again.number("whole"), 1.0);
    EXPECT_EQ(again.string("mode"), QString("pinned"));
    // A text stays text: it is not a flag or a number.
    EXPECT_EQ(again.flag("mode"), std::nullopt);
    EXPECT_EQ(again.stringList("list"), (QStringList{"a", "b"}));
    EXPECT_EQ(again.data("bytes"), QByteArray("\x01\x02", 2));
    EXPECT_TRUE(again.setAsidePath().isEmpty());

    again.remove("flag");
    EXPECT_EQ(again.flush(), std::nullopt);
    EXPECT_FALSE(JsonPreferencesStore(path).contains("flag"));
    // Only the settings file is left in its folder: no temporary files.
    EXPECT_EQ(QDir(dir.filePath("sub/folder")).entryList(QDir::Files), QStringList{"preferences.json"});
}

struct BrokenCase
{
    const char *name;
    QByteArray contents;
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

class BrokenPreferencesFileTest : public testing::TestWithParam<BrokenCase>
{};

TEST_P(BrokenPreferencesFileTest, IsSetAsideAndNeverOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    writeFile(path, GetParam().contents);

    JsonPreferencesStore store(path);
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_FALSE(store.lastError().isEmpty());
    const QString aside = store.setAsidePath();
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_NE(aside, path);
    EXPECT_EQ(readFile(aside), GetParam().contents);

    // The next write leaves a valid file and the broken one untouched.
    store.setInteger("notchWidth", 500);
    EXPECT_EQ(store.flush(), std::nullopt);
    EXPECT_EQ(readJsonFile(path), (QJsonObject{{"notchWidth", 500}}));
    EXPECT_EQ(readFile(aside), GetParam().contents);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenPreferencesFileTest,
                         testing::Values(BrokenCase{"truncated", "{\"notchWidth\": 34"},
                                         BrokenCase{"garbage", "\x00\xFF\xFEnot json"},
                                         BrokenCase{"empty_file", ""},
                                         BrokenCase{"array", "[1, 2, 3]"},
                                         BrokenCase{"bare_string", "\"text\""}));

// A value of megabytes is kept as its text until it is asked for: the
// other values load at once, the long one reads as it would whole, and a
// write keeps it as it was in the file, byte for byte.
TEST(JsonPreferencesStore, LongValuesAreReadWhenAskedFor)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    QStringList pages;
    for (int i = 0; i < 3; ++i)
        pages << QStringLiteral("Страница %1 «с кавычками», \"escapes\"\n\t\u00A0 — ").arg(i).repeated(30'000);
    const QByteArray pagesText =
        QJsonDocument(QJsonArray::fromStringList(pages)).toJson(QJsonDocument::Indented).trimmed();
    ASSERT_GT(pagesText.size(), JsonPreferencesStore::largeValueBytes);
    writeFile(path, "{\"flag\": true, \"draft\": " + pagesText + ", \"port\": 7373, \"list\": [1, -2.5e3, null, {\"a\": []}]}");
    {
        JsonPreferencesStore store(path);
        ASSERT_TRUE(store.setAsidePath().isEmpty()) << store.lastError().toStdString();
        EXPECT_EQ(store.unreadValue("draft"), pagesText);
        EXPECT_EQ(store.unreadValue("port"), std::nullopt);
        EXPECT_EQ(store.integer("port"), 7373);
        EXPECT_EQ(store.flag("flag"), true);
        EXPECT_EQ(store.keys().size(), 4);
        EXPECT_EQ(store.stringList("draft"), pages);
        // A change of another value writes the long one back as it was.
        store.setInteger("port", 8000);
        ASSERT_EQ(store.flush(), std::nullopt);
        EXPECT_TRUE(readFile(path).contains(pagesText));
        // Kept aside as it stands in the file.
        const std::optional<QString> aside = store.keepAside("draft");
        ASSERT_TRUE(aside.has_value());
        EXPECT_EQ(readJsonFile(*aside).value("draft").toArray().size(), 3);
    }
    JsonPreferencesStore again(path);
    EXPECT_EQ(again.integer("port"), 8000);
    EXPECT_EQ(again.stringList("draft"), pages);
    EXPECT_EQ(again.value("list"), QJsonDocument::fromJson("[1, -2.5e3, null, {\"a\": []}]").array());
    // Once changed, it is written from its new value.
    again.setStringList("draft", {QStringLiteral("short")});
    ASSERT_EQ(again.flush(), std::nullopt);
    EXPECT_EQ(again.unreadValue("draft"), std::nullopt);
    EXPECT_EQ(readJsonFile(path).value("draft").toArray(), QJsonArray{QStringLiteral("short")});
}

// A long file the quick reading does not take is read whole, by the same
// rules as ever: a broken one is set aside, a key given twice counts once.
TEST(JsonPreferencesStore, LongFilesAreHeldToTheSameRules)
{
    const QByteArray text = "\"" + QByteArray(2 * JsonPreferencesStore::largeValueBytes, 'a') + "\"";
    struct Case
    {
        const char *name;
        QByteArray contents;
        bool loads;
    };
    const Case cases[] = {
        {"bytes that are not UTF-8", "{\"draft\": \"\xFF" + text.mid(1) + "}", false},
        {"an escape of another letter, taken as it", "{\"draft\": \"\\x" + text.mid(1) + "}", true},
        {"an escape of four letters that are not hexadecimal", "{\"draft\": \"\\u12G4" + text.mid(1) + "}", false},
        {"cut short", "{\"draft\": " + text.left(text.size() - 1), false},
        {"a number with a leading zero", "{\"draft\": " + text + ", \"n\": 012}", false},
        {"a key twice", "{\"draft\": " + text + ", \"draft\": 5}", true},
        {"blanks around", "  \n{ \"draft\" :\t" + text + " }\n\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("preferences.json");
        writeFile(path, c.contents);
        JsonPreferencesStore store(path);
        EXPECT_EQ(store.setAsidePath().isEmpty(), c.loads);
        QJsonParseError error;
        const QJsonDocument whole = QJsonDocument::fromJson(c.contents, &error);
        EXPECT_EQ(error.error == QJsonParseError::NoError, c.loads);
        if (c.loads) {
            EXPECT_EQ(store.value("draft"), whole.object().value("draft"));
        }
    }
}

// A user's settings as the program writes them (keys in order, four blanks
// of indentation): the sign-in passed, the look, the ports, the scrolling,
// the recent documents and a script of thirty pages.
QJsonObject usersSettings()
{
    QJsonArray pages;
    for (int i = 1; i <= 30; ++i)
        pages.append(QStringLiteral("Страница %1 сценария.").arg(i));
    return {{"browserServerPort", 8090},
            {"directorServerPort", 8100},
            {"listeningMode", "wordTracking"},
            {"notchWidth", 512},
            {"pelquin.appearance", "dark"},
            {"pelquin.enteredWorkspace", true},
            {"pelquin.recentDocuments", QJsonArray{"/home/u/Второй доклад.quorbell", "/home/u/a.quorbell"}},
            {"pelquin.workspace.draft", pages},
            {"scrollSpeed", 1.5}};
}

// Where each setting's value ends in the file written from them: the comma
// after it, or the closing brace after the last.
QMap<QString, qsizetype> valueEnds(const QByteArray &file, const QJsonObject &values)
{
    QMap<QString, qsizetype> ends;
    const QStringList keys = values.keys();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const qsizetype next =
            i + 1 < keys.size() ? file.indexOf("\n    \"" + keys.at(i + 1).toUtf8() + "\": ") : file.lastIndexOf('}');
        ends.insert(keys.at(i), i + 1 < keys.size() ? next - 1 : next);
    }
    return ends;
}

// A file that does not parse gives back every setting whose value is whole
// in its bytes, past a damaged one, in an object wrapped in something else
// too; the values are written to a new file at once, and the damaged one is
// kept as it was.
TEST(JsonPreferencesStore, ADamagedFileGivesBackEverySettingWhoseValueIsWhole)
{
    const QJsonObject settings = usersSettings();
    const QByteArray whole = QJsonDocument(settings).toJson(QJsonDocument::Indented);
    const QMap<QString, qsizetype> ends = valueEnds(whole, settings);
    QByteArray badNumber = whole;
    badNumber.replace("\"notchWidth\": 512", "\"notchWidth\": 5-12");
    QByteArray badBytes = whole;
    badBytes.replace("\"dark\"", "\"d\xffrk\"");
    const qsizetype inPort = whole.indexOf("8100") + 2;
    const struct
    {
        const char *name;
        QByteArray file;
        QStringList lost;
        bool complete;
    } cases[] = {
        {"cut in half", whole.left(whole.size() / 2), {}, false},
        {"cut inside a number", whole.left(inPort), {}, false},
        {"a bad number", badNumber, {"notchWidth"}, false},
        {"bytes that are not UTF-8 in a value", badBytes, {"pelquin.appearance"}, false},
        {"the object in an array", "[" + whole + "]", {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("preferences.json");
        writeFile(path, c.file);
        QStringList expected;
        for (const QString &key : settings.keys()) {
            if (!c.lost.contains(key) && ends.value(key) < c.file.size() - (c.file.startsWith('[') ? 1 : 0))
                expected << key;
        }
        ASSERT_FALSE(expected.isEmpty());
        {
            JsonPreferencesStore store(path);
            ASSERT_FALSE(store.setAsidePath().isEmpty());
            EXPECT_EQ(readFile(store.setAsidePath()), c.file);
            EXPECT_EQ(store.keys(), expected);
            for (const QString &key : expected)
                EXPECT_EQ(store.value(key), settings.value(key)) << key.toStdString();
            EXPECT_EQ(store.recovery().keys, expected.size());
            EXPECT_EQ(store.recovery().complete(), c.complete);
            EXPECT_EQ(store.flush(), std::nullopt);
        }
        // Written at once: the next start reads them from a whole file.
        JsonPreferencesStore again(path);
        EXPECT_TRUE(again.setAsidePath().isEmpty());
        EXPECT_EQ(again.keys(), expected);
        for (const QString &key : expected)
            EXPECT_EQ(again.value(key), settings.value(key)) << key.toStdString();
    }
}

TEST(JsonPreferencesStore, SetAsideNamesNeverCollide)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    writeFile(path, "first broken");
    const QString firstAside = JsonPreferencesStore(path).setAsidePath();
    writeFile(path, "second broken");
    const QString secondAside = JsonPreferencesStore(path).setAsidePath();
    ASSERT_FALSE(firstAside.isEmpty());
    ASSERT_FALSE(secondAside.isEmpty());
    EXPECT_NE(firstAside, secondAside);
    EXPECT_EQ(readFile(firstAside), "first broken");
    EXPECT_EQ(readFile(secondAside), "second broken");
}

TEST(JsonPreferencesStore, FailedWriteIsReportedAndKeptInMemory)
{
    QTemporaryDir dir;
    // The folder of the settings file cannot be created: a file is in the way.
    writeFile(dir.filePath("blocker"), "x");
    JsonPreferencesStore store(dir.filePath("blocker/preferences.json"));
    store.setString("k", "v");
    EXPECT_TRUE(store.flush().has_value());
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_EQ(store.string("k"), QString("v"));
    EXPECT_EQ(readFile(dir.filePath("blocker")), "x");
}

// Writers on several threads take turns at the file (one of them may be
// writing a long draft): the file ends with every change, whole.
TEST(JsonPreferencesStore, WritesFromSeveralThreadsAllReachTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    {
        JsonPreferencesStore store(path);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&store, t] {
                for (int i = 0; i < 25; ++i)
                    store.setStringList(QStringLiteral("t%1.k%2").arg(t).arg(i),
                                        {QString(1000 * (i % 3), QLatin1Char('x')), QString::number(i)});
            });
        }
        for (std::thread &writer : writers)
            writer.join();
        EXPECT_TRUE(store.lastError().isEmpty());
    }
    JsonPreferencesStore reread(path);
    EXPECT_EQ(reread.keys().size(), 100);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(reread.stringList(QStringLiteral("t%1.k%2").arg(t).arg(i)),
                      (QStringList{QString(1000 * (i % 3), QLatin1Char('x')), QString::number(i)}));
    }
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"preferences.json"});
}

// The file is written by the store's own thread while changes go on: a
// long value (a draft of a few megabytes) in the file, then a run of quick
// changes, each of which may come while an older write is still going.
// The newest value of every key is what the file ends with, whether the
// store is flushed or simply ends (the program quitting) with writes due.
TEST(JsonPreferencesStore, NewerChangesWinOverWritesInFlightAndNoneIsLostAtTheEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const QStringList draft{QString(3'000'000, QLatin1Char('d')), QStringLiteral("second page")};
    for (const bool flushFirst : {true, false}) {
        SCOPED_TRACE(flushFirst ? "flushed" : "ended with writes due");
        {
            JsonPreferencesStore store(path);
            store.setStringList("draft", draft);
            for (int i = 1; i <= 40; ++i) {
                store.setInteger("width", i);
                if (i % 10 == 0)
                    store.setString("mode", QString::number(i) + (flushFirst ? "f" : "e"));
            }
            // Changes are in memory at once, whatever the file holds yet.
            EXPECT_EQ(store.integer("width"), 40);
            if (flushFirst) {
                EXPECT_EQ(store.flush(), std::nullopt);
                EXPECT_EQ(readJsonFile(path).value("width").toInteger(), 40);
            }
        }
        JsonPreferencesStore reread(path);
        EXPECT_EQ(reread.integer("width"), 40);
        EXPECT_EQ(reread.string("mode"), QString(flushFirst ? "40f" : "40e"));
        EXPECT_EQ(reread.stringList("draft"), draft);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"preferences.json"});
    }
}

// A settings folder on a full or a read-only file system: every change
// fails with its real reason (not "unknown error"), stays in memory, and the
// file on disk is left whole; once there is room again, the next change is
// stored with everything kept in memory meanwhile.
TEST(JsonPreferencesStore, FullOrReadOnlyDiskGivesTheRealReason)
{
    using Reason = pelquin::WriteFailure::Reason;
    struct Case
    {
        const char *name;
        Reason reason;
        int error;
    };
    for (const Case &c : {Case{"full", Reason::noSpace, ENOSPC}, Case{"read-only", Reason::readOnly, EROFS}}) {
        SCOPED_TRACE(c.name);
        TmpfsMount disk(64);
        if (!disk.isMounted())
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        const QString path = disk.filePath(QStringLiteral("Pelquin/preferences.json"));
        JsonPreferencesStore store(path);
        store.setString("first", "kept");
        ASSERT_EQ(store.flush(), std::nullopt);
        const QByteArray before = readFile(path);
        ASSERT_FALSE(before.isEmpty());

        ASSERT_TRUE(c.reason == Reason::noSpace ? disk.fill() : disk.setReadOnly(true));
        store.setString("second", "typed while the disk refused it");
        const std::optional<pelquin::WriteFailure> failure = store.flush();
        EXPECT_EQ(store.writeFailure(), failure);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->reason, c.reason);
        EXPECT_EQ(failure->path, path);
        EXPECT_EQ(failure->systemMessage, QString::fromLocal8Bit(std::strerror(c.error)));
        EXPECT_TRUE(store.lastError().contains(QString::fromLocal8Bit(std::strerror(c.error))))
            << store.lastError().toStdString();
        EXPECT_EQ(store.string("second"), QString("typed while the disk refused it"));
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(QDir(disk.filePath(QStringLiteral("Pelquin"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"preferences.json"});

        if (c.reason == Reason::noSpace)
            disk.makeRoom();
        else
            ASSERT_TRUE(disk.setReadOnly(false));
        // Tried again with no new change, and then with one.
        EXPECT_EQ(store.flush(), std::nullopt);
        EXPECT_EQ(store.writeFailure(), std::nullopt);
        EXPECT_EQ(readJsonFile(path).value("second").toString(), QString("typed while the disk refused it"));
        store.setString("third", "after");
        EXPECT_EQ(store.flush(), std::nullopt);
        EXPECT_EQ(readJsonFile(path).value("third").toString(), QString("after"));
    }
}

TEST(JsonPreferencesStore, FailureReasonsFollowTheSystemError)
{
    using Reason = pelquin::WriteFailure::Reason;
    const std::pair<int, Reason> cases[] = {{ENOSPC, Reason::noSpace},     {EDQUOT, Reason::noSpace},
                                            {EROFS, Reason::readOnly},     {EACCES, Reason::noPermission},
                                            {EPERM, Reason::noPermission}, {EIO, Reason::other}};
    for (const auto &[error, reason] : cases)
        EXPECT_EQ(pelquin::WriteFailure::reasonFor(error), reason) << error;
    // A file where the settings folder should be: the folder is named.
    QTemporaryDir dir;
    writeFile(dir.filePath("blocker"), "x");
    JsonPreferencesStore blocked(dir.filePath("blocker/preferences.json"));
    blocked.setString("k", "v");
    blocked.flush();
    ASSERT_TRUE(blocked.writeFailure().has_value());
    EXPECT_EQ(blocked.writeFailure()->path, dir.filePath("blocker"));
    EXPECT_EQ(blocked.writeFailure()->systemMessage, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
}

TEST(JsonPreferencesStore, DefaultPathIsInTheConfigFolder)
{
    EXPECT_TRUE(JsonPreferencesStore::defaultPath().endsWith("/preferences.json"));
    EXPECT_TRUE(JsonPreferencesStore::defaultPath().contains("pelquin-tests"));
}

} // namespace
