/*
 * Loads the settings from a PreferencesStore, keeps them in fields, and saves and announces
 * changes. The constructor reads each key once, replacing values it cannot use with defaults, and
 * neither emits signals nor writes back. Later changes go through the setters, which hand their
 * field, key and signal to assign(); that updates the field, emits, and saves through the write()
 * overload for the type. Only the session listening mode bypasses this path and is not saved. Most
 * callers share one instance: createShared() has to run before the first shared() if a locale
 * resolver is wanted, since shared() otherwise creates the instance without one.
 */
#include "core/NotchSettings.h"

#include "platform/PreferencesStore.h"

#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

// Window sizes: a positive stored value is clamped, anything else (missing,
// zero, negative, unreadable) takes the default.
double positiveClamped(double stored, double lo, double hi, double fallback)
{
    // The comparison is false for NaN too, so NaN takes the fallback and never reaches std::clamp.
    // With limits 300 and 500, a stored 900 gives 500 and a stored -5 gives the fallback, not 300.
    return stored > 0 ? std::clamp(stored, lo, hi) : fallback;
}

// For settings where zero means nothing was chosen. There is no upper limit here: any positive
// number is taken as stored.
double positiveOr(double stored, double fallback)
{
    return stored > 0 ? stored : fallback;
}

// A screen number that does not fit 32 bits names no screen.
quint32 screenID(qint64 stored)
{
    // The range is checked before the cast, because narrowing wraps: 4294967297 would become
    // screen 1. It gives 0 instead, as does any negative number.
    return stored >= 0 && stored <= qint64(std::numeric_limits<quint32>::max()) ? quint32(stored) : 0;
}

// Accepts 1024 to 65534, both included, and gives the fallback for the rest. The check is made on
// the 64-bit value, since 72909 cast to 16 bits would pass as 7373.
quint16 port(qint64 stored, quint16 fallback)
{
    return stored >= 1024 && stored <= 65534 ? quint16(stored) : fallback;
}

// The delay is one of 0, 1, 3 or 5; a stored 2 or 10 reads as 3.
int pageDelay(const PreferencesStore &s, const QString &key)
{
    const qint64 stored = s.integer(key);
    const bool allowed = stored == 0 || stored == 1 || stored == 3 || stored == 5;
    // 0 is a valid choice, so the number alone cannot tell a chosen 0 from a key that was never
    // written. contains() settles it, and a missing key gives 3.
    return allowed && s.contains(key) ? int(stored) : 3;
}

} // namespace

// Returns a reference to the pointer itself, so that createShared() can fill it in through the
// same function that shared() reads it with.
static NotchSettings *&sharedInstance()
{
    // Never destroyed: views may read settings until the process ends.
    static NotchSettings *instance = nullptr;
    return instance;
}

// Creates the shared instance over the user's preferences (a null store) and brings old settings
// up to date before anyone gets to see it. A second call asserts in a debug build; in a release
// build it returns the existing instance and drops the resolver and fallback it was given.
NotchSettings &NotchSettings::createShared(LocaleResolver resolver, LocaleFallback fallback)
{
    NotchSettings *&instance = sharedInstance();
    Q_ASSERT_X(!instance, "NotchSettings::createShared", "the shared settings exist already");
    if (!instance) {
        instance = new NotchSettings(nullptr, std::move(resolver), std::move(fallback));
        instance->migrateSimpleControls();
    }
    return *instance;
}

// Creates the instance on first use, with no resolver, so locale identifiers are then accepted
// unchecked. A later createShared() can't add one.
NotchSettings &NotchSettings::shared()
{
    if (NotchSettings *instance = sharedInstance())
        return *instance;
    return createShared({});
}

// Without a resolver, resolveLocale() accepts any identifier.
NotchSettings::NotchSettings(PreferencesStore *store, QObject *parent) : NotchSettings(store, {}, parent) {}

NotchSettings::NotchSettings(PreferencesStore *store, LocaleResolver resolver, QObject *parent)
    : NotchSettings(store, std::move(resolver), {}, parent)
{}

// The other constructors end here. The resolver and fallback must be in place before the body
// runs, as reading the speech locale calls them.
NotchSettings::NotchSettings(PreferencesStore *store, LocaleResolver resolver, LocaleFallback fallback, QObject *parent)
    : QObject(parent), m_store(store), m_localeResolver(std::move(resolver)), m_localeFallback(std::move(fallback))
{
    // The parameter hides the method of the same name and may be null; this->store() turns null
    // into the user's preferences.
    const PreferencesStore &s = this->store();
    m_notchWidth = positiveClamped(s.real(QString::fromLatin1(notchWidthKey)), minWidth, maxWidth, 340);
    m_textAreaHeight = positiveClamped(s.real(QString::fromLatin1(textAreaHeightKey)), minHeight, maxHeight, 180);
    // Falls back twice: once when no locale is stored, and again when the resolver rejects the
    // stored one, say after its model has gone. value_or() evaluates its argument even when it
    // isn't needed, so defaultLocale() is computed on every load; its cache keeps that to one
    // lookup.
    m_speechLocale = resolveLocale(s.string(QString::fromLatin1(speechLocaleKey)).value_or(defaultLocale()))
                         .value_or(defaultLocale());
    // Presets are stored as strings. One that fromRawValue() does not recognise gives the default,
    // here and for the other presets below.
    m_fontSizePreset = fromRawValue<FontSizePreset>(s.string(QString::fromLatin1(fontSizePresetKey)).value_or(QString())).value_or(FontSizePreset::lg);
    // Kept as stored, without limits: effectiveFontSize() applies them, and takes zero or less as
    // "use the preset".
    m_customFontSize = s.real(QString::fromLatin1(customFontSizeKey));
    // Read as an optional, unlike the sizes above, so a stored 0 counts as a value and is raised
    // to 0.55; only a missing number gives 1.0.
    m_backgroundOpacity = std::clamp(s.number(QString::fromLatin1(backgroundOpacityKey)).value_or(1.0), 0.55, 1.0);
    m_fontFamilyPreset = fromRawValue<FontFamilyPreset>(s.string(QString::fromLatin1(fontFamilyPresetKey)).value_or(QString())).value_or(FontFamilyPreset::sans);
    m_fontColorPreset = fromRawValue<FontColorPreset>(s.string(QString::fromLatin1(fontColorPresetKey)).value_or(QString())).value_or(FontColorPreset::white);
    m_cueColorPreset = fromRawValue<FontColorPreset>(s.string(QString::fromLatin1(cueColorPresetKey)).value_or(QString())).value_or(FontColorPreset::white);
    m_cueBrightness = fromRawValue<CueBrightness>(s.string(QString::fromLatin1(cueBrightnessKey)).value_or(QString())).value_or(CueBrightness::dim);
    m_overlayMode = fromRawValue<OverlayMode>(s.string(QString::fromLatin1(overlayModeKey)).value_or(QString())).value_or(OverlayMode::pinned);
    m_notchDisplayMode = fromRawValue<NotchDisplayMode>(s.string(QString::fromLatin1(notchDisplayModeKey)).value_or(QString())).value_or(NotchDisplayMode::followMouse);
    m_pinnedScreenID = screenID(s.integer(QString::fromLatin1(pinnedScreenIDKey)));
    m_floatingGlassEffect = s.flag(QString::fromLatin1(floatingGlassEffectKey)).value_or(false);
    m_glassOpacity = positiveOr(s.real(QString::fromLatin1(glassOpacityKey)), 0.15);
    m_overlayTransparency = s.flag(QString::fromLatin1(overlayTransparencyKey)).value_or(false);
    m_overlayTransparencyOpacity = positiveOr(s.real(QString::fromLatin1(overlayTransparencyOpacityKey)), 0.85);
    m_followCursorWhenUndocked = s.flag(QString::fromLatin1(followCursorWhenUndockedKey)).value_or(false);
    m_externalDisplayMode = fromRawValue<ExternalDisplayMode>(s.string(QString::fromLatin1(externalDisplayModeKey)).value_or(QString())).value_or(ExternalDisplayMode::off);
    m_externalScreenID = screenID(s.integer(QString::fromLatin1(externalScreenIDKey)));
    m_mirrorAxis = fromRawValue<MirrorAxis>(s.string(QString::fromLatin1(mirrorAxisKey)).value_or(QString())).value_or(MirrorAxis::horizontal);
    m_listeningMode = fromRawValue<ListeningMode>(s.string(QString::fromLatin1(listeningModeKey)).value_or(QString())).value_or(ListeningMode::classic);
    m_speechEngine = fromRawValue<SpeechEngine>(s.string(QString::fromLatin1(speechEngineKey)).value_or(QString())).value_or(SpeechEngine::apple);
    m_localModelFilename = s.string(QString::fromLatin1(localModelFilenameKey)).value_or(QString());
    m_scrollSpeed = positiveOr(s.real(QString::fromLatin1(scrollSpeedKey)), 3.0);
    // Flags are read as optionals so that a stored false is told from a missing key. That matters
    // for those that default to true, like this one.
    m_hideFromScreenShare = s.flag(QString::fromLatin1(hideFromScreenShareKey)).value_or(true);
    m_showElapsedTime = s.flag(QString::fromLatin1(showElapsedTimeKey)).value_or(true);
    m_keepScreenAwake = s.flag(QString::fromLatin1(keepScreenAwakeKey)).value_or(false);
    m_readingPosition = fromRawValue<ReadingPosition>(s.string(QString::fromLatin1(readingPositionKey)).value_or(QString())).value_or(ReadingPosition::centered);
    m_showParagraphDividers = s.flag(QString::fromLatin1(showParagraphDividersKey)).value_or(false);
    m_showLastSpokenWords = s.flag(QString::fromLatin1(showLastSpokenWordsKey)).value_or(true);
    m_selectedMicUID = s.string(QString::fromLatin1(selectedMicUIDKey)).value_or(QString());
    m_autoNextPage = s.flag(QString::fromLatin1(autoNextPageKey)).value_or(false);
    m_autoNextPageDelay = pageDelay(s, QString::fromLatin1(autoNextPageDelayKey));
    m_fullscreenScreenID = screenID(s.integer(QString::fromLatin1(fullscreenScreenIDKey)));
    m_browserServerEnabled = s.flag(QString::fromLatin1(browserServerEnabledKey)).value_or(false);
    m_browserServerPort = port(s.integer(QString::fromLatin1(browserServerPortKey)), 7373);
    m_directorModeEnabled = s.flag(QString::fromLatin1(directorModeEnabledKey)).value_or(false);
    m_directorServerPort = port(s.integer(QString::fromLatin1(directorServerPortKey)), 7575);
}

// Resets the look of the window to the defaults once per store. Only createShared() calls it, so
// an instance made directly over a store of its own keeps what it loaded.
void NotchSettings::migrateSimpleControls()
{
    const QString flagKey = QString::fromLatin1(simpleControlsMigrationKey);
    if (store().boolean(flagKey))
        return;
    // The setters save even a value that equals the current one, so each of these keys is written
    // whatever was loaded.
    setFontFamilyPreset(FontFamilyPreset::sans);
    setFontSizePreset(FontSizePreset::lg);
    setCustomFontSize(0);
    setNotchWidth(defaultWidth);
    setTextAreaHeight(defaultHeight);
    setOverlayMode(OverlayMode::pinned);
    setBackgroundOpacity(1.0);
    store().remove(QString::fromLatin1(floatingFrameKey));
    // Written last: if the process ends halfway, the flag is still unset and the next start does
    // the whole migration again.
    store().setBool(flagKey, true);
}

// nullopt means that the resolver does not support the identifier.
std::optional<QString> NotchSettings::resolveLocale(const QString &identifier) const
{
    if (!m_localeResolver)
        return identifier;
    return m_localeResolver(identifier);
}

// Computed at the first call and kept for the life of the object, so a later change of the system
// locale is not noticed.
QString NotchSettings::defaultLocale() const
{
    if (!m_defaultLocale)
        m_defaultLocale = defaultLocale(QLocale::system().name(), m_localeResolver, m_localeFallback);
    return *m_defaultLocale;
}

// Tries the system locale through the resolver, then the fallback, and at last returns the system
// locale even though nothing supports it, so callers always get an identifier.
QString NotchSettings::defaultLocale(const QString &systemLocale, const LocaleResolver &resolver,
                                     const LocaleFallback &fallback)
{
    // The C locale of a bare environment stands for US English.
    QString current = systemLocale;
    if (current == QLatin1String("C") || current.isEmpty())
        current = QStringLiteral("en_US");
    if (!resolver)
        return current;
    if (const std::optional<QString> supported = resolver(current))
        return *supported;
    // No model speaks the user's language (a Russian desktop with the US
    // English model): recognition works in the language that has one.
    if (fallback) {
        if (const std::optional<QString> other = fallback())
            return *other;
    }
    return current;
}

// The user's preferences, whichever store an instance was given.
PreferencesStore &NotchSettings::defaults()
{
    return userPreferences();
}

// Loading and saving both go through here, so an instance with its own store leaves the user's
// preferences alone. That store is used at each change and must outlive the settings.
PreferencesStore &NotchSettings::store() const
{
    return m_store ? *m_store : userPreferences();
}

// A custom size above zero wins over the preset and is held to 14 to 64 points: 100 gives 64, 5
// gives 14, and 0 gives the preset's size.
double NotchSettings::effectiveFontSize() const
{
    if (m_customFontSize > 0)
        return std::clamp(m_customFontSize, 14.0, 64.0);
    return pointSize(m_fontSizePreset);
}

QFont NotchSettings::font() const
{
    return ::font(m_fontFamilyPreset, effectiveFontSize(), QFont::DemiBold);
}

// The one path by which a saved setting changes. The order is: compare, assign, emit, save. Slots
// therefore see the new value in the object while the store still holds the old one. The save
// happens even when nothing changed, which puts a default into the store once it is set
// explicitly.
template <typename T>
void NotchSettings::assign(T &field, const T &value, const char *key, void (NotchSettings::*changed)())
{
    // Numbers compare numerically, so a NaN never equals anything and notifies.
    const bool differs = !(field == value);
    // Taken before the assignment, since the size is derived from two fields. Going from a custom
    // size of 80 to 100 emits customFontSizeChanged but not effectiveFontSizeChanged, as both are
    // held to 64.
    const double sizeBefore = effectiveFontSize();
    field = value;
    if (differs) {
        emit(this->*changed)();
        if (effectiveFontSize() != sizeBefore)
            emit effectiveFontSizeChanged();
    }
    // Saves the field and not the value passed in: a slot may have called the setter again, and
    // the store must end up with that later value.
    write(key, field);
}

void NotchSettings::write(const char *key, double value)
{
    store().setDouble(QString::fromLatin1(key), value);
}

void NotchSettings::write(const char *key, bool value)
{
    store().setBool(QString::fromLatin1(key), value);
}

void NotchSettings::write(const char *key, int value)
{
    store().setInteger(QString::fromLatin1(key), value);
}

// Widened to 64 bits so that IDs above 2147483647 stay positive; screenID() would read a negative
// one as 0.
void NotchSettings::write(const char *key, quint32 value)
{
    store().setInteger(QString::fromLatin1(key), qint64(value));
}

void NotchSettings::write(const char *key, quint16 value)
{
    store().setInteger(QString::fromLatin1(key), qint64(value));
}

void NotchSettings::write(const char *key, const QString &value)
{
    store().setString(QString::fromLatin1(key), value);
}

// Saves the string that fromRawValue() reads back in the constructor, so renaming a raw value
// makes stored choices fall back to the default.
template <Preset E>
void NotchSettings::write(const char *key, E value)
{
    store().setString(QString::fromLatin1(key), rawValue(value));
}

// Takes the value as given; the limits are applied only when the settings are loaded.
void NotchSettings::setNotchWidth(double value)
{
    assign(m_notchWidth, value, notchWidthKey, &NotchSettings::notchWidthChanged);
}

void NotchSettings::setTextAreaHeight(double value)
{
    assign(m_textAreaHeight, value, textAreaHeightKey, &NotchSettings::textAreaHeightChanged);
}

// Not passed through the resolver here; that happens at the next load.
void NotchSettings::setSpeechLocale(const QString &value)
{
    assign(m_speechLocale, value, speechLocaleKey, &NotchSettings::speechLocaleChanged);
}

void NotchSettings::setFontSizePreset(FontSizePreset value)
{
    assign(m_fontSizePreset, value, fontSizePresetKey, &NotchSettings::fontSizePresetChanged);
    // A custom size would hide the preset just chosen, so it is cleared, even when the preset is
    // the same as before. With a custom size of 40, the line above leaves the effective size at
    // 40, and effectiveFontSizeChanged comes from this call.
    setCustomFontSize(0);
}

void NotchSettings::setCustomFontSize(double value)
{
    assign(m_customFontSize, value, customFontSizeKey, &NotchSettings::customFontSizeChanged);
}

void NotchSettings::setBackgroundOpacity(double value)
{
    assign(m_backgroundOpacity, value, backgroundOpacityKey, &NotchSettings::backgroundOpacityChanged);
}

void NotchSettings::setFontFamilyPreset(FontFamilyPreset value)
{
    assign(m_fontFamilyPreset, value, fontFamilyPresetKey, &NotchSettings::fontFamilyPresetChanged);
}

void NotchSettings::setFontColorPreset(FontColorPreset value)
{
    assign(m_fontColorPreset, value, fontColorPresetKey, &NotchSettings::fontColorPresetChanged);
}

void NotchSettings::setCueColorPreset(FontColorPreset value)
{
    assign(m_cueColorPreset, value, cueColorPresetKey, &NotchSettings::cueColorPresetChanged);
}

void NotchSettings::setCueBrightness(CueBrightness value)
{
    assign(m_cueBrightness, value, cueBrightnessKey, &NotchSettings::cueBrightnessChanged);
}

void NotchSettings::setOverlayMode(OverlayMode value)
{
    assign(m_overlayMode, value, overlayModeKey, &NotchSettings::overlayModeChanged);
}

void NotchSettings::setNotchDisplayMode(NotchDisplayMode value)
{
    assign(m_notchDisplayMode, value, notchDisplayModeKey, &NotchSettings::notchDisplayModeChanged);
}

void NotchSettings::setPinnedScreenID(quint32 value)
{
    assign(m_pinnedScreenID, value, pinnedScreenIDKey, &NotchSettings::pinnedScreenIDChanged);
}

void NotchSettings::setFloatingGlassEffect(bool value)
{
    assign(m_floatingGlassEffect, value, floatingGlassEffectKey, &NotchSettings::floatingGlassEffectChanged);
}

void NotchSettings::setGlassOpacity(double value)
{
    assign(m_glassOpacity, value, glassOpacityKey, &NotchSettings::glassOpacityChanged);
}

void NotchSettings::setOverlayTransparency(bool value)
{
    assign(m_overlayTransparency, value, overlayTransparencyKey, &NotchSettings::overlayTransparencyChanged);
}

void NotchSettings::setOverlayTransparencyOpacity(double value)
{
    assign(m_overlayTransparencyOpacity, value, overlayTransparencyOpacityKey, &NotchSettings::overlayTransparencyOpacityChanged);
}

void NotchSettings::setFollowCursorWhenUndocked(bool value)
{
    assign(m_followCursorWhenUndocked, value, followCursorWhenUndockedKey, &NotchSettings::followCursorWhenUndockedChanged);
}

void NotchSettings::setExternalDisplayMode(ExternalDisplayMode value)
{
    assign(m_externalDisplayMode, value, externalDisplayModeKey, &NotchSettings::externalDisplayModeChanged);
}

void NotchSettings::setExternalScreenID(quint32 value)
{
    assign(m_externalScreenID, value, externalScreenIDKey, &NotchSettings::externalScreenIDChanged);
}

void NotchSettings::setMirrorAxis(MirrorAxis value)
{
    assign(m_mirrorAxis, value, mirrorAxisKey, &NotchSettings::mirrorAxisChanged);
}

void NotchSettings::setListeningMode(ListeningMode value)
{
    assign(m_listeningMode, value, listeningModeKey, &NotchSettings::listeningModeChanged);
}

// Overrides the listening mode without saving it; nullopt takes the override away. The saved mode
// and its key are left untouched.
void NotchSettings::setSessionListeningMode(std::optional<ListeningMode> mode)
{
    if (m_sessionListeningMode == mode)
        return;
    // The signal depends on the mode in effect, not on the override: setting one that equals the
    // current mode, or removing it again, emits nothing.
    const ListeningMode before = listeningMode();
    m_sessionListeningMode = mode;
    if (listeningMode() != before)
        emit listeningModeChanged();
}

void NotchSettings::setSpeechEngine(SpeechEngine value)
{
    assign(m_speechEngine, value, speechEngineKey, &NotchSettings::speechEngineChanged);
}

void NotchSettings::setLocalModelFilename(const QString &value)
{
    assign(m_localModelFilename, value, localModelFilenameKey, &NotchSettings::localModelFilenameChanged);
}

void NotchSettings::setScrollSpeed(double value)
{
    assign(m_scrollSpeed, value, scrollSpeedKey, &NotchSettings::scrollSpeedChanged);
}

void NotchSettings::setHideFromScreenShare(bool value)
{
    assign(m_hideFromScreenShare, value, hideFromScreenShareKey, &NotchSettings::hideFromScreenShareChanged);
}

void NotchSettings::setShowElapsedTime(bool value)
{
    assign(m_showElapsedTime, value, showElapsedTimeKey, &NotchSettings::showElapsedTimeChanged);
}

void NotchSettings::setKeepScreenAwake(bool value)
{
    assign(m_keepScreenAwake, value, keepScreenAwakeKey, &NotchSettings::keepScreenAwakeChanged);
    // Emitted at every call, even when the value is the same and keepScreenAwakeChanged stays
    // silent, and only after the value is saved. It carries the field, so a change made by a slot
    // in between is included.
    emit keepScreenAwakeAssigned(m_keepScreenAwake);
}

void NotchSettings::setReadingPosition(ReadingPosition value)
{
    assign(m_readingPosition, value, readingPositionKey, &NotchSettings::readingPositionChanged);
}

void NotchSettings::setShowParagraphDividers(bool value)
{
    assign(m_showParagraphDividers, value, showParagraphDividersKey, &NotchSettings::showParagraphDividersChanged);
}

void NotchSettings::setShowLastSpokenWords(bool value)
{
    assign(m_showLastSpokenWords, value, showLastSpokenWordsKey, &NotchSettings::showLastSpokenWordsChanged);
}

void NotchSettings::setSelectedMicUID(const QString &value)
{
    assign(m_selectedMicUID, value, selectedMicUIDKey, &NotchSettings::selectedMicUIDChanged);
}

void NotchSettings::setAutoNextPage(bool value)
{
    assign(m_autoNextPage, value, autoNextPageKey, &NotchSettings::autoNextPageChanged);
}

void NotchSettings::setAutoNextPageDelay(int value)
{
    assign(m_autoNextPageDelay, value, autoNextPageDelayKey, &NotchSettings::autoNextPageDelayChanged);
}

void NotchSettings::setFullscreenScreenID(quint32 value)
{
    assign(m_fullscreenScreenID, value, fullscreenScreenIDKey, &NotchSettings::fullscreenScreenIDChanged);
}

void NotchSettings::setBrowserServerEnabled(bool value)
{
    assign(m_browserServerEnabled, value, browserServerEnabledKey, &NotchSettings::browserServerEnabledChanged);
    // As with keepScreenAwakeAssigned, setting true again still reaches the listeners, after the
    // save.
    emit browserServerEnabledAssigned(m_browserServerEnabled);
}

void NotchSettings::setBrowserServerPort(quint16 value)
{
    assign(m_browserServerPort, value, browserServerPortKey, &NotchSettings::browserServerPortChanged);
}

void NotchSettings::setDirectorModeEnabled(bool value)
{
    assign(m_directorModeEnabled, value, directorModeEnabledKey, &NotchSettings::directorModeEnabledChanged);
    // Also emitted when the mode was already set to this value.
    emit directorModeEnabledAssigned(m_directorModeEnabled);
}

void NotchSettings::setDirectorServerPort(quint16 value)
{
    assign(m_directorServerPort, value, directorServerPortKey, &NotchSettings::directorServerPortChanged);
}
