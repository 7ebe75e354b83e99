#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>

// The choices the prompter settings offer. Each is stored by its raw value;
// fromRawValue<E>() accepts exactly those strings (case-sensitive, whole
// string) and allCases<E>() lists the cases in declaration order.
//
// The members of each choice are free functions overloaded on the enum:
// rawValue(), label(), and where given description(), pointSize(),
// font(), color(), cssColor(), unreadOpacity(), readOpacity(), scaleX(),
// scaleY(). Inside a QWidget member, call the global ones as ::font(...).

enum class FontSizePreset { xs, sm, lg, xl };
enum class FontFamilyPreset { sans, serif, mono, dyslexia };
enum class FontColorPreset { white, yellow, green, blue, pink, orange };
enum class CueBrightness { dim, low, medium, bright };
enum class OverlayMode { pinned, floating, fullscreen };
enum class NotchDisplayMode { followMouse, fixedDisplay };
enum class ExternalDisplayMode { off, teleprompter, mirror };
enum class MirrorAxis { horizontal, vertical, both };
enum class ListeningMode { wordTracking, classic, silencePaused };
enum class SpeechEngine { apple, local };
enum class ReadingPosition { centered, nearTop };

// Cases and raw values of each choice, in declaration order.
template <typename E>
struct PresetTraits
{};

#define PELQUIN_PRESET_TRAITS(E, N)                                                                                    \
    template <>                                                                                                        \
    struct PresetTraits<E>                                                                                             \
    {                                                                                                                  \
        static const std::array<std::pair<E, const char16_t *>, N> cases;                                              \
    };
PELQUIN_PRESET_TRAITS(FontSizePreset, 4)
PELQUIN_PRESET_TRAITS(FontFamilyPreset, 4)
PELQUIN_PRESET_TRAITS(FontColorPreset, 6)
PELQUIN_PRESET_TRAITS(CueBrightness, 4)
PELQUIN_PRESET_TRAITS(OverlayMode, 3)
PELQUIN_PRESET_TRAITS(NotchDisplayMode, 2)
PELQUIN_PRESET_TRAITS(ExternalDisplayMode, 3)
PELQUIN_PRESET_TRAITS(MirrorAxis, 3)
PELQUIN_PRESET_TRAITS(ListeningMode, 3)
PELQUIN_PRESET_TRAITS(SpeechEngine, 2)
PELQUIN_PRESET_TRAITS(ReadingPosition, 2)
#undef PELQUIN_PRESET_TRAITS

template <typename E>
concept Preset = requires { PresetTraits<E>::cases; };

template <Preset E>
QList<E> allCases()
{
    QList<E> list;
    for (const auto &c : PresetTraits<E>::cases)
        list.append(c.first);
    return list;
}

// The raw value, which is also the case's id.
template <Preset E>
QString rawValue(E value)
{
    for (const auto &c : PresetTraits<E>::cases) {
        if (c.first == value)
            return QString::fromUtf16(c.second);
    }
    return {};
}

template <Preset E>
std::optional<E> fromRawValue(QStringView raw)
{
    for (const auto &c : PresetTraits<E>::cases) {
        if (raw == QStringView(c.second))
            return c.first;
    }
    return std::nullopt;
}

// English display texts.
QString label(FontSizePreset value);
QString label(FontFamilyPreset value);
QString label(FontColorPreset value);
QString label(CueBrightness value);
QString label(OverlayMode value);
QString label(NotchDisplayMode value);
QString label(ExternalDisplayMode value);
QString label(MirrorAxis value);
QString label(ListeningMode value);
QString label(SpeechEngine value);
QString label(ReadingPosition value);

QString description(OverlayMode value);
QString description(NotchDisplayMode value);
QString description(ExternalDisplayMode value);
QString description(MirrorAxis value);
QString description(ListeningMode value);
QString description(SpeechEngine value);

QString sampleText(FontFamilyPreset value);

// Text size in pt (device-independent pixels): 14, 16, 20, 24.
double pointSize(FontSizePreset value);

// The family's font at size pt. sans: the system font; serif and mono: the
// system's serif and monospaced fonts (the system font when there is none);
// dyslexia: the installed "OpenDyslexic3" (weight not applied), else the
// system font. Needs a QGuiApplication.
QFont font(FontFamilyPreset value, double size, QFont::Weight weight = QFont::DemiBold);

// Colour of the native reading views, and the CSS colour text for the web pages.
QColor color(FontColorPreset value);
QString cssColor(FontColorPreset value);

// Opacity of a cue before and after the reading passes it.
double unreadOpacity(CueBrightness value);
double readOpacity(CueBrightness value);

// Scale factors of a mirrored external display.
double scaleX(MirrorAxis value);
double scaleY(MirrorAxis value);
