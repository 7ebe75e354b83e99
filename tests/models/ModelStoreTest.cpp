/*
 * Runs a model store backed by a real folder through listing, naming, import and removal, inside a
 * temporary directory. The fixture supplies only a path, so a test may seed the folder before it
 * constructs the store, or let the constructor create it. Imports answer through a callback, which
 * importAndWait turns into a plain return value. The assertions compare what the store reports
 * with what is on disk, because a refused import must leave both unchanged.
 */
#include "common/ModelTestSupport.h"
#include "ctranscribe/GgufBuilder.h"
#include "models/LocalSpeechModelStore.h"

#include <QRandomGenerator>

#include <QSignalSpy>

using models_test::readFile;
using models_test::waitUntil;
using models_test::writeFile;

namespace {

class ModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // path() is empty for an invalid temporary directory, and dir would then point at the
        // filesystem root, so the test stops here.
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path() + QStringLiteral("/Quorbell/Models");
    }

    // Keeps the store's own order, so comparing the result checks sorting as well as content.
    QStringList names(const LocalSpeechModelStore &store) const
    {
        QStringList out;
        for (const LocalSpeechModel &m : store.models())
            out << m.filename;
        return out;
    }

    LocalModelImportResult importAndWait(LocalSpeechModelStore &store, const QString &source)
    {
        // Stays empty until the callback runs. If the wait runs out, the expectation records a
        // failure and the caller gets a default result instead of reading an empty optional.
        std::optional<LocalModelImportResult> result;
        store.importModel(source, [&](const LocalModelImportResult &r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(LocalModelImportResult{});
    }

    QTemporaryDir tmp;
    QString dir;
};

} // namespace

TEST_F(ModelStoreTest, FolderIsCreatedAndOnlyModelFilesAreListed)
{
    LocalSpeechModelStore store(dir);
    EXPECT_EQ(store.folder(), QDir::cleanPath(dir));
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_TRUE(store.models().isEmpty());

    // One byte short of 1 MiB: 1048575 / 1048576 rounds down to 0, while the 1048576 bytes of
    // b.gguf give 1.
    ASSERT_TRUE(writeFile(dir + "/Tiny.BIN", QByteArray(1048575, 'a')));
    ASSERT_TRUE(writeFile(dir + "/b.gguf", QByteArray(1048576, 'b')));
    ASSERT_TRUE(writeFile(dir + "/model.gguf.partial", "x"));
    ASSERT_TRUE(writeFile(dir + "/notes.txt", "x"));
    ASSERT_TRUE(writeFile(dir + "/.x.bin", "x"));
    // A folder with a model's name must not be listed, and files inside subfolders must not be
    // picked up.
    ASSERT_TRUE(QDir(dir).mkpath("x.bin"));
    ASSERT_TRUE(QDir(dir).mkpath("sub"));
    ASSERT_TRUE(writeFile(dir + "/sub/inner.bin", "x"));
    // Attached after construction, so the count starts with the explicit refresh below.
    QSignalSpy changed(&store, &LocalSpeechModelStore::modelsChanged);
    store.refresh();
    // Letter case is ignored in sorting; a plain byte comparison would put "Tiny.BIN" first, since
    // 'T' is a lower code than 'b'.
    EXPECT_EQ(names(store), (QStringList{"b.gguf", "Tiny.BIN"}));
    EXPECT_EQ(store.model("Tiny.BIN")->sizeMB, 0u);
    EXPECT_EQ(store.model("b.gguf")->sizeMB, 1u);
    EXPECT_FALSE(store.model("tiny.bin").has_value()); // exact name only
    EXPECT_EQ(changed.count(), 1);
    store.refresh();
    EXPECT_EQ(changed.count(), 1); // the same list notifies nobody
}

TEST_F(ModelStoreTest, DisplayNamesAndCaseInsensitiveOrder)
{
    const struct {
        const char *file;
        const char *shown;
    } cases[] = {
        {"ggml-large-v3_turbo.bin", "Ggml Large V3 Turbo"},
        {"tiny--en.bin", "Tiny En"},
        {"model.q5.gguf", "Model.q5"},
        {"whisper-BASE.bin", "Whisper BASE"},
        {"my-model.bin", "My Model"},
    };
    // Only the last extension goes, so "model.q5.gguf" keeps ".q5". Runs of '-' and '_' become one
    // space, and each word gets a capital first letter while its other letters stay as they are.
    for (const auto &c : cases)
        EXPECT_EQ(LocalSpeechModel::displayName(c.file), c.shown) << c.file;

    ASSERT_TRUE(QDir().mkpath(dir));
    // Written before the store exists, so the constructor's own listing is tested, with no call to
    // refresh().
    for (const char *n : {"b.bin", "A.bin", "c.gguf"})
        ASSERT_TRUE(writeFile(dir + "/" + n, "x"));
    LocalSpeechModelStore store(dir);
    EXPECT_EQ(names(store), (QStringList{"A.bin", "b.bin", "c.gguf"}));
}

TEST_F(ModelStoreTest, ImportCopiesAndRefusesWithTheGivenTexts)
{
    LocalSpeechModelStore store(dir);
    const QString source = tmp.path() + "/picked.bin";
    const QByteArray model = QByteArray::fromStdString(gguf::ggmlHeader(51865, 6)) + QByteArray(4096, '\0');
    ASSERT_TRUE(writeFile(source, model));

    LocalModelImportResult ok = importAndWait(store, source);
    ASSERT_TRUE(ok.model.has_value());
    EXPECT_EQ(ok.model->filename, "picked.bin");
    EXPECT_EQ(readFile(dir + "/picked.bin"), model);
    EXPECT_TRUE(store.model("picked.bin").has_value());

    // New bytes under the same name let the checks below tell a kept copy from a replaced one.
    // "other" has no model header either, so the name clash must be reported ahead of any
    // complaint about content.
    ASSERT_TRUE(writeFile(source, "other"));
    LocalModelImportResult twice = importAndWait(store, source);
    ASSERT_TRUE(twice.error.has_value());
    EXPECT_EQ(twice.error->errorDescription(),
              "A model named \"picked.bin\" already exists. Delete it first to replace it.");
    EXPECT_EQ(readFile(dir + "/picked.bin"), model);
    EXPECT_EQ(readFile(source), "other");

    const QString notes = tmp.path() + "/notes.txt";
    ASSERT_TRUE(writeFile(notes, "x"));
    LocalModelImportResult wrongType = importAndWait(store, notes);
    ASSERT_TRUE(wrongType.error.has_value());
    EXPECT_EQ(wrongType.error->errorDescription(), "Only Whisper-family .bin and .gguf models can be imported.");
}

// A file named like a model whose header is no model's (random bytes, a
// truncated or hostile header, an empty file) is refused with the
// unsupported-file text and nothing lands in the folder; a GGUF header
// passes.
TEST_F(ModelStoreTest, ImportRefusesWhatIsNoModel)
{
    LocalSpeechModelStore store(dir);
    QByteArray noise(4096, Qt::Uninitialized);
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    QRandomGenerator generator(33);
    for (char &c : noise)
        c = char(generator.bounded(256));
    noise[0] = 'x'; // never a GGUF or ggml magic by chance
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool imported;
    } cases[] = {
        {"noise.bin", noise, false},
        {"empty.gguf", QByteArray(), false},
        {"cut.bin", QByteArray::fromStdString(gguf::ggmlHeader(51865, 6).substr(0, 30)), false},
        {"future.gguf", gguf::Builder(99).qbytes(), false},
        {"whisper.gguf", gguf::whisperModel().qbytes(), true},
    };
    // The cases share one store but use different file names, so none can fail on a name clash
    // with an earlier one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = tmp.path() + "/" + c.name;
        ASSERT_TRUE(writeFile(source, c.bytes));
        const LocalModelImportResult r = importAndWait(store, source);
        EXPECT_EQ(r.model.has_value(), c.imported);
        EXPECT_EQ(QFile::exists(dir + "/" + c.name), c.imported);
        if (!c.imported) {
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->kind, LocalModelError::Kind::unsupportedFileType);
            EXPECT_EQ(r.error->errorDescription(), "Only Whisper-family .bin and .gguf models can be imported.");
        }
    }
    // Counts over the whole loop: whisper.gguf is the one import that may remain.
    EXPECT_EQ(store.models().size(), 1);
}

TEST_F(ModelStoreTest, FailedImportLeavesNoCopyBehind)
{
    LocalSpeechModelStore store(dir);
    // A hidden file copies but can never be listed: the copy is taken back out.
    const QString hidden = tmp.path() + "/.secret.bin";
    ASSERT_TRUE(writeFile(hidden, QByteArray::fromStdString(gguf::ggmlHeader(51865, 6))));
    LocalModelImportResult r = importAndWait(store, hidden);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->errorDescription(), "The model \".secret.bin\" was not found in the models folder.");
    EXPECT_FALSE(QFile::exists(dir + "/.secret.bin"));

    // A source that cannot be read: an error with its message, nothing in the folder.
    LocalModelImportResult missing = importAndWait(store, tmp.path() + "/gone.bin");
    ASSERT_TRUE(missing.error.has_value());
    EXPECT_EQ(missing.error->kind, LocalModelError::Kind::file);
    EXPECT_FALSE(missing.error->errorDescription().isEmpty());
    // Hidden entries are included so that a leftover dot file would show up. The folder is shared
    // with the first import, so this covers both failures.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

TEST_F(ModelStoreTest, RemoveDeletesAndReportsFailures)
{
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(writeFile(dir + "/a.bin", "x"));
    ASSERT_TRUE(writeFile(dir + "/a.bin.partial", "x"));
    LocalSpeechModelStore store(dir);
    // A copy by value, because the second remove() needs the model after the store has dropped it
    // from its list.
    const LocalSpeechModel a = *store.model("a.bin");
    // remove() returns an optional error, so an empty result means success.
    EXPECT_FALSE(store.remove(a).has_value());
    EXPECT_TRUE(store.models().isEmpty());
    EXPECT_TRUE(QFile::exists(dir + "/a.bin.partial")); // downloads are not the store's
    // The file is already gone, and that must come back as an error with a text, not pass as a
    // silent success.
    const auto again = store.remove(a);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->errorDescription().isEmpty());
}
