// The preferences' controls and values without a page: the select's filter
// and its list, the toggle's accessibility, the range's steps, the parsers,
// the language list and the live preview.

#include "preferences/PelquinPreferencesRows.h"
#include "preferences/PelquinPreferencesValues.h"
#include "preferences/PelquinSettingControls.h"
#include "preferences/PelquinSettingsPreview.h"

#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "reading/SpeechScrollView.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace {

// Keeps the order of the choices, so comparing the result checks the order as well as the
// contents.
QStringList ids(const QList<PelquinSettingChoice> &choices)
{
    QStringList result;
    for (const PelquinSettingChoice &choice : choices)
        result << choice.id;
    return result;
}

// The titles are Cyrillic and the identifiers Latin, so a query can match one without the other.
// Later checks rely on there being exactly four entries.
const QList<PelquinSettingChoice> kLanguages = {
    {QStringLiteral("de-DE"), QStringLiteral("немецкий (Германия)")},
    {QStringLiteral("en-GB"), QStringLiteral("английский (Великобритания)")},
    {QStringLiteral("en-US"), QStringLiteral("английский (США)")},
    {QStringLiteral("ru-RU"), QStringLiteral("русский (Россия)")},
};

TEST(SettingSelect, FiltersByTitleOrIdInAnyLetterCase)
{
    struct Case
    {
        QString query;
        QStringList expected;
    };
    // A match may lie anywhere in the title or the identifier, and the matches keep the order of
    // the source list. An empty query keeps everything, and one without a match gives an empty
    // list.
    const QList<Case> cases = {
        {QString(), {"de-DE", "en-GB", "en-US", "ru-RU"}},
        {QStringLiteral("НЕМЕЦ"), {"de-DE"}},
        {QStringLiteral("Английский"), {"en-GB", "en-US"}},
        {QStringLiteral("us"), {"en-US"}},      // the region part of the identifier
        {QStringLiteral("сШа"), {"en-US"}},
        {QStringLiteral(" "), {"de-DE", "en-GB", "en-US", "ru-RU"}}, // every title has a blank
        {QStringLiteral("клингонский"), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ids(PelquinSettingSelect::filtered(kLanguages, c.query)), c.expected)
            << c.query.toStdString();
}

TEST(SettingSelect, SearchShowsNothingFoundAndChoosingWritesAndCloses)
{
    // Plays the part of the stored setting: the getter reads it and the setter updates it, so the
    // field can show its own choice afterwards. The separate list of writes reveals an extra or
    // early write that the final value would hide.
    QString selection = QStringLiteral("en-US");
    QStringList writes;
    // The final true is passed only in this test, the one that expects a search field in the
    // popup.
    PelquinSettingSelect select(
        QStringLiteral("Язык распознавания"), [&] { return selection; },
        [&](const QString &id) {
            writes << id;
            selection = id;
        },
        kLanguages, true);
    select.resize(300, 42);
    select.show();
    EXPECT_EQ(select.currentTitle(), QStringLiteral("английский (США)"));
    QTest::mouseClick(&select, Qt::LeftButton);
    QFrame *popup = select.popup();
    ASSERT_NE(popup, nullptr);
    auto *search = popup->findChild<QLineEdit *>(QStringLiteral("settingSelectSearch"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Найти язык"));
    auto *list = popup->findChild<QListWidget *>(QStringLiteral("settingSelectList"));
    auto *nothing = popup->findChild<QLabel *>(QStringLiteral("settingSelectNothing"));
    search->setText(QStringLiteral("xyz"));
    // Asks whether the label would show if the popup did, so the answer does not depend on the
    // popup really being on screen.
    EXPECT_TRUE(nothing->isVisibleTo(popup));
    EXPECT_EQ(nothing->text(), QStringLiteral("Ничего не найдено"));
    EXPECT_EQ(list->count(), 0);
    search->setText(QStringLiteral("РУС"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(writes.isEmpty()); // filtering writes nothing
    // Item rectangles are in viewport coordinates, and item views take their mouse events on the
    // viewport, so the click has to go there and not to the list itself.
    const QRect row = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(writes, QStringList{QStringLiteral("ru-RU")});
    // Lets queued events run before the popup is expected to be gone.
    QCoreApplication::processEvents();
    EXPECT_EQ(select.popup(), nullptr);
    EXPECT_EQ(select.text(), QStringLiteral("русский (Россия)"));

    // Opening again starts with an empty query and the whole list.
    QTest::mouseClick(&select, Qt::LeftButton);
    ASSERT_NE(select.popup(), nullptr);
    EXPECT_TRUE(select.popup()->findChild<QLineEdit *>(QStringLiteral("settingSelectSearch"))->text().isEmpty());
    // The previous opening ended with one filtered row, so a count of 4 shows that the old query
    // was not kept.
    EXPECT_EQ(select.popup()->findChild<QListWidget *>(QStringLiteral("settingSelectList"))->count(), 4);
    select.popup()->close();
}

// The list opens right under its field, as wide as the field (never
// narrower than a readable list).
TEST(SettingSelect, TheListIsAsWideAsItsFieldAndRightUnderIt)
{
    QString selection = QStringLiteral("en-US");
    // One width on each side of the 220 minimum: a field of 480 gets a list of 480, while a field
    // of 160 gets one of 220.
    for (const int width : {480, 160}) {
        PelquinSettingSelect select(
            QStringLiteral("Язык распознавания"), [&] { return selection; }, [](const QString &) {}, kLanguages);
        select.resize(width, 42);
        select.show();
        QTest::mouseClick(&select, Qt::LeftButton);
        QFrame *popup = select.popup();
        ASSERT_NE(popup, nullptr);
        // Field and popup are compared in global coordinates because their local origins differ.
        // The top of the popup may lie from 0 to 8 pixels below the field.
        const QPoint fieldBottom = select.mapToGlobal(QPoint(0, select.height()));
        const QPoint popupTop = popup->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(popupTop.x(), fieldBottom.x()) << width;
        EXPECT_GE(popupTop.y(), fieldBottom.y()) << width;
        EXPECT_LE(popupTop.y(), fieldBottom.y() + 8) << width;
        EXPECT_EQ(popup->width(), std::max(width, 220)) << width;
        popup->close();
    }
}

TEST(SettingSelect, OpensWithTheSelectedRowCentredAndShowsAnUnknownIdAsItself)
{
    // Forty rows are far more than a list of at most 220 pixels can show, so the selected row is
    // only visible if opening scrolls to it. The identifiers equal the row numbers, so id 34 is
    // item 34.
    QList<PelquinSettingChoice> choices;
    for (int i = 0; i < 40; ++i)
        choices.append({QString::number(i), QStringLiteral("Вариант %1").arg(i)});
    QString selection = QStringLiteral("34");
    PelquinSettingSelect select(QStringLiteral("Число"), [&] { return selection; }, [](const QString &) {}, choices);
    select.resize(300, 42);
    select.show();
    QTest::mouseClick(&select, Qt::LeftButton);
    auto *list = select.popup()->findChild<QListWidget *>(QStringLiteral("settingSelectList"));
    ASSERT_NE(list, nullptr);
    EXPECT_LE(list->height(), 220);
    QCoreApplication::processEvents();
    const QRect row = list->visualItemRect(list->item(34));
    // One row height of slack, since the list may scroll by whole rows and cannot always centre
    // one exactly.
    EXPECT_NEAR(row.center().y(), list->viewport()->height() / 2, row.height());
    select.popup()->close();

    // This id is missing from the next list, which jumps from 5 to nothing higher. The field then
    // shows the raw id instead of a blank or a neighbouring title.
    selection = QStringLiteral("7");
    PelquinSettingSelect sparse(
        QStringLiteral("Число"), [&] { return selection; }, [](const QString &) {},
        {{"0", "Ноль"}, {"1", "Один"}, {"3", "Три"}, {"5", "Пять"}});
    EXPECT_EQ(sparse.currentTitle(), QStringLiteral("7"));
    sparse.show();
    QTest::mouseClick(&sparse, Qt::LeftButton);
    auto *sparseList = sparse.popup()->findChild<QListWidget *>(QStringLiteral("settingSelectList"));
    for (int i = 0; i < sparseList->count(); ++i)
        EXPECT_TRUE(sparseList->item(i)->icon().isNull()); // no row is marked
    // With no selected row to centre on, the list stays at its top.
    EXPECT_EQ(sparseList->verticalScrollBar()->value(), 0);
    sparse.popup()->close();

    // From the keyboard: the arrows move through the rows, Return chooses.
    QStringList writes;
    // The popup opens with the stored choice as its current row, so one press of Down goes from
    // "1" to "3". Starting from the first row would have ended on "1" instead.
    selection = QStringLiteral("1");
    PelquinSettingSelect keyed(
        QStringLiteral("Число"), [&] { return selection; }, [&](const QString &id) { writes << id; },
        {{"0", "Ноль"}, {"1", "Один"}, {"3", "Три"}});
    keyed.show();
    QTest::mouseClick(&keyed, Qt::LeftButton);
    auto *keyedList = keyed.popup()->findChild<QListWidget *>(QStringLiteral("settingSelectList"));
    QTest::keyClick(keyedList, Qt::Key_Down);
    QTest::keyClick(keyedList, Qt::Key_Return);
    // A single entry also proves that moving with the arrow wrote nothing; only Return did.
    EXPECT_EQ(writes, QStringList{QStringLiteral("3")});
    QCoreApplication::processEvents();
    EXPECT_EQ(keyed.popup(), nullptr);
}

TEST(SettingToggle, ClickFlipsTheValueAndAccessibilityReadsIt)
{
    // Has to come before the first query below, because Qt caches the accessible interface it
    // creates for an object.
    installPreferencesAccessibility();
    bool value = false;
    PelquinSettingToggle toggle(QStringLiteral("Разделять абзацы"), QString(), [&] { return value; },
                                [&](bool v) { value = v; });
    // The height depends on the width through text wrapping, so it is computed for the same 400
    // pixels the toggle is given.
    toggle.resize(400, toggle.heightForWidth(400));
    toggle.show();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Разделять абзацы"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Выключено"));
    EXPECT_FALSE(accessible->state().selected);
    // A click on the title flips it as well as one on the switch.
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(value);
    // The interface fetched before the click is used again, so it must read the current value and
    // not one remembered from its creation.
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Включено"));
    EXPECT_TRUE(accessible->state().selected);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(toggle.width() - 10, toggle.height() / 2));
    EXPECT_FALSE(value);
    // An empty detail still keeps its line.
    EXPECT_GT(toggle.heightForWidth(400), QFontMetrics(toggle.font()).height());
}

TEST(RangeRow, StepsRoundsAndLeavesOffGridValuesUntilMoved)
{
    struct Case
    {
        // The value is in stored units, and so are the limits and the step. The multiplier only
        // affects the shown text: 0.85 times 100 reads as 85, while the buttons still move the
        // value by 0.05.
        double value, lower, upper, step, multiplier;
        QString shown;
        // Expected values after one click, starting afresh from the case's value. Buttons add or
        // subtract a whole step without snapping to the grid, so 198 becomes 168 or 228, and 10
        // becomes 40. Where a button is disabled, its number is not checked.
        double afterMinus, afterPlus;
        bool minusEnabled, plusEnabled;
    };
    const QList<Case> cases = {
        {180, 30, 480, 30, 1, "180 слов/мин", 150, 210, true, true},
        {30, 30, 480, 30, 1, "30 слов/мин", 30, 60, false, true},
        {480, 30, 480, 30, 1, "480 слов/мин", 450, 480, true, false},
        {198, 30, 480, 30, 1, "198 слов/мин", 168, 228, true, true}, // between grid points
        {2.5, 0, 10, 1, 1, "3 слов/мин", 1.5, 3.5, true, true},      // halves away from zero
        {0.85, 0.2, 0.95, 0.05, 100, "85 слов/мин", 0.80, 0.90, true, true},
        {10, 30, 480, 30, 1, "10 слов/мин", 30, 40, false, true},    // stored below the limits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // A copy that the row changes through its setter, so the case keeps the starting value for
        // the resets below.
        double value = c.value;
        QList<double> writes;
        PelquinRangeRow row(QStringLiteral("Скорость"), [&] { return value; },
                            [&](double v) {
                                writes << v;
                                value = v;
                            },
                            c.lower, c.upper, c.step, QStringLiteral("слов/мин"), c.multiplier);
        EXPECT_TRUE(writes.isEmpty()); // showing writes nothing
        EXPECT_EQ(row.shownText(), c.shown);
        EXPECT_EQ(row.minusButton()->isEnabled(), c.minusEnabled);
        EXPECT_EQ(row.plusButton()->isEnabled(), c.plusEnabled);
        EXPECT_EQ(row.minusButton()->accessibleName(), QStringLiteral("Уменьшить: Скорость"));
        if (c.minusEnabled) {
            row.minusButton()->click();
            EXPECT_NEAR(value, c.afterMinus, 1e-9);
            // The value is put back behind the row's back, so refresh is needed for the row to
            // pick it up before the next click. Without the reset the plus check would start from
            // the result of the minus check.
            value = c.value;
            row.refresh();
        }
        if (c.plusEnabled) {
            row.plusButton()->click();
            EXPECT_NEAR(value, c.afterPlus, 1e-9);
            value = c.value;
            row.refresh();
        }
        // The slider's next move snaps to the grid from the lower bound.
        writes.clear();
        // Moves the slider the way a key press would, so the change takes the same path as user
        // input.
        row.slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        // At the upper limit the slider has nowhere to go and may write nothing, as in the case of
        // 480, so an empty list is accepted.
        if (!writes.isEmpty()) {
            // Counts steps from the lower bound: with a bound of 30 and a step of 30, a written
            // 210 gives 6. The result is compared with a tolerance because a step such as 0.05 has
            // no exact binary form.
            const double steps = (writes.last() - c.lower) / c.step;
            EXPECT_NEAR(steps, std::round(steps), 1e-9);
            EXPECT_LE(writes.last(), c.upper);
        }
    }
    // Negative halves also go away from zero; rounding halves upwards would give -2 here.
    EXPECT_EQ(PelquinPreferencesRows::shownNumber(-2.5, 1), -3);
}

TEST(PreferenceValues, ScreenIdAndDelayParsers)
{
    using PelquinPreferencesValues::parseDelay;
    using PelquinPreferencesValues::parseScreenID;
    // Zero is a valid result, so failure is an empty optional and not 0. The range is that of an
    // unsigned 32-bit number: 4294967295 passes and one more is refused. A leading plus is
    // accepted, but blanks, trailing letters and hex notation are not.
    const QList<std::pair<QString, std::optional<quint32>>> screens = {
        {"0", 0u}, {"42", 42u}, {"+42", 42u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
        {"-1", std::nullopt}, {"", std::nullopt}, {"12a", std::nullopt}, {" 12", std::nullopt}, {"0x10", std::nullopt}};
    for (const auto &[id, expected] : screens)
        EXPECT_EQ(parseScreenID(id), expected) << id.toStdString();
    // Delays are signed, so "-2" parses here although the screen parser refuses any minus. The
    // whole text has to be a number: "3s" does not count as 3.
    const QList<std::pair<QString, std::optional<int>>> delays = {
        {"0", 0}, {"3", 3}, {"-2", -2}, {"+5", 5}, {"", std::nullopt}, {"3s", std::nullopt}, {"1.5", std::nullopt}};
    for (const auto &[id, expected] : delays)
        EXPECT_EQ(parseDelay(id), expected) << id.toStdString();
}

TEST(PreferenceValues, LanguagesAreRussianNamesInRussianOrder)
{
    // The input order differs from the expected one, so a list passed through unsorted would fail.
    // Sorting by identifier would fail too, as it puts de-DE before en-US while the Russian names
    // go the other way round.
    const QList<PelquinSettingChoice> list =
        PelquinPreferencesValues::languages({QStringLiteral("ru-RU"), QStringLiteral("en-US"), QStringLiteral("de-DE"),
                                             QStringLiteral("zz-QQ"), QStringLiteral("fr-FR")});
    ASSERT_EQ(list.size(), 5);
    // Holds the titles in list order, so an index found below is the sorted position.
    QStringList titles;
    for (const PelquinSettingChoice &choice : list)
        titles << choice.title;
    // Every real locale has a Cyrillic name; the unknown one keeps its identifier.
    for (const PelquinSettingChoice &choice : list) {
        if (choice.id == QStringLiteral("zz-QQ"))
            EXPECT_EQ(choice.title, QStringLiteral("zz-QQ"));
        else
            EXPECT_TRUE(choice.title.contains(QRegularExpression(QStringLiteral("\\p{Cyrillic}"))))
                << choice.title.toStdString();
    }
    // The patterns fix only the language name and leave open what follows it, such as a region.
    // Together the three comparisons chain the four names into one order.
    EXPECT_TRUE(titles.indexOf(QRegularExpression(QStringLiteral("^английский.*"))) <
                titles.indexOf(QRegularExpression(QStringLiteral("^немецкий.*"))));
    EXPECT_TRUE(titles.indexOf(QRegularExpression(QStringLiteral("^немецкий.*"))) <
                titles.indexOf(QRegularExpression(QStringLiteral("^русский.*"))));
    EXPECT_TRUE(titles.indexOf(QRegularExpression(QStringLiteral("^русский.*"))) <
                titles.indexOf(QRegularExpression(QStringLiteral("^французский.*"))));
    // A Russian collator puts Cyrillic before Latin: the bare identifier comes last.
    EXPECT_EQ(list.last().id, QStringLiteral("zz-QQ"));

    // A title from the given list wins over the name built from the locale. With an empty list the
    // name is derived from the identifier, and an identifier that is no known language comes back
    // unchanged.
    EXPECT_EQ(PelquinPreferencesValues::language(QStringLiteral("en-US"), {{"en-US", "Из списка"}}),
              QStringLiteral("Из списка"));
    EXPECT_TRUE(PelquinPreferencesValues::language(QStringLiteral("it-IT"), {}).startsWith(QStringLiteral("итальянский")));
    EXPECT_EQ(PelquinPreferencesValues::language(QStringLiteral("qqq"), {}), QStringLiteral("qqq"));
}

TEST(SettingsPreview, LogicalSizeScaleAndOpacity)
{
    using Preview = PelquinSettingsPreview;
    // Only fullscreen looks at the screens. Pinned and floating return the given width and height
    // even though screen 22 exists. In fullscreen, id 0 and the unknown id 99 both fall back to
    // the first screen, and an empty list falls back to 1440 by 900.
    const QList<Preview::Screen> screens = {{11, QSizeF(1920, 1080)}, {22, QSizeF(2560, 1440)}};
    EXPECT_EQ(Preview::logicalSize(OverlayMode::pinned, 340, 180, 22, screens), QSizeF(340, 180));
    EXPECT_EQ(Preview::logicalSize(OverlayMode::floating, 500, 300, 22, screens), QSizeF(500, 300));
    EXPECT_EQ(Preview::logicalSize(OverlayMode::fullscreen, 340, 180, 0, screens), QSizeF(1920, 1080));
    EXPECT_EQ(Preview::logicalSize(OverlayMode::fullscreen, 340, 180, 22, screens), QSizeF(2560, 1440));
    EXPECT_EQ(Preview::logicalSize(OverlayMode::fullscreen, 340, 180, 99, screens), QSizeF(1920, 1080));
    EXPECT_EQ(Preview::logicalSize(OverlayMode::fullscreen, 340, 180, 0, {}), QSizeF(1440, 900));

    EXPECT_DOUBLE_EQ(Preview::scale(QSizeF(1000, 400), QSizeF(340, 180)), 1.0); // never enlarged
    // The width decides here. The expected 270 is the available 314 less 44, and 270/1920 is
    // smaller than what the height would allow.
    EXPECT_DOUBLE_EQ(Preview::scale(QSizeF(314, 340), QSizeF(1920, 1080)), 270.0 / 1920);
    // Here the height decides: 204 less 24 leaves 180 for a content height of 360, which gives
    // 0.5.
    EXPECT_DOUBLE_EQ(Preview::scale(QSizeF(400, 204), QSizeF(340, 360)), 180.0 / 360);
    // The space is smaller than the margins taken off it, so the available side counts as 1. The
    // scale stays positive instead of becoming zero or negative.
    EXPECT_DOUBLE_EQ(Preview::scale(QSizeF(10, 10), QSizeF(340, 180)), 1.0 / 340);

    MemoryPreferencesStore store;
    NotchSettings s(&store);
    struct Case
    {
        OverlayMode mode;
        bool transparency, glass;
        double transparencyOpacity, glassOpacity, background, expected;
    };
    // Pinned with transparency gives one minus the transparency value, 1 - 0.85 = 0.15, and
    // ignores glass. Floating with glass uses the glass opacity but no less than 0.4, so 0.15
    // becomes 0.4 and 0.55 stays; it ignores transparency. The other rows return the plain
    // background opacity.
    const QList<Case> cases = {
        {OverlayMode::pinned, false, false, 0.85, 0.15, 1.0, 1.0},
        {OverlayMode::pinned, true, false, 0.85, 0.15, 1.0, 0.15},
        {OverlayMode::pinned, false, true, 0.85, 0.15, 0.7, 0.7},
        {OverlayMode::floating, false, true, 0.85, 0.15, 1.0, 0.4},
        {OverlayMode::floating, false, true, 0.85, 0.55, 1.0, 0.55},
        {OverlayMode::floating, true, false, 0.85, 0.55, 0.6, 0.6},
        {OverlayMode::fullscreen, false, false, 0.85, 0.55, 0.9, 0.9},
    };
    // All cases share one settings object, so each pass sets all six values; one left out would
    // carry over from the previous row.
    for (const Case &c : cases) {
        s.setOverlayMode(c.mode);
        s.setOverlayTransparency(c.transparency);
        s.setFloatingGlassEffect(c.glass);
        s.setOverlayTransparencyOpacity(c.transparencyOpacity);
        s.setGlassOpacity(c.glassOpacity);
        s.setBackgroundOpacity(c.background);
        EXPECT_NEAR(Preview::backgroundOpacity(s), c.expected, 1e-9) << rawValue(c.mode).toStdString();
    }
}

TEST(SettingsPreview, SampleReadsNasheyAndCaptionsFollowTheSettings)
{
    // Declared in order of dependence: the preview uses the settings and the settings use the
    // store, so destruction in reverse order never leaves one of them with a dangling reference.
    MemoryPreferencesStore store;
    NotchSettings s(&store);
    PelquinSettingsPreview preview(s);
    preview.resize(340, 600);
    preview.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(PelquinSettingsPreview::sampleWords().size(), 21);
    SpeechScrollView *view = preview.readingView();
    ASSERT_NE(view, nullptr);
    // Fatal, because the index is used in at() right below and a negative one would be out of
    // range.
    ASSERT_GE(view->activeWordIndex(), 0);
    EXPECT_EQ(view->words().at(view->activeWordIndex()), QStringLiteral("нашей"));
    EXPECT_EQ(preview.findChild<QLabel *>(QStringLiteral("previewPresentation"))->text(), QStringLiteral("Под камерой"));
    EXPECT_EQ(preview.findChild<QLabel *>(QStringLiteral("previewSize"))->text(), QStringLiteral("340 × 180 pt"));
    EXPECT_EQ(preview.miniature()->size(), QSize(340, 180));
    EXPECT_TRUE(preview.findChild<QLabel *>(QStringLiteral("previewDetails"))->text().startsWith(QStringLiteral("20 pt · ")));

    // No events are processed between these setters and the checks, so the captions have to follow
    // the settings directly.
    s.setOverlayMode(OverlayMode::floating);
    s.setNotchWidth(655.7);
    s.setCustomFontSize(31);
    EXPECT_EQ(preview.findChild<QLabel *>(QStringLiteral("previewPresentation"))->text(), QStringLiteral("Свободное окно"));
    // The fraction is cut off, not rounded: 655.7 is shown as 655.
    EXPECT_EQ(preview.findChild<QLabel *>(QStringLiteral("previewSize"))->text(), QStringLiteral("655 × 180 pt"));
    EXPECT_TRUE(preview.findChild<QLabel *>(QStringLiteral("previewDetails"))->text().startsWith(QStringLiteral("31 pt · ")));
    EXPECT_LT(preview.currentScale(), 1.0); // 655 pt do not fit a 340 pt column
    // The view still gets the full 31 pixels although the scale is below 1, so shrinking is not
    // done through the font. The pointer dates from before the changes, so the view is updated in
    // place and not replaced.
    EXPECT_EQ(view->font().pixelSize(), 31);
    // Grabbing renders the widget at once, which runs the painting with dividers switched on; only
    // the presence of an image is checked, not its contents.
    s.setShowParagraphDividers(true);
    EXPECT_FALSE(preview.grab().isNull());
}

} // namespace
