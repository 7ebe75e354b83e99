/*
 * Holds what each prompter setting stands for: its raw value, display texts, size, font, colour,
 * opacity or scale. The raw-value tables are searched by the templates in Presets.h, while pick()
 * indexes a bare list of texts by the enum's number, so those lists must follow declaration order.
 * The switches are each followed by a return that covers a number outside the enum. font() is the
 * one function whose answer depends on the machine, since it asks Qt which fonts are installed.
 */
#include "core/Presets.h"

#include "platform/Numeric.h"

#include <QFontDatabase>
#include <QFontInfo>

// Defines the static table that the header declares. There is no template<> because a member of an
// explicit specialisation is defined like that of an ordinary class. N must equal the header's
// count or this does not compile; too few pairs do compile and leave slots holding the first case
// with a null text.
#define PELQUIN_CASES(E, N) const std::array<std::pair<E, const char16_t *>, N> PresetTraits<E>::cases

// The outer braces belong to std::array, the next ones to the C array inside it. These strings are
// what gets stored: after a change to one, fromRawValue() returns nullopt for settings saved under
// the old spelling.
PELQUIN_CASES(FontSizePreset, 4){
    {{FontSizePreset::xs, u"xs"}, {FontSizePreset::sm, u"sm"}, {FontSizePreset::lg, u"lg"}, {FontSizePreset::xl, u"xl"}}};
PELQUIN_CASES(FontFamilyPreset, 4){{{FontFamilyPreset::sans, u"sans"},
                                    {FontFamilyPreset::serif, u"serif"},
                                    {FontFamilyPreset::mono, u"mono"},
                                    {FontFamilyPreset::dyslexia, u"dyslexia"}}};
PELQUIN_CASES(FontColorPreset, 6){{{FontColorPreset::white, u"white"},
                                   {FontColorPreset::yellow, u"yellow"},
                                   {FontColorPreset::green, u"green"},
                                   {FontColorPreset::blue, u"blue"},
                                   {FontColorPreset::pink, u"pink"},
                                   {FontColorPreset::orange, u"orange"}}};
PELQUIN_CASES(CueBrightness, 4){{{CueBrightness::dim, u"dim"},
                                 {CueBrightness::low, u"low"},
                                 {CueBrightness::medium, u"medium"},
                                 {CueBrightness::bright, u"bright"}}};
PELQUIN_CASES(OverlayMode, 3){
    {{OverlayMode::pinned, u"pinned"}, {OverlayMode::floating, u"floating"}, {OverlayMode::fullscreen, u"fullscreen"}}};
PELQUIN_CASES(NotchDisplayMode, 2){
    {{NotchDisplayMode::followMouse, u"followMouse"}, {NotchDisplayMode::fixedDisplay, u"fixedDisplay"}}};
PELQUIN_CASES(ExternalDisplayMode, 3){{{ExternalDisplayMode::off, u"off"},
                                       {ExternalDisplayMode::teleprompter, u"teleprompter"},
                                       {ExternalDisplayMode::mirror, u"mirror"}}};
PELQUIN_CASES(MirrorAxis, 3){
    {{MirrorAxis::horizontal, u"horizontal"}, {MirrorAxis::vertical, u"vertical"}, {MirrorAxis::both, u"both"}}};
PELQUIN_CASES(ListeningMode, 3){{{ListeningMode::wordTracking, u"wordTracking"},
                                 {ListeningMode::classic, u"classic"},
                                 {ListeningMode::silencePaused, u"silencePaused"}}};
PELQUIN_CASES(SpeechEngine, 2){{{SpeechEngine::apple, u"apple"}, {SpeechEngine::local, u"local"}}};
PELQUIN_CASES(ReadingPosition, 2){{{ReadingPosition::centered, u"centered"}, {ReadingPosition::nearTop, u"nearTop"}}};

#undef PELQUIN_CASES

namespace {

// Text of case `value` from a table in declaration order.
template <typename E, std::size_t N>
QString pick(E value, const char16_t *const (&texts)[N])
{
    // The cast is to an unsigned type, so a negative number turns huge and fails the same test as
    // one past the end; both give a null string. N comes from the braced list at the call, so an
    // enum case added without a text still compiles and shows up empty. ListeningMode::classic is
    // 1 and picks the second text.
    const auto index = static_cast<std::size_t>(value);
    return index < N ? QString::fromUtf16(texts[index]) : QString();
}

} // namespace

QString label(FontSizePreset v) { return pick(v, {u"XS", u"SM", u"LG", u"XL"}); }
QString label(FontFamilyPreset v) { return pick(v, {u"Sans", u"Serif", u"Mono", u"Dyslexia"}); }
QString label(FontColorPreset v) { return pick(v, {u"White", u"Yellow", u"Green", u"Blue", u"Pink", u"Orange"}); }
QString label(CueBrightness v) { return pick(v, {u"Dim", u"Low", u"Medium", u"Bright"}); }
QString label(OverlayMode v) { return pick(v, {u"Pinned to Notch", u"Floating Window", u"Fullscreen"}); }
QString label(NotchDisplayMode v) { return pick(v, {u"Follow Mouse", u"Fixed Display"}); }
QString label(ExternalDisplayMode v) { return pick(v, {u"Off", u"Teleprompter", u"Mirror"}); }
QString label(MirrorAxis v) { return pick(v, {u"Horizontal", u"Vertical", u"Both"}); }
// silencePaused is shown as "Voice-Activated": display texts are independent of raw values, so
// rewording one leaves stored settings valid.
QString label(ListeningMode v) { return pick(v, {u"Word Tracking", u"Classic", u"Voice-Activated"}); }
QString label(SpeechEngine v) { return pick(v, {u"System Speech", u"Local Model"}); }
QString label(ReadingPosition v) { return pick(v, {u"Centered", u"Near Top"}); }

QString description(OverlayMode v)
{
    return pick(v, {u"Anchored below the notch at the top of your screen.",
                    u"A draggable window you can place anywhere. Always on top.",
                    u"Fullscreen teleprompter on the selected display. Press Esc to stop."});
}

QString description(NotchDisplayMode v)
{
    return pick(v, {u"The notch moves to whichever display your mouse is on.",
                    u"The notch stays on the selected display."});
}

QString description(ExternalDisplayMode v)
{
    return pick(v, {u"No external display output.", u"Fullscreen teleprompter on the selected display.",
                    u"Horizontally flipped for use with a prompter mirror rig."});
}

QString description(MirrorAxis v)
{
    return pick(v, {u"Flipped left-to-right. Standard for prompter mirror rigs.", u"Flipped top-to-bottom.",
                    u"Flipped on both axes (rotated 180\u00B0)."});
}

QString description(ListeningMode v)
{
    return pick(v, {u"Tracks each word you say and highlights it in real time.",
                    u"Auto-scrolls at a constant speed. No microphone needed.",
                    u"Scrolls while you speak, pauses when you're silent."});
}

QString description(SpeechEngine v)
{
    return pick(v, {u"Uses the system's speech recognition (PocketSphinx) on this computer.",
                    u"Runs a custom speech model on this computer. Audio never leaves the device."});
}

QString sampleText(FontFamilyPreset) { return QStringLiteral("Aa"); }

double pointSize(FontSizePreset v)
{
    switch (v) {
    case FontSizePreset::xs: return 14;
    case FontSizePreset::sm: return 16;
    case FontSizePreset::lg: return 20;
    case FontSizePreset::xl: return 24;
    }
    return 20;
}

namespace {

// The font's own release names its family "OpenDyslexic3"; Debian's
// fonts-opendyslexic names it "OpenDyslexic".
const QString kDyslexiaFamilies[] = {QStringLiteral("OpenDyslexic3"), QStringLiteral("OpenDyslexic")};

// QFont::setPixelSize() takes an int above zero, so the double is rounded and bounded first.
void setSize(QFont &font, double size)
{
    // Sizes are in device-independent pixels.
    font.setPixelSize(pelquin::checkedRound(size, 1, 4096, 1));
}

QFont systemFont(double size, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    setSize(f, size);
    f.setWeight(weight);
    return f;
}

// A generic family ("serif", "monospace") as fontconfig resolves it, when
// the result really has that design; nullopt otherwise.
std::optional<QFont> designFont(const QFont &base, const QString &generic, QFont::StyleHint hint, bool fixedPitch)
{
    QFont f(base);
    f.setFamilies({generic});
    f.setStyleHint(hint);
    // A QFont is only a request; QFontInfo tells which installed font it resolves to, so both
    // tests below judge the result and not the name asked for.
    const QFontInfo info(f);
    if (fixedPitch && !info.fixedPitch())
        return std::nullopt;
    // The same family as the system font means there is no separate serif design. If base resolves
    // to "DejaVu Sans", a "serif" request that also ends there is refused, while one that ends at
    // "DejaVu Serif" is kept.
    if (!fixedPitch && info.family() == QFontInfo(base).family())
        return std::nullopt;
    return f;
}

} // namespace

QFont font(FontFamilyPreset value, double size, QFont::Weight weight)
{
    const QFont base = systemFont(size, weight);
    switch (value) {
    case FontFamilyPreset::sans:
        return base;
    case FontFamilyPreset::serif:
        return designFont(base, QStringLiteral("serif"), QFont::Serif, false).value_or(base);
    case FontFamilyPreset::mono: {
        if (auto f = designFont(base, QStringLiteral("monospace"), QFont::Monospace, true))
            return *f;
        // Second try for mono: Qt's fixed-pitch system font. It comes with its own size and
        // weight, so both are set again.
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        setSize(fixed, size);
        fixed.setWeight(weight);
        return fixed;
    }
    case FontFamilyPreset::dyslexia:
        // The first installed name wins. The font is built from the family name and not from base,
        // which is why the weight is not carried over.
        for (const QString &family : kDyslexiaFamilies) {
            if (QFontDatabase::hasFamily(family)) {
                QFont f(family);
                setSize(f, size);
                return f;
            }
        }
        // No rounded system design exists here: the system font it is.
        return base;
    }
    return base;
}

QColor color(FontColorPreset v)
{
    switch (v) {
    case FontColorPreset::white: return QColor(Qt::white);
    case FontColorPreset::yellow: return QColor::fromRgbF(1.0f, 0.84f, 0.04f);
    case FontColorPreset::green: return QColor::fromRgbF(0.2f, 0.84f, 0.29f);
    case FontColorPreset::blue: return QColor::fromRgbF(0.31f, 0.55f, 1.0f);
    case FontColorPreset::pink: return QColor::fromRgbF(1.0f, 0.38f, 0.57f);
    case FontColorPreset::orange: return QColor::fromRgbF(1.0f, 0.62f, 0.04f);
    }
    return QColor(Qt::white);
}

QString cssColor(FontColorPreset v)
{
    // Keep in step with color(), case by case: each channel is the fraction there times 255,
    // rounded. For yellow, 0.84 * 255 = 214.2 gives 214 and 0.04 * 255 = 10.2 gives 10.
    return pick(v, {u"#ffffff", u"rgb(255,214,10)", u"rgb(51,214,74)", u"rgb(79,140,255)", u"rgb(255,97,145)",
                    u"rgb(255,158,10)"});
}

// Each value lies below the readOpacity() of the same case, so a cue gets stronger once it has
// been read: dim goes from 0.2 to 0.5, bright from 0.8 to 1.0.
double unreadOpacity(CueBrightness v)
{
    switch (v) {
    case CueBrightness::dim: return 0.2;
    case CueBrightness::low: return 0.35;
    case CueBrightness::medium: return 0.5;
    case CueBrightness::bright: return 0.8;
    }
    return 0.2;
}

double readOpacity(CueBrightness v)
{
    switch (v) {
    case CueBrightness::dim: return 0.5;
    case CueBrightness::low: return 0.6;
    case CueBrightness::medium: return 0.7;
    case CueBrightness::bright: return 1.0;
    }
    return 0.5;
}

// -1 flips an axis, 1 leaves it. Each function tests for the one case that leaves its axis alone,
// so both is flipped in each: horizontal gives (-1, 1), vertical (1, -1) and both (-1, -1), a turn
// by 180 degrees.
double scaleX(MirrorAxis v) { return v == MirrorAxis::vertical ? 1 : -1; }
double scaleY(MirrorAxis v) { return v == MirrorAxis::horizontal ? 1 : -1; }
