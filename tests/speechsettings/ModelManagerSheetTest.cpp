#include "ModelScreensSupport.h"
#include "speechsettings/CatalogModelRow.h"
#include "speechsettings/ImportedModelRow.h"
#include "speechsettings/ModelManagerSheet.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QToolButton>

using namespace models_ui_test;
using models_test::waitUntil;

namespace {

// Used both as the revision in the repository's JSON and as a part of each file's path, so the two
// agree.
const QString kSha = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

class SheetTest : public ScreensFixture {
protected:
    // The repositories are made once the catalogue is filled. A test that changes the saved list
    // or empties the catalogue calls makeRepositories again before it opens the sheet.
    void SetUp() override
    {
        ScreensFixture::SetUp();
        tiny = catalogModel("acme/whisper-tiny", "Whisper Tiny", {quantFile("tiny-q5_1.bin", "Q5_1", 31ull << 20)});
        small = catalogModel("acme/whisper-small", "Whisper Small",
                             {quantFile("small-q5_0.bin", "Q5_0", 190ull << 20),
                              quantFile("small-q8_0.bin", "Q8_0", 264ull << 20)});
        catalog = {tiny, small};
        makeRepositories();
    }

    // Each call gives a new sheet with none of the choices made in an earlier one, over the same
    // settings and store.
    std::unique_ptr<ModelManagerSheet> sheet()
    {
        auto s = std::make_unique<ModelManagerSheet>(*settings, context());
        s->show();
        return s;
    }

    static QStringList rowNames(const ModelManagerSheet &s)
    {
        QStringList names;
        for (CatalogModelRow *r : s.catalogRows())
            names << r->model().name;
        return names;
    }
    static QStringList importedNames(const ModelManagerSheet &s)
    {
        QStringList names;
        for (ImportedModelRow *r : s.importedRows())
            names << r->model().filename;
        return names;
    }
    // Compares the id exactly, letter case included, and returns null when no such row is listed.
    // Tests use the null to prove that a row has gone.
    static CatalogModelRow *rowFor(const ModelManagerSheet &s, const QString &repoID)
    {
        for (CatalogModelRow *r : s.catalogRows()) {
            if (r->model().repoID == repoID)
                return r;
        }
        return nullptr;
    }

    // A repository on the hub stand-in with two engine-readable files.
    void publishRepository(const QByteArray &id = "owner/name-gguf")
    {
        // The length is given because the text holds zero bytes: without it QByteArray would stop
        // at the first one and keep 5 bytes instead of 8.
        const QByteArray gguf("GGUF\x03\x00\x00\x00", 8);
        QJsonArray siblings;
        for (const char *name : {"model-q8_0.gguf", "model-q4_0.gguf"}) {
            // The listed size of 300 is independent of the 8 bytes served. The tests here list
            // this repository but do not download from it.
            siblings.append(QJsonObject{{"rfilename", name},
                                        {"lfs", QJsonObject{{"sha256", QString(64, 'a')}, {"size", 300}}}});
            HubStandIn::File f;
            f.content = gguf;
            hub.setFile("/" + id + "/resolve/" + kSha.toLatin1() + "/" + name, f);
        }
        const QJsonObject info{{"id", QString::fromLatin1(id)}, {"sha", kSha}, {"gated", false},
                               {"private", false}, {"siblings", siblings}};
        // The query is part of the key, so the answer is registered for the address with
        // ?blobs=true.
        hub.setJson("/api/models/" + id + "?blobs=true", 200, QJsonDocument(info).toJson());
    }

    CatalogModel tiny;
    CatalogModel small;
};

} // namespace

TEST_F(SheetTest, ListsCatalogThenAddedModelsWithoutCatalogTwins)
{
    install("tiny-q5_1.bin");
    install("zeta.bin");
    // This id differs from the catalogue's acme/whisper-tiny in letter case alone, so the test
    // also shows that twins are matched without regard to case.
    CatalogModel twin = catalogModel("ACME/Whisper-Tiny", "Tiny Twin", {quantFile("twin-only.bin", "Q4_0", 10)});
    twin.userAdded = true;
    CatalogModel added = catalogModel("someone/extra", "Extra", {quantFile("extra.gguf", "Q4_0", 10)});
    added.userAdded = true;
    // The saved list is written by hand and closed, which flushes it, before makeRepositories runs
    // again to take it in.
    QFile list(tmp.path() + "/Quorbell/CustomRepositories.json");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(CatalogJson::encode({twin, added}));
    list.close();
    makeRepositories();
    install("twin-only.bin");
    // An entry without any file has nothing to download or select: not listed.
    catalog << catalogModel("acme/empty", "Empty", {});

    auto s = sheet();
    // The catalogue keeps its own order and the added repository follows it. The twin is left out,
    // so "Tiny Twin" does not appear.
    EXPECT_EQ(rowNames(*s), QStringList({"Whisper Tiny", "Whisper Small", "Extra"}));
    // The hidden twin's file counts as imported, like any file no listed model names.
    EXPECT_EQ(importedNames(*s), QStringList({"twin-only.bin", "zeta.bin"}));
    ASSERT_NE(s->importedTitle(), nullptr);
    EXPECT_EQ(s->importedTitle()->text(), "Imported Models");
    EXPECT_TRUE(s->emptyState()->isHidden());

    // Installed: only models with an installed file; imported files under both filters.
    s->installedFilterButton()->click();
    EXPECT_TRUE(s->showInstalledOnly());
    // Of the three listed models only Whisper Tiny has a file in the folder. The twin's file does
    // not count for it, since no listed variant has that name.
    EXPECT_EQ(rowNames(*s), QStringList{"Whisper Tiny"});
    EXPECT_EQ(importedNames(*s), QStringList({"twin-only.bin", "zeta.bin"}));
    saveGrab(s.get(), "sheet-installed-filter");
}

// An empty library is no failure: it says that nothing is listed yet and
// offers adding a repository, which leads straight to a listed model.
TEST_F(SheetTest, EmptyStatesSayWhatIsTrueAndLeadToAddingARepository)
{
    // The repositories are made again over the emptied catalogue, so the sheet opens with nothing
    // to list.
    catalog.clear();
    makeRepositories();
    publishRepository();
    auto s = sheet();
    auto *addButton = s->findChild<QPushButton *>("emptyAddRepository");
    ASSERT_NE(addButton, nullptr);
    EXPECT_FALSE(s->emptyState()->isHidden());
    EXPECT_EQ(s->emptyTitle()->text(), "No Models Listed Yet");
    EXPECT_EQ(s->emptyDescription()->text(), "Add a Hugging Face repository by its id (owner/name) to list its models, "
                                             "or import a model file from this computer.");
    EXPECT_TRUE(addButton->isVisible());
    EXPECT_EQ(addButton->text(), "Add Hugging Face Repository\u2026");
    saveGrab(s.get(), "sheet-empty");

    // The same emptiness gets another text under this filter, and the button to add a repository
    // goes away because the text points to the All tab instead.
    s->setShowInstalledOnly(true);
    EXPECT_EQ(s->emptyTitle()->text(), "No Installed Models");
    EXPECT_EQ(s->emptyDescription()->text(), "Download a model from the All tab or import one from this computer.");
    EXPECT_FALSE(addButton->isVisible());
    s->setShowInstalledOnly(false);
    ASSERT_TRUE(addButton->isVisible());

    addButton->click();
    QDialog *alert = s->addRepositoryAlert();
    ASSERT_NE(alert, nullptr);
    alert->findChild<QLineEdit *>("repoField")->setText("owner/name-gguf");
    // The alert's buttons are told apart by their captions.
    for (QPushButton *b : alert->findChildren<QPushButton *>())
        if (b->text() == "Add")
            b->click();
    ASSERT_TRUE(waitUntil([&] { return !s->catalogRows().isEmpty(); }, 10000));
    EXPECT_TRUE(s->emptyState()->isHidden());
    EXPECT_EQ(s->catalogRows().first()->model().repoID, "owner/name-gguf");

    // The added repository has no installed file, so it gives no row here. The imported file alone
    // is enough to keep the empty state away.
    s->setShowInstalledOnly(true);
    install("mine.bin");
    EXPECT_TRUE(s->emptyState()->isHidden());
    EXPECT_TRUE(s->catalogRows().isEmpty());
    EXPECT_EQ(importedNames(*s), QStringList{"mine.bin"});
}

TEST_F(SheetTest, VariantChoiceStartsOnTheInstalledFileAndStaysUntilClosed)
{
    // The second variant is the installed one, so a picker that simply started on the first would
    // fail the check.
    install("small-q8_0.bin");
    auto s = sheet();
    CatalogModelRow *row = rowFor(*s, "acme/whisper-small");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->presentation().file.filename, "small-q8_0.bin");
    EXPECT_EQ(row->variantPicker()->currentText(), "Q8_0 \u00B7 264 MB");

    row->variantPicker()->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which QComboBox keeps for a user's choice, so the
    // test emits it.
    emit row->variantPicker()->activated(0);
    // The row is looked up again because the choice may have led the sheet to build its rows anew.
    row = rowFor(*s, "acme/whisper-small");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->presentation().file.filename, "small-q5_0.bin");
    EXPECT_EQ(row->primaryButton()->text(), "Download");
    row->primaryButton()->click();
    // The whole record is compared: the old error is cleared before the download starts, and
    // nothing else is asked of the downloads.
    EXPECT_EQ(downloads.calls,
              QStringList({"clearError small-q5_0.bin", "download acme/whisper-small small-q5_0.bin"}));

    // A fresh sheet forgets the choice.
    s.reset();
    // The choice of q5_0 lived in the sheet alone, so the new one starts on the installed q8_0
    // file again.
    s = sheet();
    EXPECT_EQ(rowFor(*s, "acme/whisper-small")->presentation().file.filename, "small-q8_0.bin");
}

TEST_F(SheetTest, DeletingTheSelectedModelMovesTheSelection)
{
    install("tiny-q5_1.bin");
    install("b-model.bin");
    // Installed after b-model.bin, so the order of installation would give a different successor
    // than the order by name.
    install("A-model.bin");
    settings->setLocalModelFilename("tiny-q5_1.bin");
    auto s = sheet();
    CatalogModelRow *row = rowFor(*s, "acme/whisper-tiny");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->inUseLabel()->isHidden());
    // The action deletes at once, without a question in between, as the next check relies on the
    // file being gone.
    row->moreButton()->menu()->actions().at(0)->trigger(); // Delete Model
    EXPECT_FALSE(QFile::exists(modelPath("tiny-q5_1.bin")));
    // Deleting an installed file also drops any partly downloaded data kept under the same name.
    EXPECT_EQ(downloads.calls, QStringList{"discardPartial tiny-q5_1.bin"});
    // First remaining in display-name order.
    EXPECT_EQ(settings->localModelFilename(), "A-model.bin");
    // The catalogue's row outlives its file and offers the download again, while an imported row
    // has nothing but its file and disappears with it.
    EXPECT_EQ(rowFor(*s, "acme/whisper-tiny")->primaryButton()->text(), "Download");

    // Deleting another model leaves the selection.
    s->importedRows().at(1)->moreButton()->menu()->actions().at(0)->trigger();
    // Index 1 was b-model.bin, since the imported rows are sorted by name.
    EXPECT_EQ(importedNames(*s), QStringList{"A-model.bin"});
    EXPECT_EQ(settings->localModelFilename(), "A-model.bin");

    // Deleting the last one empties it.
    EXPECT_FALSE(s->importedRows().at(0)->inUseLabel()->isHidden());
    s->importedRows().at(0)->moreButton()->menu()->actions().at(0)->trigger();
    EXPECT_EQ(settings->localModelFilename(), "");
    EXPECT_TRUE(s->importedRows().isEmpty());
}

TEST_F(SheetTest, FailedDeleteShowsTheBannerUntilDismissedOrADownloadStarts)
{
    install("tiny-q5_1.bin");
    settings->setLocalModelFilename("tiny-q5_1.bin");
    auto s = sheet();
    // Gone behind the store's back: the listed file cannot be removed.
    ASSERT_TRUE(QFile::remove(modelPath("tiny-q5_1.bin")));
    // The store has not rescanned, so it still takes the file for installed and the removal fails
    // on disk.
    s->deleteInstalled("tiny-q5_1.bin");
    ASSERT_TRUE(s->errorMessage().has_value());
    EXPECT_FALSE(s->errorBanner()->isHidden());
    EXPECT_FALSE(s->errorLabel()->text().isEmpty());
    EXPECT_EQ(settings->localModelFilename(), "tiny-q5_1.bin"); // nothing else changed
    saveGrab(s.get(), "sheet-error-banner");
    s->dismissErrorButton()->click();
    EXPECT_TRUE(s->errorBanner()->isHidden());

    // Fails in the same way as before, which brings the banner back for the second way of clearing
    // it.
    s->deleteInstalled("tiny-q5_1.bin");
    ASSERT_TRUE(s->errorMessage().has_value());
    // After the rescan the model counts as not installed, which is what turns the row's button
    // into Download.
    store->refresh();
    CatalogModelRow *row = rowFor(*s, "acme/whisper-tiny");
    row->primaryButton()->click(); // Download clears it
    EXPECT_FALSE(s->errorMessage().has_value());
    EXPECT_TRUE(s->errorBanner()->isHidden());
}

TEST_F(SheetTest, AddsARepositoryFromTheHub)
{
    publishRepository();
    auto s = sheet();
    s->addRepositoryAction()->trigger();
    auto *alert = s->addRepositoryAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "Add Model Repository");
    auto *field = alert->findChild<QLineEdit *>("repoField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "owner/name");
    QPushButton *add = nullptr;
    for (QPushButton *b : alert->findChildren<QPushButton *>())
        if (b->text() == "Add")
            add = b;
    ASSERT_NE(add, nullptr);
    // Cancel closes the alert and empties the field.
    field->setText("typed/away");
    for (QPushButton *b : alert->findChildren<QPushButton *>())
        if (b->text() == "Cancel")
            b->click();
    EXPECT_EQ(s->repoInput(), "");
    // The closed alert may linger until the event loop runs. Waiting here makes sure that the next
    // lookup finds a new alert and not the old one.
    ASSERT_TRUE(waitUntil([&] { return s->addRepositoryAlert() == nullptr; }, 2000));
    s->addRepositoryAction()->trigger();
    alert = s->addRepositoryAlert();
    ASSERT_NE(alert, nullptr);
    // The earlier field and button belonged to the closed alert, so both are fetched again from
    // the new one.
    field = alert->findChild<QLineEdit *>("repoField");
    add = nullptr;
    for (QPushButton *b : alert->findChildren<QPushButton *>())
        if (b->text() == "Add")
            add = b;
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(field->text(), "");

    // Blanks alone do not enable the button, but blanks around an id are accepted and do not end
    // up in the repository's id.
    field->setText("   ");
    EXPECT_FALSE(add->isEnabled());
    field->setText("  owner/name-gguf ");
    ASSERT_TRUE(add->isEnabled());
    add->click();
    // The alert closes; the resolution goes on, shown in the footer.
    EXPECT_TRUE(s->isResolvingRepo());
    // The add button stays disabled until the answer is in, so the user cannot begin a second
    // addition meanwhile.
    EXPECT_FALSE(s->addButton()->isEnabled());
    EXPECT_EQ(s->busyLabel()->text(), "Adding repository\u2026");
    EXPECT_FALSE(s->busyLabel()->parentWidget()->isHidden());
    ASSERT_TRUE(waitUntil([&] { return !s->isResolvingRepo(); }, 15000));
    EXPECT_FALSE(s->errorMessage().has_value()) << s->errorMessage().value_or("").toStdString();
    // Success empties the typed id. After a failure it is kept, so that it can be corrected.
    EXPECT_EQ(s->repoInput(), "");
    EXPECT_TRUE(s->addButton()->isEnabled());
    EXPECT_TRUE(s->busyLabel()->parentWidget()->isHidden());
    CatalogModelRow *row = rowFor(*s, "owner/name-gguf");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->badgeLabels().size(), 1);
    EXPECT_EQ(row->badgeLabels().at(0)->text(), "Added");
    // One entry for each of the two files that publishRepository lists.
    EXPECT_EQ(row->variantPicker()->count(), 2);
    saveGrab(s.get(), "sheet-added-repository");
}

TEST_F(SheetTest, FailedRepositoryKeepsTheTypedIdAndRemovingOneMovesItsFileToImported)
{
    // The key carries the same query as the successful answer, so the sheet's request meets this
    // 404.
    hub.setJson("/api/models/owner/missing?blobs=true", 404, "{}");
    auto s = sheet();
    s->setRepoInput(" owner/missing");
    // Called directly, without the alert, and so with the leading blank still in the input.
    s->addRepository();
    ASSERT_TRUE(waitUntil([&] { return !s->isResolvingRepo(); }, 15000));
    ASSERT_TRUE(s->errorMessage().has_value());
    EXPECT_EQ(s->errorLabel()->text(), *s->errorMessage());
    // The text is kept exactly as typed, blank included, although the request was made for the
    // trimmed id.
    EXPECT_EQ(s->repoInput(), " owner/missing");
    // Reopened, the alert offers the typed id again.
    s->showAddRepository();
    ASSERT_NE(s->addRepositoryAlert(), nullptr);
    EXPECT_EQ(s->addRepositoryAlert()->findChild<QLineEdit *>("repoField")->text(), " owner/missing");
    s->addRepositoryAlert()->reject();
    // Only blanks: nothing starts.
    s->setRepoInput(" \t ");
    s->addRepository();
    // Can be checked without waiting, because a real start sets this state before the call
    // returns.
    EXPECT_FALSE(s->isResolvingRepo());

    publishRepository();
    s->setRepoInput("owner/name-gguf");
    s->addRepository();
    ASSERT_TRUE(waitUntil([&] { return !s->isResolvingRepo(); }, 15000));
    EXPECT_FALSE(s->errorMessage().has_value());
    // The file belongs to a listed repository at this point, so it shows in that row and not among
    // the imported models.
    install("model-q4_0.gguf");
    CatalogModelRow *row = rowFor(*s, "owner/name-gguf");
    ASSERT_NE(row, nullptr);
    QMenu *menu = row->moreButton()->menu();
    // With a file installed, deleting it comes first and removing the repository second, which is
    // why index 1 is used below.
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(1)->text(), "Remove Repository");
    menu->actions().at(1)->trigger();
    EXPECT_EQ(rowFor(*s, "owner/name-gguf"), nullptr);
    EXPECT_TRUE(repositories->models().isEmpty());
    // Removing the repository leaves its downloaded file on disk. No listed model names the file
    // any longer, so it becomes an imported one.
    EXPECT_EQ(importedNames(*s), QStringList{"model-q4_0.gguf"});
}

TEST_F(SheetTest, ImportsThroughTheFileChooser)
{
    QTemporaryDir outside;
    const QString source = outside.path() + "/picked-model.bin";
    ASSERT_TRUE(installFile(outside.path(), "picked-model.bin", 2048));
    ASSERT_TRUE(models_test::writeFile(outside.path() + "/notes.txt", "hi"));
    auto s = sheet();

    chooser.path.clear(); // cancelled: nothing happens
    s->importFileAction()->trigger();
    // Gives an import that was wrongly started the time to show itself before the checks.
    QTest::qWait(20);
    EXPECT_EQ(chooser.asked, 1);
    EXPECT_FALSE(s->isImporting());
    EXPECT_TRUE(s->importedRows().isEmpty());

    chooser.path = source;
    s->importFileAction()->trigger();
    // The import begins from the event loop and not within trigger(), so its start has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return s->isImporting(); }, 2000));
    EXPECT_EQ(s->busyLabel()->text(), "Importing\u2026");
    EXPECT_FALSE(s->addButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !s->isImporting(); }));
    EXPECT_EQ(settings->localModelFilename(), "picked-model.bin"); // selected at once
    EXPECT_EQ(importedNames(*s), QStringList{"picked-model.bin"});
    EXPECT_FALSE(s->importedRows().at(0)->inUseLabel()->isHidden());
    EXPECT_FALSE(s->errorMessage().has_value());

    // The same name again, then another extension: the store's texts in the banner.
    s->importFileAction()->trigger();
    // No error is set before this import, so the wait cannot end on an old message. It also needs
    // the import to be over.
    ASSERT_TRUE(waitUntil([&] { return s->errorMessage().has_value() && !s->isImporting(); }));
    EXPECT_EQ(s->errorLabel()->text(),
              "A model named \"picked-model.bin\" already exists. Delete it first to replace it.");
    chooser.path = outside.path() + "/notes.txt";
    s->importFileAction()->trigger();
    // The banner still holds the message of the import before, so waiting for any error would end
    // at once. The exact new text is awaited instead.
    ASSERT_TRUE(waitUntil([&] {
        return s->errorMessage() == std::optional<QString>("Only Whisper-family .bin and .gguf models can be imported.");
    }));
    EXPECT_EQ(settings->localModelFilename(), "picked-model.bin");

    // 4 KB of random bytes named .bin is no model: refused with the same
    // text, never listed, never In Use.
    QByteArray noise(4096, Qt::Uninitialized);
    // The array starts uninitialized, and this loop gives each byte a value from 0 to 255.
    for (char &c : noise)
        c = char(QRandomGenerator::global()->bounded(256));
    // A fixed first byte keeps the noise from beginning with the GGUF mark by chance.
    noise[0] = 'x';
    chooser.path = outside.path() + "/random.bin";
    ASSERT_TRUE(models_test::writeFile(chooser.path, noise));
    // The expected text equals the one already shown, so the banner is cleared first. Otherwise
    // the wait below would succeed before the import had run.
    s->dismissErrorButton()->click();
    ASSERT_FALSE(s->errorMessage().has_value());
    s->importFileAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return s->errorMessage().has_value() && !s->isImporting(); }));
    EXPECT_EQ(s->errorLabel()->text(), "Only Whisper-family .bin and .gguf models can be imported.");
    EXPECT_EQ(importedNames(*s), QStringList{"picked-model.bin"});
    // The refused file must not leave a copy in the models folder either.
    EXPECT_FALSE(QFile::exists(modelsDir + "/random.bin"));
    EXPECT_EQ(settings->localModelFilename(), "picked-model.bin");
}

TEST_F(SheetTest, TextsFromTheHubShowAsTheyAre)
{
    // QLabel's default format turns text that looks like HTML into rich text, so this name would
    // show in bold and the description would be taken for an image tag.
    catalog = {catalogModel("acme/x", "<b>Bold</b>", {quantFile("x.bin", "Q4_0", 1)})};
    catalog[0].description = "<img src=\"file:///etc/passwd\">";
    auto s = sheet();
    ASSERT_EQ(s->catalogRows().size(), 1);
    EXPECT_EQ(s->catalogRows().at(0)->nameLabel()->textFormat(), Qt::PlainText);
    // Goes through all the sheet's labels, so a label added later that shows such text is covered
    // as well.
    for (QLabel *l : s->findChildren<QLabel *>()) {
        if (l->text().contains('<')) {
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
        }
    }
}

// Answers that arrive after the sheet has closed are dropped, not applied to a gone sheet.
TEST_F(SheetTest, ClosingTheSheetMidwayIsSafe)
{
    publishRepository();
    QTemporaryDir outside;
    chooser.path = outside.path() + "/late.bin";
    ASSERT_TRUE(installFile(outside.path(), "late.bin", 4096));
    auto s = sheet();
    s->setRepoInput("owner/name-gguf");
    // The addition and the import run side by side, so that closing the sheet interrupts both.
    s->addRepository();
    s->importModel();
    // Without this wait the sheet could be gone before the import had begun, and there would be no
    // late answer to test.
    ASSERT_TRUE(waitUntil([&] { return s->isImporting(); }, 2000));
    s.reset();
    // The repositories and the store outlive the sheet and finish their work: the repository is
    // saved and the file is imported.
    ASSERT_TRUE(waitUntil([&] { return repositories->models().size() == 1; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return store->model("late.bin").has_value(); }));
    QTest::qWait(50);
    // Selecting an imported model is the open sheet's part, as in the file chooser test. With the
    // sheet gone the file is there but stays unselected.
    EXPECT_EQ(settings->localModelFilename(), "");
}
