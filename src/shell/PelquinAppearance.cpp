/*
 * Follows the desktop's light or dark preference and gives the application a matching palette.
 * PortalColorScheme subscribes to the settings portal over D-Bus and asks for the current value;
 * replies and change signals alike pass through isDarkValue() and end in set(), which announces
 * real changes. The functions in PelquinAppearance hold no state: isDark() weighs the user's
 * choice against the system's, and apply() installs the style and palette. The two halves do not
 * call each other here, so a caller has to carry the result across.
 */
#include "shell/PelquinAppearance.h"

#include "style/PelquinPalette.h"
#include "style/PelquinStyle.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QStyle>

Q_LOGGING_CATEGORY(lcAppearance, "app.pelquin.appearance")

namespace {

const char *const portalService = "org.freedesktop.portal.Desktop";
const char *const portalPath = "/org/freedesktop/portal/desktop";
const char *const settingsInterface = "org.freedesktop.portal.Settings";
// This namespace and key serve twice: as the arguments of the read and as the filter on the change
// signal.
const char *const appearanceNamespace = "org.freedesktop.appearance";
const char *const schemeKey = "color-scheme";

// Peels one wrapper per pass until a plain value is left: a variant holding a variant holding 1
// takes two passes, and the third stops the loop. The limit of four bounds the work on odd input;
// anything nested deeper comes back still wrapped, does not convert to a number and so counts as
// not dark.
QVariant unwrap(QVariant value)
{
    // Read() answers a variant inside a variant; D-Bus hands nested ones as
    // QDBusVariant or as an argument to be read.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const QDBusArgument argument = value.value<QDBusArgument>();
            // An argument that holds something other than a variant is handed back unread.
            if (argument.currentType() != QDBusArgument::VariantType)
                break;
            QDBusVariant inner;
            argument >> inner;
            value = inner.variant();
        } else {
            break;
        }
    }
    return value;
}

// ReadOne and Read take the same two arguments, so only the method name varies.
QDBusMessage readCall(const char *method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                                       QString::fromLatin1(settingsInterface), QString::fromLatin1(method));
    call.setArguments({QString::fromLatin1(appearanceNamespace), QString::fromLatin1(schemeKey)});
    return call;
}

} // namespace

PortalColorScheme::PortalColorScheme(QObject *parent) : SystemColorScheme(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus the scheme keeps its starting value and no change is ever announced.
    if (!bus.isConnected())
        return;
    // A connect by signature finds the slot's argument types by name, and
    // QDBusVariant has no name until its type is registered: without this
    // the connect fails and the desktop's switches go unheard.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing comes before the first read, so a switch made while the read is under way is
    // still heard. A failed subscription is logged and the read goes ahead regardless. The slot is
    // looked up by its text, which must match the declared signature.
    if (!bus.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                     QString::fromLatin1(settingsInterface), QStringLiteral("SettingChanged"), this,
                     SLOT(settingChanged(QString, QString, QDBusVariant))))
        qCWarning(lcAppearance).noquote() << "Cannot follow the desktop's colour scheme:"
                                          << bus.lastError().message();
    // ReadOne first; a portal too old for it answers Read.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(readCall("ReadOne"), 2000), this);
    // The call does not block: the answer arrives through the event loop, or an error does after
    // two seconds. With this object as context and parent, a reply that comes after its
    // destruction is dropped.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, bus](QDBusPendingCallWatcher *call) mutable {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            set(isDarkValue(reply.arguments().constFirst()));
            return;
        }
        // Other failures, such as a timeout or an absent portal, end here and leave the value as
        // it was, since Read would fare no better.
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
            return;
        auto *old = new QDBusPendingCallWatcher(bus.asyncCall(readCall("Read"), 2000), this);
        connect(old, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *legacy) {
            legacy->deleteLater();
            const QDBusMessage answer = legacy->reply();
            if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
                set(isDarkValue(answer.arguments().constFirst()));
        });
    });
}

// 1 means dark; 0, 2 or a value that does not convert to a number gives false.
bool PortalColorScheme::isDarkValue(const QVariant &value)
{
    const QVariant plain = unwrap(value);
    bool ok = false;
    const uint scheme = plain.toUInt(&ok);
    return ok && scheme == 1;
}

void PortalColorScheme::settingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    // The portal sends this signal for its other settings too, so both names have to match.
    if (ns == QLatin1String(appearanceNamespace) && key == QLatin1String(schemeKey))
        set(isDarkValue(QVariant::fromValue(value)));
}

void PortalColorScheme::set(bool dark)
{
    if (m_dark == dark)
        return;
    // Stored before the signal, so a listener that asks for the value already gets the new one.
    // The check above keeps repeated reports of the same value silent.
    m_dark = dark;
    emit changed();
}

namespace PelquinAppearance {

// An explicit choice wins: "light" gives false even on a dark desktop. Any other text follows the
// system.
bool isDark(const QString &appearance, bool systemPrefersDark)
{
    if (appearance == QLatin1String("dark"))
        return true;
    if (appearance == QLatin1String("light"))
        return false;
    return systemPrefersDark;
}

namespace {

struct Scheme
{
    // The palettes below fill these by position. All are colours, so two swapped entries would
    // still compile; change the order here and in both lists together.
    QColor window, text, base, alternateBase, button, light, midlight, mid, dark, shadow, link, toolTip, disabled;
};

QPalette build(const Scheme &scheme)
{
    QPalette palette;
    palette.setColor(QPalette::Window, scheme.window);
    palette.setColor(QPalette::WindowText, scheme.text);
    palette.setColor(QPalette::Base, scheme.base);
    palette.setColor(QPalette::AlternateBase, scheme.alternateBase);
    palette.setColor(QPalette::Text, scheme.text);
    palette.setColor(QPalette::Button, scheme.button);
    palette.setColor(QPalette::ButtonText, scheme.text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, scheme.light);
    palette.setColor(QPalette::Midlight, scheme.midlight);
    palette.setColor(QPalette::Mid, scheme.mid);
    palette.setColor(QPalette::Dark, scheme.dark);
    palette.setColor(QPalette::Shadow, scheme.shadow);
    palette.setColor(QPalette::Highlight, PelquinPalette::accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, scheme.link);
    palette.setColor(QPalette::ToolTipBase, scheme.toolTip);
    palette.setColor(QPalette::ToolTipText, scheme.text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    // Colours set without a group apply to the disabled group as well, so this loop has to come
    // after them or its greys would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, scheme.disabled);
    return palette;
}

} // namespace

QPalette lightPalette()
{
    return build({QColor(0xf3, 0xf4, 0xf6), QColor(0x1d, 0x1d, 0x1f), Qt::white, QColor(0xf5, 0xf5, 0xf7),
                  QColor(0xfb, 0xfb, 0xfc), Qt::white, QColor(0xe4, 0xe4, 0xe8), QColor(0xb8, 0xb8, 0xbe),
                  QColor(0x8e, 0x8e, 0x93), QColor(0x50, 0x50, 0x55), PelquinPalette::accent(), Qt::white,
                  QColor(0xa0, 0xa0, 0xa5)});
}

// Mid changes sides here: it is lighter than the window, while in the light palette it is darker,
// so it stands out against both. The link has its own colour, about 140, 179, 250, instead of the
// accent.
QPalette darkPalette()
{
    return build({QColor(0x1f, 0x21, 0x26), QColor(0xec, 0xec, 0xee), QColor(0x1c, 0x1c, 0x1e),
                  QColor(0x26, 0x27, 0x2b), QColor(0x2c, 0x2d, 0x32), QColor(0x48, 0x49, 0x50),
                  QColor(0x3a, 0x3b, 0x41), QColor(0x5a, 0x5b, 0x62), QColor(0x16, 0x17, 0x1a), Qt::black,
                  QColor::fromRgbF(0.55f, 0.70f, 0.98f), QColor(0x2c, 0x2d, 0x32), QColor(0x6e, 0x6e, 0x73)});
}

// Returns whether the palette changed; a newly installed style alone still gives false.
bool apply(bool dark)
{
    // The style goes first because setting one can bring in its standard palette, and the
    // comparison below must see the final state. QApplication takes ownership of it.
    if (!qobject_cast<PelquinStyle *>(QApplication::style()))
        QApplication::setStyle(new PelquinStyle);
    const QPalette wanted = dark ? darkPalette() : lightPalette();
    // Skipping an equal palette spares the widgets a needless palette change event and redraw.
    if (QApplication::palette() == wanted)
        return false;
    QApplication::setPalette(wanted);
    return true;
}

} // namespace PelquinAppearance
