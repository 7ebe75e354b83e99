#pragma once

#include <QObject>

// Whether the application is the active one, and when it becomes active.
class ApplicationState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isActive() const = 0;

signals:
    void activated();
};

// The application's own state (QGuiApplication::applicationState).
class GuiApplicationState : public ApplicationState
{
    Q_OBJECT
public:
    explicit GuiApplicationState(QObject *parent = nullptr);
    bool isActive() const override;
};
