#pragma once

#include <QObject>
#include <QStringList>

// One running instance per user session, over the freedesktop
// org.freedesktop.Application interface on the session bus. The first
// process owns the bus name and receives Activate, Open and ActivateAction;
// a later one forwards its request there and exits. Without a session bus
// every process runs on its own.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *interfaceName = "org.freedesktop.Application";

    // serviceName: the application id, e.g. "app.pelquin.Pelquin"; the object
    // path is derived from it ("/app/pelquin/Pelquin").
    explicit SingleInstance(const QString &serviceName, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString objectPath(const QString &serviceName);

    // True when this process is the one to run: it now owns the name (and
    // serves the interface), or there is no session bus at all.
    bool claim();
    bool hasBus() const { return m_hasBus; }
    bool isPrimary() const { return m_primary; }

    // Calls on the running instance; false (with the error in lastError())
    // when the call could not be delivered.
    bool forwardActivate();
    bool forwardOpen(const QStringList &uris);
    bool forwardAction(const QString &action);
    QString lastError() const { return m_lastError; }

signals:
    // Delivered on the main thread after the bus call has been answered, so
    // that a slow handler (a modal question) never holds the caller.
    void activateRequested();
    void openRequested(const QStringList &uris);
    void actionRequested(const QString &action);

private:
    bool call(const QString &method, const QList<QVariant> &arguments);

    QString m_serviceName;
    bool m_hasBus = false;
    bool m_primary = false;
    QString m_lastError;
};
