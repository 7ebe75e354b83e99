#include "common/TestSupport.h"
#include "ModelScreensSupport.h"
#include "speechsettings/CatalogModelRow.h"
#include "speechsettings/LocalModelSettingsSection.h"
#include "speechsettings/ModelManagerSheet.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QToolButton>

using namespace models_ui_test;
using models_test::waitUntil;

using pelquin::test::deadlineMs;

namespace {

// The screens over the real download manager, downloading from the hub stand-in.
class RealDownloadTest : public ScreensFixture {
protected:
    void SetUp() override
    {
        ScreensFixture::SetUp();
        ModelDownloadOptions options;
        options.hubBase = hubBase;
        // Reports no figure for any folder, so the free space of the machine running the test
        // plays no part.
        options.freeSpace = [](const QString &) { return std::optional<qint64>(); };
        manager = std::make_unique<ModelDownloadManager>(*store, options);
        selection = std::make_unique<NotchSettingsModelSelection>(*settings);
        // Links the manager to the settings, so that a finished download can become the chosen
        // model when there is none yet.
        manager->setSelection(selection.get());
        source = std::make_unique<ModelDownloadManagerSource>(*manager);

        // Offers 6 MB and 12 MB files with different seeds. This model is left out of the catalog
        // below; tests that need its row write it to the custom repository list first.
        live = catalogModel("acme/whisper-live", "Whisper Live",
                            {served("live-q5_0.bin", "Q5_0", 5, kSize), served("live-q8_0.bin", "Q8_0", 6, kSize * 2)});
        live.description = "Streams words while you speak; small enough for any laptop.";
        live.capabilities.streaming = true;
        live.recommended = true;
        live.userAdded = true;
        live.languages = {"en", "de", "fr", "es", "it"};
        live.license = "mit";
        base = catalogModel("acme/whisper-base", "Whisper Base", {servedModel("base-q5_1.bin", "Q5_1", 4096)});
        base.languages = {"en"};
        catalog = {base};
        // The base SetUp() built the repository store while the catalog was still empty, so it has
        // to be built again.
        makeRepositories();
    }
    // The manager works on the store by reference, and the base TearDown() destroys the store, so
    // the manager must go before it.
    void TearDown() override
    {
        manager.reset(); // stops its worker before the folder goes
        ScreensFixture::TearDown();
    }

    // Only notes the file under its name; nothing can be fetched until serve() puts it on the hub.
    // Content and checksum both follow from the seed and size, so the catalog entry agrees with
    // what is sent.
    CatalogQuantFile served(const QString &name, const QString &quant, quint64 seed, quint64 size,
                            HubStandIn::Mode mode = HubStandIn::Mode::normal)
    {
        HubStandIn::File f;
        f.generatedSize = size;
        f.seed = seed;
        f.mode = mode;
        files[name] = f;
        return CatalogQuantFile{name, quant, size, QString::fromLatin1(HubStandIn::generatedSha256(seed, size))};
    }
    // A file whose header is a model's (the model section checks it).
    CatalogQuantFile servedModel(const QString &name, const QString &quant, qsizetype size)
    {
        HubStandIn::File f;
        f.content = QByteArray::fromStdString(gguf::ggmlHeader(51865, 6));
        // A size below the header's length would make the count negative, so it is held at 0 and
        // the header stands alone. The entry below takes its size and checksum from the finished
        // content, not from the argument.
        f.content.append(QByteArray(std::max<qsizetype>(0, size - f.content.size()), '\0'));
        files[name] = f;
        return CatalogQuantFile{name, quant, quint64(f.content.size()),
                                QString::fromLatin1(QCryptographicHash::hash(f.content, QCryptographicHash::Sha256).toHex())};
    }
    // The file must have been noted by served() or servedModel(), otherwise an empty default is
    // published. The path is built like "/acme/whisper-base/resolve/main/base-q5_1.bin".
    void serve(const CatalogModel &m, const CatalogQuantFile &file, HubStandIn::Mode mode)
    {
        HubStandIn::File f = files.value(file.filename);
        f.mode = mode;
        // At 96 KB per 40 ms, 6 MB takes 64 steps, about two and a half seconds, which leaves time
        // to look at a download and cancel it.
        f.trickleBytes = 96 * 1024;
        f.trickleMs = 40;
        hub.setFile(("/" + m.repoID + "/resolve/" + m.revision + "/" + file.filename).toLatin1(), f);
    }

    ModelLibraryContext realContext()
    {
        // Only the fake downloads are swapped out. The context holds plain pointers, so screens
        // made from it must go before the fixture's members do.
        ModelLibraryContext c = context();
        c.downloads = source.get();
        return c;
    }

    // Well above the 1 and 2 MB marks the tests wait for, so a download is still running when they
    // are reached.
    static constexpr quint64 kSize = 6ull << 20;
    std::unique_ptr<ModelDownloadManager> manager;
    std::unique_ptr<NotchSettingsModelSelection> selection;
    std::unique_ptr<ModelDownloadManagerSource> source;
    QHash<QString, HubStandIn::File> files;
    CatalogModel live;
    CatalogModel base;
};

CatalogModelRow *rowFor(const ModelManagerSheet &s, const QString &repoID)
{
    for (CatalogModelRow *r : s.catalogRows()) {
        if (r->model().repoID == repoID)
            return r;
    }
    return nullptr;
}

} // namespace

// Download, then install: the row goes from Download to Cancel to In Use
// (nothing was chosen, so the finished file is), and the section agrees.
TEST_F(RealDownloadTest, DownloadFromTheRowInstallsAndSelects)
{
    serve(base, base.files[0], HubStandIn::Mode::normal);
    ModelManagerSheet sheet(*settings, realContext());
    LocalModelSettingsSection section(*settings, realContext());
    sheet.show();
    CatalogModelRow *row = rowFor(sheet, "acme/whisper-base");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->primaryButton()->text(), "Download");
    row->primaryButton()->click();
    // No event loop runs between the click and these checks, so the row and the section must both
    // change within the click itself.
    EXPECT_EQ(row->primaryButton()->text(), "Cancel");
    EXPECT_EQ(section.statusLabel()->text(), "Downloading 0%");
    ASSERT_TRUE(waitUntil([&] {
        // The row is looked up again on each poll and may be missing, so the wait does not depend
        // on the earlier pointer.
        CatalogModelRow *r = rowFor(sheet, "acme/whisper-base");
        return r && r->inUseLabel() && !r->inUseLabel()->isHidden();
    }));
    EXPECT_EQ(settings->localModelFilename(), "base-q5_1.bin");
    // The title is made from the file name, and 4096 bytes round down to 0 MB.
    EXPECT_EQ(section.statusLabel()->text(), "Base Q5 1 ready \u2014 0 MB");
}

// A cancelled download keeps its partial data and offers to resume.
TEST_F(RealDownloadTest, CancelLeavesAPausedRow)
{
    serve(live, live.files[0], HubStandIn::Mode::trickle);
    CatalogModel added = live;
    QFile list(tmp.path() + "/Quorbell/CustomRepositories.json");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(CatalogJson::encode({added}));
    // Closing flushes the list to disk before the repository store is rebuilt over it.
    list.close();
    makeRepositories();
    ModelManagerSheet sheet(*settings, realContext());
    sheet.show();
    CatalogModelRow *row = rowFor(sheet, "acme/whisper-live");
    ASSERT_NE(row, nullptr);
    row->primaryButton()->click();
    // The order of the conditions matters: the manager's state is dereferenced only once the row
    // reports this file as downloading.
    ASSERT_TRUE(waitUntil([&] { return row->presentation().progress == CatalogModelRow::Progress::downloading
                                       && row->presentation().file.filename == "live-q5_0.bin"
                                       && manager->state("live-q5_0.bin")->received >= (1u << 20); }));
    EXPECT_FALSE(row->variantPicker()->isEnabled());
    EXPECT_TRUE(row->moreButton()->isHidden());
    row->primaryButton()->click(); // Cancel
    // Cancelling ends in the background, so the kept data is polled. Over 1 MB had arrived before
    // the click, and that much should remain.
    ASSERT_TRUE(waitUntil([&] { return manager->partialSize("live-q5_0.bin") >= (1u << 20); }));
    store->refresh();
    ASSERT_TRUE(waitUntil([&] { return row->presentation().progress == CatalogModelRow::Progress::paused; }, deadlineMs));
    EXPECT_EQ(row->primaryButton()->text(), "Download");
    // The amount depends on the moment of the cancel, so only the text around it is compared.
    EXPECT_TRUE(row->progressLabel()->text().startsWith("Paused at "));
    EXPECT_TRUE(row->progressLabel()->text().endsWith(" MB. Retry to resume."));
}

// The sheet with a download in progress, photographed on a virtual X
// display: the case below runs this binary again under xvfb-run on xcb.
TEST_F(RealDownloadTest, ScreenshotUnderXvfb)
{
    // One test plays both parts. On another platform it starts the child and checks its picture;
    // the child finds itself on xcb, skips this block and takes the picture.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
        if (xvfb.isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed";
        const QString out = qEnvironmentVariable("PELQUIN_MODEL_SHEET_PNG",
                                                 QStringLiteral(PELQUIN_BINARY_DIR) + "/screens/model-sheet-xvfb.png");
        // Without a picture from an earlier run, a readable file afterwards proves that the child
        // wrote it.
        QFile::remove(out);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("PELQUIN_MODEL_SHEET_PNG", out);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // The option -a picks a free display number. The screen's 760x640 is the size expected of
        // the picture below, and the filter keeps the child to this one test.
        p.start(xvfb, {"-a", "-s", "-screen 0 760x640x24", QCoreApplication::applicationFilePath(),
                       "--gtest_filter=RealDownloadTest.ScreenshotUnderXvfb"});
        // The child goes through a full set-up and download with waits of its own, hence ten times
        // the usual deadline.
        ASSERT_TRUE(p.waitForFinished(10 * deadlineMs));
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
        const QImage shot(out);
        ASSERT_FALSE(shot.isNull()) << out.toStdString();
        EXPECT_EQ(shot.size(), QSize(760, 640));
        return;
    }

    serve(live, live.files[0], HubStandIn::Mode::trickle);
    // With this file selected, an imported one beside it and a download running, the picture shows
    // the three kinds of row together.
    install("base-q5_1.bin", 74ll << 20);
    settings->setLocalModelFilename("base-q5_1.bin");
    install("my-own-model.gguf", 12ll << 20);
    QFile list(tmp.path() + "/Quorbell/CustomRepositories.json");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(CatalogJson::encode({live}));
    list.close();
    makeRepositories();

    ModelManagerSheet sheet(*settings, realContext());
    sheet.move(50, 40);
    sheet.show();
    CatalogModelRow *row = rowFor(sheet, "acme/whisper-live");
    ASSERT_NE(row, nullptr);
    row->primaryButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        const auto s = manager->state("live-q5_0.bin");
        // A measured speed is needed too, as the rate label stays hidden while it is zero.
        return s && s->kind == ModelDownloadState::Kind::downloading && s->received >= (2u << 20) && s->bytesPerSecond > 0;
    }));
    QTest::qWait(200);
    EXPECT_FALSE(row->rateLabel()->isHidden());
    EXPECT_GT(row->progressBar()->value(), 0);
    // Window 0 is the whole screen, so the picture has the display's size and not the sheet's.
    const QImage shot = sheet.screen()->grabWindow(0).toImage();
    const QString out = qEnvironmentVariable("PELQUIN_MODEL_SHEET_PNG");
    ASSERT_FALSE(out.isEmpty());
    ASSERT_TRUE(shot.save(out));
    manager->cancel("live-q5_0.bin");
}
