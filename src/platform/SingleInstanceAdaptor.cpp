/*
 * Receives the bus calls and re-emits them as signals of the owner through its event queue, so
 * each slot returns without waiting for a handler.
 */
#include "platform/SingleInstanceAdaptor.h"

#include "platform/SingleInstance.h"

SingleInstanceAdaptor::SingleInstanceAdaptor(SingleInstance *owner) : QDBusAbstractAdaptor(owner), m_owner(owner) {}

void SingleInstanceAdaptor::Activate(const QVariantMap &)
{
    QMetaObject::invokeMethod(m_owner, &SingleInstance::activateRequested, Qt::QueuedConnection);
}

void SingleInstanceAdaptor::Open(const QStringList &uris, const QVariantMap &)
{
    // The list is captured by value because the caller's reference may be gone when the queued
    // call runs.
    QMetaObject::invokeMethod(
        m_owner, [owner = m_owner, uris] { emit owner->openRequested(uris); }, Qt::QueuedConnection);
}

void SingleInstanceAdaptor::ActivateAction(const QString &actionName, const QVariantList &, const QVariantMap &)
{
    QMetaObject::invokeMethod(
        m_owner, [owner = m_owner, actionName] { emit owner->actionRequested(actionName); }, Qt::QueuedConnection);
}
