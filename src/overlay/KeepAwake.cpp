/*
 * Asks the desktop's screen saver service over D-Bus to hold off, and ties that request to an
 * object's lifetime: begin gets a cookie from Inhibit, and the returned object's destructor hands
 * it back with UnInhibit.
 */
#include "overlay/KeepAwake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {

// Serves as both the service name and the interface name in the calls below.
const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");

class ScreenSaverInhibition : public KeepAwakeActivity
{
public:
    explicit ScreenSaverInhibition(quint32 cookie) : m_cookie(cookie) {}
    ~ScreenSaverInhibition() override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("UnInhibit"));
        call << m_cookie;
        // Sent without waiting for a reply, so destroying the object does not block.
        QDBusConnection::sessionBus().send(call);
    }

private:
    quint32 m_cookie;
};

} // namespace

std::unique_ptr<KeepAwakeActivity> ScreenSaverKeepAwake::begin(const QString &reason)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service))
        return nullptr;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << reason;
    // Blocks the caller for at most 2 seconds; an error or a timeout ends in nullptr.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return nullptr;
    return std::make_unique<ScreenSaverInhibition>(reply.arguments().first().toUInt());
}
