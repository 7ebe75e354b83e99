/*
 * Decides which process of a session serves requests and carries those of later ones to it.
 * claim() comes first: it exports the object, then asks the bus for the name, and its outcome
 * tells the caller whether to run or to use the forward methods. Those share call(), which blocks
 * for the reply and leaves the error text in m_lastError.
 */
#include "platform/SingleInstance.h"

#include "platform/SingleInstanceAdaptor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {

constexpr int callTimeoutMs = 10000;

} // namespace

SingleInstance::SingleInstance(const QString &serviceName, QObject *parent)
    : QObject(parent), m_serviceName(serviceName)
{
}

SingleInstance::~SingleInstance()
{
    if (m_primary && m_hasBus) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(objectPath(m_serviceName));
        bus.unregisterService(m_serviceName);
    }
}

QString SingleInstance::objectPath(const QString &serviceName)
{
    // app.my-tool becomes /app/my_tool: a D-Bus object path allows no dots or hyphens in its
    // elements.
    QString path = QLatin1Char('/') + serviceName;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

bool SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_hasBus = bus.isConnected();
    if (!m_hasBus) {
        m_primary = true;
        m_lastError = bus.lastError().message();
        return true;
    }
    // Export before taking the name, so that a caller who sees the name
    // always finds the object.
    new SingleInstanceAdaptor(this);
    if (!bus.registerObject(objectPath(m_serviceName), this, QDBusConnection::ExportAdaptors)) {
        m_lastError = bus.lastError().message();
        m_primary = true; // cannot serve, but must not lose the user's request either
        return true;
    }
    QDBusConnectionInterface *busInterface = bus.interface();
    // No queueing: a process that loses must learn it at once instead of inheriting the name
    // later. No replacement: the running owner cannot be pushed out.
    const auto reply = busInterface->registerService(m_serviceName, QDBusConnectionInterface::DontQueueService,
                                                     QDBusConnectionInterface::DontAllowReplacement);
    // A failed bus call counts as losing too, and the export made above is then withdrawn.
    m_primary = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!m_primary)
        bus.unregisterObject(objectPath(m_serviceName));
    return m_primary;
}

bool SingleInstance::call(const QString &method, const QList<QVariant> &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_serviceName, objectPath(m_serviceName),
                                                          QString::fromLatin1(interfaceName), method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, callTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_lastError = reply.errorMessage();
        return false;
    }
    return true;
}

bool SingleInstance::forwardActivate()
{
    return call(QStringLiteral("Activate"), {QVariantMap()});
}

bool SingleInstance::forwardOpen(const QStringList &uris)
{
    return call(QStringLiteral("Open"), {uris, QVariantMap()});
}

bool SingleInstance::forwardAction(const QString &action)
{
    // The empty list means the action gets no parameter; the interface expects the argument all
    // the same.
    return call(QStringLiteral("ActivateAction"), {action, QVariant::fromValue(QVariantList()), QVariantMap()});
}

