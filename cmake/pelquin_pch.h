// Precompiled for every library target: the Qt headers nearly every file uses.
#pragma once
#include <QDebug>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>
