/*
 * Narrows Qt's application state to one question, active or not: a signal on entering the active
 * state, and a fresh query without caching.
 */
#include "shell/ApplicationState.h"

#include <QGuiApplication>

GuiApplicationState::GuiApplicationState(QObject *parent) : ApplicationState(parent)
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            emit activated();
    });
}

bool GuiApplicationState::isActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}
