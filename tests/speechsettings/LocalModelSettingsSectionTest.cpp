/*
 * Runs the model section of the settings against the fixture's settings object, model store and
 * scripted downloads, then reads back the status line, its dot and the model picker. Input comes
 * from outside the section: files put in the models folder, a stored file name, or download states
 * set by hand. The section must follow each of these while it is on screen. Showing it also
 * rescans the folder and may choose a model, so files and the stored name are usually prepared
 * before section() is called.
 */
#include "ModelScreensSupport.h"
#include "speechsettings/ImportedModelRow.h"
#include "speechsettings/LocalModelSettingsSection.h"
#include "speechsettings/ModelManagerSheet.h"
#include "speechsettings/ModelSymbols.h"

#include <QComboBox>
#include <QPushButton>

using namespace models_ui_test;
using models_test::waitUntil;
using Tone = LocalModelSettingsSection::StatusTone;

namespace {

class SectionTest : public ScreensFixture {
protected:
    // Returns the section already shown, and showing it can itself change the stored file name. A
    // test that needs a certain starting point sets it up first.
    std::unique_ptr<LocalModelSettingsSection> section()
    {
        auto s = std::make_unique<LocalModelSettingsSection>(*settings, context());
        s->resize(420, s->sizeHint().height());
        s->show();
        return s;
    }
    static QColor textColor(const LocalModelSettingsSection &s)
    {
        return s.statusLabel()->palette().color(QPalette::WindowText);
    }
};

} // namespace

TEST_F(SectionTest, StatusLines)
{
    // 141 << 20 is 147,848,... bytes in binary megabytes, which is why the status line reads 141
    // MB.
    install("my-model.bin", 141ll << 20);
    settings->setLocalModelFilename("my-model.bin");
    using S = ModelDownloadState;
    // Each row is the whole set of downloads at one moment. The percentage is the bytes received
    // over the bytes expected, cut down to a whole number: 427 of 1000 gives 42, and 25 + 75 of
    // 200 gives 50. Queued and verifying files raise the count but bring no bytes, so 1 of 4
    // beside them stays 25%. Dot and text colour are separate columns because a failure beside a
    // running download reddens the text while the dot keeps the accent.
    const struct {
        const char *what;
        QList<QPair<QString, S>> states;
        const char *text;
        Tone dot;
        bool red;
    } cases[] = {
        {"ready", {}, "My Model ready \u2014 141 MB", Tone::green, false},
        {"one at 42.7 %", {{"a.bin", S::downloading(427, 1000, 10)}}, "Downloading 42%", Tone::accent, false},
        {"two of equal size",
         {{"a.bin", S::downloading(25, 100, 1)}, {"b.bin", S::downloading(75, 100, 1)}},
         "Downloading 2 models \u2014 50%", Tone::accent, false},
        {"queued only", {{"a.bin", S::queued()}}, "Downloading 0%", Tone::accent, false},
        {"queued and verifying count, add nothing",
         {{"a.bin", S::queued()}, {"b.bin", S::verifying()}, {"c.bin", S::downloading(1, 4, 1)}},
         "Downloading 3 models \u2014 25%", Tone::accent, false},
        {"active beside a failure",
         {{"a.bin", S::downloading(1, 2, 1)}, {"z.bin", S::failed("Boom.")}},
         "Downloading 50%", Tone::accent, true},
        {"failures by file name",
         {{"b.bin", S::failed("b failed")}, {"a.gguf", S::failed("a failed")}},
         "a failed", Tone::red, true},
    };
    // One section serves all the cases, so each also checks that the line follows a change while
    // shown.
    auto s = section();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // States left from the case before would join the next count. keys() returns a list of its
        // own, so entries can be removed during the loop.
        for (const QString &name : downloads.states().keys())
            downloads.set(name, std::nullopt);
        // The states arrive one by one in the order written. The last case sets b.bin before
        // a.gguf and still expects "a failed", so the name decides and not the arrival.
        for (const auto &[name, state] : c.states)
            downloads.set(name, state);
        EXPECT_EQ(s->statusLabel()->text(), c.text);
        EXPECT_EQ(s->statusDot()->color(), LocalModelSettingsSection::color(c.dot));
        EXPECT_EQ(textColor(*s), c.red ? ModelSymbols::red() : ModelSymbols::secondary());
    }
    // The last case leaves two failures behind, which would redden the text in the saved picture.
    for (const QString &name : downloads.states().keys())
        downloads.set(name, std::nullopt);
    downloads.set("a.bin", S::downloading(427, 1000, 10));
    saveGrab(s.get(), "section-downloading");
}

TEST_F(SectionTest, NoModelsShowsTheHintAndKeepsTheStoredName)
{
    // No file of this name exists, and the folder holds no other model that could take its place.
    settings->setLocalModelFilename("gone.bin");
    auto s = section();
    EXPECT_TRUE(s->modelPicker()->isHidden());
    EXPECT_FALSE(s->emptyHint()->isHidden());
    EXPECT_EQ(s->emptyHint()->text(),
              "Пока нет моделей. Откройте управление моделями, чтобы загрузить одну с Hugging Face.");
    // The chosen model is gone: said so, in red, and what following does meanwhile.
    EXPECT_EQ(s->statusLabel()->text(),
              "Модели «gone.bin» больше нет в папке моделей. Пока суфлёр слушает встроенным распознаванием.");
    EXPECT_EQ(s->statusDot()->color(), ModelSymbols::red());
    EXPECT_EQ(textColor(*s), ModelSymbols::red());
    EXPECT_EQ(settings->localModelFilename(), "gone.bin");
    saveGrab(s.get(), "section-no-models");
    // An empty name means that nothing was chosen, which is no error: the dot turns from red to
    // the secondary colour.
    settings->setLocalModelFilename("");
    EXPECT_EQ(s->statusLabel()->text(), "Модель не выбрана.");
    EXPECT_EQ(s->statusDot()->color(), ModelSymbols::secondary());
}

// The chosen model deleted while the section shows (the last one, so no
// other is chosen in its place), or a chosen file that is no model: the
// status line says it at once.
TEST_F(SectionTest, ChosenModelThatGoesAwayOrIsNoModelIsReported)
{
    install("tiny.bin");
    settings->setLocalModelFilename("tiny.bin");
    auto s = section();
    EXPECT_EQ(s->statusLabel()->text(), "Tiny ready \u2014 0 MB");
    ASSERT_TRUE(QFile::remove(modelsDir + "/tiny.bin"));
    // The file was removed directly on disk, so the store learns of it only through this rescan.
    store->refresh();
    EXPECT_EQ(s->statusLabel()->text(),
              "Модели «tiny.bin» больше нет в папке моделей. Пока суфлёр слушает встроенным распознаванием.");
    EXPECT_EQ(s->statusDot()->color(), ModelSymbols::red());
    saveGrab(s.get(), "section-model-gone");

    // The name has a model's extension but the content is 4096 times the letter x, so only a look
    // at the content can tell that it is no model.
    ASSERT_TRUE(models_test::writeFile(modelsDir + "/noise.bin", QByteArray(4096, 'x')));
    store->refresh();
    settings->setLocalModelFilename("noise.bin");
    EXPECT_EQ(s->statusLabel()->text(), "Файл «noise.bin» не удалось загрузить: это не модель распознавания или она "
                                        "повреждена. Пока суфлёр слушает встроенным распознаванием.");
    EXPECT_EQ(textColor(*s), ModelSymbols::red());
}

TEST_F(SectionTest, ComingOnScreenRescansAndChoosesTheFirstModel)
{
    ASSERT_TRUE(installFile(modelsDir, "zulu.bin", 3ll << 20));
    ASSERT_TRUE(installFile(modelsDir, "Alpha-base.gguf", 2ll << 20));
    settings->setLocalModelFilename("deleted-outside.bin");
    auto s = section(); // the store has not seen the new files until the section shows
    // The stored name has no file, so the first model in name order replaces it. Alpha-base.gguf
    // wins although zulu.bin was written first.
    EXPECT_EQ(settings->localModelFilename(), "Alpha-base.gguf");
    EXPECT_EQ(s->statusLabel()->text(), "Alpha Base ready \u2014 2 MB");
    QStringList entries;
    for (int i = 0; i < s->modelPicker()->count(); ++i)
        entries << s->modelPicker()->itemText(i);
    // The prompt takes index 0, so the models start at index 1.
    EXPECT_EQ(entries, QStringList({"Выберите модель", "Alpha Base \u2014 2 MB", "Zulu \u2014 3 MB"}));
    EXPECT_EQ(s->modelPicker()->currentIndex(), 1);

    // Picking a model writes the setting.
    s->modelPicker()->setCurrentIndex(2);
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the test
    // emits it to stand for the click.
    emit s->modelPicker()->activated(2);
    EXPECT_EQ(settings->localModelFilename(), "zulu.bin");
    // "Выберите модель" stores the empty name and stays until the section shows again.
    s->modelPicker()->setCurrentIndex(0);
    emit s->modelPicker()->activated(0);
    EXPECT_EQ(settings->localModelFilename(), "");
    EXPECT_EQ(s->statusLabel()->text(), "Модель не выбрана.");
    EXPECT_EQ(s->modelPicker()->currentIndex(), 0);
    s->hide();
    s->show();
    // Being shown again counts as coming on screen, so the empty name is filled with the first
    // model once more.
    EXPECT_EQ(settings->localModelFilename(), "Alpha-base.gguf");
}

TEST_F(SectionTest, ManageButtonOpensTheLibraryOverTheSameSettings)
{
    install("tiny.bin");
    auto s = section();
    EXPECT_FALSE(s->isShowingModelManager());
    s->manageButton()->click();
    ASSERT_TRUE(s->isShowingModelManager());
    ModelManagerSheet *sheet = s->modelManager();
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_EQ(sheet->importedRows().size(), 1);
    // The sheet writes to the settings object the section reads, so the picker behind it follows
    // without the sheet being closed.
    sheet->importedRows().at(0)->useButton()->click();
    EXPECT_EQ(settings->localModelFilename(), "tiny.bin");
    EXPECT_EQ(s->modelPicker()->currentText(), "Tiny \u2014 0 MB");
    sheet->doneButton()->click();
    // The section may let go of the sheet only after the click has returned, so the test gives the
    // event loop up to two seconds.
    ASSERT_TRUE(waitUntil([&] { return !s->isShowingModelManager(); }, 2000));
}
