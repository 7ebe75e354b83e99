/*
 * Builds single catalog and imported model rows and compares what their widgets show with the
 * download state, the installed files and the selection. A catalog row is fed from two sides: the
 * fake downloads, whose states the test sets by hand, and the real model store over a folder on
 * disk. Clicks end in callbacks that only note the request, so the test itself must play the part
 * of the download manager and installer. States and files are mostly put in place before a row is
 * built; one test changes them under a living row to check that it follows.
 */
#include "ModelScreensSupport.h"
#include "speechsettings/CatalogModelRow.h"
#include "speechsettings/ImportedModelRow.h"

#include <QComboBox>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

using namespace models_ui_test;
using K = ModelDownloadState::Kind;

namespace {

// A hidden button gives the same empty list as a missing menu, so an empty expectation means that
// the user can reach no entry, whatever the menu object holds.
QStringList menuItems(QToolButton *more)
{
    QStringList items;
    // isHidden() reads the widget's own flag. The rows are never shown, so isVisible() would be
    // false for all their children.
    if (more->isHidden() || !more->menu())
        return items;
    for (QAction *a : more->menu()->actions())
        items << a->text();
    return items;
}

class RowTest : public ScreensFixture {
protected:
    void SetUp() override
    {
        ScreensFixture::SetUp();
        // The file names are the keys shared by the store and the fake downloads. Sizes are whole
        // multiples of 1 << 20, so 190ull << 20 is shown as "190 MB".
        twoFiles = catalogModel("acme/whisper-small", "Whisper Small",
                                {quantFile("small-q5_0.bin", "Q5_0", 190ull << 20),
                                 quantFile("small-q8_0.bin", "Q8_0", 264ull << 20)});
    }

    // Here quant is a file's label, while selected is the file name in use. The callbacks capture
    // the fixture, so a row must not outlive its test.
    std::unique_ptr<CatalogModelRow> row(const CatalogModel &model, const QString &quant, const QString &selected,
                                         bool removable = false)
    {
        CatalogModelRow::Actions actions;
        actions.onQuantChange = [this](const QString &q) { calls << "quant " + q; };
        actions.onDownload = [this] { calls << "download"; };
        actions.onCancel = [this] { calls << "cancel"; };
        actions.onDelete = [this] { calls << "delete"; };
        actions.onSelect = [this] { calls << "select"; };
        // Left unset, this callback stays an empty std::function, and the row is then expected to
        // offer no "Remove Repository".
        if (removable)
            actions.onRemoveRepository = [this] { calls << "remove"; };
        return std::make_unique<CatalogModelRow>(model, quant, selected, actions, *store, downloads);
    }

    // The primary action as the user sees it: a button's text, or the "In Use" label.
    static QString primary(const CatalogModelRow &r)
    {
        if (!r.inUseLabel()->isHidden() && r.primaryButton()->isHidden())
            return "In Use";
        if (!r.primaryButton()->isHidden() && r.inUseLabel()->isHidden())
            return r.primaryButton()->text();
        // Both showing or neither showing matches no expected text, so a row with two primary
        // actions, or none, fails the comparison.
        return "?";
    }
    static QString progress(const CatalogModelRow &r)
    {
        QLabel *l = r.progressLabel();
        // The container is hidden rather than the label, whose own flag would not tell that the
        // text is out of sight.
        return l && !l->parentWidget()->isHidden() ? l->text() : QString();
    }

    CatalogModel twoFiles;
    // Filled by the row's callbacks in the order of the clicks; the fake downloads keep a separate
    // list of their own.
    QStringList calls;
};

} // namespace

// Download state x installed x added x selected: the primary action, the
// menu, the variant picker and the progress text, all read off the widgets.
TEST_F(RowTest, DecisionTable)
{
    // Without a value, set() removes the file's entry, which stands for no download at all.
    const std::optional<ModelDownloadState> none;
    const struct {
        const char *what;
        std::optional<ModelDownloadState> state;
        bool installed;
        bool added;
        bool selected;
        // A running download comes first and gives "Cancel", even over an installed file. After a
        // failure the installed file wins: "Use" or "In Use", with "Retry" left for a file that is
        // not there.
        const char *primary;
        // Empty while a download is queued, running or being verified. The "queued, installed"
        // case proves it with installed, added and selected all true.
        QStringList menu;
        bool pickerEnabled;
        const char *progress;
    } cases[] = {
        {"downloading", ModelDownloadState::downloading(5ull << 20, 10ull << 20, 0), false, true, false, "Cancel", {},
         false, "5 of 10 MB"},
        {"queued, installed", ModelDownloadState::queued(), true, true, true, "Cancel", {}, false,
         "Waiting to download\u2026"},
        {"verifying", ModelDownloadState::verifying(), false, false, false, "Cancel", {}, false,
         "Verifying download\u2026"},
        {"failed", ModelDownloadState::failed("Network is down."), false, false, false, "Retry", {}, true,
         "Network is down."},
        {"failed, added", ModelDownloadState::failed("Network is down."), false, true, false, "Retry",
         {"Remove Repository"}, true, "Network is down."},
        {"failed, installed", ModelDownloadState::failed("\"small-q5_0.bin\" is already installed."), true, false,
         false, "Use", {"Delete Model"}, true, "\"small-q5_0.bin\" is already installed."},
        {"failed, installed, selected, added", ModelDownloadState::failed("x"), true, true, true, "In Use",
         {"Delete Model", "Remove Repository"}, true, "x"},
        {"none", none, false, false, false, "Download", {}, true, ""},
        {"none, added", none, false, true, false, "Download", {"Remove Repository"}, true, ""},
        {"none, installed", none, true, false, false, "Use", {"Delete Model"}, true, ""},
        {"none, installed, selected, added", none, true, true, true, "In Use", {"Delete Model", "Remove Repository"},
         true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is shared by all cases, so the file left by the previous one must go first.
        // install() refreshes the store itself; the other branch has to do so, or the store would
        // still list the removed file.
        QFile::remove(modelPath("small-q5_0.bin"));
        if (c.installed)
            install("small-q5_0.bin");
        else
            store->refresh();
        downloads.set("small-q5_0.bin", c.state);
        // "other.bin" belongs to neither file of the model, so the row is not the selected one.
        // The row is built after the store and the state are set and must show both from the
        // start.
        auto r = row(twoFiles, "Q5_0", c.selected ? "small-q5_0.bin" : "other.bin", c.added);
        EXPECT_EQ(primary(*r), c.primary);
        EXPECT_EQ(menuItems(r->moreButton()), c.menu);
        // A null picker has to stop the test here, as the next line dereferences it.
        ASSERT_NE(r->variantPicker(), nullptr);
        EXPECT_EQ(r->variantPicker()->isEnabled(), c.pickerEnabled);
        EXPECT_EQ(progress(*r), c.progress);
    }
}

TEST_F(RowTest, RowsFollowStateChangesAndActionsReachTheSheet)
{
    auto r = row(twoFiles, "Q5_0", "", true);
    EXPECT_EQ(primary(*r), "Download");
    r->primaryButton()->click();
    // Clicking only recorded "download"; the state the manager would report is set by hand.
    downloads.set("small-q5_0.bin", ModelDownloadState::queued());
    EXPECT_EQ(primary(*r), "Cancel");
    EXPECT_TRUE(r->moreButton()->isHidden()); // no removing the repository mid-download
    r->primaryButton()->click();
    downloads.set("small-q5_0.bin", std::nullopt);
    // The same row must notice the new file through the store's refresh, without being rebuilt.
    install("small-q5_0.bin");
    EXPECT_EQ(primary(*r), "Use");
    r->primaryButton()->click();
    // The positions follow the menu's order: "Delete Model" first, then "Remove Repository". Both
    // are present because the file is installed and the row was made removable.
    r->moreButton()->menu()->actions().at(0)->trigger();
    r->moreButton()->menu()->actions().at(1)->trigger();
    r->variantPicker()->setCurrentIndex(1);
    // QComboBox emits activated() for a choice by the user, not for setCurrentIndex(), so the
    // signal is sent by hand.
    emit r->variantPicker()->activated(1);
    // Comparing the whole list also catches a callback that fires twice or out of turn, such as a
    // second "quant" from the index change above.
    EXPECT_EQ(calls, QStringList({"download", "cancel", "select", "delete", "remove", "quant Q8_0"}));
    // Another file's state does not touch this row.
    downloads.set("small-q8_0.bin", ModelDownloadState::queued());
    EXPECT_EQ(primary(*r), "Use");
}

TEST_F(RowTest, ProgressTexts)
{
    const struct {
        const char *what;
        std::optional<ModelDownloadState> state;
        quint64 partial;
        const char *text;
        // The bar rounds to the nearest step while the text rounds down: one byte under 3 of 10 MB
        // is 299.99 steps, so 300, yet reads "2 of 9 MB". With no total announced, the bar is full
        // once bytes have come in and empty before.
        int bar;     // of 1000, -1 when no bar shows
        // The rate counts in millions of bytes, so 2500000 gives 2.5; the sizes divide by 1 << 20.
        // A speed of zero shows no rate.
        const char *rate;
    } cases[] = {
        {"paused below one MB", std::nullopt, 512 * 1024, "Paused at 0 MB. Retry to resume.", -1, ""},
        {"paused", std::nullopt, (7ull << 20) + 5, "Paused at 7 MB. Retry to resume.", -1, ""},
        {"no partial data", std::nullopt, 0, "", -1, ""},
        {"rounded down", ModelDownloadState::downloading((3ull << 20) - 1, (10ull << 20) - 1, 0), 0, "2 of 9 MB", 300,
         ""},
        {"nothing announced", ModelDownloadState::downloading(4096, 0, 0), 0, "0 of 0 MB", 1000, ""},
        {"nothing yet", ModelDownloadState::downloading(0, 0, 2500000), 0, "0 of 0 MB", 0, "2.5 MB/s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Changing the partial size sends no signal, so it goes in before the state is set and the
        // row is built. A value of 0 overwrites what the previous case left.
        downloads.partials.insert("small-q5_0.bin", c.partial);
        downloads.set("small-q5_0.bin", c.state);
        auto r = row(twoFiles, "Q5_0", "");
        EXPECT_EQ(progress(*r), c.text);
        // A paused row has text but no bar, so the bar is checked through its own parent.
        EXPECT_EQ(r->progressBar()->parentWidget()->isHidden(), c.bar < 0);
        if (c.bar >= 0) {
            EXPECT_EQ(r->progressBar()->value(), c.bar);
        }
        EXPECT_EQ(r->rateLabel()->isHidden() ? QString() : r->rateLabel()->text(), c.rate);
        if (c.partial > 0) {
            EXPECT_EQ(primary(*r), "Download");
        }
    }
}

TEST_F(RowTest, BadgesVariantAndMetadata)
{
    CatalogModel m = catalogModel("Owner/Live-Model", "Live Model", {quantFile("live.gguf", "Q4_K", 57ull << 20)});
    m.capabilities.streaming = true;
    m.recommended = true;
    m.userAdded = true;
    m.license = "mit";
    auto r = row(m, "Q4_K", "");
    QStringList badges;
    for (QLabel *b : r->badgeLabels())
        badges << b->text();
    // The order is fixed whatever order the flags were set in: streaming, recommended, then added
    // by the user.
    EXPECT_EQ(badges, QStringList({"Live", "Recommended", "Added"}));
    // One file: no picker, the file's label instead.
    EXPECT_EQ(r->variantPicker(), nullptr);
    ASSERT_NE(r->variantLabel(), nullptr);
    EXPECT_EQ(r->variantLabel()->text(), "Q4_K \u00B7 57 MB");
    // No languages: only the attribution link.
    EXPECT_EQ(r->languagesLabel(), nullptr);
    // The licence is shown in capitals, "mit" as "MIT", while the repository keeps its own
    // spelling.
    EXPECT_EQ(r->linkButton()->text(), "Owner/Live-Model \u00B7 MIT");
    EXPECT_EQ(r->linkButton()->toolTip(), "Open Owner/Live-Model on Hugging Face");

    CatalogModel plain = twoFiles;
    plain.languages = {"en", "de", "fr", "es"};
    auto p = row(plain, "Q8_0", "");
    EXPECT_TRUE(p->badgeLabels().isEmpty());
    ASSERT_NE(p->languagesLabel(), nullptr);
    // Three languages are named and the rest counted: four give "+1".
    EXPECT_EQ(p->languagesLabel()->text(), "en, de, fr +1");
    QStringList entries;
    for (int i = 0; i < p->variantPicker()->count(); ++i)
        entries << p->variantPicker()->itemText(i);
    EXPECT_EQ(entries, QStringList({"Q5_0 \u00B7 190 MB", "Q8_0 \u00B7 264 MB"}));
    EXPECT_EQ(p->variantPicker()->currentText(), "Q8_0 \u00B7 264 MB");
    // A label the model does not have: the row works on the default file.
    auto stale = row(plain, "Q2_K", "");
    EXPECT_EQ(stale->presentation().file.filename, "small-q5_0.bin");
    EXPECT_EQ(stale->variantPicker()->currentText(), "Q5_0 \u00B7 190 MB");
}

TEST_F(RowTest, ImportedRow)
{
    install("my-model.bin", 141ll << 20);
    const LocalSpeechModel m = *store->model("my-model.bin");
    // Both rows share the counters. One only has its delete entry triggered and the other only its
    // button clicked, so 1 and 1 at the end means that neither click reached the wrong callback.
    int selected = 0;
    int deleted = 0;
    ImportedModelRow active(m, true, [&] { ++selected; }, [&] { ++deleted; });
    EXPECT_EQ(active.nameLabel()->text(), "My Model");
    // The name comes from the file name, "my-model.bin" becoming "My Model", and the size from the
    // 141 MB the file was stretched to.
    EXPECT_EQ(active.detailLabel()->text(), "Imported file \u00B7 141 MB");
    EXPECT_FALSE(active.inUseLabel()->isHidden());
    EXPECT_TRUE(active.useButton()->isHidden());
    EXPECT_EQ(menuItems(active.moreButton()), QStringList{"Delete Model"});
    active.moreButton()->menu()->actions().at(0)->trigger();

    ImportedModelRow other(m, false, [&] { ++selected; }, [&] { ++deleted; });
    EXPECT_TRUE(other.inUseLabel()->isHidden());
    other.useButton()->click();
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(deleted, 1);
}
