#include "common/ModelTestSupport.h"
#include "models/HuggingFaceRepositoryResolver.h"
#include "common/ManualClock.h"
#include "models/ModelRepositoryStore.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using models_test::readFile;
using models_test::waitUntil;
using models_test::writeFile;

namespace {

// The explicit length keeps the zero bytes; without it the array would end at the first zero,
// after five bytes.
const QByteArray kGguf("GGUF\x03\x00\x00\x00", 8);
const QByteArray kGgml("lmgg\x01\x00\x00\x00", 8);
// Forty hex digits, the length of a full Git commit id; it appears in the file addresses as the
// pinned revision.
const QString kSha = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

// Builds one entry of the hub's file list. A negative size leaves its key out, which differs from
// writing 0: sibling("c.bin", -1, 0) has an lfs block without a size and its own size of 0. With
// lfs false, lfsSize is ignored.
QJsonObject sibling(const QString &name, qint64 lfsSize, qint64 size = -1, bool lfs = true)
{
    QJsonObject o{{"rfilename", name}};
    if (size >= 0)
        o["size"] = size;
    if (lfs) {
        QJsonObject l{{"sha256", QString(64, QLatin1Char('a'))}};
        if (lfsSize >= 0)
            l["size"] = lfsSize;
        o["lfs"] = l;
    }
    return o;
}

class RepositoryTest : public models_test::HubFixture {
protected:
    void SetUp() override
    {
        // Must run first, because serveFile() below needs the hub that the base fixture provides.
        HubFixture::SetUp();
        // The files are listed as 300, 100, 200 so that sorting by size is visible. The id differs
        // in letter case from the one the tests request, which shows whose spelling ends up in the
        // result.
        info = QJsonObject{{"id", "Owner/Name-GGUF"},
                           {"sha", kSha},
                           {"gated", false},
                           {"private", false},
                           {"cardData", QJsonObject{{"license", "mit"}, {"base_model", QJsonArray{"acme/base", "acme/other"}}}},
                           {"gguf", QJsonObject{{"architecture", "whisper"}}},
                           {"siblings", QJsonArray{sibling("README.md", 10), sibling("model-q8_0.gguf", 300),
                                                   sibling("model-q4_0.gguf", 100), sibling("model-f16.gguf", 200)}}};
        // Registers the file contents only. The info is not served until a test calls publish(),
        // so each test can change it first.
        for (const char *name : {"model-q8_0.gguf", "model-q4_0.gguf", "model-f16.gguf"})
            serveFile(name, kGguf);
    }

    QByteArray infoTarget(const QByteArray &id = "owner/name-gguf") const { return "/api/models/" + id + "?blobs=true"; }
    QByteArray fileTarget(const QString &name, const QByteArray &id = "owner/name-gguf") const
    {
        // Uses the requested spelling of the id, not the one the hub reports, because probes are
        // sent to the address built from the former.
        return "/" + id + "/resolve/" + kSha.toLatin1() + "/" + QUrl::toPercentEncoding(name);
    }
    void serveFile(const QString &name, const QByteArray &bytes, HubStandIn::Mode mode = HubStandIn::Mode::normal)
    {
        HubStandIn::File f;
        f.content = bytes;
        f.mode = mode;
        hub.setFile(fileTarget(name), f);
    }
    // Serves the current info with the given status, so even an error status comes with a
    // well-formed body and the status alone must decide the outcome.
    void publish(int status = 200) { hub.setJson(infoTarget(), status, QJsonDocument(info).toJson()); }

    RepositoryResult resolve(const QString &id = "owner/name-gguf", int timeoutMs = 5000, QString base = {})
    {
        std::optional<RepositoryResult> result;
        HuggingFaceRepositoryResolver::resolve(
            id, [&](const RepositoryResult &r) { result = r; }, timeoutMs, base.isEmpty() ? hubBase : base);
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 15000));
        return result.value_or(RepositoryResult{});
    }
    // An empty string stands for no error, so comparing texts simply fails where reading a missing
    // error would be undefined.
    QString errorText(const RepositoryResult &r) const { return r.error ? r.error->errorDescription() : QString(); }

    QJsonObject info;
};

} // namespace

TEST_F(RepositoryTest, ResolvesProbedFilesSortedLabelledAndPinned)
{
    publish();
    const RepositoryResult r = resolve();
    ASSERT_TRUE(r.model.has_value()) << errorText(r).toStdString();
    const CatalogModel &m = *r.model;
    EXPECT_EQ(m.repoID, "Owner/Name-GGUF"); // the hub's own letter case
    EXPECT_EQ(m.revision, kSha);
    EXPECT_EQ(m.name, "Name"); // from the requested id, "-gguf" dropped
    EXPECT_EQ(m.description, "Added from Hugging Face.");
    EXPECT_EQ(m.architecture, std::optional<QString>("whisper"));
    EXPECT_EQ(m.baseModel, std::optional<QString>("acme/base"));
    EXPECT_EQ(m.license, std::optional<QString>("mit"));
    EXPECT_TRUE(m.isUserAdded());
    EXPECT_FALSE(m.recommended);
    // README.md is dropped and the other three come back ordered by size, although the hub listed
    // 300 first.
    ASSERT_EQ(m.files.size(), 3);
    EXPECT_EQ(m.files[0].sizeBytes, 100u);
    EXPECT_EQ(m.files[1].sizeBytes, 200u);
    EXPECT_EQ(m.files[2].sizeBytes, 300u);
    EXPECT_EQ(m.files[0].quant, "Q4_0");
    EXPECT_EQ(m.files[1].quant, "F16");
    // The default is the label of the smallest file here, which is also the first after sorting.
    EXPECT_EQ(m.defaultQuant, std::optional<QString>("Q4_0"));
    // One probe per candidate, four bytes asked for; README is no candidate.
    const QList<HubStandIn::Request> all = hub.requests();
    // One request for the info plus three probes.
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[0].headers.value("accept"), "application/json");
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(all[i].headers.value("range"), "bytes=0-3");
}

TEST_F(RepositoryTest, HubAnswersBecomeTheGivenErrors)
{
    // Each row gives a status and an optional edit to the info. An empty edit serves the info
    // unchanged, so those rows depend on the status alone.
    const struct {
        const char *what;
        int status;
        std::function<void(QJsonObject &)> change;
        const char *text;
    } cases[] = {
        {"401", 401, {}, "owner/name-gguf could not be read. Check the spelling, and note that private and gated repos are not supported."},
        {"403", 403, {}, "owner/name-gguf could not be read. Check the spelling, and note that private and gated repos are not supported."},
        {"404", 404, {}, "owner/name-gguf does not exist on Hugging Face."},
        {"429", 429, {}, "Hugging Face is rate limiting requests. Try again in a few minutes."},
        {"500", 500, {}, "Hugging Face returned HTTP 500."},
        {"gated true", 200, [](QJsonObject &o) { o["gated"] = true; }, "owner/name-gguf is private or gated, so Quorbell cannot download from it."},
        {"gated text", 200, [](QJsonObject &o) { o["gated"] = "manual"; }, "owner/name-gguf is private or gated, so Quorbell cannot download from it."},
        {"private", 200, [](QJsonObject &o) { o["private"] = true; }, "owner/name-gguf is private or gated, so Quorbell cannot download from it."},
        {"no commit", 200, [](QJsonObject &o) { o.remove("sha"); }, "Hugging Face did not report a commit for owner/name-gguf."},
        {"empty commit", 200, [](QJsonObject &o) { o["sha"] = ""; }, "Hugging Face did not report a commit for owner/name-gguf."},
        {"no model files", 200, [](QJsonObject &o) { o["siblings"] = QJsonArray{sibling("README.md", 1)}; }, "owner/name-gguf has no GGUF model files Quorbell can run."},
        {"no siblings", 200, [](QJsonObject &o) { o.remove("siblings"); }, "owner/name-gguf has no GGUF model files Quorbell can run."},
        {"without lfs or size", 200, [](QJsonObject &o) {
             // Three ways to have no usable size: a.bin has a size of 5 but no lfs block, b.bin
             // has an lfs size of 0, and c.bin has no lfs size and 0 as its own.
             o["siblings"] = QJsonArray{sibling("a.bin", -1, 5, false), sibling("b.bin", 0), sibling("c.bin", -1, 0)};
         }, "owner/name-gguf has no GGUF model files Quorbell can run."},
        {"base_model object", 200, [](QJsonObject &o) { o["cardData"] = QJsonObject{{"base_model", QJsonObject{}}}; },
         "The data couldn't be read because it isn't in the correct format."},
        {"gated number", 200, [](QJsonObject &o) { o["gated"] = 1; }, "The data couldn't be read because it isn't in the correct format."},
    };
    // Each row starts again from this copy; otherwise a removed "sha" would carry over and decide
    // the rows after it.
    const QJsonObject original = info;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        info = original;
        // Calling an empty std::function throws, and the status rows have none.
        if (c.change)
            c.change(info);
        publish(c.status);
        // Leaves only this row's requests on record, which the count below relies on.
        hub.clearRequests();
        const RepositoryResult r = resolve();
        EXPECT_FALSE(r.model.has_value());
        EXPECT_EQ(errorText(r), c.text);
        // Wrapped in QByteArray to compare the text; two bare char pointers would be compared by
        // address.
        if (QByteArray(c.what) == "without lfs or size") {
            EXPECT_EQ(hub.requests().size(), 1); // skipped without a probe
        }
    }
}

TEST_F(RepositoryTest, FieldVariantsThatStillResolve)
{
    // A null "gated" counts as open and an empty base_model list as no base model. Neither is a
    // format error, unlike the number and the object in the table above.
    info["gated"] = QJsonValue::Null;
    info["cardData"] = QJsonObject{{"base_model", QJsonArray{}}};
    info.remove("gguf");
    // A file without an lfs size takes its own size; upper-case extensions count.
    info["siblings"] = QJsonArray{sibling("MODEL.GGUF", -1, 77), sibling("old-q8_0.bin", 50), sibling("bad-q8_0.bin", 60)};
    serveFile("MODEL.GGUF", kGguf);
    serveFile("old-q8_0.bin", kGgml);
    // The listed size of 60 says nothing about the content. The probe gets three bytes, so this
    // file is dropped while the other two still resolve.
    serveFile("bad-q8_0.bin", "GGU"); // fewer than four bytes
    publish();
    const RepositoryResult r = resolve();
    ASSERT_TRUE(r.model.has_value()) << errorText(r).toStdString();
    EXPECT_FALSE(r.model->baseModel.has_value());
    EXPECT_FALSE(r.model->architecture.has_value());
    ASSERT_EQ(r.model->files.size(), 2);
    // Sorted by the sizes in the info, 50 before 77, even though both served contents are eight
    // bytes long.
    EXPECT_EQ(r.model->files[0].filename, "old-q8_0.bin");
    EXPECT_EQ(r.model->files[1].filename, "MODEL.GGUF");
    EXPECT_EQ(r.model->files[1].sizeBytes, 77u);
    EXPECT_EQ(r.model->files[0].quant, "old-q8_0"); // MODEL has no label, so all use base names
}

TEST_F(RepositoryTest, FileNamesThatAreNotPlainAreSkippedAndProbesAreEncoded)
{
    // A name with a folder, a step to the parent or a leading dot is no candidate. They are
    // dropped before any probe, which is why two requests remain below: the info and one file.
    info["siblings"] = QJsonArray{sibling("sub/model-q4_0.gguf", 10), sibling("../up-q4_0.gguf", 10),
                                  sibling(".hidden-q4_0.gguf", 10), sibling("my model #1-q5_0.gguf", 20)};
    serveFile("my model #1-q5_0.gguf", kGguf);
    publish();
    const RepositoryResult r = resolve();
    ASSERT_TRUE(r.model.has_value()) << errorText(r).toStdString();
    ASSERT_EQ(r.model->files.size(), 1);
    EXPECT_EQ(r.model->files[0].filename, "my model #1-q5_0.gguf");
    ASSERT_EQ(hub.requests().size(), 2);
    EXPECT_EQ(hub.requests()[1].target, fileTarget("my model #1-q5_0.gguf"));
    // A space becomes %20 and '#' becomes %23. Left as it is, '#' would start the fragment of the
    // address and the server would never see the rest of the name.
    EXPECT_TRUE(hub.requests()[1].target.endsWith("my%20model%20%231-q5_0.gguf"));
}

TEST_F(RepositoryTest, ProbeReadsAFewBytesEvenWhenTheServerIgnoresRange)
{
    HubStandIn::File big;
    big.generatedSize = 1ull << 30; // a 1 GiB answer to a four-byte question
    big.mode = HubStandIn::Mode::ignoreRange;
    hub.setFile(fileTarget("model-q4_0.gguf"), big);
    // The second file keeps the valid header served in SetUp, so the repository still resolves
    // after the big one is refused.
    info["siblings"] = QJsonArray{sibling("model-q4_0.gguf", 100), sibling("model-q8_0.gguf", 300)};
    publish();
    QElapsedTimer clock;
    clock.start();
    const RepositoryResult r = resolve("owner/name-gguf", 20000);
    ASSERT_TRUE(r.model.has_value()) << errorText(r).toStdString();
    EXPECT_EQ(r.model->files.size(), 1); // the generated bytes are no model
    // Waiting for the connections to close also makes the byte count below final.
    ASSERT_TRUE(waitUntil([&] { return hub.openConnections() == 0; }, 5000)); // the probe hung up
    // 64 MiB leaves room for data already sent into buffers before the hang-up, yet is a small
    // part of the 1 GiB on offer.
    EXPECT_LT(hub.bodyBytesSent(), 64ull << 20);
}

TEST_F(RepositoryTest, TransportFailureAndTimeout)
{
    // A listener that accepts and never answers.
    QTcpServer silent;
    // Port 0 lets the system choose a free port, which goes into the address below.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const std::optional<QString> base =
        ModelHub::checkedBaseAddress(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    ASSERT_TRUE(base);
    // The timeout runs on this clock, so the test moves time by hand and does not depend on the
    // speed of the machine.
    ManualClock clock;
    std::optional<RepositoryResult> result;
    HuggingFaceRepositoryResolver::resolve(
        "owner/name", [&](const RepositoryResult &r) { result = r; }, 300, *base, &clock);
    // The clock must not move until the connection has arrived, so that the timeout hits a request
    // that is really waiting.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, 5000));
    // 299 of the 300 ms have passed, so nothing may be reported yet; the single millisecond
    // further down reaches the limit.
    clock.advance(std::chrono::milliseconds(299));
    // Gives a timeout that fired too early the chance to deliver its result before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(result.has_value()) << "still waiting for the answer";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 5000));
    EXPECT_EQ(errorText(*result), "The request timed out.");
}

TEST(RepositoryResolver, LabelsAndDisplayNames)
{
    // Feeds bare file names through labelled() and returns the labels. Every file has size 1, so
    // only the names can make a difference.
    auto labels = [](const QStringList &names) {
        QList<CatalogQuantFile> files;
        for (const QString &n : names)
            files << CatalogQuantFile{n, {}, 1, {}};
        QStringList out;
        for (const CatalogQuantFile &f : HuggingFaceRepositoryResolver::labelled(files))
            out << f.quant;
        return out;
    };
    // The label is the part after the last hyphen, put in upper case: "q5_1" becomes "Q5_1".
    EXPECT_EQ(labels({"ggml-small-q5_1.bin", "whisper-tiny-f16.gguf", "model-Q4_K_M.gguf"}),
              (QStringList{"Q5_1", "F16", "Q4_K_M"}));
    // One name without a label sends the whole list back to base names, so the two styles are
    // never mixed. Only the last extension goes, which leaves "ggml-base.en".
    EXPECT_EQ(labels({"ggml-small-q5_1.bin", "ggml-base.en.bin"}), (QStringList{"ggml-small-q5_1", "ggml-base.en"}));
    // Both labels would read "Q8_0" once in upper case and the user could not tell the files
    // apart, so base names are used.
    EXPECT_EQ(labels({"a-q8_0.bin", "b-Q8_0.gguf"}), (QStringList{"a-q8_0", "b-Q8_0"})); // the same label twice
    EXPECT_EQ(labels({"a-q123456789.bin"}), (QStringList{"a-q123456789"}));                // longer than 8
    EXPECT_EQ(labels({"a-x1.bin"}), (QStringList{"a-x1"}));

    EXPECT_EQ(HuggingFaceRepositoryResolver::displayName("whisper-tiny-gguf"), "Whisper Tiny");
    EXPECT_EQ(HuggingFaceRepositoryResolver::displayName("distil_large-turbo"), "Distil Large Turbo");
    // The "-gguf" ending is dropped only in lower case; in capitals it stays as a word.
    EXPECT_EQ(HuggingFaceRepositoryResolver::displayName("model-GGUF"), "Model GGUF");
}

// ---- the user-added list ----

namespace {

// Inherits the hub and the info from RepositoryTest, so publish() works the same way here. The
// stores built in these tests write to listPath() inside the temporary directory, not to the
// user's real list.
class RepositoryStoreTest : public RepositoryTest {
protected:
    QString listPath() const { return tmp.path() + "/Quorbell/CustomRepositories.json"; }

    // Adds a repository as typed and waits for the answer. Refusals and results arrive through the
    // same callback, so both can be read from the return value.
    RepositoryResult add(ModelRepositoryStore &store, const QString &typed)
    {
        std::optional<RepositoryResult> result;
        store.add(typed, [&](const RepositoryResult &r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 15000));
        return result.value_or(RepositoryResult{});
    }
};

} // namespace

TEST_F(RepositoryStoreTest, FileSitsBesideTheModelsFolder)
{
    const QFileInfo file(ModelRepositoryStore::defaultFilePath());
    EXPECT_EQ(file.fileName(), QStringLiteral("CustomRepositories.json"));
    // QFileInfo treats the last part of the models path as a file name, so absolutePath() gives
    // the parent folder, where the list belongs.
    EXPECT_EQ(file.absolutePath(), QFileInfo(LocalSpeechModelStore::defaultModelsDirectory()).absolutePath());
}

TEST_F(RepositoryStoreTest, NormalisesTypedIdsAndAddresses)
{
    // Blanks and slashes at both ends are trimmed, but other odd input passes through unchanged
    // for add() to refuse. In the last row the cut is made at "/tree/" alone:
    // "owner/name/blob/main/a/tree/x" loses "/tree/x" and keeps its "/blob/" part.
    const struct {
        const char *typed;
        const char *id;
    } cases[] = {
        {"owner/name", "owner/name"},
        {"owner/name/", "owner/name"},
        {"owner/name/extra", "owner/name/extra"},
        {"/ owner/name /", "owner/name"},
        {"owner/name?x=1", "owner/name?x=1"},
        {"other.example/owner/name", "other.example/owner/name"},
        {"owner/name/blob/main/a/tree/x", "owner/name/blob/main/a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModelRepositoryStore::normalizeRepoID(c.typed, hubBase), c.id) << c.typed;
    // Page addresses of the hub handed in, any case of scheme and host.
    EXPECT_EQ(ModelRepositoryStore::normalizeRepoID(hub.baseAddress().toUpper().left(7) + hub.baseAddress().mid(7) + "o/n",
                                                    hubBase),
              "o/n");
    // The hub address is a parameter, so a made-up host can be checked without any request.
    const QString other = QStringLiteral("https://hub.example/");
    EXPECT_EQ(ModelRepositoryStore::normalizeRepoID("HTTPS://Hub.Example/Owner/Name/tree/main", other), "Owner/Name");
    // The scheme need not match: an http address is accepted for an https hub, and so is one
    // without a scheme below.
    EXPECT_EQ(ModelRepositoryStore::normalizeRepoID("http://hub.example/Owner/Name/blob/main/README.md", other),
              "Owner/Name");
    EXPECT_EQ(ModelRepositoryStore::normalizeRepoID("hub.example/Owner/Name", other), "Owner/Name");
    EXPECT_EQ(ModelRepositoryStore::normalizeRepoID("https://www.hub.example/Owner/Name", other),
              "https://www.hub.example/Owner/Name");
    // Another hub's page address is not taken for a repository id.
    EXPECT_EQ(ModelRepositoryStore::normalizeRepoID("https://hub.example/Owner/Name", hubBase),
              "https://hub.example/Owner/Name");
}

TEST_F(RepositoryStoreTest, AddResolvesAppendsAndSavesSorted)
{
    publish();
    ModelRepositoryStore store(listPath(), {}, hubBase);
    // The blanks and the newline are trimmed before the lookup, as happens easily with pasted
    // text.
    const RepositoryResult r = add(store, "  owner/name-gguf \n");
    ASSERT_TRUE(r.model.has_value()) << errorText(r).toStdString();
    ASSERT_EQ(store.models().size(), 1);
    EXPECT_EQ(store.models().last().repoID, "Owner/Name-GGUF");

    const QByteArray saved = readFile(listPath());
    // An optional field without a value must be left out entirely, not written as null.
    EXPECT_FALSE(saved.contains("null"));
    EXPECT_FALSE(saved.contains("speed_score")); // absent optional fields write no key
    EXPECT_TRUE(saved.contains("\"user_added\": true"));
    // Keys in ascending order: "accuracy..." would precede "architecture", etc.
    const qsizetype arch = saved.indexOf("\"architecture\"");
    const qsizetype base = saved.indexOf("\"base_model\"");
    const qsizetype caps = saved.indexOf("\"capabilities\"");
    const qsizetype repo = saved.indexOf("\"repo_id\"");
    EXPECT_TRUE(arch < base && base < caps && caps < repo);

    // A new store reads the same list back.
    ModelRepositoryStore again(listPath(), {}, hubBase);
    // Compares whole entries, so a field lost or changed on its way through the file would show.
    EXPECT_EQ(again.models(), store.models());
}

// A store made as the program makes it, without a hub handed in, asks the hub
// named by PELQUIN_MODEL_HUB_URL (here a stand-in on loopback) and downloads
// from it.
TEST_F(RepositoryStoreTest, TheHubOfTheEnvironmentIsAskedByDefault)
{
    publish();
    // The last character, the closing slash, is cut off to show that an address without one works
    // too.
    qputenv(ModelHub::addressVariable, hub.baseAddress().chopped(1).toUtf8());
    ModelRepositoryStore store(listPath(), {});
    const RepositoryResult r = add(store, "owner/name-gguf");
    // Built while the variable is still set, because the download address also has to come from
    // the hub it names.
    const QUrl download = r.model ? r.model->downloadURL(r.model->files.first()) : QUrl();
    // Unset before the first ASSERT, which would leave the test on failure and pass the variable
    // on to later tests.
    qunsetenv(ModelHub::addressVariable);
    ASSERT_TRUE(r.model.has_value()) << errorText(r).toStdString();
    EXPECT_EQ(hub.requestsFor(infoTarget()).size(), 1);
    // The download address uses the hub's spelling of the id, although the lower-case one was
    // asked for.
    EXPECT_EQ(download.toString(), hub.baseAddress() + "Owner/Name-GGUF/resolve/" + kSha + "/model-q4_0.gguf");
}

TEST_F(RepositoryStoreTest, RefusesMalformedAndKnownIds)
{
    // Stands for an entry of the built-in catalog; the id is all that the duplicate check needs
    // here.
    CatalogModel shipped;
    shipped.repoID = "Acme/Shipped";
    ModelRepositoryStore store(listPath(), {shipped}, hubBase);
    // The message quotes the id after trimming, not as it was typed.
    EXPECT_EQ(errorText(add(store, " owner/name/extra ")),
              "\"owner/name/extra\" is not a repo id. Use owner/name, for example vastrelio/whisper-tiny-gguf.");
    EXPECT_EQ(errorText(add(store, "noslash")),
              "\"noslash\" is not a repo id. Use owner/name, for example vastrelio/whisper-tiny-gguf.");
    EXPECT_EQ(errorText(add(store, "   ")), "\"\" is not a repo id. Use owner/name, for example vastrelio/whisper-tiny-gguf.");
    // Known ids are matched without regard to letter case, and the message repeats the user's
    // spelling.
    EXPECT_EQ(errorText(add(store, "acme/shipped")), "acme/shipped is already in the list.");
    // All four refusals are decided locally, before the hub is asked.
    EXPECT_TRUE(hub.requests().isEmpty());

    publish();
    ASSERT_TRUE(add(store, "owner/name-gguf").model.has_value());
    // The stored id is "Owner/Name-GGUF", so this third spelling must match as well.
    EXPECT_EQ(errorText(add(store, "OWNER/name-gguf")), "OWNER/name-gguf is already in the list.");
}

TEST_F(RepositoryStoreTest, RemoveMatchesTheExactId)
{
    publish();
    ModelRepositoryStore store(listPath(), {}, hubBase);
    ASSERT_TRUE(add(store, "owner/name-gguf").model.has_value());
    // A copy, so changing its id does not touch the entry in the store.
    CatalogModel other = store.models().first();
    other.repoID = "owner/name-gguf"; // differs in letter case
    store.remove(other);
    EXPECT_EQ(store.models().size(), 1);
    store.remove(store.models().first());
    EXPECT_TRUE(store.models().isEmpty());
    // The fallback holds one blank entry, so a list file that cannot be decoded gives 1 and fails,
    // while an empty list gives 0.
    EXPECT_EQ(CatalogJson::decode(readFile(listPath())).value_or(QList<CatalogModel>{{}}).size(), 0);
}

TEST_F(RepositoryStoreTest, UnreadableListIsSetAsideNeverOverwritten)
{
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Quorbell"));
    // One entry lacks "files": the whole list is unreadable.
    const QByteArray broken = R"({"models": [{"repo_id": "a/b", "revision": "r", "name": "n", "description": "d",
        "languages": [], "capabilities": {"streaming": false, "translate": false, "lang_detect": false},
        "recommended": false}]})";
    // Has to be on disk before the store is constructed, because the constructor reads the list.
    ASSERT_TRUE(writeFile(listPath(), broken));
    publish();
    ModelRepositoryStore store(listPath(), {}, hubBase);
    EXPECT_TRUE(store.models().isEmpty());
    EXPECT_EQ(readFile(listPath()), broken); // loading writes nothing
    ASSERT_TRUE(add(store, "owner/name-gguf").model.has_value());
    // Read after add(), since it is the first save that moves the unreadable file out of the way.
    ASSERT_FALSE(store.setAsidePath().isEmpty());
    EXPECT_EQ(readFile(store.setAsidePath()), broken);
    // Here the fallback is empty, so an undecodable file gives 0 and cannot pass for the one new
    // entry.
    EXPECT_EQ(CatalogJson::decode(readFile(listPath())).value_or(QList<CatalogModel>{}).size(), 1);
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture, so the target list is
// reached through this global. While it is null, messages are dropped.
QStringList *capturedWarnings = nullptr;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Other message types are ignored, so the count in the test covers warnings alone.
    if (capturedWarnings && type == QtWarningMsg)
        capturedWarnings->append(message);
}
} // namespace

TEST_F(RepositoryStoreTest, FailedSaveIsLoggedAndTheChangeStaysInMemory)
{
    publish();
    // The list's folder cannot be made: a file stands where it should be.
    ASSERT_TRUE(writeFile(tmp.path() + "/blocker", "x"));
    // A path below an ordinary file fails for every user, while a folder without write permission
    // would not stop root.
    ModelRepositoryStore store(tmp.path() + "/blocker/CustomRepositories.json", {}, hubBase);
    QStringList warnings;
    // Set before the handler is installed, so no warning from the save can slip by.
    capturedWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    const RepositoryResult r = add(store, "owner/name-gguf");
    // The handler and the pointer are both reset before the first ASSERT; an early return would
    // otherwise leave a pointer to the destroyed local list.
    qInstallMessageHandler(previous);
    capturedWarnings = nullptr;
    // The failed save does not turn the answer into an error: the caller gets the model and the
    // entry stays usable for this session.
    ASSERT_TRUE(r.model.has_value());
    EXPECT_EQ(store.models().size(), 1);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("Quorbell: could not save custom model repositories: ")) << warnings[0].toStdString();
}
