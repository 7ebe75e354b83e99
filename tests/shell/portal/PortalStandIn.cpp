// A desktop portal's settings, as much of them as the colour scheme needs,
// on the session bus: answers Read and ReadOne for
// org.freedesktop.appearance color-scheme and sends SettingChanged.
// Each line on standard input is a new value (0, 1 or 2); the stand-in
// prints "ready" once it owns the portal's name and "sent N" after each
// signal.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

class PortalSettings : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 2;

    void change(uint value)
    {
        scheme = value;
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(QVariant::fromValue(value)));
    }

public slots:
    QDBusVariant ReadOne(const QString &ns, const QString &key) { return QDBusVariant(value(ns, key)); }
    // The older call answers a variant inside a variant.
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value(ns, key))));
    }

signals:
    void SettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    QVariant value(const QString &ns, const QString &key) const
    {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QVariant::fromValue(scheme);
        return QVariant::fromValue(QString());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PortalSettings settings;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "cannot serve the portal: %s\n", qPrintable(bus.lastError().message()));
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[64];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            app.quit();
            return;
        }
        pending.append(chunk, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            bool ok = false;
            const uint value = line.toUInt(&ok);
            if (!ok)
                continue;
            settings.change(value);
            std::printf("sent %u\n", value);
            std::fflush(stdout);
        }
    });
    return app.exec();
}

#include "PortalStandIn.moc"
