#pragma once

#include <QObject>
#include <QDBusVariant>
#include <QPalette>
#include <QString>

#include <optional>

// The desktop's light or dark preference.
class SystemColorScheme : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // True when the desktop asks for dark; false for light, no preference or
    // no answer.
    virtual bool prefersDark() const = 0;

signals:
    void changed();
};

// The desktop portal's "color-scheme" setting over D-Bus
// (org.freedesktop.appearance: 1 dark, 2 light, 0 no preference), read once
// at start and followed through its change signal. Without a portal the
// preference is light.
class PortalColorScheme : public SystemColorScheme
{
    Q_OBJECT
public:
    explicit PortalColorScheme(QObject *parent = nullptr);

    bool prefersDark() const override { return m_dark; }
    // The portal's value (ReadOne's variant, or Read's variant in a variant)
    // as a dark preference.
    static bool isDarkValue(const QVariant &value);

private slots:
    void settingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void set(bool dark);

    bool m_dark = false;
};

// How the main window is coloured: the stored appearance ("light", "dark",
// anything else follows the desktop) applied as the program's style (Fusion
// with its own scroll bar thumbs, PelquinStyle) with a light or a dark
// palette to the whole application.
namespace PelquinAppearance {

inline constexpr const char *key = "pelquin.appearance";
inline constexpr const char *systemValue = "system";

// Exactly "dark" is dark and exactly "light" is light; any other value,
// letter case included, takes the desktop's preference.
bool isDark(const QString &appearance, bool systemPrefersDark);

QPalette lightPalette();
QPalette darkPalette();

// PelquinStyle with the palette of dark or light, once per change. True when it
// set a new palette.
bool apply(bool dark);

} // namespace PelquinAppearance
