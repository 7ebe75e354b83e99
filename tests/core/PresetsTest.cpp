/*
 * Checks the preset enums through the free functions that carry their data: raw strings, labels,
 * colours, scales, opacities and fonts. One typed suite runs the same string checks over each
 * listed enum, and the plain tests after it pin down exact values for chosen presets. Most loops
 * take their values from allCases, so a new enumerator is covered once it is listed there. The
 * tests share no state and can run in any order, but the font tests depend on the fonts installed
 * and need Qt's GUI application object to exist.
 */
#include "core/Presets.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QFontDatabase>
#include <QFontInfo>
#include <QSet>

#include <cmath>

namespace {

template <typename E>
class PresetEnumTest : public testing::Test
{};

using AllPresets = testing::Types<FontSizePreset, FontFamilyPreset, FontColorPreset, CueBrightness, OverlayMode,
                                  NotchDisplayMode, ExternalDisplayMode, MirrorAxis, ListeningMode, SpeechEngine,
                                  ReadingPosition>;
// An enum added to the list must have allCases, rawValue, fromRawValue and label, or the suite
// doesn't compile.
TYPED_TEST_SUITE(PresetEnumTest, AllPresets);

TYPED_TEST(PresetEnumTest, RawValuesRoundTripAndAreUnique)
{
    QSet<QString> seen;
    QSet<QString> labels;
    const QList<TypeParam> cases = allCases<TypeParam>();
    ASSERT_FALSE(cases.isEmpty());
    for (const TypeParam value : cases) {
        // Each raw value needs a lower-case letter, since one equal to its own upper case would
        // parse in the case check below.
        const QString raw = rawValue(value);
        ASSERT_FALSE(raw.isEmpty());
        EXPECT_FALSE(seen.contains(raw)) << raw.toStdString();
        seen.insert(raw);
        // An empty optional never equals a value, so a failed parse fails here too.
        EXPECT_EQ(fromRawValue<TypeParam>(raw), value) << raw.toStdString();
        // Whole string, case-sensitive.
        EXPECT_EQ(fromRawValue<TypeParam>(raw.toUpper()), std::nullopt) << raw.toStdString();
        EXPECT_EQ(fromRawValue<TypeParam>(u' ' + raw), std::nullopt);
        EXPECT_EQ(fromRawValue<TypeParam>(raw + u' '), std::nullopt);
        // No raw value may be another one plus a final character: "lg" is cut to "l", which must
        // not parse.
        EXPECT_EQ(fromRawValue<TypeParam>(raw.left(raw.size() - 1)), std::nullopt);
        const QString text = label(value);
        EXPECT_FALSE(text.isEmpty());
        labels.insert(text);
    }
    // The set drops duplicates, so two cases with the same label leave it smaller than the list.
    EXPECT_EQ(labels.size(), cases.size());
    EXPECT_EQ(fromRawValue<TypeParam>(QString()), std::nullopt);
}

TEST(Presets, ParsesExactRawValuesOnly)
{
    EXPECT_EQ(fromRawValue<FontSizePreset>(u"lg"), FontSizePreset::lg);
    EXPECT_EQ(fromRawValue<FontSizePreset>(u"LG"), std::nullopt);
    EXPECT_EQ(fromRawValue<FontSizePreset>(u" lg"), std::nullopt);
    EXPECT_EQ(fromRawValue<NotchDisplayMode>(u"fixedDisplay"), NotchDisplayMode::fixedDisplay);
    EXPECT_EQ(fromRawValue<NotchDisplayMode>(u"FixedDisplay"), std::nullopt);
}

TEST(Presets, CasesInDeclarationOrder)
{
    // QList compares element by element, so reordering the enumerators fails here even if none is
    // lost.
    EXPECT_EQ(allCases<FontColorPreset>(),
              (QList<FontColorPreset>{FontColorPreset::white, FontColorPreset::yellow, FontColorPreset::green,
                                      FontColorPreset::blue, FontColorPreset::pink, FontColorPreset::orange}));
    EXPECT_EQ(allCases<ListeningMode>(),
              (QList<ListeningMode>{ListeningMode::wordTracking, ListeningMode::classic, ListeningMode::silencePaused}));
    EXPECT_EQ(rawValue(ListeningMode::silencePaused), QString("silencePaused"));
}

// The web pages and the native views must show the same colours.
TEST(Presets, CssColorsMatchNativeColours)
{
    for (const FontColorPreset preset : allCases<FontColorPreset>()) {
        const QColor c = color(preset);
        // The rgb() text has no alpha, so a translucent colour could not match it.
        EXPECT_EQ(c.alphaF(), 1.0f);
        // White is expected in hex, the others as decimal channels. Rounding matters because the
        // channels are floats: 51 / 255 * 255 may land just below 51, and truncation would then
        // give 50.
        const QString expected = preset == FontColorPreset::white
                                     ? QStringLiteral("#ffffff")
                                     : QStringLiteral("rgb(%1,%2,%3)")
                                           .arg(std::lround(c.redF() * 255))
                                           .arg(std::lround(c.greenF() * 255))
                                           .arg(std::lround(c.blueF() * 255));
        EXPECT_EQ(cssColor(preset), expected) << rawValue(preset).toStdString();
    }
    EXPECT_EQ(color(FontColorPreset::white), QColor(255, 255, 255));
}

TEST(Presets, CarriedValues)
{
    struct { MirrorAxis axis; double x, y; } mirrors[] = {
        {MirrorAxis::horizontal, -1, 1}, {MirrorAxis::vertical, 1, -1}, {MirrorAxis::both, -1, -1}};
    for (const auto &m : mirrors) {
        EXPECT_EQ(scaleX(m.axis), m.x) << rawValue(m.axis).toStdString();
        EXPECT_EQ(scaleY(m.axis), m.y) << rawValue(m.axis).toStdString();
    }
    struct { CueBrightness b; double unread, read; } cues[] = {{CueBrightness::dim, 0.2, 0.5},
                                                                {CueBrightness::low, 0.35, 0.6},
                                                                {CueBrightness::medium, 0.5, 0.7},
                                                                {CueBrightness::bright, 0.8, 1.0}};
    for (const auto &c : cues) {
        // The comparison is exact, so a value that had passed through float would fail: 0.35f
        // widened to double is not 0.35.
        EXPECT_EQ(unreadOpacity(c.b), c.unread);
        EXPECT_EQ(readOpacity(c.b), c.read);
        EXPECT_LT(unreadOpacity(c.b), readOpacity(c.b));
    }
    EXPECT_EQ(pointSize(FontSizePreset::xs), 14);
    EXPECT_EQ(pointSize(FontSizePreset::xl), 24);
    EXPECT_EQ(label(SpeechEngine::local), QString("Local Model"));
    EXPECT_EQ(description(MirrorAxis::both), QString::fromUtf8("Flipped on both axes (rotated 180\xC2\xB0)."));
}

// The engine texts describe this computer, not another platform.
TEST(PresetTexts, SpeechEnginesNameNoOtherPlatform)
{
    // The match is case-sensitive and on whole words, so "machine" passes, and "macOS" needs its
    // own entry beside "Mac".
    static const QRegularExpression otherPlatform(QStringLiteral("\\b(Mac|macOS|Apple|Finder)\\b"));
    for (const SpeechEngine engine : allCases<SpeechEngine>()) {
        for (const QString &text : {label(engine), description(engine)}) {
            EXPECT_FALSE(text.isEmpty());
            EXPECT_FALSE(otherPlatform.match(text).hasMatch()) << text.toStdString();
        }
    }
}

TEST(PresetFonts, EveryFamilyGivesAUsableFontOfTheSize)
{
    for (const FontFamilyPreset family : allCases<FontFamilyPreset>()) {
        const QFont f = font(family, 20);
        // QFont gives -1 here when its size was set in points, so this also proves that the size
        // is set in pixels.
        EXPECT_EQ(f.pixelSize(), 20) << rawValue(family).toStdString();
        // QFontInfo describes the font Qt really matched, not the one asked for.
        EXPECT_FALSE(QFontInfo(f).family().isEmpty());
    }
    // Without a third argument the weight is DemiBold.
    EXPECT_EQ(font(FontFamilyPreset::sans, 20).weight(), QFont::DemiBold);
    EXPECT_EQ(font(FontFamilyPreset::sans, 20, QFont::Bold).weight(), QFont::Bold);
    // Sizes that cannot be drawn still give a font.
    EXPECT_EQ(font(FontFamilyPreset::sans, -5).pixelSize(), 1);
    // NaN compares false with every number, so whether a plain lower bound catches it depends on
    // the order of its operands.
    EXPECT_EQ(font(FontFamilyPreset::sans, std::nan("")).pixelSize(), 1);
}

TEST(PresetFonts, MonoIsFixedPitchAndSerifIsItsOwnDesign)
{
    const QFont mono = font(FontFamilyPreset::mono, 16);
    EXPECT_TRUE(QFontInfo(mono).fixedPitch()) << QFontInfo(mono).family().toStdString();
    EXPECT_EQ(mono.pixelSize(), 16);
    const QFont sans = font(FontFamilyPreset::sans, 16);
    const QFont serif = font(FontFamilyPreset::serif, 16);
    // With a single installed family both requests resolve to it, and there is no difference to
    // test.
    if (QFontDatabase::families().size() > 1) {
        EXPECT_NE(QFontInfo(serif).family(), QFontInfo(sans).family());
    }
}

TEST(PresetFonts, DyslexiaFallsBackToTheSystemFont)
{
    // The fallback shows only where neither family is installed; the skip leaves the test at once.
    if (QFontDatabase::hasFamily("OpenDyslexic3") || QFontDatabase::hasFamily("OpenDyslexic"))
        GTEST_SKIP() << "OpenDyslexic is installed here";
    const QFont f = font(FontFamilyPreset::dyslexia, 20);
    // Resolved families are compared, as the QFont itself may still name the absent one. Size and
    // weight must survive the fallback.
    EXPECT_EQ(QFontInfo(f).family(), QFontInfo(font(FontFamilyPreset::sans, 20)).family());
    EXPECT_EQ(f.pixelSize(), 20);
    EXPECT_EQ(f.weight(), QFont::DemiBold);
}

} // namespace
