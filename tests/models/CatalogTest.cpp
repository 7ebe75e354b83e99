#include "common/ModelTestSupport.h"
#include "common/TestSupport.h"
#include "models/CatalogModel.h"
#include "models/ModelHub.h"
#include "models/SpeechModelCatalog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QList<CatalogModel> edgeCases()
{
    const auto decoded = CatalogJson::decode(pelquin::test::fixture(QStringLiteral("models/catalog-edge-cases.json")));
    return decoded.value_or(QList<CatalogModel>{});
}

} // namespace

TEST(CatalogJson, DecodesRequiredOptionalAndUnknownKeys)
{
    const QList<CatalogModel> models = edgeCases();
    ASSERT_EQ(models.size(), 2);
    const CatalogModel &tiny = models[0];
    EXPECT_EQ(tiny.repoID, "acme/tiny");
    EXPECT_FALSE(tiny.architecture.has_value()); // null reads as absent
    EXPECT_FALSE(tiny.baseModel.has_value());
    EXPECT_EQ(tiny.parameters, std::optional<QString>("39M"));
    EXPECT_FALSE(tiny.isUserAdded());
    EXPECT_TRUE(tiny.capabilities.streaming);
    EXPECT_TRUE(tiny.capabilities.langDetect);
    EXPECT_EQ(tiny.speedScore, std::optional<double>(91.5));
    EXPECT_FALSE(tiny.accuracyScore.has_value());
    ASSERT_EQ(tiny.files.size(), 2);
    EXPECT_EQ(tiny.files[0].sizeMB(), 0u);       // 1,048,575 bytes
    EXPECT_EQ(tiny.files[1].sizeBytes, 5000000000ull);
    EXPECT_EQ(tiny.files[1].sizeMB(), 4768u);
    EXPECT_TRUE(models[1].isUserAdded());
    EXPECT_EQ(models[1].files[0].sizeMB(), 1u);
}

TEST(CatalogJson, OneBrokenRecordMakesTheWholeFileUnreadable)
{
    const QByteArray good = pelquin::test::fixture(QStringLiteral("models/catalog-edge-cases.json"));
    QJsonObject root = QJsonDocument::fromJson(good).object();
    struct Case {
        const char *what;
        std::function<void(QJsonObject &second)> breakIt;
    };
    const Case cases[] = {
        {"missing revision", [](QJsonObject &m) { m.remove("revision"); }},
        {"missing files", [](QJsonObject &m) { m.remove("files"); }},
        {"size as text", [](QJsonObject &m) {
             m["files"] = QJsonArray{QJsonObject{{"filename", "a.bin"}, {"quant", "Q"}, {"size_bytes", "12"}, {"sha256", "x"}}};
         }},
        {"negative size", [](QJsonObject &m) {
             m["files"] = QJsonArray{QJsonObject{{"filename", "a.bin"}, {"quant", "Q"}, {"size_bytes", -1}, {"sha256", "x"}}};
         }},
        {"fractional size", [](QJsonObject &m) {
             m["files"] = QJsonArray{QJsonObject{{"filename", "a.bin"}, {"quant", "Q"}, {"size_bytes", 1.5}, {"sha256", "x"}}};
         }},
        {"recommended as number", [](QJsonObject &m) { m["recommended"] = 1; }},
        {"capabilities missing a flag", [](QJsonObject &m) { m["capabilities"] = QJsonObject{{"streaming", true}}; }},
        {"languages not strings", [](QJsonObject &m) { m["languages"] = QJsonArray{1}; }},
        {"optional of wrong type", [](QJsonObject &m) { m["license"] = 3; }},
    };
    for (const Case &c : cases) {
        QJsonObject copy = root;
        QJsonArray list = copy["models"].toArray();
        QJsonObject second = list[1].toObject();
        c.breakIt(second);
        list[1] = second;
        copy["models"] = list;
        EXPECT_FALSE(CatalogJson::decode(QJsonDocument(copy).toJson()).has_value()) << c.what;
    }
    EXPECT_FALSE(CatalogJson::decode("{}").has_value());
    EXPECT_FALSE(CatalogJson::decode("[]").has_value());
    EXPECT_FALSE(CatalogJson::decode("not json").has_value());
    EXPECT_TRUE(CatalogJson::decode(R"({"models": []})").has_value());
}

TEST(CatalogJson, EncodeRoundTripsExactlyAndWritesNoNulls)
{
    const QList<CatalogModel> models = edgeCases();
    const QByteArray written = CatalogJson::encode(models);
    EXPECT_FALSE(written.contains("null"));
    EXPECT_FALSE(written.contains("architecture")); // absent fields write no key
    EXPECT_TRUE(written.contains("5000000000"));
    const auto again = CatalogJson::decode(written);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, models);
    EXPECT_EQ(qHash(again->at(0)), qHash(models[0]));
    CatalogModel changed = models[0];
    changed.userAdded = false; // present-and-false differs from absent
    EXPECT_NE(changed, models[0]);
}

TEST(CatalogModel, DerivedValues)
{
    const QList<CatalogModel> models = edgeCases();
    ASSERT_EQ(models.size(), 2);
    CatalogModel tiny = models[0];
    EXPECT_EQ(tiny.defaultFile().filename, "tiny-q8_0.bin"); // default quant names the second file
    tiny.defaultQuant = QStringLiteral("nope");
    EXPECT_EQ(tiny.defaultFile().filename, "tiny-q5_1.bin");
    tiny.defaultQuant.reset();
    EXPECT_EQ(tiny.defaultFile().filename, "tiny-q5_1.bin");
    EXPECT_EQ(tiny.file("Q5_1")->filename, "tiny-q5_1.bin");
    EXPECT_FALSE(tiny.file("q5_1").has_value());

    EXPECT_EQ(tiny.languageSummary(), "en, ru, de +2");
    tiny.languages = {"en", "ru", "de"};
    EXPECT_EQ(tiny.languageSummary(), "en, ru, de");
    tiny.languages = {"en", "ru", "de", "fr"};
    EXPECT_EQ(tiny.languageSummary(), "en, ru, de +1");
    tiny.languages = {};
    EXPECT_EQ(tiny.languageSummary(), "");

    CatalogModel m;
    m.repoID = QStringLiteral("owner/name");
    EXPECT_EQ(m.attribution(), "owner/name");
    m.license = QStringLiteral("apache-2.0");
    EXPECT_EQ(m.attribution(), QString::fromUtf8("owner/name \u00B7 APACHE-2.0"));
    m.repoID = QStringLiteral("acme/tiny");
    m.baseModel = QStringLiteral("acme/base");
    m.license = QStringLiteral("mit");
    EXPECT_EQ(m.attribution(), QString::fromUtf8("acme/tiny \u00B7 from acme/base \u00B7 MIT"));
}

TEST(CatalogModel, AddressesOnTheConfiguredHubWithEncodedSegments)
{
    CatalogModel m;
    m.repoID = QStringLiteral("owner/name");
    m.revision = QStringLiteral("main");
    CatalogQuantFile f{QStringLiteral("ggml-base.bin"), QStringLiteral("Q"), 1, QStringLiteral("x")};
    EXPECT_EQ(m.downloadURL(f).toString(), "https://huggingface.co/owner/name/resolve/main/ggml-base.bin");
    EXPECT_EQ(m.repoURL().toString(), "https://huggingface.co/owner/name");

    const QString local = QStringLiteral("http://127.0.0.1:9/");
    f.filename = QStringLiteral("my model#1?.bin");
    EXPECT_EQ(m.downloadURL(f, local).toEncoded(), "http://127.0.0.1:9/owner/name/resolve/main/my%20model%231%3F.bin");
    EXPECT_EQ(m.repoURL(local).toString(), "http://127.0.0.1:9/owner/name");
    f.filename = QStringLiteral("..");
    EXPECT_FALSE(m.downloadURL(f, local).isValid()); // would address another path
    f.filename = QStringLiteral("a.bin");
    m.revision = QString();
    EXPECT_FALSE(m.downloadURL(f, local).isValid());
}

TEST(ModelHub, OnlyHttpsOrLoopbackBaseAddresses)
{
    const struct {
        const char *address;
        bool ok;
    } cases[] = {
        {"https://hub.example/", true},   {"https://hub.example", true},   {"http://127.0.0.1:8080/", true},
        {"http://localhost:1/", true},    {"http://[::1]:1/", true},        {"http://hub.example/", false},
        {"ftp://hub.example/", false},    {"hub.example/", false},          {"https://user@hub.example/", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModelHub::isAcceptableBaseAddress(c.address), c.ok) << c.address;
    EXPECT_EQ(ModelHub::checkedBaseAddress("http://hub.example/"), std::nullopt);
    EXPECT_EQ(ModelHub::checkedBaseAddress("https://hub.example"), "https://hub.example/");
    EXPECT_EQ(ModelHub::checkedBaseAddress({}), ModelHub::defaultBaseAddress());
}

// PELQUIN_MODEL_HUB_URL names a mirror or an offline hub; an address that is
// not https (or http to this machine), or is too long, is refused with its
// reason and the built-in hub stays.
TEST(ModelHub, TheEnvironmentNamesTheHub)
{
    const struct {
        QByteArray value; // empty: unset
        const char *used;  // nullptr: the built-in hub
    } cases[] = {
        {{}, nullptr},
        {"https://mirror.example/hub", "https://mirror.example/hub/"},
        {"  https://mirror.example/  ", "https://mirror.example/"},
        {"http://127.0.0.1:8099", "http://127.0.0.1:8099/"},
        {"http://mirror.example/", nullptr},
        {"https://user:secret@mirror.example/", nullptr},
        {"https://mirror.example/?a=b", nullptr},
        {"mirror.example", nullptr},
        {"https://mirror.example/" + QByteArray(ModelHub::addressLengthLimit, 'a'), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.left(60).toStdString());
        if (c.value.isEmpty())
            qunsetenv(ModelHub::addressVariable);
        else
            qputenv(ModelHub::addressVariable, c.value);
        const QString used = ModelHub::defaultBaseAddress();
        const QString problem = ModelHub::environmentAddressProblem();
        qunsetenv(ModelHub::addressVariable);
        EXPECT_EQ(used, c.used ? QString::fromLatin1(c.used) : ModelHub::builtInBaseAddress());
        // A refused address is explained; one taken (or none) is not.
        EXPECT_EQ(problem.isEmpty(), c.used || c.value.isEmpty()) << problem.toStdString();
        if (!problem.isEmpty()) {
            EXPECT_TRUE(problem.contains(QLatin1String(ModelHub::addressVariable)));
        }
    }
}

TEST(SpeechModelCatalog, ShipsAValidEmptyCatalogAndLoadsFixtures)
{
    EXPECT_TRUE(SpeechModelCatalog::models().isEmpty());
    EXPECT_EQ(&SpeechModelCatalog::models(), &SpeechModelCatalog::models());
    QFile shipped(QStringLiteral(":/models/SpeechModelCatalog.json"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly)); // compiled in, and it decodes
    EXPECT_TRUE(CatalogJson::decode(shipped.readAll()).has_value());

    EXPECT_EQ(SpeechModelCatalog::load(QStringLiteral(PELQUIN_FIXTURES_DIR "/models/catalog-edge-cases.json")).size(), 2);
    EXPECT_TRUE(SpeechModelCatalog::load(QStringLiteral(PELQUIN_FIXTURES_DIR "/models/missing.json")).isEmpty());
}
