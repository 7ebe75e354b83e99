#include "common/ModelTestSupport.h"
#include "models/ModelDownloadManager.h"
#include "models/ModelSelection.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include "common/TestSupport.h"

using models_test::readFile;
using models_test::waitUntil;
using models_test::writeFile;

namespace {

class MemorySelection : public ModelSelection {
public:
    QString localModelFilename() const override { return name; }
    void setLocalModelFilename(const QString &filename) override { name = filename; }
    QString name;
};

constexpr quint64 kSize = 200000;

class DownloadManagerTest : public models_test::HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        store = std::make_unique<LocalSpeechModelStore>(modelsDir);
        ModelDownloadOptions options;
        options.hubBase = hubBase;
        // A stalled transfer ends within seconds, not the minute a user waits.
        options.timeouts = {15000, 30000};
        options.freeSpace = [this](const QString &) { return freeSpace; };
        manager = std::make_unique<ModelDownloadManager>(*store, options);
        manager->setSelection(&selection);
        content = HubStandIn::generated(3, 0, kSize);
        model.repoID = "owner/name";
        model.revision = "main";
        file = CatalogQuantFile{"tiny-q5_1.bin", "Q5_1", kSize,
                                QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())};
        model.files = {file};
        serve(HubStandIn::Mode::normal);
    }
    void TearDown() override
    {
        manager.reset();
        store.reset();
        HubFixture::TearDown();
    }

    QByteArray path(const QString &name = "tiny-q5_1.bin") const
    {
        return "/owner/name/resolve/main/" + QUrl::toPercentEncoding(name);
    }
    void serve(HubStandIn::Mode mode, quint64 cutAt = 0, const QString &name = "tiny-q5_1.bin")
    {
        HubStandIn::File f;
        f.content = content;
        f.mode = mode;
        f.cutAt = cutAt;
        hub.setFile(path(name), f);
    }

    // Starts a download of `f` and waits for its task to end.
    bool downloadAndWait(const CatalogQuantFile &f, bool *installed = nullptr)
    {
        QSignalSpy ended(manager.get(), &ModelDownloadManager::downloadEnded);
        manager->download(model, f);
        if (!ended.wait(pelquin::test::deadlineMs) && ended.isEmpty())
            return false;
        if (installed)
            *installed = ended.last().at(1).toBool();
        return true;
    }
    QString failure(const QString &name = "tiny-q5_1.bin") const
    {
        const auto s = manager->state(name);
        return s && s->kind == ModelDownloadState::Kind::failed ? s->message : QString();
    }

    MemorySelection selection;
    std::optional<qint64> freeSpace; // what the volume answers; nothing: unknown
    std::unique_ptr<LocalSpeechModelStore> store;
    std::unique_ptr<ModelDownloadManager> manager;
    QByteArray content;
    CatalogModel model;
    CatalogQuantFile file;
};

} // namespace

TEST_F(DownloadManagerTest, DownloadsVerifiesInstallsAndSelects)
{
    QList<ModelDownloadState::Kind> seen;
    QObject::connect(manager.get(), &ModelDownloadManager::statesChanged, [&] {
        if (auto s = manager->state(file.filename))
            seen << s->kind;
    });
    bool installed = false;
    ASSERT_TRUE(downloadAndWait(file, &installed));
    EXPECT_TRUE(installed) << failure().toStdString();
    EXPECT_EQ(readFile(modelPath(file.filename)), content);
    EXPECT_FALSE(QFile::exists(modelPath(file.filename + ".partial")));
    EXPECT_TRUE(store->model(file.filename).has_value());
    EXPECT_EQ(selection.name, file.filename);
    EXPECT_FALSE(manager->state(file.filename).has_value());
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), ModelDownloadState::Kind::queued);
    EXPECT_TRUE(seen.contains(ModelDownloadState::Kind::verifying));

    // A second download of an installed file is refused and touches nothing.
    ASSERT_TRUE(downloadAndWait(file));
    EXPECT_EQ(failure(), "\"tiny-q5_1.bin\" is already installed.");
    EXPECT_EQ(readFile(modelPath(file.filename)), content);
}

TEST_F(DownloadManagerTest, SelectionChangesOnlyWhenNothingValidIsSelected)
{
    ASSERT_TRUE(QDir().mkpath(modelsDir));
    ASSERT_TRUE(writeFile(modelPath("chosen.bin"), "x"));
    store->refresh();
    selection.name = "chosen.bin";
    bool installed = false;
    ASSERT_TRUE(downloadAndWait(file, &installed));
    ASSERT_TRUE(installed);
    EXPECT_EQ(selection.name, "chosen.bin");

    // The selected file went missing: the next finished download takes its place.
    selection.name = "missing.bin";
    CatalogQuantFile other = file;
    other.filename = "other.bin";
    serve(HubStandIn::Mode::normal, 0, "other.bin");
    ASSERT_TRUE(downloadAndWait(other, &installed));
    ASSERT_TRUE(installed);
    EXPECT_EQ(selection.name, "other.bin");
}

TEST_F(DownloadManagerTest, CompletePartialIsVerifiedWithoutARequest)
{
    ASSERT_TRUE(QDir().mkpath(modelsDir));
    ASSERT_TRUE(writeFile(modelPath(file.filename + ".partial"), content));
    bool installed = false;
    ASSERT_TRUE(downloadAndWait(file, &installed));
    EXPECT_TRUE(installed);
    EXPECT_TRUE(hub.requests().isEmpty());

    // The same with wrong bytes: deleted, with the corrupt-download text.
    CatalogQuantFile other = file;
    other.filename = "other.bin";
    ASSERT_TRUE(writeFile(modelPath("other.bin.partial"), QByteArray(qsizetype(kSize), 'z')));
    ASSERT_TRUE(downloadAndWait(other, &installed));
    EXPECT_FALSE(installed);
    EXPECT_EQ(failure("other.bin"), "\"other.bin\" arrived corrupt and was deleted. Retry the download.");
    EXPECT_FALSE(QFile::exists(modelPath("other.bin.partial")));
    EXPECT_TRUE(hub.requests().isEmpty());
}

TEST_F(DownloadManagerTest, OversizedPartialStartsAgainFromZero)
{
    ASSERT_TRUE(QDir().mkpath(modelsDir));
    ASSERT_TRUE(writeFile(modelPath(file.filename + ".partial"), QByteArray(qsizetype(kSize + 1), 'z')));
    bool installed = false;
    ASSERT_TRUE(downloadAndWait(file, &installed));
    EXPECT_TRUE(installed) << failure().toStdString();
    ASSERT_EQ(hub.requests().size(), 1);
    EXPECT_FALSE(hub.requests()[0].headers.contains("range"));
}

TEST_F(DownloadManagerTest, WrongDigestOrSizeReportsTheGivenTexts)
{
    CatalogQuantFile upper = file;
    upper.sha256 = upper.sha256.toUpper(); // digests compare as lower-case text
    ASSERT_TRUE(downloadAndWait(upper));
    EXPECT_EQ(failure(), "\"tiny-q5_1.bin\" arrived corrupt and was deleted. Retry the download.");
    EXPECT_FALSE(QFile::exists(modelPath(file.filename + ".partial")));
    EXPECT_FALSE(QFile::exists(modelPath(file.filename)));

    serve(HubStandIn::Mode::shortBody, 3000);
    ASSERT_TRUE(downloadAndWait(file));
    EXPECT_EQ(failure(), "The download stopped early: got 3000 of 200000 bytes. Retry to resume.");
    EXPECT_EQ(readFile(modelPath(file.filename + ".partial")), content.left(3000));

    // Retry resumes from the 3000 bytes kept.
    serve(HubStandIn::Mode::normal);
    hub.clearRequests();
    bool installed = false;
    ASSERT_TRUE(downloadAndWait(file, &installed));
    EXPECT_TRUE(installed);
    // Qt may re-send the earlier close-delimited request on its own after the
    // server hung up; what matters is the one resumed request.
    QList<QByteArray> ranges;
    for (const HubStandIn::Request &r : hub.requests()) {
        if (r.headers.contains("range"))
            ranges << r.headers.value("range");
    }
    EXPECT_EQ(ranges, QList<QByteArray>{"bytes=3000-"});
}

// The server's file is shorter than the catalog says and a partial longer
// than it is kept: the resumed request gets 416. The partial is dropped and
// the download starts once more from zero, which ends in the size mismatch
// instead of a 416 on every retry.
TEST_F(DownloadManagerTest, RangeRefusedOnResumeStartsOnceFromZeroThenReportsTheSize)
{
    HubStandIn::File shorter;
    shorter.content = content.left(3000);
    hub.setFile(path(), shorter);
    ASSERT_TRUE(QDir().mkpath(modelsDir));
    ASSERT_TRUE(writeFile(modelPath(file.filename + ".partial"), content.left(5000)));
    ASSERT_TRUE(downloadAndWait(file));
    EXPECT_EQ(failure(), "The download stopped early: got 3000 of 200000 bytes. Retry to resume.");
    QList<QByteArray> ranges;
    for (const HubStandIn::Request &r : hub.requests())
        ranges << r.headers.value("range", "none");
    EXPECT_EQ(ranges, (QList<QByteArray>{"bytes=5000-", "none"}));
    EXPECT_EQ(readFile(modelPath(file.filename + ".partial")), content.left(3000));

    // The file on the server grows to the catalog's size: the retry resumes.
    serve(HubStandIn::Mode::normal);
    bool installed = false;
    ASSERT_TRUE(downloadAndWait(file, &installed));
    EXPECT_TRUE(installed) << failure().toStdString();
}

TEST_F(DownloadManagerTest, InterruptedTenTimesAndResumedEndsWithTheRightDigest)
{
    HubStandIn::File f;
    f.content = content;
    f.mode = HubStandIn::Mode::interrupt;
    QList<quint64> cuts;
    for (int i = 0; i < 10; ++i)
        cuts << QRandomGenerator::global()->bounded(quint64(1), kSize - 1);
    std::sort(cuts.begin(), cuts.end());
    f.interruptAt = cuts;
    hub.setFile(path(), f);

    bool installed = false;
    int attempts = 0;
    while (!installed && attempts < 15) {
        ++attempts;
        ASSERT_TRUE(downloadAndWait(file, &installed));
        if (!installed) {
            ASSERT_FALSE(failure().isEmpty());
            const QByteArray partial = readFile(modelPath(file.filename + ".partial"));
            EXPECT_EQ(partial, content.left(partial.size())); // never a wrong byte, never a gap
        }
    }
    EXPECT_TRUE(installed);
    EXPECT_GE(attempts, 2);
    EXPECT_EQ(QCryptographicHash::hash(readFile(modelPath(file.filename)), QCryptographicHash::Sha256).toHex(),
              file.sha256.toLatin1());
}

TEST_F(DownloadManagerTest, NamesThatAreNotPlainAreRefused)
{
    for (const QString &name : {QStringLiteral("../evil.bin"), QStringLiteral("sub/evil.bin"), QStringLiteral(".hidden.bin")}) {
        CatalogQuantFile bad = file;
        bad.filename = name;
        ASSERT_TRUE(downloadAndWait(bad));
        EXPECT_EQ(failure(name), "\"" + name + "\" is not a plain file name, so it was not downloaded.");
    }
    EXPECT_TRUE(hub.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(tmp.path() + "/Quorbell/evil.bin"));
    EXPECT_FALSE(QFile::exists(tmp.path() + "/Quorbell/evil.bin.partial"));
}

TEST_F(DownloadManagerTest, FreeSpaceCheckUsesTheFileSizePlusAMargin)
{
    const qint64 exact = qint64(kSize) + 268435456;
    freeSpace = exact - 1;
    ASSERT_TRUE(downloadAndWait(file));
    // 268,635,456 needed, one byte less free: both print as whole MB.
    EXPECT_EQ(failure(), "Not enough disk space: 256 MB needed, 256 MB free.");
    EXPECT_TRUE(hub.requests().isEmpty());

    freeSpace = exact;
    bool installed = false;
    ASSERT_TRUE(downloadAndWait(file, &installed));
    EXPECT_TRUE(installed);

    // A size whose sum with the margin overflows is refused, never wrapped.
    CatalogQuantFile huge = file;
    huge.filename = "huge.bin";
    huge.sizeBytes = std::numeric_limits<quint64>::max() - 10;
    freeSpace = std::numeric_limits<qint64>::max();
    ASSERT_TRUE(downloadAndWait(huge));
    EXPECT_TRUE(failure("huge.bin").startsWith("Not enough disk space:"));
}

TEST_F(DownloadManagerTest, PauseKeepsBytesAndTheNextStartResumes)
{
    serve(HubStandIn::Mode::stall, 50000);
    manager->download(model, file);
    ASSERT_TRUE(waitUntil([&] {
        const auto s = manager->state(file.filename);
        return s && s->kind == ModelDownloadState::Kind::downloading && s->received == 50000;
    }));
    EXPECT_TRUE(manager->hasActiveDownload());
    QSignalSpy ended(manager.get(), &ModelDownloadManager::downloadEnded);
    manager->cancel(file.filename);
    EXPECT_FALSE(manager->state(file.filename).has_value());
    ASSERT_TRUE(ended.wait(pelquin::test::deadlineMs));
    EXPECT_FALSE(manager->state(file.filename).has_value()); // a pause is never a failure
    EXPECT_EQ(manager->partialSize(file.filename), 50000u);

    serve(HubStandIn::Mode::normal);
    hub.clearRequests();
    bool installed = false;
    ASSERT_TRUE(downloadAndWait(file, &installed));
    EXPECT_TRUE(installed);
    ASSERT_EQ(hub.requests().size(), 1);
    EXPECT_EQ(hub.requests()[0].headers.value("range"), "bytes=50000-");
}

TEST_F(DownloadManagerTest, ALateEndingCancelledTaskLeavesTheNewerDownloadAlone)
{
    serve(HubStandIn::Mode::stall, 50000);
    manager->download(model, file);
    ASSERT_TRUE(waitUntil([&] {
        const auto s = manager->state(file.filename);
        return s && s->kind == ModelDownloadState::Kind::downloading;
    }));
    serve(HubStandIn::Mode::normal);
    QList<std::optional<ModelDownloadState>> stateWhenEnded;
    QList<bool> endings;
    QObject::connect(manager.get(), &ModelDownloadManager::downloadEnded, [&](const QString &name, bool installed) {
        endings << installed;
        stateWhenEnded << manager->state(name);
    });
    manager->cancel(file.filename);
    manager->download(model, file); // waits for the cancelled one to wind down
    EXPECT_EQ(manager->state(file.filename), ModelDownloadState::queued());
    ASSERT_TRUE(waitUntil([&] { return endings.size() == 2; }));
    EXPECT_FALSE(endings[0]);
    ASSERT_TRUE(stateWhenEnded[0].has_value()); // the newer download still shows
    EXPECT_TRUE(stateWhenEnded[0]->isActive());
    EXPECT_TRUE(endings[1]);
    EXPECT_EQ(readFile(modelPath(file.filename)), content);
}

TEST_F(DownloadManagerTest, DiscardStopsAndDeletesThePartial)
{
    serve(HubStandIn::Mode::stall, 50000);
    manager->download(model, file);
    ASSERT_TRUE(waitUntil([&] { return manager->partialSize(file.filename) == 50000; }));
    QSignalSpy ended(manager.get(), &ModelDownloadManager::downloadEnded);
    manager->discardPartial(file.filename);
    ASSERT_TRUE(ended.wait(pelquin::test::deadlineMs));
    EXPECT_FALSE(QFile::exists(modelPath(file.filename + ".partial")));
    EXPECT_FALSE(manager->state(file.filename).has_value());
}

TEST_F(DownloadManagerTest, ProgressAndErrorBookkeeping)
{
    content = HubStandIn::generated(3, 0, 300);
    CatalogQuantFile a{"a.bin", "A", 100, "x"};
    CatalogQuantFile b{"b.bin", "B", 300, "x"};
    HubStandIn::File fa;
    fa.content = content.left(100);
    fa.mode = HubStandIn::Mode::stall;
    fa.cutAt = 50;
    hub.setFile(path("a.bin"), fa);
    HubStandIn::File fb = fa;
    fb.content = content;
    fb.cutAt = 150;
    hub.setFile(path("b.bin"), fb);
    EXPECT_EQ(manager->overallProgress(), 0.0);
    manager->download(model, a);
    manager->download(model, a); // already running: nothing changes
    manager->download(model, b);
    ASSERT_TRUE(waitUntil([&] {
        const auto sa = manager->state("a.bin");
        const auto sb = manager->state("b.bin");
        return sa && sb && sa->received == 50 && sb->received == 150;
    }));
    EXPECT_DOUBLE_EQ(manager->overallProgress(), 0.5);
    EXPECT_DOUBLE_EQ(manager->state("a.bin")->percentage(), 50.0);
    manager->clearError("a.bin"); // not a failure: stays
    EXPECT_TRUE(manager->state("a.bin").has_value());
    QSignalSpy ended(manager.get(), &ModelDownloadManager::downloadEnded);
    manager->cancel("a.bin");
    manager->cancel("b.bin");
    ASSERT_TRUE(waitUntil([&] { return ended.size() == 2; }));
    EXPECT_EQ(manager->overallProgress(), 0.0);
    EXPECT_FALSE(manager->hasActiveDownload());

    EXPECT_EQ(ModelDownloadState::downloading(0, 0, 1).percentage(), 0.0);
    EXPECT_EQ(ModelDownloadState::downloading(10, 5, 1).percentage(), 100.0);
    EXPECT_FALSE(ModelDownloadState::failed("x").isActive());
    EXPECT_EQ(ModelDownloadManager::byteRate(1500000), "1.5 MB/s");
    EXPECT_EQ(ModelDownloadManager::byteRate(std::numeric_limits<double>::quiet_NaN()), ModelDownloadManager::byteRate(0));
}
