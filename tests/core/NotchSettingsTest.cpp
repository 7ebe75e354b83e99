/*
 * Checks how NotchSettings loads, assigns and migrates its values on top of a preferences store.
 * Loading repairs what it reads in memory and leaves the store untouched; assigning writes the
 * value as given, even out of range, so the repair comes with the next model built on that store.
 * Migration is a separate call after construction, guarded by a stored flag, and createShared
 * makes it by itself. Most tests use an in-memory store whose write count shows whether anything
 * was saved; the last ones go through a real JSON file.
 */
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"

#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>

namespace {

// Reads a setting by name through Qt's meta-object, so that the tables below can name settings as
// strings and compare them as variants.
QVariant property(const NotchSettings &s, const char *name)
{
    const int index = s.metaObject()->indexOfProperty(name);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. An
    // unknown name has index -1, and reading it yields an invalid variant, so the caller's
    // comparison fails as well.
    EXPECT_GE(index, 0) << name;
    return s.metaObject()->property(index).read(&s);
}

// Every setting's default, as a fresh model on an empty store loads it.
struct Default
{
    const char *name;
    QVariant value;
};

// The rows serve the empty store and the broken settings file alike. speechLocale has no row
// because its default depends on the system locale and the resolver. Enum values go in through
// fromValue, so that the variant holds the enum's own type, as the property does.
const QList<Default> &defaults()
{
    static const QList<Default> list{
        {"notchWidth", 340.0},
        {"textAreaHeight", 180.0},
        {"fontSizePreset", QVariant::fromValue(FontSizePreset::lg)},
        {"customFontSize", 0.0},
        {"backgroundOpacity", 1.0},
        {"fontFamilyPreset", QVariant::fromValue(FontFamilyPreset::sans)},
        {"fontColorPreset", QVariant::fromValue(FontColorPreset::white)},
        {"cueColorPreset", QVariant::fromValue(FontColorPreset::white)},
        {"cueBrightness", QVariant::fromValue(CueBrightness::dim)},
        {"overlayMode", QVariant::fromValue(OverlayMode::pinned)},
        {"notchDisplayMode", QVariant::fromValue(NotchDisplayMode::followMouse)},
        {"pinnedScreenID", QVariant::fromValue(quint32(0))},
        {"floatingGlassEffect", false},
        {"glassOpacity", 0.15},
        {"overlayTransparency", false},
        {"overlayTransparencyOpacity", 0.85},
        {"followCursorWhenUndocked", false},
        {"externalDisplayMode", QVariant::fromValue(ExternalDisplayMode::off)},
        {"externalScreenID", QVariant::fromValue(quint32(0))},
        {"mirrorAxis", QVariant::fromValue(MirrorAxis::horizontal)},
        {"listeningMode", QVariant::fromValue(ListeningMode::classic)},
        {"speechEngine", QVariant::fromValue(SpeechEngine::apple)},
        {"localModelFilename", QString()},
        {"scrollSpeed", 3.0},
        {"hideFromScreenShare", true},
        {"showElapsedTime", true},
        {"keepScreenAwake", false},
        {"readingPosition", QVariant::fromValue(ReadingPosition::centered)},
        {"showParagraphDividers", false},
        {"showLastSpokenWords", true},
        {"selectedMicUID", QString()},
        {"autoNextPage", false},
        {"autoNextPageDelay", 3},
        {"fullscreenScreenID", QVariant::fromValue(quint32(0))},
        {"browserServerEnabled", false},
        {"browserServerPort", QVariant::fromValue(quint16(7373))},
        {"directorModeEnabled", false},
        {"directorServerPort", QVariant::fromValue(quint16(7575))},
    };
    return list;
}

// Stands for the voice layer's mapping to the recogniser's locales.
std::optional<QString> supportedLocale(const QString &id)
{
    // Only the start of the identifier counts, so "de_AT" becomes "de-DE" and "en_GB" becomes
    // "en-US".
    if (id.startsWith("de"))
        return QStringLiteral("de-DE");
    if (id.startsWith("en"))
        return QStringLiteral("en-US");
    // Empty means that the language is not supported, and NotchSettings then has to fall back to
    // its default.
    return std::nullopt;
}

// Holds no state: each test builds its own store, since what the store contains before loading is
// what the tests vary.
class NotchSettingsTest : public testing::Test
{};

TEST_F(NotchSettingsTest, EmptyStoreLoadsDefaultsAndWritesNothing)
{
    MemoryPreferencesStore store;
    NotchSettings settings(&store, supportedLocale);
    // The 38 rows of defaults() and speechLocale make up the 39. A property added to the class
    // fails here until this number is raised, which is the moment to give it a row in defaults().
    EXPECT_EQ(settings.metaObject()->propertyCount() - settings.metaObject()->propertyOffset(), 40); // 39 + derived
    for (const Default &d : defaults())
        EXPECT_EQ(property(settings, d.name), d.value) << d.name;
    EXPECT_EQ(settings.speechLocale(), QString("en-US"));
    EXPECT_EQ(settings.defaultLocale(), QString("en-US"));
    // Defaults stay in memory. If loading saved them, a stored value could no longer be told from
    // one nobody had chosen.
    EXPECT_EQ(store.writeCount(), 0);
}

TEST_F(NotchSettingsTest, MigrationOnAnEmptyStoreWritesExactlyItsKeys)
{
    // The store starts with one key, a saved window frame. It does not appear in the expected
    // result, so the migration has to remove it as well as write its own keys.
    MemoryPreferencesStore store(QJsonObject{{"pelquin.prompter.floatingFrame", "{{10, 20}, {400, 300}}"}});
    NotchSettings settings(&store, supportedLocale);
    settings.migrateSimpleControls();
    const QJsonObject expected{
        {"fontFamilyPreset", "sans"},
        {"fontSizePreset", "lg"},
        {"pelquin.prompter.fontSize", 0},
        {"notchWidth", 340},
        {"textAreaHeight", 180},
        {"overlayMode", "pinned"},
        {"pelquin.prompter.backgroundOpacity", 1.0},
        {"pelquin.prompter.simpleControlsV1", true},
    };
    // The whole store is compared, so one key too many fails as surely as one too few. The
    // settings the migration does not touch must not appear.
    EXPECT_EQ(store.snapshot(), expected);
    EXPECT_TRUE(store.flag("pelquin.prompter.simpleControlsV1").value_or(false));
    EXPECT_TRUE(store.value("fontFamilyPreset")->isString());

    // Once done, it never runs again.
    const int writes = store.writeCount();
    // This assignment is the one write expected after the count was taken. The second model finds
    // the flag set, so its migration neither resets 600 to 340 nor writes, and loading does not
    // write either.
    settings.setNotchWidth(600);
    NotchSettings again(&store, supportedLocale);
    again.migrateSimpleControls();
    EXPECT_EQ(again.notchWidth(), 600);
    EXPECT_EQ(store.writeCount(), writes + 1);
}

TEST_F(NotchSettingsTest, MigrationResetsTheLookButKeepsTheRest)
{
    // The first four keys belong to the look and are reset; the last three, colour, listening mode
    // and port, must come through unchanged.
    MemoryPreferencesStore store(QJsonObject{{"notchWidth", 500},
                                             {"overlayMode", "floating"},
                                             {"fontSizePreset", "xl"},
                                             {"pelquin.prompter.fontSize", 30},
                                             {"fontColorPreset", "pink"},
                                             {"listeningMode", "wordTracking"},
                                             {"browserServerPort", 8080}});
    NotchSettings settings(&store, supportedLocale);
    // Shows that the stored values were really loaded, so that the defaults found after the
    // migration come from the reset.
    EXPECT_EQ(settings.notchWidth(), 500);
    EXPECT_EQ(settings.customFontSize(), 30);
    settings.migrateSimpleControls();
    // The same model is asked again without reloading: the migration has to change the live
    // settings and not just the store.
    EXPECT_EQ(settings.notchWidth(), 340);
    EXPECT_EQ(settings.overlayMode(), OverlayMode::pinned);
    EXPECT_EQ(settings.fontSizePreset(), FontSizePreset::lg);
    EXPECT_EQ(settings.customFontSize(), 0);
    EXPECT_EQ(settings.fontColorPreset(), FontColorPreset::pink);
    EXPECT_EQ(settings.listeningMode(), ListeningMode::wordTracking);
    EXPECT_EQ(store.integer("browserServerPort"), 8080);
}

TEST_F(NotchSettingsTest, DoneMigrationWritesNothingAndKeepsValues)
{
    // The content handed to the constructor is not counted as writes, so a count of 0 below means
    // that neither loading nor the migration saved anything.
    MemoryPreferencesStore store(QJsonObject{
        {"pelquin.prompter.simpleControlsV1", true}, {"notchWidth", 500}, {"overlayMode", "floating"}});
    NotchSettings settings(&store, supportedLocale);
    settings.migrateSimpleControls();
    EXPECT_EQ(store.writeCount(), 0);
    EXPECT_EQ(settings.notchWidth(), 500);
    EXPECT_EQ(settings.overlayMode(), OverlayMode::floating);
}

// One stored value and what the setting loads as.
struct LoadCase
{
    const char *name;
    // The store's key and the property's name can differ: "pelquin.prompter.fontSize" is read as
    // customFontSize.
    const char *key;
    // A raw JSON value, so that a row can hold text, null or a list where the setting expects a
    // number.
    QJsonValue stored;
    const char *property;
    QVariant expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class NotchSettingsLoadTest : public testing::TestWithParam<LoadCase>
{};

TEST_P(NotchSettingsLoadTest, RepairsStoredValue)
{
    const LoadCase &c = GetParam();
    // The store holds just the one key, so no other setting can influence the result.
    MemoryPreferencesStore store(QJsonObject{{c.key, c.stored}});
    NotchSettings settings(&store);
    EXPECT_EQ(property(settings, c.property), c.expected) << c.name;
    // The repair is made in the model alone; the bad value stays in the store until the setting is
    // assigned.
    EXPECT_EQ(store.writeCount(), 0);
}

// Port properties are quint16, so the expected value is built with that type instead of the
// literal's int.
QVariant v(quint16 port) { return QVariant::fromValue(port); }
QVariant screen(quint32 id) { return QVariant::fromValue(id); }

// Sizes that are zero, negative or unreadable give the default, others are clamped: width 200
// becomes 310 and 5000 becomes 1600. Glass opacity has no upper bound. The delay is not clamped
// but must be one of its choices, so 2 and 4 both give 3. A port outside 1024 to 65534 gives its
// default, a screen number beyond 32 bits gives 0. Numeric text is read as a number for width and
// delay but not for background opacity. Mode names must match in case, and text is no flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotchSettingsLoadTest,
    testing::Values(
        LoadCase{"width_zero", "notchWidth", 0, "notchWidth", 340.0},
        LoadCase{"width_negative", "notchWidth", -20, "notchWidth", 340.0},
        LoadCase{"width_small", "notchWidth", 200, "notchWidth", 310.0},
        LoadCase{"width_large", "notchWidth", 5000, "notchWidth", 1600.0},
        LoadCase{"width_inside", "notchWidth", 512.5, "notchWidth", 512.5},
        LoadCase{"width_text", "notchWidth", "wide", "notchWidth", 340.0},
        LoadCase{"width_numeric_text", "notchWidth", "420", "notchWidth", 420.0},
        LoadCase{"width_null", "notchWidth", QJsonValue(QJsonValue::Null), "notchWidth", 340.0},
        LoadCase{"height_small", "textAreaHeight", 100, "textAreaHeight", 170.0},
        LoadCase{"height_large", "textAreaHeight", 900, "textAreaHeight", 850.0},
        LoadCase{"opacity_low", "pelquin.prompter.backgroundOpacity", 0.3, "backgroundOpacity", 0.55},
        LoadCase{"opacity_high", "pelquin.prompter.backgroundOpacity", 1.5, "backgroundOpacity", 1.0},
        LoadCase{"opacity_text", "pelquin.prompter.backgroundOpacity", "0.7", "backgroundOpacity", 1.0},
        LoadCase{"opacity_inside", "pelquin.prompter.backgroundOpacity", 0.7, "backgroundOpacity", 0.7},
        LoadCase{"custom_size_unclamped", "pelquin.prompter.fontSize", 300, "customFontSize", 300.0},
        LoadCase{"glass_zero", "glassOpacity", 0, "glassOpacity", 0.15},
        LoadCase{"glass_inside", "glassOpacity", 0.6, "glassOpacity", 0.6},
        LoadCase{"glass_no_upper_bound", "glassOpacity", 3.0, "glassOpacity", 3.0},
        LoadCase{"scroll_negative", "scrollSpeed", -1, "scrollSpeed", 3.0},
        LoadCase{"transparency_opacity_zero", "overlayTransparencyOpacity", 0, "overlayTransparencyOpacity", 0.85},
        LoadCase{"delay_5", "autoNextPageDelay", 5, "autoNextPageDelay", 5},
        LoadCase{"delay_0", "autoNextPageDelay", 0, "autoNextPageDelay", 0},
        LoadCase{"delay_1", "autoNextPageDelay", 1, "autoNextPageDelay", 1},
        LoadCase{"delay_2", "autoNextPageDelay", 2, "autoNextPageDelay", 3},
        LoadCase{"delay_4", "autoNextPageDelay", 4, "autoNextPageDelay", 3},
        LoadCase{"delay_6", "autoNextPageDelay", 6, "autoNextPageDelay", 3},
        LoadCase{"delay_minus_1", "autoNextPageDelay", -1, "autoNextPageDelay", 3},
        // Text reads as an integer the way the store converts it: "later" is 0.
        LoadCase{"delay_text", "autoNextPageDelay", "later", "autoNextPageDelay", 0},
        LoadCase{"delay_numeric_text", "autoNextPageDelay", "5", "autoNextPageDelay", 5},
        LoadCase{"port_1024", "browserServerPort", 1024, "browserServerPort", v(1024)},
        LoadCase{"port_65534", "browserServerPort", 65534, "browserServerPort", v(65534)},
        LoadCase{"port_1023", "browserServerPort", 1023, "browserServerPort", v(7373)},
        LoadCase{"port_65535", "browserServerPort", 65535, "browserServerPort", v(7373)},
        LoadCase{"port_0", "browserServerPort", 0, "browserServerPort", v(7373)},
        LoadCase{"port_80", "directorServerPort", 80, "directorServerPort", v(7575)},
        LoadCase{"port_huge", "directorServerPort", 1e12, "directorServerPort", v(7575)},
        LoadCase{"director_port_inside", "directorServerPort", 9000, "directorServerPort", v(9000)},
        LoadCase{"listening_exact", "listeningMode", "wordTracking", "listeningMode",
                 QVariant::fromValue(ListeningMode::wordTracking)},
        LoadCase{"listening_case", "listeningMode", "WordTracking", "listeningMode",
                 QVariant::fromValue(ListeningMode::classic)},
        LoadCase{"listening_unknown", "listeningMode", "auto", "listeningMode",
                 QVariant::fromValue(ListeningMode::classic)},
        LoadCase{"listening_number", "listeningMode", 1, "listeningMode",
                 QVariant::fromValue(ListeningMode::classic)},
        LoadCase{"notch_fixed_prefix", "notchDisplayMode", "fixed", "notchDisplayMode",
                 QVariant::fromValue(NotchDisplayMode::followMouse)},
        LoadCase{"notch_fixed", "notchDisplayMode", "fixedDisplay", "notchDisplayMode",
                 QVariant::fromValue(NotchDisplayMode::fixedDisplay)},
        LoadCase{"engine_local", "speechEngine", "local", "speechEngine", QVariant::fromValue(SpeechEngine::local)},
        LoadCase{"engine_other", "speechEngine", "Local", "speechEngine", QVariant::fromValue(SpeechEngine::apple)},
        LoadCase{"position_near_top", "readingPosition", "nearTop", "readingPosition",
                 QVariant::fromValue(ReadingPosition::nearTop)},
        LoadCase{"mirror_both", "mirrorAxis", "both", "mirrorAxis", QVariant::fromValue(MirrorAxis::both)},
        LoadCase{"cue_colour", "cueColorPreset", "orange", "cueColorPreset",
                 QVariant::fromValue(FontColorPreset::orange)},
        LoadCase{"flag_number_1", "autoNextPage", 1, "autoNextPage", true},
        LoadCase{"flag_number_0", "hideFromScreenShare", 0, "hideFromScreenShare", false},
        LoadCase{"flag_text_yes", "autoNextPage", "yes", "autoNextPage", false},
        LoadCase{"flag_text_default_true", "showElapsedTime", "no", "showElapsedTime", true},
        LoadCase{"flag_number_2", "showLastSpokenWords", 2, "showLastSpokenWords", true},
        LoadCase{"flag_true", "keepScreenAwake", true, "keepScreenAwake", true},
        LoadCase{"screen_max", "pinnedScreenID", 4294967295.0, "pinnedScreenID", screen(4294967295u)},
        LoadCase{"screen_too_big", "externalScreenID", 4294967296.0, "externalScreenID", screen(0)},
        LoadCase{"screen_negative", "fullscreenScreenID", -1, "fullscreenScreenID", screen(0)},
        LoadCase{"screen_inside", "fullscreenScreenID", 69733248, "fullscreenScreenID", screen(69733248)},
        LoadCase{"model_name", "localModelFilename", "ggml-base.bin", "localModelFilename", QString("ggml-base.bin")},
        LoadCase{"mic_number", "selectedMicUID", 42, "selectedMicUID", QString("42")},
        LoadCase{"mic_list", "selectedMicUID", QJsonArray{"x"}, "selectedMicUID", QString()}));

TEST_F(NotchSettingsTest, SpeechLocaleIsMappedToASupportedOne)
{
    // "xx_YY" is refused by the resolver, while the empty text and the list hold no usable
    // identifier. All three end at the default, which is "en-US" here.
    struct { QJsonValue stored; const char *expected; } cases[] = {
        {"de_AT", "de-DE"}, {"en_GB", "en-US"}, {"xx_YY", "en-US"}, {"", "en-US"}, {QJsonArray{}, "en-US"}};
    for (const auto &c : cases) {
        MemoryPreferencesStore store(QJsonObject{{"speechLocale", c.stored}});
        EXPECT_EQ(NotchSettings(&store, supportedLocale).speechLocale(), QString(c.expected)) << c.expected;
    }
    // Without a resolver, identifiers are kept as they are.
    MemoryPreferencesStore store(QJsonObject{{"speechLocale", "fr_FR"}});
    // The identifier also keeps its underscore: without a resolver there is nothing to turn it
    // into the recogniser's form.
    EXPECT_EQ(NotchSettings(&store).speechLocale(), QString("fr_FR"));
}

// A desktop whose language has no recognition model (Russian, with only the
// US English model installed) defaults to the fallback language, so voice
// following works without a setting; the user's own locale is kept only
// when nothing at all is supported.
TEST_F(NotchSettingsTest, DefaultLocaleFallsBackWhenTheDesktopLanguageHasNoModel)
{
    // Two ways a fallback can answer: with a language, or with nothing because no model is there
    // at all.
    const NotchSettings::LocaleFallback english = [] { return std::optional<QString>(QStringLiteral("en-US")); };
    const NotchSettings::LocaleFallback none = [] { return std::optional<QString>(); };
    const struct
    {
        const char *system;
        bool resolver;
        // Null stands for no fallback function, which is not the same as one that returns nothing.
        // Both must leave the system's own locale in place, as the two "ru_RU" rows show.
        const NotchSettings::LocaleFallback *fallback;
        const char *expected;
    } cases[] = {
        {"ru_RU", true, &english, "en-US"},  {"ru_RU", true, nullptr, "ru_RU"}, {"ru_RU", true, &none, "ru_RU"},
        {"de_AT", true, &english, "de-DE"},  {"C", true, &english, "en-US"},    {"", true, &english, "en-US"},
        {"uk_UA", false, &english, "uk_UA"}, {"C", false, nullptr, "en_US"},
    };
    // The resolver is asked first: "de_AT" gives "de-DE" although a fallback is there. The
    // fallback counts only once a resolver has refused, so "uk_UA" without a resolver stays. "C"
    // names no language and is taken as "en_US", which the last row shows unmapped.
    for (const auto &c : cases) {
        // Both branches need the same type for the conditional; an empty function stands for no
        // resolver.
        const NotchSettings::LocaleResolver resolver =
            c.resolver ? NotchSettings::LocaleResolver(supportedLocale) : NotchSettings::LocaleResolver();
        EXPECT_EQ(NotchSettings::defaultLocale(QString::fromLatin1(c.system), resolver,
                                               c.fallback ? *c.fallback : NotchSettings::LocaleFallback()),
                  QString::fromLatin1(c.expected))
            << c.system;
    }
    // A stored locale no model supports loads as the default.
    MemoryPreferencesStore store(QJsonObject{{"speechLocale", "ru_RU"}});
    // Refusal by the resolver leads a stored locale down the same path as an unset one. Keeping
    // "ru_RU" would leave the model with a language that nothing can recognise.
    EXPECT_EQ(NotchSettings(&store, supportedLocale, english).speechLocale(), QString("en-US"));
}

TEST_F(NotchSettingsTest, AssignmentStoresAlwaysAndNotifiesOnlyOnChange)
{
    MemoryPreferencesStore store;
    NotchSettings settings(&store, supportedLocale);
    QSignalSpy width(&settings, &NotchSettings::notchWidthChanged);
    QSignalSpy mode(&settings, &NotchSettings::listeningModeChanged);

    // The default is assigned over itself: no signal, since nothing changes, but the key now
    // exists in the store.
    settings.setNotchWidth(340);
    EXPECT_EQ(width.count(), 0);
    EXPECT_EQ(store.number("notchWidth"), 340);
    settings.setNotchWidth(2000); // not clamped on assignment
    EXPECT_EQ(width.count(), 1);
    EXPECT_EQ(settings.notchWidth(), 2000);
    EXPECT_EQ(store.number("notchWidth"), 2000);
    // The first call goes from 2000 to NaN, the second from NaN to NaN. Both count as changes,
    // which makes three signals with the one before.
    settings.setNotchWidth(std::nan("")); // NaN never equals: notifies
    settings.setNotchWidth(std::nan(""));
    EXPECT_EQ(width.count(), 3);

    settings.setListeningMode(ListeningMode::classic);
    EXPECT_EQ(mode.count(), 0);
    // Enums are stored by name, the form in which loading looks them up.
    EXPECT_EQ(store.string("listeningMode"), QString("classic"));
    settings.setListeningMode(ListeningMode::wordTracking);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_EQ(store.string("listeningMode"), QString("wordTracking"));

    // The largest 32-bit value: carried through a signed 32-bit integer it would be stored as -1,
    // and load as 0.
    settings.setPinnedScreenID(4294967295u);
    EXPECT_EQ(store.integer("pinnedScreenID"), 4294967295LL); // zero-extended
    // Below the range that loading accepts, yet stored as given; the next model turns it into
    // 7373.
    settings.setBrowserServerPort(80);
    EXPECT_EQ(store.integer("browserServerPort"), 80);
    settings.setAutoNextPage(true);
    EXPECT_EQ(store.flag("autoNextPage"), true);
    settings.setSelectedMicUID("usb-mic");
    EXPECT_EQ(store.string("selectedMicUID"), QString("usb-mic"));

    // What was assigned out of range is repaired at the next load.
    settings.setGlassOpacity(0);
    EXPECT_EQ(store.number("glassOpacity"), 0);
    // A second model on the same store plays the part of the next start of the program.
    NotchSettings next(&store, supportedLocale);
    EXPECT_EQ(next.glassOpacity(), 0.15);
    EXPECT_EQ(next.browserServerPort(), 7373);
    EXPECT_EQ(next.listeningMode(), ListeningMode::wordTracking);
    EXPECT_EQ(next.pinnedScreenID(), 4294967295u);
    EXPECT_EQ(next.notchWidth(), 340); // NaN is stored as null and reads as missing
}

TEST_F(NotchSettingsTest, FontSizePresetResetsCustomSizeEvenWithoutChange)
{
    // Only the custom size is stored, so the preset loads as its default, lg. Assigning lg below
    // is therefore no change of preset.
    MemoryPreferencesStore store(QJsonObject{{"pelquin.prompter.fontSize", 30}});
    NotchSettings settings(&store, supportedLocale);
    QSignalSpy preset(&settings, &NotchSettings::fontSizePresetChanged);
    QSignalSpy custom(&settings, &NotchSettings::customFontSizeChanged);
    QSignalSpy effective(&settings, &NotchSettings::effectiveFontSizeChanged);
    // A custom size above zero wins over the preset, whose own size would be 20.
    EXPECT_EQ(settings.effectiveFontSize(), 30);

    // The preset stays the same, so its signal is silent. The custom size still drops from 30 to
    // 0, which takes the effective size from 30 to 20. Returning early on an equal preset would
    // leave the custom size in force, and choosing lg would seem to do nothing.
    settings.setFontSizePreset(FontSizePreset::lg);
    EXPECT_EQ(preset.count(), 0);
    EXPECT_EQ(custom.count(), 1);
    EXPECT_EQ(effective.count(), 1);
    EXPECT_EQ(settings.customFontSize(), 0);
    EXPECT_EQ(store.string("fontSizePreset"), QString("lg"));
    EXPECT_EQ(store.number("pelquin.prompter.fontSize"), 0);
    EXPECT_EQ(settings.effectiveFontSize(), 20);

    // The custom size is already 0 here, so the effective size follows the preset alone, from 20
    // to 24, and is announced once more.
    settings.setFontSizePreset(FontSizePreset::xl);
    EXPECT_EQ(preset.count(), 1);
    EXPECT_EQ(effective.count(), 2);
    EXPECT_EQ(settings.effectiveFontSize(), 24);
}

TEST_F(NotchSettingsTest, EffectiveFontSize)
{
    // A custom size above zero is clamped to 14 to 64: 10 gives 14 and 100 gives 64. Zero or less
    // means none is set, and the preset decides: lg gives 20, xs gives 14.
    struct { double custom; FontSizePreset preset; double expected; } cases[] = {
        {10, FontSizePreset::lg, 14}, {40, FontSizePreset::lg, 40}, {100, FontSizePreset::lg, 64},
        {0, FontSizePreset::lg, 20},  {-3, FontSizePreset::lg, 20}, {0, FontSizePreset::xs, 14},
        {14, FontSizePreset::xl, 14}, {64, FontSizePreset::xs, 64}};
    MemoryPreferencesStore store;
    NotchSettings settings(&store, supportedLocale);
    for (const auto &c : cases) {
        // The preset has to come first, because assigning it sets the custom size back to 0. The
        // other way round, the row with 40 would give 20.
        settings.setFontSizePreset(c.preset);
        settings.setCustomFontSize(c.custom);
        EXPECT_EQ(settings.effectiveFontSize(), c.expected) << c.custom;
        // Pixel sizes of a QFont are whole numbers, hence the rounding.
        EXPECT_EQ(settings.font().pixelSize(), std::lround(c.expected));
    }
    settings.setFontFamilyPreset(FontFamilyPreset::mono);
    EXPECT_EQ(settings.font().weight(), QFont::DemiBold);
}

TEST_F(NotchSettingsTest, SideEffectsRunAtEveryAssignment)
{
    MemoryPreferencesStore store;
    NotchSettings settings(&store, supportedLocale);
    // The Assigned signals drive side effects and fire at each assignment; the Changed signal is
    // watched beside them to show the difference.
    QSignalSpy browser(&settings, &NotchSettings::browserServerEnabledAssigned);
    QSignalSpy director(&settings, &NotchSettings::directorModeEnabledAssigned);
    QSignalSpy awake(&settings, &NotchSettings::keepScreenAwakeAssigned);
    QSignalSpy browserChanged(&settings, &NotchSettings::browserServerEnabledChanged);

    // The value is already stored when the side effect runs.
    bool storedAtSignal = false;
    // The slot runs directly inside the setter, so it sees the store as it is at the moment of the
    // signal. Were the signal sent before the write, the flag would still be absent and read as
    // false.
    QObject::connect(&settings, &NotchSettings::browserServerEnabledAssigned, &settings,
                     [&] { storedAtSignal = store.flag("browserServerEnabled").value_or(false); });
    // The same value twice: two Assigned signals, but one Changed signal for the step from false
    // to true.
    settings.setBrowserServerEnabled(true);
    settings.setBrowserServerEnabled(true);
    EXPECT_TRUE(storedAtSignal);
    // ASSERT, because the next check reads the second entry, which must exist. In at(1).at(0) the
    // first index picks the emission and the second its argument.
    ASSERT_EQ(browser.count(), 2);
    EXPECT_EQ(browser.at(1).at(0).toBool(), true);
    EXPECT_EQ(browserChanged.count(), 1);

    // False is already the default, so this changes nothing, and the side effect still has to run.
    settings.setDirectorModeEnabled(false);
    settings.setKeepScreenAwake(false);
    settings.setKeepScreenAwake(true);
    EXPECT_EQ(director.count(), 1);
    ASSERT_EQ(awake.count(), 2);
    EXPECT_EQ(awake.at(0).at(0).toBool(), false);
    EXPECT_EQ(awake.at(1).at(0).toBool(), true);
}

TEST_F(NotchSettingsTest, BrokenSettingsFileLoadsDefaultsAndIsReplacedWhole)
{
    QTemporaryDir dir;
    // The inner block destroys the QFile, which closes it and writes its buffer out, before the
    // store opens the same path.
    const QString path = dir.filePath("preferences.json");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text breaks off inside a string, so nothing in it can be parsed. The width of 500,
        // though complete in itself, must not be salvaged either.
        f.write("{\"notchWidth\": 500, \"overlayMode\": \"floa");
    }
    JsonPreferencesStore store(path);
    NotchSettings settings(&store, supportedLocale);
    settings.migrateSimpleControls();
    // The migration has already run, but the values it writes are the defaults, so the same table
    // still holds.
    for (const Default &d : defaults())
        EXPECT_EQ(property(settings, d.name), d.value) << d.name;
    // The broken file is kept under another path, which the store reports, and is not lost when a
    // new one is written.
    EXPECT_FALSE(store.setAsidePath().isEmpty());

    settings.setListeningMode(ListeningMode::wordTracking);
    // An empty result means that writing succeeded. The flush is needed before the file is read
    // back, as assignments need not reach the disk at once.
    EXPECT_EQ(store.flush(), std::nullopt);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonObject written = QJsonDocument::fromJson(f.readAll(), &error).object();
    // The file must now parse from start to end, with nothing of the broken text left in it.
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(written.value("listeningMode").toString(), QString("wordTracking"));
    // The migration's flag was set before this flush and has to be in the file too; otherwise the
    // migration would run again at the next start and reset the look.
    EXPECT_EQ(written.value("pelquin.prompter.simpleControlsV1").toBool(), true);
}

TEST_F(NotchSettingsTest, WrongTypesInTheSettingsFileLoadAsDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // This file parses, but most of its values have the wrong type or range. The migration
        // flag is set so that the call below leaves the settings alone; a reset would hide how the
        // width, height and mode were loaded.
        f.write(R"({"pelquin.prompter.simpleControlsV1": true,
                    "notchWidth": "very wide", "textAreaHeight": [1], "fontSizePreset": 3,
                    "pelquin.prompter.backgroundOpacity": "0.9", "hideFromScreenShare": "false",
                    "autoNextPageDelay": 2.5, "browserServerPort": {"port": 8000}, "cueBrightness": null,
                    "overlayMode": "Floating", "scrollSpeed": 1e308, "directorServerPort": 70000})");
    }
    JsonPreferencesStore store(path);
    NotchSettings settings(&store, supportedLocale);
    settings.migrateSimpleControls();
    EXPECT_EQ(settings.notchWidth(), 340);
    EXPECT_EQ(settings.textAreaHeight(), 180);
    EXPECT_EQ(settings.fontSizePreset(), FontSizePreset::lg);
    EXPECT_EQ(settings.backgroundOpacity(), 1.0);
    // The text "false" is not taken for the flag false. It is unreadable as a flag, so the
    // default, true, stands.
    EXPECT_EQ(settings.hideFromScreenShare(), true);
    EXPECT_EQ(settings.autoNextPageDelay(), 3);
    EXPECT_EQ(settings.browserServerPort(), 7373);
    EXPECT_EQ(settings.cueBrightness(), CueBrightness::dim);
    EXPECT_EQ(settings.overlayMode(), OverlayMode::pinned);
    // Scroll speed has no upper bound at loading, so even this value is kept.
    EXPECT_EQ(settings.scrollSpeed(), 1e308);
    EXPECT_EQ(settings.directorServerPort(), 7575);
    // Wrong values are repaired one by one; only a file that cannot be parsed is set aside.
    EXPECT_TRUE(store.setAsidePath().isEmpty());
}

// The one instance runs on the account's store with the resolver handed in, and
// migrates the store at creation.
TEST(NotchSettingsShared, UsesTheSettingsFileAndMigratesOnce)
{
    // The settings file of this test process, written before first use.
    {
        // A store made without a path uses the process's own settings file. It ends with this
        // block, before userPreferences() is first called, so the shared store finds both values
        // when it loads.
        JsonPreferencesStore file;
        file.setInteger(QStringLiteral("notchWidth"), 800);
        file.setString(QStringLiteral("listeningMode"), QStringLiteral("silencePaused"));
    }
    PreferencesStore &store = userPreferences();
    // Loads the file and migrates in one call, after which shared() returns this same object.
    NotchSettings &shared = NotchSettings::createShared(supportedLocale);
    EXPECT_EQ(&shared, &NotchSettings::shared());
    EXPECT_EQ(shared.speechLocale(), QString("en-US")); // the resolver handed in maps the C locale's en_US
    // The two values tell the steps apart: 800 was reset by the migration, while the listening
    // mode below can only have come from the file.
    EXPECT_EQ(shared.notchWidth(), 340);
    EXPECT_EQ(shared.listeningMode(), ListeningMode::silencePaused);
    EXPECT_EQ(store.flag("pelquin.prompter.simpleControlsV1"), true);
    // The shared model and other callers of userPreferences() use one store object, so neither can
    // overwrite the other's values with an older copy.
    EXPECT_EQ(&NotchSettings::defaults(), &store);
    shared.setScrollSpeed(4.5);
    EXPECT_EQ(store.number("scrollSpeed"), 4.5);
    // Without the flush, the fresh store below, which reads the file on its own, might not yet
    // find the new speed.
    EXPECT_EQ(store.flush(), std::nullopt);
    EXPECT_EQ(JsonPreferencesStore().number("scrollSpeed"), 4.5);
}

} // namespace
