/*
 * Keeps the prompter's settings in memory as one QObject and ties each to a store key, a typed
 * getter and setter, and a change signal that property bindings can follow. The getters answer
 * from the fields and do not touch the store. On the way in, a setter has assign() to bring field,
 * key and signal together, with the write() overloads choosing the stored form by type. Two
 * results are worked out rather than held: the listening mode, which a session can override, and
 * the effective font size, which depends on both the custom size and the preset.
 */
#pragma once

#include "core/Presets.h"

#include <QFont>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// A forward declaration is enough because only pointers and references to the store appear here,
// so code that includes the settings does not pull in the store's header.
class PreferencesStore;

// Every prompter setting. Each one persists itself in the preferences store
// at every assignment (even when the value does not change) and notifies
// only on a real change; stored values are read back, checked and repaired
// once, when the model is created. Assignments are not clamped: the load
// rules repair out-of-range values at the next start. Main thread.
class NotchSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double notchWidth READ notchWidth WRITE setNotchWidth NOTIFY notchWidthChanged)
    Q_PROPERTY(double textAreaHeight READ textAreaHeight WRITE setTextAreaHeight NOTIFY textAreaHeightChanged)
    Q_PROPERTY(QString speechLocale READ speechLocale WRITE setSpeechLocale NOTIFY speechLocaleChanged)
    Q_PROPERTY(FontSizePreset fontSizePreset READ fontSizePreset WRITE setFontSizePreset NOTIFY fontSizePresetChanged)
    Q_PROPERTY(double customFontSize READ customFontSize WRITE setCustomFontSize NOTIFY customFontSizeChanged)
    Q_PROPERTY(double backgroundOpacity READ backgroundOpacity WRITE setBackgroundOpacity NOTIFY backgroundOpacityChanged)
    Q_PROPERTY(FontFamilyPreset fontFamilyPreset READ fontFamilyPreset WRITE setFontFamilyPreset NOTIFY fontFamilyPresetChanged)
    Q_PROPERTY(FontColorPreset fontColorPreset READ fontColorPreset WRITE setFontColorPreset NOTIFY fontColorPresetChanged)
    Q_PROPERTY(FontColorPreset cueColorPreset READ cueColorPreset WRITE setCueColorPreset NOTIFY cueColorPresetChanged)
    Q_PROPERTY(CueBrightness cueBrightness READ cueBrightness WRITE setCueBrightness NOTIFY cueBrightnessChanged)
    Q_PROPERTY(OverlayMode overlayMode READ overlayMode WRITE setOverlayMode NOTIFY overlayModeChanged)
    Q_PROPERTY(NotchDisplayMode notchDisplayMode READ notchDisplayMode WRITE setNotchDisplayMode NOTIFY notchDisplayModeChanged)
    Q_PROPERTY(quint32 pinnedScreenID READ pinnedScreenID WRITE setPinnedScreenID NOTIFY pinnedScreenIDChanged)
    Q_PROPERTY(bool floatingGlassEffect READ floatingGlassEffect WRITE setFloatingGlassEffect NOTIFY floatingGlassEffectChanged)
    Q_PROPERTY(double glassOpacity READ glassOpacity WRITE setGlassOpacity NOTIFY glassOpacityChanged)
    Q_PROPERTY(bool overlayTransparency READ overlayTransparency WRITE setOverlayTransparency NOTIFY overlayTransparencyChanged)
    Q_PROPERTY(double overlayTransparencyOpacity READ overlayTransparencyOpacity WRITE setOverlayTransparencyOpacity NOTIFY overlayTransparencyOpacityChanged)
    Q_PROPERTY(bool followCursorWhenUndocked READ followCursorWhenUndocked WRITE setFollowCursorWhenUndocked NOTIFY followCursorWhenUndockedChanged)
    Q_PROPERTY(ExternalDisplayMode externalDisplayMode READ externalDisplayMode WRITE setExternalDisplayMode NOTIFY externalDisplayModeChanged)
    Q_PROPERTY(quint32 externalScreenID READ externalScreenID WRITE setExternalScreenID NOTIFY externalScreenIDChanged)
    Q_PROPERTY(MirrorAxis mirrorAxis READ mirrorAxis WRITE setMirrorAxis NOTIFY mirrorAxisChanged)
    Q_PROPERTY(ListeningMode listeningMode READ listeningMode WRITE setListeningMode NOTIFY listeningModeChanged)
    Q_PROPERTY(SpeechEngine speechEngine READ speechEngine WRITE setSpeechEngine NOTIFY speechEngineChanged)
    Q_PROPERTY(QString localModelFilename READ localModelFilename WRITE setLocalModelFilename NOTIFY localModelFilenameChanged)
    Q_PROPERTY(double scrollSpeed READ scrollSpeed WRITE setScrollSpeed NOTIFY scrollSpeedChanged)
    Q_PROPERTY(bool hideFromScreenShare READ hideFromScreenShare WRITE setHideFromScreenShare NOTIFY hideFromScreenShareChanged)
    Q_PROPERTY(bool showElapsedTime READ showElapsedTime WRITE setShowElapsedTime NOTIFY showElapsedTimeChanged)
    Q_PROPERTY(bool keepScreenAwake READ keepScreenAwake WRITE setKeepScreenAwake NOTIFY keepScreenAwakeChanged)
    Q_PROPERTY(ReadingPosition readingPosition READ readingPosition WRITE setReadingPosition NOTIFY readingPositionChanged)
    Q_PROPERTY(bool showParagraphDividers READ showParagraphDividers WRITE setShowParagraphDividers NOTIFY showParagraphDividersChanged)
    Q_PROPERTY(bool showLastSpokenWords READ showLastSpokenWords WRITE setShowLastSpokenWords NOTIFY showLastSpokenWordsChanged)
    Q_PROPERTY(QString selectedMicUID READ selectedMicUID WRITE setSelectedMicUID NOTIFY selectedMicUIDChanged)
    Q_PROPERTY(bool autoNextPage READ autoNextPage WRITE setAutoNextPage NOTIFY autoNextPageChanged)
    Q_PROPERTY(int autoNextPageDelay READ autoNextPageDelay WRITE setAutoNextPageDelay NOTIFY autoNextPageDelayChanged)
    Q_PROPERTY(quint32 fullscreenScreenID READ fullscreenScreenID WRITE setFullscreenScreenID NOTIFY fullscreenScreenIDChanged)
    Q_PROPERTY(bool browserServerEnabled READ browserServerEnabled WRITE setBrowserServerEnabled NOTIFY browserServerEnabledChanged)
    Q_PROPERTY(quint16 browserServerPort READ browserServerPort WRITE setBrowserServerPort NOTIFY browserServerPortChanged)
    Q_PROPERTY(bool directorModeEnabled READ directorModeEnabled WRITE setDirectorModeEnabled NOTIFY directorModeEnabledChanged)
    Q_PROPERTY(quint16 directorServerPort READ directorServerPort WRITE setDirectorServerPort NOTIFY directorServerPortChanged)
    Q_PROPERTY(double effectiveFontSize READ effectiveFontSize NOTIFY effectiveFontSizeChanged)

public:
    // The default size has to stay inside the limits below it: 310 <= 340 <= 1600 for the width
    // and 170 <= 180 <= 850 for the height. When a limit or a default moves, check the pair again.
    static constexpr double defaultWidth = 340;
    static constexpr double defaultHeight = 180;
    // The width limits are public so that code which resizes the window can respect them before it
    // assigns. The setter does not, so an assigned 2000 is what notchWidth() returns for the rest
    // of the run although the maximum is 1600.
    static constexpr double minWidth = 310;
    static constexpr double maxWidth = 1600;
    // The lower height limit is only 10 below the default of 180, so there is little room to raise
    // it without moving the default too.
    static constexpr double minHeight = 170;
    static constexpr double maxHeight = 850;

    // Store keys.
    static constexpr const char *notchWidthKey = "notchWidth";
    // A key is the only link to a value saved by an earlier run. If its string changes, the old
    // value stays in the store under the old name and is no longer found, so the user's choice is
    // lost unless it is carried over.
    static constexpr const char *textAreaHeightKey = "textAreaHeight";
    static constexpr const char *speechLocaleKey = "speechLocale";
    static constexpr const char *fontSizePresetKey = "fontSizePreset";
    // This key and the next are spelt differently from their properties, so a key cannot be worked
    // out from a property name. Use the constants wherever the store is read directly.
    static constexpr const char *customFontSizeKey = "pelquin.prompter.fontSize";
    static constexpr const char *backgroundOpacityKey = "pelquin.prompter.backgroundOpacity";
    static constexpr const char *fontFamilyPresetKey = "fontFamilyPreset";
    static constexpr const char *fontColorPresetKey = "fontColorPreset";
    static constexpr const char *cueColorPresetKey = "cueColorPreset";
    static constexpr const char *cueBrightnessKey = "cueBrightness";
    static constexpr const char *overlayModeKey = "overlayMode";
    static constexpr const char *notchDisplayModeKey = "notchDisplayMode";
    static constexpr const char *pinnedScreenIDKey = "pinnedScreenID";
    static constexpr const char *floatingGlassEffectKey = "floatingGlassEffect";
    static constexpr const char *glassOpacityKey = "glassOpacity";
    static constexpr const char *overlayTransparencyKey = "overlayTransparency";
    static constexpr const char *overlayTransparencyOpacityKey = "overlayTransparencyOpacity";
    static constexpr const char *followCursorWhenUndockedKey = "followCursorWhenUndocked";
    static constexpr const char *externalDisplayModeKey = "externalDisplayMode";
    static constexpr const char *externalScreenIDKey = "externalScreenID";
    static constexpr const char *mirrorAxisKey = "mirrorAxis";
    static constexpr const char *listeningModeKey = "listeningMode";
    static constexpr const char *speechEngineKey = "speechEngine";
    static constexpr const char *localModelFilenameKey = "localModelFilename";
    static constexpr const char *scrollSpeedKey = "scrollSpeed";
    static constexpr const char *hideFromScreenShareKey = "hideFromScreenShare";
    static constexpr const char *showElapsedTimeKey = "showElapsedTime";
    static constexpr const char *keepScreenAwakeKey = "keepScreenAwake";
    static constexpr const char *readingPositionKey = "readingPosition";
    static constexpr const char *showParagraphDividersKey = "showParagraphDividers";
    static constexpr const char *showLastSpokenWordsKey = "showLastSpokenWords";
    static constexpr const char *selectedMicUIDKey = "selectedMicUID";
    static constexpr const char *autoNextPageKey = "autoNextPage";
    static constexpr const char *autoNextPageDelayKey = "autoNextPageDelay";
    static constexpr const char *fullscreenScreenIDKey = "fullscreenScreenID";
    static constexpr const char *browserServerEnabledKey = "browserServerEnabled";
    static constexpr const char *browserServerPortKey = "browserServerPort";
    static constexpr const char *directorModeEnabledKey = "directorModeEnabled";
    static constexpr const char *directorServerPortKey = "directorServerPort";
    // Belongs to no property: it marks a store in which the reset has already run. With a
    // different string, a store that was already marked would be reset again, and the text look
    // and window size chosen since then would be lost.
    static constexpr const char *simpleControlsMigrationKey = "pelquin.prompter.simpleControlsV1";
    // Has no property, field or signal in this class, so a change to the stored frame is not
    // announced from here.
    static constexpr const char *floatingFrameKey = "pelquin.prompter.floatingFrame";

    // Maps a locale identifier to the closest one the recogniser supports,
    // or nullopt. Without one, identifiers are taken as they are.
    using LocaleResolver = std::function<std::optional<QString>(const QString &identifier)>;
    // The supported locale to take when the user's own language has none
    // (the recogniser's fallback language), or nullopt.
    using LocaleFallback = std::function<std::optional<QString>()>;

    // The one instance against the user's settings file: settings loaded,
    // then migrateSimpleControls(). createShared() makes it with the voice
    // layer's resolver and fallback and is called once, before the first
    // shared(); shared() alone makes it without them.
    static NotchSettings &createShared(LocaleResolver resolver, LocaleFallback fallback = {});
    // Callers share one object, so a value set through one reference is what the others read next.
    // Calling this ahead of createShared() would settle on an instance without a resolver, which
    // is why that call has to come first during start-up.
    static NotchSettings &shared();

    // Loads every setting from store (writes nothing). A null store means
    // the user's settings file (userPreferences()).
    explicit NotchSettings(PreferencesStore *store = nullptr, QObject *parent = nullptr);
    // The second argument decides between this constructor and the one above. A lambda comes here,
    // while a bare nullptr is taken as the parent, because a null pointer converts to QObject *
    // more readily than to a std::function.
    NotchSettings(PreferencesStore *store, LocaleResolver resolver, QObject *parent = nullptr);
    // The same choice arises at the third argument: nullptr there means a null parent and selects
    // the constructor without a fallback. Pass a LocaleFallback, even an empty one, to get this
    // constructor.
    NotchSettings(PreferencesStore *store, LocaleResolver resolver, LocaleFallback fallback, QObject *parent = nullptr);

    // Once per store (guarded by simpleControlsMigrationKey): resets the
    // text look and window size settings and forgets the floating frame.
    void migrateSimpleControls();

    // The user's locale mapped to a supported one; when the user's language
    // has none, the fallback; without a fallback the user's own. Computed once.
    QString defaultLocale() const;
    // The same rule for a given system locale name ("ru_RU", "C").
    static QString defaultLocale(const QString &systemLocale, const LocaleResolver &resolver,
                                 const LocaleFallback &fallback);

    // The store settings are kept in.
    static PreferencesStore &defaults();
    // Although const, this hands out a store that can be written. A value written through it under
    // a settings key bypasses the field and the signals, so the model goes on answering with the
    // old value; use the setters for settings.
    PreferencesStore &store() const;

    // Returns the field as it was loaded or last assigned, which makes it cheap enough to call
    // while drawing. The other plain getters work in the same way.
    double notchWidth() const { return m_notchWidth; }
    void setNotchWidth(double value);
    double textAreaHeight() const { return m_textAreaHeight; }
    void setTextAreaHeight(double value);
    // Returns a reference to the field, not a copy. The next setSpeechLocale() changes what it
    // refers to, so copy the string when the earlier value is needed for comparison. The other
    // QString getters behave alike.
    const QString &speechLocale() const { return m_speechLocale; }
    void setSpeechLocale(const QString &value);
    // Counts towards the effective size only while customFontSize is 0 or less; above that the
    // custom size wins and a change of preset is stored without altering the text size.
    FontSizePreset fontSizePreset() const { return m_fontSizePreset; }
    void setFontSizePreset(FontSizePreset value);
    // The raw number, where 0 or less means that the preset applies. After an assignment of 100
    // this returns 100 while effectiveFontSize() gives 64; after 5 it returns 5 and the effective
    // size is 14. Use effectiveFontSize() for layout.
    double customFontSize() const { return m_customFontSize; }
    void setCustomFontSize(double value);
    double backgroundOpacity() const { return m_backgroundOpacity; }
    void setBackgroundOpacity(double value);
    FontFamilyPreset fontFamilyPreset() const { return m_fontFamilyPreset; }
    void setFontFamilyPreset(FontFamilyPreset value);
    FontColorPreset fontColorPreset() const { return m_fontColorPreset; }
    void setFontColorPreset(FontColorPreset value);
    // Has the same type as the text colour, so the compiler does not notice when the two are
    // swapped in a call or a connection.
    FontColorPreset cueColorPreset() const { return m_cueColorPreset; }
    void setCueColorPreset(FontColorPreset value);
    CueBrightness cueBrightness() const { return m_cueBrightness; }
    void setCueBrightness(CueBrightness value);
    OverlayMode overlayMode() const { return m_overlayMode; }
    void setOverlayMode(OverlayMode value);
    NotchDisplayMode notchDisplayMode() const { return m_notchDisplayMode; }
    void setNotchDisplayMode(NotchDisplayMode value);
    // One of three separate screen choices, next to externalScreenID and fullscreenScreenID. They
    // share a type and are stored under different keys, so setting one leaves the others as they
    // were.
    quint32 pinnedScreenID() const { return m_pinnedScreenID; }
    void setPinnedScreenID(quint32 value);
    bool floatingGlassEffect() const { return m_floatingGlassEffect; }
    void setFloatingGlassEffect(bool value);
    // Returned whether or not floatingGlassEffect is on, so switching the effect off and on again
    // keeps the chosen opacity. Code that draws has to look at the switch as well.
    double glassOpacity() const { return m_glassOpacity; }
    void setGlassOpacity(double value);
    bool overlayTransparency() const { return m_overlayTransparency; }
    void setOverlayTransparency(bool value);
    // Independent of its switch in the same way: overlayTransparency() says whether it applies,
    // this only how much.
    double overlayTransparencyOpacity() const { return m_overlayTransparencyOpacity; }
    void setOverlayTransparencyOpacity(double value);
    bool followCursorWhenUndocked() const { return m_followCursorWhenUndocked; }
    void setFollowCursorWhenUndocked(bool value);
    ExternalDisplayMode externalDisplayMode() const { return m_externalDisplayMode; }
    void setExternalDisplayMode(ExternalDisplayMode value);
    quint32 externalScreenID() const { return m_externalScreenID; }
    void setExternalScreenID(quint32 value);
    MirrorAxis mirrorAxis() const { return m_mirrorAxis; }
    void setMirrorAxis(MirrorAxis value);
    // The session's mode when one is set (setSessionListeningMode), else the user's.
    ListeningMode listeningMode() const { return m_sessionListeningMode.value_or(m_listeningMode); }
    // Writes the user's choice; a session mode still wins until it ends.
    void setListeningMode(ListeningMode value);
    // The user's stored choice, whatever a session uses.
    ListeningMode storedListeningMode() const { return m_listeningMode; }
    // A mode for one reading session (the director's forced word tracking):
    // read back by listeningMode(), never stored. nullopt ends it.
    void setSessionListeningMode(std::optional<ListeningMode> mode);
    // Tells a session that has set a mode from no session at all. The two look the same through
    // listeningMode() when the session's mode happens to equal the stored one.
    std::optional<ListeningMode> sessionListeningMode() const { return m_sessionListeningMode; }
    SpeechEngine speechEngine() const { return m_speechEngine; }
    void setSpeechEngine(SpeechEngine value);
    const QString &localModelFilename() const { return m_localModelFilename; }
    void setLocalModelFilename(const QString &value);
    double scrollSpeed() const { return m_scrollSpeed; }
    void setScrollSpeed(double value);
    bool hideFromScreenShare() const { return m_hideFromScreenShare; }
    void setHideFromScreenShare(bool value);
    bool showElapsedTime() const { return m_showElapsedTime; }
    void setShowElapsedTime(bool value);
    bool keepScreenAwake() const { return m_keepScreenAwake; }
    void setKeepScreenAwake(bool value);
    ReadingPosition readingPosition() const { return m_readingPosition; }
    void setReadingPosition(ReadingPosition value);
    bool showParagraphDividers() const { return m_showParagraphDividers; }
    void setShowParagraphDividers(bool value);
    bool showLastSpokenWords() const { return m_showLastSpokenWords; }
    void setShowLastSpokenWords(bool value);
    const QString &selectedMicUID() const { return m_selectedMicUID; }
    void setSelectedMicUID(const QString &value);
    bool autoNextPage() const { return m_autoNextPage; }
    void setAutoNextPage(bool value);
    // Keeps its value while autoNextPage is off; the delay on its own does not say that pages will
    // turn.
    int autoNextPageDelay() const { return m_autoNextPageDelay; }
    void setAutoNextPageDelay(int value);
    quint32 fullscreenScreenID() const { return m_fullscreenScreenID; }
    void setFullscreenScreenID(quint32 value);
    bool browserServerEnabled() const { return m_browserServerEnabled; }
    void setBrowserServerEnabled(bool value);
    // The type limits a port to 0...65535 before the setter sees it. An int of 70000 passed in
    // would arrive as 70000 - 65536 = 4464, so check numbers typed by the user while they are
    // still in a wider type.
    quint16 browserServerPort() const { return m_browserServerPort; }
    void setBrowserServerPort(quint16 value);
    bool directorModeEnabled() const { return m_directorModeEnabled; }
    void setDirectorModeEnabled(bool value);
    // Stored apart from the browser server's port and of the same type, so take care which of the
    // two a caller passes on.
    quint16 directorServerPort() const { return m_directorServerPort; }
    void setDirectorServerPort(quint16 value);

    // customFontSize clamped to 14...64 when above 0, else the preset's size.
    double effectiveFontSize() const;
    // fontFamilyPreset's font at effectiveFontSize, semibold.
    QFont font() const;

signals:
    // The change signals carry no value, so a receiver calls the getter to learn the new one. This
    // works only if the field is updated before the signal goes out, an order that assign() has to
    // keep.
    void notchWidthChanged();
    void textAreaHeightChanged();
    void speechLocaleChanged();
    void fontSizePresetChanged();
    void customFontSizeChanged();
    void backgroundOpacityChanged();
    void fontFamilyPresetChanged();
    void fontColorPresetChanged();
    void cueColorPresetChanged();
    void cueBrightnessChanged();
    void overlayModeChanged();
    void notchDisplayModeChanged();
    void pinnedScreenIDChanged();
    void floatingGlassEffectChanged();
    void glassOpacityChanged();
    void overlayTransparencyChanged();
    void overlayTransparencyOpacityChanged();
    void followCursorWhenUndockedChanged();
    void externalDisplayModeChanged();
    void externalScreenIDChanged();
    void mirrorAxisChanged();
    // Serves a property whose value is the session's mode while one is set. A receiver that wants
    // the user's own choice has to ask storedListeningMode() rather than read the property.
    void listeningModeChanged();
    void speechEngineChanged();
    void localModelFilenameChanged();
    void scrollSpeedChanged();
    void hideFromScreenShareChanged();
    void showElapsedTimeChanged();
    void keepScreenAwakeChanged();
    void readingPositionChanged();
    void showParagraphDividersChanged();
    void showLastSpokenWordsChanged();
    void selectedMicUIDChanged();
    void autoNextPageChanged();
    void autoNextPageDelayChanged();
    void fullscreenScreenIDChanged();
    void browserServerEnabledChanged();
    void browserServerPortChanged();
    void directorModeEnabledChanged();
    void directorServerPortChanged();
    // The effective size has no field and no setter, and bindings to it listen to this signal
    // alone. A change of the custom size or the preset therefore reaches them only when this is
    // emitted besides the input's own signal.
    void effectiveFontSizeChanged();

    // Side effects that run at every assignment, also without a change,
    // after the value is stored: the prompter service connects these to keep
    // the keep-awake activity and the two servers in line with the setting.
    void keepScreenAwakeAssigned(bool enabled);
    // Unlike the change signals, this carries the value and can deliver true twice in a row. A
    // receiver must accept such repeats, for instance by leaving a server that is already running
    // alone.
    void browserServerEnabledAssigned(bool enabled);
    // Follows the same repeat rule. Connect to directorModeEnabledChanged() instead for work that
    // should happen only when the switch really flips.
    void directorModeEnabledAssigned(bool enabled);

private:
    // The field, the key and a pointer to the signal come in as arguments, so one body can serve
    // settings of different types. T is deduced from both field and value, which must agree: a
    // double field with the literal 340 does not compile, 340.0 does. Being a template, it can be
    // used only where its definition is visible.
    template <typename T>
    void assign(T &field, const T &value, const char *key, void (NotchSettings::*changed)());
    // The static type of the value selects the overload and with it the stored form. Changing a
    // field's type can therefore change how its key is written, and values saved earlier must
    // still be readable.
    void write(const char *key, double value);
    void write(const char *key, bool value);
    void write(const char *key, int value);
    // Screen IDs need this exact match. Without it a quint32 would convert equally well to double,
    // bool, int or quint16, and the call would be ambiguous.
    void write(const char *key, quint32 value);
    void write(const char *key, quint16 value);
    // Text has to arrive as a QString. A plain string literal is a pointer, which C++ converts to
    // bool in preference to building a QString, so it would land in the bool overload.
    void write(const char *key, const QString &value);
    // One overload for the enumerated choices such as OverlayMode. The Preset constraint keeps it
    // from competing with the overloads above for numbers and text.
    template <Preset E>
    void write(const char *key, E value);

    // nullopt means that no supported locale matches, which is different from an empty string. An
    // empty std::function throws when called, so the case without a resolver has to be handled
    // before m_localeResolver is used.
    std::optional<QString> resolveLocale(const QString &identifier) const;

    // A plain pointer that the class does not delete, since it declares no destructor. A store
    // passed to the constructor must outlive the model, because later assignments still write to
    // it.
    PreferencesStore *m_store = nullptr;
    // Kept after construction because the default locale can be asked for later. Whatever the
    // function captures by reference must live as long as the model.
    LocaleResolver m_localeResolver;
    // May be empty, as createShared() allows by its default argument; test it before calling.
    LocaleFallback m_localeFallback;
    // Empty until defaultLocale() has worked out its answer, and mutable so that the const method
    // can keep it. Once filled it stays, so a system locale changed during the run is not picked
    // up.
    mutable std::optional<QString> m_defaultLocale;
    // The braces give this and the following fields a zero value until the settings are loaded,
    // instead of an indeterminate one. Zero is not a usable setting here: a width of 0 lies below
    // minWidth.
    double m_notchWidth{};
    double m_textAreaHeight{};
    QString m_speechLocale{};
    FontSizePreset m_fontSizePreset{};
    double m_customFontSize{};
    double m_backgroundOpacity{};
    FontFamilyPreset m_fontFamilyPreset{};
    FontColorPreset m_fontColorPreset{};
    FontColorPreset m_cueColorPreset{};
    CueBrightness m_cueBrightness{};
    OverlayMode m_overlayMode{};
    NotchDisplayMode m_notchDisplayMode{};
    quint32 m_pinnedScreenID{};
    bool m_floatingGlassEffect{};
    double m_glassOpacity{};
    bool m_overlayTransparency{};
    double m_overlayTransparencyOpacity{};
    bool m_followCursorWhenUndocked{};
    ExternalDisplayMode m_externalDisplayMode{};
    quint32 m_externalScreenID{};
    MirrorAxis m_mirrorAxis{};
    // Only the user's choice. Code inside the class that needs the mode in force should call
    // listeningMode(), or it would miss a running session.
    ListeningMode m_listeningMode{};
    // Starts empty and has no store key, so a session mode ends with the process at the latest.
    std::optional<ListeningMode> m_sessionListeningMode;
    SpeechEngine m_speechEngine{};
    QString m_localModelFilename{};
    double m_scrollSpeed{};
    bool m_hideFromScreenShare{};
    bool m_showElapsedTime{};
    bool m_keepScreenAwake{};
    ReadingPosition m_readingPosition{};
    bool m_showParagraphDividers{};
    bool m_showLastSpokenWords{};
    QString m_selectedMicUID{};
    bool m_autoNextPage{};
    int m_autoNextPageDelay{};
    quint32 m_fullscreenScreenID{};
    bool m_browserServerEnabled{};
    quint16 m_browserServerPort{};
    bool m_directorModeEnabled{};
    quint16 m_directorServerPort{};
};
